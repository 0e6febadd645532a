#include "asnder.h"

#include <cstdint>

namespace txvasn {

namespace {

// Tag numbers past this would overflow as the next seven bits are shifted in.
constexpr unsigned int kMaxTagNumber = 0x00FFFFFFu;

}  // namespace

int parseHeader(const TXVASNCBuffer& in, Header& header) {
    const std::size_t size = in.getLength();
    if (size == 0) return TXVASNError::Truncated;
    std::size_t pos = 0;
    const unsigned char first = in[pos++];
    header.tagClass = static_cast<unsigned char>(first >> 6);
    header.constructed = (first & 0x20) != 0;
    header.number = first & 0x1Fu;
    if (header.number == 0x1F) {
        header.number = 0;
        for (bool more = true; more;) {
            if (pos >= size) return TXVASNError::Truncated;
            const unsigned char b = in[pos++];
            if (header.number == 0 && b == 0x80) return TXVASNError::BadEncoding;  // padded tag number
            if (header.number > kMaxTagNumber) return TXVASNError::BadEncoding;
            header.number = (header.number << 7) | (b & 0x7Fu);
            more = (b & 0x80) != 0;
        }
    }
    if (header.tagClass == TXVASNObject::kUniversal && header.number == 0) return TXVASNError::BadEncoding;

    if (pos >= size) return TXVASNError::Truncated;
    const unsigned char lengthByte = in[pos++];
    header.indefinite = false;
    header.length = 0;
    if (lengthByte == 0x80) {
        if (!header.constructed) return TXVASNError::BadLength;
        header.indefinite = true;
    } else if (lengthByte < 0x80) {
        header.length = lengthByte;
    } else {
        const std::size_t count = lengthByte & 0x7Fu;
        if (count > sizeof(std::size_t) || lengthByte == 0xFF) return TXVASNError::BadLength;
        if (size - pos < count) return TXVASNError::Truncated;
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (length > (SIZE_MAX >> 8)) return TXVASNError::BadLength;
            length = (length << 8) | in[pos++];
        }
        header.length = length;
    }
    header.headerLength = pos;
    if (!header.indefinite && header.length > size - pos) return TXVASNError::Truncated;
    return 0;
}

int elementExtent(const TXVASNCBuffer& in, std::size_t& total) {
    DepthGuard guard;
    if (guard.tooDeep()) return TXVASNError::NestingTooDeep;
    Header header;
    if (int rc = parseHeader(in, header)) return rc;
    if (!header.indefinite) {
        total = header.headerLength + header.length;
        return 0;
    }
    TXVASNCBuffer rest = in;
    rest.advance(header.headerLength);
    while (!atEndOfContents(rest)) {
        std::size_t inner = 0;
        if (int rc = elementExtent(rest, inner)) return rc;
        rest.advance(inner);
    }
    total = distance(in, rest) + 2;
    return 0;
}

void appendHeader(TXVASNBuffer& out, unsigned char tagClass, bool constructed, unsigned int number,
                  std::size_t length) {
    const auto first = static_cast<unsigned char>((tagClass << 6) | (constructed ? 0x20 : 0));
    if (number < 0x1F) {
        out.append(static_cast<unsigned char>(first | number));
    } else {
        out.append(static_cast<unsigned char>(first | 0x1F));
        int shift = 28;
        while (shift > 0 && (number >> shift) == 0) shift -= 7;
        for (; shift > 0; shift -= 7)
            out.append(static_cast<unsigned char>(0x80 | ((number >> shift) & 0x7F)));
        out.append(static_cast<unsigned char>(number & 0x7F));
    }
    if (length < 0x80) {
        out.append(static_cast<unsigned char>(length));
        return;
    }
    unsigned int count = 0;
    for (std::size_t v = length; v != 0; v >>= 8) ++count;
    out.append(static_cast<unsigned char>(0x80 | count));
    for (unsigned int i = count; i > 0; --i) out.append(static_cast<unsigned char>(length >> (8 * (i - 1))));
}

void appendBytes(TXVASNBuffer& out, const unsigned char* data, std::size_t length, TXVASNSecurityType type) {
    out.setSecurityType(type);
    if (length != 0) out.append(data, length);
}

}  // namespace txvasn
