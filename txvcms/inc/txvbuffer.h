// Byte buffers. Every buffer can be marked sensitive; a sensitive buffer wipes its bytes when it is
// released, when it grows into new storage and when its content is replaced or shortened, and a
// copy of a sensitive buffer is sensitive too.
//
//   TXVASNCBuffer  a read-only view of bytes that someone else owns (also the decoders' cursor)
//   TXVASNBuffer   growable owned storage, what the encoders write into
//   TXVBuffer      the value type that the interfaces pass around; owns a TXVASNBuffer
//   TXVFastBuffer  a TXVBuffer for short-lived working data
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "txvstring.h"

// Whether ASN.1 objects and buffers hold secrets. Only these two values exist.
enum TXVASNSecurityType : unsigned char {
    TXVASNPublic = 0,
    TXVASNSensitive = 1,
};

// Overwrites n bytes in a way that the compiler may not drop.
void txv_wipe(void* data, std::size_t length) noexcept;

// Seam for tests: nothing in the libraries defines this function. When the program defines it,
// txv_wipe calls it after every wipe with the range just wiped, while that storage is still
// owned, so that a test can see that secrets are gone before their storage is freed.
extern "C" void txv_wipe_observer(const void* data, std::size_t length) __attribute__((weak));

class TXVASNBuffer;

class TXVASNCBuffer {
public:
    TXVASNCBuffer() = default;
    TXVASNCBuffer(const void* data, std::size_t length, TXVASNSecurityType type = TXVASNPublic)
        : data_(static_cast<const unsigned char*>(data)),
          length_(data != nullptr ? length : 0),
          type_(type) {}
    TXVASNCBuffer(const TXVASNBuffer& buffer);  // NOLINT: a view of the whole buffer

    const unsigned char* getData() const { return data_; }
    std::size_t getLength() const { return length_; }
    bool empty() const { return length_ == 0; }
    TXVASNSecurityType getSecurityType() const { return type_; }
    unsigned char operator[](std::size_t i) const { return data_[i]; }

    // Cursor use: drop n bytes from the front (n is clipped to what is left).
    void advance(std::size_t n) {
        n = n < length_ ? n : length_;
        data_ += n;
        length_ -= n;
    }
    // The view of length bytes from offset, clipped to what there is.
    TXVASNCBuffer sub(std::size_t offset, std::size_t length) const;

private:
    const unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
    TXVASNSecurityType type_ = TXVASNPublic;
};

class TXVASNBuffer {
public:
    explicit TXVASNBuffer(std::size_t capacity = 0, TXVASNSecurityType type = TXVASNPublic);
    TXVASNBuffer(const void* data, std::size_t length, TXVASNSecurityType type = TXVASNPublic);
    TXVASNBuffer(const TXVASNBuffer& other);
    TXVASNBuffer(TXVASNBuffer&& other) noexcept;
    // An assigned buffer is sensitive when either side was: the target held its own bytes a
    // moment ago, and those may have been a secret.
    TXVASNBuffer& operator=(const TXVASNBuffer& other);
    TXVASNBuffer& operator=(TXVASNBuffer&& other) noexcept;
    ~TXVASNBuffer();

    unsigned char* getData() { return data_.get(); }
    const unsigned char* getData() const { return data_.get(); }
    std::size_t getLength() const { return length_; }
    std::size_t getCapacity() const { return capacity_; }
    TXVASNSecurityType getSecurityType() const { return type_; }
    // Raising to sensitive applies to the bytes already held; a buffer never becomes public again.
    void setSecurityType(TXVASNSecurityType type) {
        if (type == TXVASNSensitive) type_ = TXVASNSensitive;
    }

    void reserve(std::size_t capacity);
    // New bytes (when growing) are zero; dropped bytes of a sensitive buffer are wiped.
    void setLength(std::size_t length);
    void assign(const void* data, std::size_t length);
    void append(const void* data, std::size_t length);
    void append(unsigned char byte) { append(&byte, 1); }
    // Inserts bytes at the front; the encoders build headers this way.
    void prepend(const void* data, std::size_t length);
    void clear();  // length 0; a sensitive buffer wipes its storage

private:
    // Moves the content into new storage of the given capacity, with extra bytes placed before
    // or after it; the old storage is released (and wiped when sensitive) only afterwards, so the
    // extra bytes may come from the buffer itself.
    void rebuild(std::size_t capacity, const void* front, std::size_t frontLength, const void* back,
                 std::size_t backLength);
    // The capacity for at least `needed` bytes: doubles, so that repeated appends stay linear.
    std::size_t grownCapacity(std::size_t needed) const;
    void release() noexcept;

    std::unique_ptr<unsigned char[]> data_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    TXVASNSecurityType type_ = TXVASNPublic;
};

class TXVBuffer {
public:
    // The largest content, since lengths travel as 32-bit numbers.
    static constexpr std::size_t kMaxLength = 0xFFFFFFFFu;

    TXVBuffer() = default;
    TXVBuffer(const void* data, std::size_t length);
    // The text's bytes, without a terminator.
    explicit TXVBuffer(const TXVString& text);
    // A copy; it is sensitive when the view says so.
    explicit TXVBuffer(const TXVASNCBuffer& view);
    // Takes the storage over; the pointer is empty afterwards.
    explicit TXVBuffer(std::unique_ptr<TXVASNBuffer>& storage);
    TXVBuffer(const TXVBuffer& other) = default;
    TXVBuffer(TXVBuffer&& other) noexcept = default;
    TXVBuffer& operator=(const TXVBuffer& other) = default;
    TXVBuffer& operator=(TXVBuffer&& other) noexcept = default;
    virtual ~TXVBuffer() = default;

    // Null when the buffer is empty.
    virtual const unsigned char* getValue() const;
    virtual unsigned int getLength() const { return static_cast<unsigned int>(bytes_.getLength()); }
    // Replaces the content by a copy of length bytes; throws TXVException 571002 past kMaxLength.
    virtual void assign(const void* data, std::size_t length);

    unsigned char* getWritableValue() { return bytes_.getLength() != 0 ? bytes_.getData() : nullptr; }
    bool empty() const { return bytes_.getLength() == 0; }
    void append(const void* data, std::size_t length);
    // Appending a sensitive buffer makes this one sensitive.
    void append(const TXVBuffer& other) {
        if (other.isSensitive()) setSensitiveData();
        append(other.getValue(), other.getLength());
    }
    // New bytes are zero.
    void resize(std::size_t length);
    void clear() { bytes_.clear(); }
    // Byte-wise, then by length: negative, 0 or positive.
    int compare(const TXVBuffer& other) const;
    friend bool operator==(const TXVBuffer& a, const TXVBuffer& b) { return a.compare(b) == 0; }

    void setSensitiveData() { bytes_.setSecurityType(TXVASNSensitive); }
    bool isSensitive() const { return bytes_.getSecurityType() == TXVASNSensitive; }

    // A view of the content, carrying the sensitive mark.
    TXVASNCBuffer get() const { return TXVASNCBuffer(bytes_); }

private:
    static void checkLength(std::size_t length);
    TXVASNBuffer bytes_;
};

// Working buffer for data that lives only within one operation.
class TXVFastBuffer : public TXVBuffer {
public:
    using TXVBuffer::TXVBuffer;
    TXVFastBuffer() = default;
};
