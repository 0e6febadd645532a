/*
 * Turns numbers and bytes into text. Hex comes in lower case, high half first, so the bytes 0A FF
 * give "0aff"; null data gives empty text whatever the length.
 */
#include "txvutility.h"

#include <string>

TXVString TXVUtility::numToString(long long value) { return TXVString(std::to_string(value)); }

TXVString TXVUtility::binaryToHexString(const unsigned char* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (data == nullptr) return TXVString(text);
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return TXVString(std::move(text));
}
