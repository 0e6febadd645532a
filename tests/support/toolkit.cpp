/*
 * Converts between TXVBuffer and text, hexadecimal and files, and records what the process-wide
 * trace emits. A TraceCapture registers itself as the trace's sink; receive appends records under
 * a mutex, and the query methods filter a copy taken under the same mutex. Destruction clears the
 * sink and does not reinstate an earlier one, so captures should not overlap.
 */
#include "support/toolkit.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace txvtest {

TXVBuffer bufferOf(const std::string& text) { return TXVBuffer(text.data(), text.size()); }

std::string textOf(const TXVBuffer& bytes) {
    return bytes.empty() ? std::string()
                         : std::string(reinterpret_cast<const char*>(bytes.getValue()), bytes.getLength());
}

std::string hexOf(const TXVBuffer& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.getLength(); ++i) {
        // High half first: 0x3f becomes "3f".
        out += kDigits[bytes.getValue()[i] >> 4];
        out += kDigits[bytes.getValue()[i] & 0x0f];
    }
    return out;
}

TXVBuffer fromHex(const std::string& hex) {
    std::string bytes;
    // Steps over whole pairs, so a last single digit is ignored: "abc" gives the one byte 0xab. A
    // pair that does not start with a number makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bufferOf(bytes);
}

TXVBuffer readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bufferOf(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string writeFile(const std::filesystem::path& path, const TXVBuffer& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // An empty buffer still leaves an empty file, because opening has already truncated it.
    if (!bytes.empty())
        out.write(reinterpret_cast<const char*>(bytes.getValue()),
                  static_cast<std::streamsize>(bytes.getLength()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

TXVPasswordEncryptor pinOf(const std::string& pin) { return TXVPasswordEncryptor(pin.data(), pin.size()); }

TraceCapture::TraceCapture() {
    // The sink is in place before tracing starts, and the destructor goes in reverse, so tracing
    // is not enabled here without a receiver.
    TXVTrace::s_defaultTracePtr->setSink(&TraceCapture::receive, this);
    TXVTrace::s_defaultTracePtr->enable();
}

TraceCapture::~TraceCapture() {
    TXVTrace::s_defaultTracePtr->disable();
    TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
}

// Static, since the sink is a plain function; context carries the capture given to setSink. The
// text is copied by its length, and a null file becomes an empty name.
void TraceCapture::receive(void* context, const TXVTrace::Record& r) {
    auto* self = static_cast<TraceCapture*>(context);
    const std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(
        {r.component, r.file != nullptr ? r.file : "", r.line, r.level, std::string(r.text, r.length)});
}

// Returns a copy so that callers can iterate without the lock while further records arrive.
std::vector<TraceRecord> TraceCapture::records() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> TraceCapture::lines() const { return infoLines(nullptr); }

std::vector<std::string> TraceCapture::lines(const std::string& unit) const { return infoLines(&unit); }

// Must not hold mutex_ itself: records() locks it, and std::mutex is not recursive.
std::vector<std::string> TraceCapture::infoLines(const std::string* unit) const {
    std::vector<std::string> texts;
    for (const TraceRecord& r : records()) {
        if (r.component == kPlugInComponent && r.level == TXVTrace::kLevelInfo &&
            (unit == nullptr || r.file == *unit))
            texts.push_back(r.text);
    }
    return texts;
}

std::vector<std::string> TraceCapture::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& t : lines()) {
        if (t.rfind(prefix, 0) == 0) found.push_back(t);
    }
    return found;
}

bool TraceCapture::hasLine(const std::string& text) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
}

void TraceCapture::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

// Keeps the pointer, not a copy, so the unit's name has to outlive this object.
TraceLines::TraceLines(const char* unit) : unit_(unit) {}

std::vector<std::string> TraceLines::lines() const {
    // With a unit, the component and level filters of infoLines apply; without one, nothing is
    // filtered.
    if (unit_ != nullptr) return capture_.lines(unit_);
    std::vector<std::string> texts;
    for (const TraceRecord& r : capture_.records()) texts.push_back(r.text);
    return texts;
}

bool TraceLines::contains(const std::string& text) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace txvtest
