// A string stream that hands its text out as a NUL-terminated C string that it owns. The copy is
// made at the first str() after the copy was marked stale, so repeated str() calls are cheap.
#pragma once

#include <ostream>
#include <sstream>

namespace txvstrstream {

class strstreambuf : public std::stringbuf {
public:
    strstreambuf() = default;
    strstreambuf(const strstreambuf&) = delete;
    strstreambuf& operator=(const strstreambuf&) = delete;
    ~strstreambuf() override;

    // The text written so far; valid until the next str() after freeze(false) or the destructor.
    const char* textCopyOf();
    // false marks the copy stale, so that the next str() reflects later output; true keeps a
    // copy that exists.
    void freeze(bool keep) { copyCurrent = keep && textCopy != nullptr; }

private:
    bool copyCurrent = false;
    char* textCopy = nullptr;
};

class ostrstream : public std::ostream {
public:
    ostrstream() : std::ostream(&buffer_) {}
    ~ostrstream() override = default;
    const char* str() { return buffer_.textCopyOf(); }
    void freeze(bool keep) { buffer_.freeze(keep); }

private:
    strstreambuf buffer_;
};

class strstream : public std::iostream {
public:
    strstream() : std::iostream(&buffer_) {}
    ~strstream() override = default;
    const char* str() { return buffer_.textCopyOf(); }
    void freeze(bool keep) { buffer_.freeze(keep); }

private:
    strstreambuf buffer_;
};

}  // namespace txvstrstream
