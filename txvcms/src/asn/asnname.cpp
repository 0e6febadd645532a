// The name comparison of TXVASNx500Name: each name is brought to a canonical byte string, and
// two names are equal when their canonical forms are.
#include <algorithm>
#include <string>
#include <vector>

#include "asnder.h"
#include "asnrecords.h"

namespace {

// Universal tags of the string types whose text compares without regard to case and blanks.
bool isTextTag(unsigned int tag) {
    switch (tag) {
        case 12:  // UTF8String
        case 18:  // NumericString
        case 19:  // PrintableString
        case 20:  // TeletexString
        case 22:  // IA5String
        case 26:  // VisibleString
            return true;
        default:
            return false;
    }
}

// ASCII case folded, blanks trimmed and inner runs of blanks reduced to one.
std::string foldText(const unsigned char* data, std::size_t length) {
    std::string out;
    bool pendingBlank = false;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<char>(data[i]);
        if (c == ' ') {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

void appendField(std::string& out, char kind, const std::string& bytes) {
    out += kind;
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

std::string canonicalValue(const TXVASNAny& value) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (value.get_value(data, length) != 0) return "-";
    const TXVASNCBuffer element(data, length);
    txvasn::Header header;
    if (txvasn::parseHeader(element, header) == 0 && header.tagClass == TXVASNObject::kUniversal &&
        !header.constructed && isTextTag(header.number)) {
        std::string folded = foldText(data + header.headerLength, header.length);
        std::string out;
        appendField(out, 'T', folded);
        return out;
    }
    std::string out;
    appendField(out, 'R', std::string(reinterpret_cast<const char*>(data), length));
    return out;
}

std::string canonicalName(const TXVASNx500Name& name) {
    std::string out;
    for (unsigned int i = 0; i < name.get_child_count(); ++i) {
        const TXVASNRelativeDistinguishedName* rdn = name.get_element(i);
        std::vector<std::string> pairs;
        for (unsigned int j = 0; j < rdn->get_child_count(); ++j) {
            const TXVASNAttributeTypeAndValue* ava = rdn->get_element(j);
            std::string pair;
            appendField(pair, 'O', ava->type.to_string().str());
            pair += canonicalValue(ava->value);
            pairs.push_back(std::move(pair));
        }
        std::sort(pairs.begin(), pairs.end());
        std::string joined;
        for (const std::string& pair : pairs) joined += pair;
        appendField(out, 'N', joined);
    }
    return out;
}

}  // namespace

int TXVASNx500Name::compare(const TXVASNx500Name& other) const {
    const int order = canonicalName(*this).compare(canonicalName(other));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
