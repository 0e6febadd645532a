// The primitive types: contents storage, BER segment reassembly and the typed accessors.
#include <cstdint>
#include <cstring>
#include <string>

#include "asnbase.h"
#include "asnder.h"

namespace {

constexpr unsigned int kBitStringTag = 3;

bool sameBytes(const TXVASNCBuffer& a, const unsigned char* data, std::size_t length) {
    return a.getLength() == length && (length == 0 || std::memcmp(a.getData(), data, length) == 0);
}

// Base-128 subidentifiers of an OID's contents; false on a value past 64 bits.
template <class Visit>
bool forEachSubidentifier(const TXVASNCBuffer& contents, Visit visit) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < contents.getLength(); ++i) {
        if (value > (UINT64_MAX >> 7)) return false;
        value = (value << 7) | (contents[i] & 0x7Fu);
        if ((contents[i] & 0x80) == 0) {
            visit(value);
            value = 0;
        }
    }
    return true;
}

// The arcs of an OID's contents; the first subidentifier holds the first two.
template <class Visit>
bool forEachArc(const TXVASNCBuffer& contents, Visit visit) {
    bool first = true;
    return forEachSubidentifier(contents, [&](std::uint64_t v) {
        if (first) {
            const std::uint64_t top = v < 40 ? 0 : (v < 80 ? 1 : 2);
            visit(top);
            visit(v - 40 * top);
            first = false;
        } else {
            visit(v);
        }
    });
}

void appendBase128(TXVASNBuffer& out, std::uint64_t value) {
    unsigned char bytes[10];
    std::size_t n = 0;
    do {
        bytes[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.append(static_cast<unsigned char>(bytes[--n] | 0x80));
    out.append(bytes[0]);
}

int encodeArcs(const unsigned int* arcs, unsigned int count, TXVASNBuffer& out) {
    if (arcs == nullptr || count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
        return TXVASNError::InvalidValue;
    appendBase128(out, std::uint64_t{arcs[0]} * 40 + arcs[1]);
    for (unsigned int i = 2; i < count; ++i) appendBase128(out, arcs[i]);
    return 0;
}

}  // namespace

TXVASNPrimitive::TXVASNPrimitive(TXVASNSecurityType type, unsigned int universalTag)
    : TXVASNObject(type), value_(0, type), default_(0, type) {
    set_tag(kUniversal, universalTag);
}

int TXVASNPrimitive::decode_value(TXVASNCBuffer& cursor, std::size_t length) {
    const bool indefinite = length == kIndefiniteLength;
    value_.setSecurityType(cursor.getSecurityType());
    if (!is_constructed()) {
        if (indefinite) return TXVASNError::FormNotPermitted;
        if (length > cursor.getLength()) return TXVASNError::Truncated;
        const TXVASNCBuffer contents = cursor.sub(0, length);
        if (int rc = check_contents(contents)) return rc;
        store(contents.getData(), contents.getLength());
        cursor.advance(length);
        return 0;
    }
    if (segment_tag() == 0) return TXVASNError::FormNotPermitted;
    if (!indefinite && length > cursor.getLength()) return TXVASNError::Truncated;
    TXVASNCBuffer contents = indefinite ? cursor : cursor.sub(0, length);
    TXVASNBuffer joined(0, value_.getSecurityType());
    const bool bits = segment_tag() == kBitStringTag;
    if (bits) joined.append(static_cast<unsigned char>(0));  // the unused-bits octet, filled in below
    bool lastPartial = false;
    if (int rc = decode_segments(contents, indefinite, joined, lastPartial)) return rc;
    if (int rc = check_contents(TXVASNCBuffer(joined))) return rc;
    store(joined.getData(), joined.getLength());
    if (indefinite) {
        cursor = contents;
    } else {
        cursor.advance(length);
    }
    return 0;
}

// Joins the segments of a constructed string. For a BIT STRING each segment starts with its
// count of unused bits, which only the last segment may have; out[0] receives that count.
int TXVASNPrimitive::decode_segments(TXVASNCBuffer& contents, bool indefinite, TXVASNBuffer& out,
                                     bool& lastPartial) const {
    const bool bits = segment_tag() == kBitStringTag;
    while (indefinite ? !txvasn::atEndOfContents(contents) : !contents.empty()) {
        txvasn::Header header;
        if (int rc = txvasn::parseHeader(contents, header)) return rc;
        if (header.tagClass != kUniversal || header.number != segment_tag())
            return TXVASNError::UnexpectedTag;
        if (header.constructed) {
            txvasn::DepthGuard guard;
            if (guard.tooDeep()) return TXVASNError::NestingTooDeep;
            TXVASNCBuffer inner = contents;
            inner.advance(header.headerLength);
            if (!header.indefinite) inner = inner.sub(0, header.length);
            const TXVASNCBuffer start = inner;
            if (int rc = decode_segments(inner, header.indefinite, out, lastPartial)) return rc;
            contents.advance(header.headerLength + txvasn::distance(start, inner) +
                             (header.indefinite ? 2 : 0));
            continue;
        }
        const TXVASNCBuffer segment = contents.sub(header.headerLength, header.length);
        if (bits) {
            if (lastPartial || segment.empty() || segment[0] > 7 ||
                (segment.getLength() == 1 && segment[0] != 0)) {
                return TXVASNError::BadEncoding;
            }
            out.getData()[0] = segment[0];
            lastPartial = segment[0] != 0;
            out.append(segment.getData() + 1, segment.getLength() - 1);
        } else {
            out.append(segment.getData(), segment.getLength());
        }
        contents.advance(header.headerLength + header.length);
    }
    return 0;
}

int TXVASNPrimitive::encode_value(TXVASNBuffer& out) const {
    TXVASNCBuffer c;
    if (int rc = contents(c)) return rc;
    txvasn::appendBytes(out, c.getData(), c.getLength(), c.getSecurityType());
    return 0;
}

bool TXVASNPrimitive::holds_sensitive() const {
    return TXVASNObject::holds_sensitive() || value_.getSecurityType() == TXVASNSensitive;
}

void TXVASNPrimitive::invalidate_value() {
    value_.clear();
    TXVASNObject::invalidate_value();
}

TXVASNCBuffer TXVASNPrimitive::get_default_value() const {
    return hasDefault_ ? TXVASNCBuffer(default_) : TXVASNCBuffer();
}

bool TXVASNPrimitive::is_default_value() const {
    return hasDefault_ && is_present() &&
           sameBytes(TXVASNCBuffer(value_), default_.getData(), default_.getLength());
}

void TXVASNPrimitive::set_default_contents(const void* data, std::size_t length) {
    default_.assign(data, length);
    hasDefault_ = true;
}

int TXVASNPrimitive::check_contents(const TXVASNCBuffer&) const { return 0; }

int TXVASNPrimitive::contents(TXVASNCBuffer& out) const {
    if (is_present()) {
        out = TXVASNCBuffer(value_);
        return 0;
    }
    if (hasDefault_) {
        out = TXVASNCBuffer(default_);
        return 0;
    }
    out = TXVASNCBuffer();
    return TXVASNError::MissingValue;
}

int TXVASNPrimitive::contents(const unsigned char*& data, std::size_t& length) const {
    TXVASNCBuffer c;
    const int rc = contents(c);
    data = c.getData();
    length = c.getLength();
    return rc;
}

void TXVASNPrimitive::store(const void* data, std::size_t length) {
    value_.assign(data, length);
    value_changed();
}

int TXVASNPrimitive::store_bytes(const void* data, std::size_t length) {
    if (data == nullptr && length != 0) return TXVASNError::InvalidValue;
    store(data, length);
    return 0;
}

int TXVASNInteger::get_value(const unsigned char*& data, std::size_t& length) const {
    return contents(data, length);
}

int TXVASNInteger::set_value(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) return TXVASNError::InvalidValue;
    store(data, length);
    return 0;
}

int TXVASNInteger::get_value(long long& value) const {
    TXVASNCBuffer c;
    if (int rc = contents(c)) return rc;
    if (c.getLength() > sizeof(long long)) return TXVASNError::InvalidValue;
    std::uint64_t bits = (c[0] & 0x80) != 0 ? UINT64_MAX : 0;  // sign extension
    for (std::size_t i = 0; i < c.getLength(); ++i) bits = (bits << 8) | c[i];
    value = static_cast<long long>(bits);
    return 0;
}

namespace {

// Minimal two's-complement contents octets of a value.
std::size_t integerBytes(long long value, unsigned char (&bytes)[sizeof(long long)]) {
    const auto bits = static_cast<std::uint64_t>(value);
    std::size_t skip = 0;
    for (; skip + 1 < sizeof(bytes); ++skip) {
        const auto byte = static_cast<unsigned char>(bits >> (8 * (sizeof(bytes) - 1 - skip)));
        const auto next = static_cast<unsigned char>(bits >> (8 * (sizeof(bytes) - 2 - skip)));
        const bool redundant = (byte == 0x00 && (next & 0x80) == 0) || (byte == 0xFF && (next & 0x80) != 0);
        if (!redundant) break;
    }
    const std::size_t n = sizeof(bytes) - skip;
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * (n - 1 - i)));
    return n;
}

}  // namespace

int TXVASNInteger::set_value(long long value) {
    unsigned char bytes[sizeof(long long)];
    const std::size_t n = integerBytes(value, bytes);
    store(bytes, n);
    return 0;
}

void TXVASNInteger::set_default_value(long long value) {
    unsigned char bytes[sizeof(long long)];
    set_default_contents(bytes, integerBytes(value, bytes));
}

int TXVASNInteger::check_contents(const TXVASNCBuffer& c) const {
    return c.empty() ? TXVASNError::BadEncoding : 0;
}

int TXVASNBoolean::get_value(bool& value) const {
    TXVASNCBuffer c;
    if (int rc = contents(c)) return rc;
    value = c[0] != 0;
    return 0;
}

int TXVASNBoolean::set_value(bool value) {
    const unsigned char byte = value ? 0xFF : 0x00;
    store(&byte, 1);
    return 0;
}

void TXVASNBoolean::set_default_value(bool value) {
    const unsigned char byte = value ? 0xFF : 0x00;
    set_default_contents(&byte, 1);
}

int TXVASNBoolean::check_contents(const TXVASNCBuffer& c) const {
    return c.getLength() == 1 ? 0 : TXVASNError::BadEncoding;
}

TXVASNNull::TXVASNNull(TXVASNSecurityType type) : TXVASNPrimitive(type, 5) { set_present(true); }

int TXVASNNull::set_value() {
    store(nullptr, 0);
    return 0;
}

int TXVASNNull::check_contents(const TXVASNCBuffer& c) const {
    return c.empty() ? 0 : TXVASNError::BadEncoding;
}

int TXVASNOctetString::get_value(const unsigned char*& data, std::size_t& length) const {
    return contents(data, length);
}

int TXVASNOctetString::set_value(const void* data, std::size_t length) { return store_bytes(data, length); }

TXVASNBitString::TXVASNBitString(TXVASNSecurityType type) : TXVASNStringBase(type, kBitStringTag) {}

int TXVASNBitString::get_value(const unsigned char*& data, std::size_t& bitLength) const {
    TXVASNCBuffer c;
    if (int rc = contents(c)) {
        data = nullptr;
        bitLength = 0;
        return rc;
    }
    data = c.getData() + 1;
    bitLength = (c.getLength() - 1) * 8 - c[0];
    return 0;
}

int TXVASNBitString::set_value(const void* data, std::size_t bitLength) {
    const std::size_t bytes = bitLength / 8 + (bitLength % 8 != 0 ? 1 : 0);
    if (data == nullptr && bytes != 0) return TXVASNError::InvalidValue;
    if (bytes >= TXVBuffer::kMaxLength) return TXVASNError::InvalidValue;
    TXVASNBuffer contents(bytes + 1, get_security_type());
    const auto unused = static_cast<unsigned char>(bytes * 8 - bitLength);
    contents.append(unused);
    contents.append(data, bytes);
    if (bytes != 0) contents.getData()[bytes] &= static_cast<unsigned char>(0xFF << unused);
    store(contents.getData(), contents.getLength());
    return 0;
}

int TXVASNBitString::check_contents(const TXVASNCBuffer& c) const {
    if (c.empty() || c[0] > 7 || (c.getLength() == 1 && c[0] != 0)) return TXVASNError::BadEncoding;
    return 0;
}

int TXVASNObjectID::set_value(const unsigned int* arcs, unsigned int count) {
    TXVASNBuffer contents(0, get_security_type());
    if (int rc = encodeArcs(arcs, count, contents)) return rc;
    store(contents.getData(), contents.getLength());
    return 0;
}

bool TXVASNObjectID::is_equal(const unsigned int* arcs, unsigned int count) const {
    TXVASNCBuffer mine;
    if (contents(mine) != 0) return false;
    TXVASNBuffer theirs;
    if (encodeArcs(arcs, count, theirs) != 0) return false;
    return sameBytes(mine, theirs.getData(), theirs.getLength());
}

bool TXVASNObjectID::is_equal(const TXVASNObjectID& other) const {
    TXVASNCBuffer mine;
    TXVASNCBuffer theirs;
    if (contents(mine) != 0 || other.contents(theirs) != 0) return false;
    return sameBytes(mine, theirs.getData(), theirs.getLength());
}

int TXVASNObjectID::get_value(std::vector<unsigned int>& arcs) const {
    TXVASNCBuffer c;
    if (int rc = contents(c)) return rc;
    std::vector<unsigned int> result;
    bool fits = true;
    const bool parsed = forEachArc(c, [&](std::uint64_t arc) {
        fits = fits && arc <= UINT32_MAX;
        result.push_back(static_cast<unsigned int>(arc));
    });
    if (!parsed || !fits) return TXVASNError::InvalidValue;
    arcs = std::move(result);
    return 0;
}

TXVString TXVASNObjectID::to_string() const {
    TXVASNCBuffer c;
    if (contents(c) != 0) return {};
    std::string text;
    const bool parsed = forEachArc(c, [&](std::uint64_t arc) {
        if (!text.empty()) text += '.';
        text += std::to_string(arc);
    });
    return parsed ? TXVString(text) : TXVString();
}

int TXVASNObjectID::check_contents(const TXVASNCBuffer& c) const {
    if (c.empty() || (c[c.getLength() - 1] & 0x80) != 0) return TXVASNError::BadEncoding;
    bool startOfSubidentifier = true;
    for (std::size_t i = 0; i < c.getLength(); ++i) {
        if (startOfSubidentifier && c[i] == 0x80) return TXVASNError::BadEncoding;
        startOfSubidentifier = (c[i] & 0x80) == 0;
    }
    return 0;
}
