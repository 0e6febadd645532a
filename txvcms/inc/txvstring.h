// Text of the toolkit: a byte string (not necessarily NUL-free) with the few operations that the
// libraries use. Not for secrets: it does not wipe itself.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

class TXVString {
public:
    TXVString() = default;
    TXVString(const char* text) : text_(text != nullptr ? text : "") {}  // NOLINT: implicit by design
    TXVString(const char* text, std::size_t length)
        : text_(text != nullptr ? std::string(text, length) : "") {}
    TXVString(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
    TXVString(std::string_view text) : text_(text) {}        // NOLINT: implicit by design

    TXVString& append(const char* text) {
        text_.append(text != nullptr ? text : "");
        return *this;
    }
    TXVString& append(const char* text, std::size_t length) {
        if (text != nullptr) text_.append(text, length);
        return *this;
    }
    TXVString& append(const TXVString& other) {
        text_.append(other.text_);
        return *this;
    }
    TXVString& assign(const char* text) {
        text_.assign(text != nullptr ? text : "");
        return *this;
    }
    TXVString& assign(const char* text, std::size_t length) {
        text_.assign(text != nullptr ? std::string(text, length) : "");
        return *this;
    }
    TXVString& operator+=(const TXVString& other) { return append(other); }

    const char* c_str() const { return text_.c_str(); }
    const char* data() const { return text_.data(); }
    std::size_t length() const { return text_.length(); }
    bool empty() const { return text_.empty(); }
    const std::string& str() const { return text_; }
    std::string_view view() const { return text_; }

    // Negative, 0 or positive, byte by byte.
    int compare(const TXVString& other) const { return text_.compare(other.text_); }
    void display(std::ostream& out) const { out << text_; }

    friend bool operator==(const TXVString& a, const TXVString& b) { return a.text_ == b.text_; }
    friend auto operator<=>(const TXVString& a, const TXVString& b) { return a.text_ <=> b.text_; }
    friend TXVString operator+(TXVString a, const TXVString& b) { return a.append(b); }
    friend std::ostream& operator<<(std::ostream& out, const TXVString& s) { return out << s.text_; }

private:
    std::string text_;
};

// A name fixed at compile time, such as a class name; converts to TXVString where one is needed.
class TXVConstString {
public:
    constexpr TXVConstString(const char* text) : text_(text) {}  // NOLINT: implicit by design
    constexpr const char* c_str() const { return text_; }
    operator TXVString() const { return TXVString(text_); }  // NOLINT: implicit by design
    friend bool operator==(const TXVConstString& a, const TXVString& b) { return b == TXVString(a.text_); }

private:
    const char* text_;
};
