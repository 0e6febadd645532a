// Helpers of the ASN.1 tests: hex in and out, files, PEM bodies, and a walk that gives every
// member its own value again, so that a record must be encoded afresh rather than from the bytes
// it was decoded from.
#pragma once

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asnbase.h"
#include "txvasnutility.h"
#include "txvbuffer.h"

namespace asntest {

// "30 03 02 01 05" or "3003020105" to bytes.
inline std::string bytes(const std::string& hexText) {
    std::string digits;
    for (char c : hexText) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex: " + hexText);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return out;
}

inline std::string hex(const unsigned char* data, std::size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}
inline std::string hex(const std::string& b) {
    return hex(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}
inline std::string hex(const TXVBuffer& b) { return hex(b.getValue(), b.getLength()); }
inline std::string hex(const TXVASNBuffer& b) { return hex(b.getData(), b.getLength()); }

inline std::string text(const TXVBuffer& b) {
    return b.empty() ? std::string()
                     : std::string(reinterpret_cast<const char*>(b.getValue()), b.getLength());
}

inline TXVASNCBuffer view(const std::string& b) { return TXVASNCBuffer(b.data(), b.size()); }

// The DER of an object as bytes.
inline std::string der(const TXVASNObject& object) { return text(TXVASNUtility::getDEREncoding(object)); }

inline void decode(TXVASNObject& object, const std::string& encoding) {
    TXVASNUtility::setDEREncoding(object, view(encoding));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The DER bodies of every PEM block in the text.
inline std::vector<std::string> pemBodies(const std::string& pem) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = pem.find("-----BEGIN", pos)) != std::string::npos) {
        const std::size_t start = pem.find('\n', pos);
        const std::size_t end = pem.find("-----END", start);
        if (start == std::string::npos || end == std::string::npos) break;
        std::string body;
        std::uint32_t acc = 0;
        int bits = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t v = alphabet.find(pem[i]);
            if (v == std::string::npos) continue;
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                body += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
        out.push_back(body);
        pos = end + 8;
    }
    return out;
}

// Gives every primitive, ANY and chosen alternative its value again, so that no kept encoding
// survives anywhere in the tree.
inline void touchAll(TXVASNObject& object) {
    if (auto* composite = dynamic_cast<TXVASNComposite*>(&object)) {
        for (unsigned int i = 0; composite->get_child(i) != nullptr; ++i) touchAll(*composite->get_child(i));
        auto* choice = dynamic_cast<TXVASNChoice*>(&object);
        if (choice != nullptr && choice->get_selected() >= 0) {
            choice->select(static_cast<unsigned int>(choice->get_selected()));
        }
        return;
    }
    if (!object.is_present()) return;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (auto* p = dynamic_cast<TXVASNInteger*>(&object)) {
        p->get_value(data, length);
        const std::string copy(reinterpret_cast<const char*>(data), length);
        p->set_value(copy.data(), copy.size());
    } else if (auto* o = dynamic_cast<TXVASNOctetString*>(&object)) {
        o->get_value(data, length);
        const std::string copy(reinterpret_cast<const char*>(data), length);
        o->set_value(copy.data(), copy.size());
    } else if (auto* b = dynamic_cast<TXVASNBitString*>(&object)) {
        b->get_value(data, length);
        const std::string copy(reinterpret_cast<const char*>(data), (length + 7) / 8);
        b->set_value(copy.data(), length);
    } else if (auto* f = dynamic_cast<TXVASNBoolean*>(&object)) {
        bool value = false;
        f->get_value(value);
        f->set_value(value);
    } else if (auto* id = dynamic_cast<TXVASNObjectID*>(&object)) {
        std::vector<unsigned int> arcs;
        if (id->get_value(arcs) == 0) id->set_value(arcs.data(), static_cast<unsigned int>(arcs.size()));
    } else if (auto* utc = dynamic_cast<TXVASNUTCTime*>(&object)) {
        utc->set_value(utc->get_string());
    } else if (auto* gen = dynamic_cast<TXVASNGeneralizedTime*>(&object)) {
        gen->set_value(gen->get_string());
    } else if (auto* any = dynamic_cast<TXVASNAny*>(&object)) {
        any->get_value(data, length);
        const std::string copy(reinterpret_cast<const char*>(data), length);
        any->set_value(copy.data(), copy.size());
    }
}

// Decodes, then checks that both the kept encoding and a fresh DER encoding give the input back.
// Empty when they do, otherwise what went wrong.
template <class Record>
std::string roundTripProblem(const std::string& encoding) {
    Record record;
    try {
        decode(record, encoding);
        if (der(record) != encoding) return "kept encoding differs";
        touchAll(record);
        if (der(record) != encoding) return "fresh DER encoding differs";
    } catch (const TXVException& e) {
        return e.what();
    }
    return {};
}

}  // namespace asntest
