// What the tests share on the base library's own types: buffers made from text and hexadecimal,
// files of bytes, PIN holders, the codes of thrown exceptions, and a capture of the process-wide
// trace.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "txvbuffer.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvtrace.h"

namespace txvtest {

TXVBuffer bufferOf(const std::string& text);
std::string textOf(const TXVBuffer& bytes);
// Lower-case hexadecimal, two digits a byte; fromHex reads pairs of digits of either case back.
std::string hexOf(const TXVBuffer& bytes);
TXVBuffer fromHex(const std::string& hex);

// The whole content of a file; throws std::runtime_error when it cannot be read.
TXVBuffer readFile(const std::filesystem::path& path);
// Makes the bytes the whole content of a file and hands back its path, for a command line; throws
// std::runtime_error when it cannot be written.
std::string writeFile(const std::filesystem::path& path, const TXVBuffer& bytes);

// A PIN holder of the text, as a host hands one over.
TXVPasswordEncryptor pinOf(const std::string& pin);

// The code of the TXVException that f throws; 0 when it throws none.
template <class F>
int errorOf(F&& f) {
    try {
        f();
    } catch (const TXVException& e) {
        return e.getError();
    }
    return 0;
}

// Runs f, which must throw TXVPKCS11Exception, and hands the exception back.
template <class F>
TXVPKCS11Exception thrownBy(F&& f) {
    try {
        f();
    } catch (const TXVPKCS11Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no TXVPKCS11Exception was thrown";
    return TXVPKCS11Exception("", 0, 0, "");
}

// The trace component of the plug-in's records.
inline constexpr unsigned int kPlugInComponent = 0x200;

struct TraceRecord {
    unsigned int component;
    std::string file;  // the unit that wrote the record, such as "./pkcs11/src/slotmanager"; may be empty
    unsigned long line;
    unsigned int level;
    std::string text;
};

// Turns the process-wide trace fully on for its lifetime and keeps every record it receives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceRecord> records() const;
    // The texts of the plug-in's level-1 lines, in order: of every unit, or of the one named.
    std::vector<std::string> lines() const;
    std::vector<std::string> lines(const std::string& unit) const;
    // The lines of every unit that start with prefix.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    // Whether one of the lines of every unit is text.
    bool hasLine(const std::string& text) const;
    void clear();

private:
    static void receive(void* context, const TXVTrace::Record& record);
    // The plug-in's level-1 lines, of the unit when one is given.
    std::vector<std::string> infoLines(const std::string* unit) const;

    mutable std::mutex mutex_;
    std::vector<TraceRecord> records_;
};

// The plug-in's level-1 lines of one unit while it lives; with no unit, the text of every record.
class TraceLines {
public:
    explicit TraceLines(const char* unit);

    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    TraceCapture capture_;
    const char* unit_;
};

}  // namespace txvtest
