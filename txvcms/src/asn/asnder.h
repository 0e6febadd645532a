// The DER/BER element layer shared by the ASN.1 classes: header parsing with every length
// checked against the bytes that are there, element extents, header writing and the nesting limit.
#pragma once

#include <cstddef>

#include "asnbase.h"
#include "txvbuffer.h"

namespace txvasn {

struct Header {
    unsigned char tagClass = 0;
    bool constructed = false;
    unsigned int number = 0;
    bool indefinite = false;
    std::size_t length = 0;        // contents length when definite
    std::size_t headerLength = 0;  // identifier and length octets
};

// Parses the header at the start of in. A definite length must fit in what follows the header;
// an indefinite one needs the constructed form. The end-of-contents marker is not a header.
int parseHeader(const TXVASNCBuffer& in, Header& header);

// Whether in starts with an end-of-contents marker.
inline bool atEndOfContents(const TXVASNCBuffer& in) {
    return in.getLength() >= 2 && in[0] == 0 && in[1] == 0;
}

// The size of the complete element at the start of in; an indefinite-length element is scanned
// to its end-of-contents marker.
int elementExtent(const TXVASNCBuffer& in, std::size_t& total);

void appendHeader(TXVASNBuffer& out, unsigned char tagClass, bool constructed, unsigned int number,
                  std::size_t length);

// Appends bytes, marking out sensitive first when they are.
void appendBytes(TXVASNBuffer& out, const unsigned char* data, std::size_t length, TXVASNSecurityType type);
inline void appendBuffer(TXVASNBuffer& out, const TXVASNBuffer& in) {
    appendBytes(out, in.getData(), in.getLength(), in.getSecurityType());
}

// Bytes from a to b of one buffer.
inline std::size_t distance(const TXVASNCBuffer& from, const TXVASNCBuffer& to) {
    return static_cast<std::size_t>(to.getData() - from.getData());
}

// Counts the nesting of the decoders on this thread; past TXVASNObject::kMaxNesting input is
// refused, so hostile input cannot exhaust the stack.
class DepthGuard {
public:
    DepthGuard() { ++depth(); }
    ~DepthGuard() { --depth(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool tooDeep() const { return depth() > TXVASNObject::kMaxNesting; }

private:
    static unsigned int& depth() {
        thread_local unsigned int value = 0;
        return value;
    }
};

}  // namespace txvasn
