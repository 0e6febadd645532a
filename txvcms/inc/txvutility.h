// Small conversions to text.
#pragma once

#include <cstddef>

#include "txvstring.h"

class TXVUtility {
public:
    static TXVString numToString(long long value);
    // Two lower-case hexadecimal digits per byte, no separators.
    static TXVString binaryToHexString(const unsigned char* data, std::size_t length);
};
