/*
 * Provides byte buffers that wipe their storage when marked sensitive. TXVASNBuffer owns the
 * storage, TXVBuffer wraps one and adds a length limit, and TXVASNCBuffer is a view of bytes held
 * elsewhere. Storage that has to grow is replaced in rebuild or assign, which copy into the new
 * block before they release the old one, so a source inside the buffer itself stays readable.
 * Assignment can add a sensitive mark to a buffer but does not remove one.
 */
#include "txvbuffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "txvexception.h"

namespace {

constexpr const char* kSource = "txvcms/src/core/txvbuffer";

// The smallest storage a growing buffer takes, so that short appends do not reallocate each time.
constexpr std::size_t kMinimumCapacity = 32;

// memcpy and memmove must not be handed a null pointer, not even for 0 bytes, and an empty buffer
// has none.
void copyBytes(unsigned char* to, const void* from, std::size_t length) {
    if (length != 0) std::memmove(to, from, length);
}

std::size_t checkedSum(std::size_t a, std::size_t b) {
    // Compares against the room that is left, as a + b itself could wrap around.
    if (b > std::numeric_limits<std::size_t>::max() - a) {
        throw TXVException(kSource, __LINE__, TXVError::BadArgument, "buffer length overflows");
    }
    return a + b;
}

// Data and length of a buffer: null data is only allowed with a length of 0.
void checkData(const void* data, std::size_t length) {
    if (data == nullptr && length != 0) {
        throw TXVException(kSource, __LINE__, TXVError::BadArgument, "null data with a non-zero length");
    }
}

}  // namespace

void txv_wipe(void* data, std::size_t length) noexcept {
    if (data == nullptr || length == 0) return;
    // Unlike a plain memset, this is not optimized away when the memory is freed right after. The
    // observer runs afterwards and so sees the wiped bytes.
    OPENSSL_cleanse(data, length);
    if (txv_wipe_observer != nullptr) txv_wipe_observer(data, length);
}

TXVASNCBuffer::TXVASNCBuffer(const TXVASNBuffer& buffer)
    : data_(buffer.getData()), length_(buffer.getLength()), type_(buffer.getSecurityType()) {}

TXVASNCBuffer TXVASNCBuffer::sub(std::size_t offset, std::size_t length) const {
    // Clips to the view instead of failing: in 10 bytes, sub(8, 5) gives the last 2 and sub(10, 1)
    // gives an empty view.
    if (offset >= length_) return TXVASNCBuffer(nullptr, 0, type_);
    return TXVASNCBuffer(data_ + offset, std::min(length, length_ - offset), type_);
}

TXVASNBuffer::TXVASNBuffer(std::size_t capacity, TXVASNSecurityType type) : type_(type) { reserve(capacity); }

TXVASNBuffer::TXVASNBuffer(const void* data, std::size_t length, TXVASNSecurityType type) : type_(type) {
    assign(data, length);
}

TXVASNBuffer::TXVASNBuffer(const TXVASNBuffer& other) : type_(other.type_) {
    assign(other.getData(), other.length_);
}

TXVASNBuffer::TXVASNBuffer(TXVASNBuffer&& other) noexcept
    : data_(std::move(other.data_)), length_(other.length_), capacity_(other.capacity_), type_(other.type_) {
    // The source no longer has storage, so its length and capacity must drop to 0 for it to remain
    // a valid empty buffer.
    other.length_ = 0;
    other.capacity_ = 0;
}

TXVASNBuffer& TXVASNBuffer::operator=(const TXVASNBuffer& other) {
    if (this != &other) {
        // The target keeps a sensitive mark of its own: it held a secret a moment ago.
        if (other.type_ == TXVASNSensitive) type_ = TXVASNSensitive;
        assign(other.getData(), other.length_);
    }
    return *this;
}

TXVASNBuffer& TXVASNBuffer::operator=(TXVASNBuffer&& other) noexcept {
    if (this != &other) {
        // Wipes the old contents, if they are sensitive, before their storage is replaced.
        release();
        data_ = std::move(other.data_);
        length_ = other.length_;
        capacity_ = other.capacity_;
        if (other.type_ == TXVASNSensitive) type_ = TXVASNSensitive;
        other.length_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

TXVASNBuffer::~TXVASNBuffer() { release(); }

void TXVASNBuffer::release() noexcept {
    // Covers the whole capacity and not just length_, since bytes beyond it may date from before
    // the buffer was marked sensitive.
    if (type_ == TXVASNSensitive) txv_wipe(data_.get(), capacity_);
    data_.reset();
    length_ = 0;
    capacity_ = 0;
}

std::size_t TXVASNBuffer::grownCapacity(std::size_t needed) const {
    // Doubling keeps repeated appends cheap; where it would overflow, the exact need is used. From
    // a capacity of 32, a need of 33 gives 64 and a need of 100 gives 100.
    const std::size_t doubled =
        capacity_ <= std::numeric_limits<std::size_t>::max() / 2 ? capacity_ * 2 : needed;
    return std::max({needed, doubled, kMinimumCapacity});
}

// Joins front, the current contents and back in a new block; capacity must have room for all
// three. Nothing changes until the allocation has succeeded, and release comes after the copies
// because front or back may point into the old block.
void TXVASNBuffer::rebuild(std::size_t capacity, const void* front, std::size_t frontLength, const void* back,
                           std::size_t backLength) {
    const std::size_t length = checkedSum(checkedSum(frontLength, length_), backLength);
    auto storage = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    copyBytes(storage.get(), front, frontLength);
    copyBytes(storage.get() + frontLength, data_.get(), length_);
    copyBytes(storage.get() + frontLength + length_, back, backLength);
    release();
    data_ = std::move(storage);
    length_ = length;
    capacity_ = capacity;
}

void TXVASNBuffer::reserve(std::size_t capacity) {
    if (capacity > capacity_) rebuild(capacity, nullptr, 0, nullptr, 0);
}

void TXVASNBuffer::setLength(std::size_t length) {
    if (length > capacity_) rebuild(length, nullptr, 0, nullptr, 0);
    // Bytes gained by growing are zeroed, since the storage behind the old length holds arbitrary
    // contents.
    if (length > length_) {
        std::memset(data_.get() + length_, 0, length - length_);
    } else if (type_ == TXVASNSensitive) {
        txv_wipe(data_.get() + length, length_ - length);
    }
    length_ = length;
}

void TXVASNBuffer::assign(const void* data, std::size_t length) {
    checkData(data, length);
    if (length > capacity_) {
        // Copy first: data may lie in the storage about to be released.
        auto storage = std::make_unique_for_overwrite<unsigned char[]>(length);
        copyBytes(storage.get(), data, length);
        release();
        data_ = std::move(storage);
        capacity_ = length;
    } else {
        copyBytes(data_.get(), data, length);
        // Wipes what a shorter value leaves behind: 10 bytes written over 32 clear the last 22.
        if (type_ == TXVASNSensitive && length < length_) txv_wipe(data_.get() + length, length_ - length);
    }
    length_ = length;
}

void TXVASNBuffer::append(const void* data, std::size_t length) {
    checkData(data, length);
    const std::size_t needed = checkedSum(length_, length);
    if (needed > capacity_) {
        rebuild(grownCapacity(needed), nullptr, 0, data, length);
    } else {
        copyBytes(data_.get() + length_, data, length);
        length_ = needed;
    }
}

void TXVASNBuffer::prepend(const void* data, std::size_t length) {
    checkData(data, length);
    const std::size_t needed = checkedSum(length_, length);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::less<const unsigned char*> before;
    // Detects a source that overlaps the storage. Shifting the contents in place would move or
    // overwrite it before it is copied, so such a call takes the rebuild path. std::less orders
    // unrelated pointers, for which a plain < guarantees no result.
    const bool fromSelf =
        length != 0 && before(bytes, data_.get() + capacity_) && before(data_.get(), bytes + length);
    if (needed > capacity_ || fromSelf) {
        rebuild(grownCapacity(needed), data, length, nullptr, 0);
    } else {
        copyBytes(data_.get() + length, data_.get(), length_);
        copyBytes(data_.get(), data, length);
        length_ = needed;
    }
}

void TXVASNBuffer::clear() {
    // The storage stays allocated for reuse, so the wipe cannot wait for release.
    if (type_ == TXVASNSensitive) txv_wipe(data_.get(), capacity_);
    length_ = 0;
}

TXVBuffer::TXVBuffer(const void* data, std::size_t length) { assign(data, length); }

TXVBuffer::TXVBuffer(const TXVString& text) { assign(text.data(), text.length()); }

TXVBuffer::TXVBuffer(const TXVASNCBuffer& view) {
    // The mark is set before the bytes arrive, so they are not held unmarked even briefly.
    if (view.getSecurityType() == TXVASNSensitive) setSensitiveData();
    assign(view.getData(), view.getLength());
}

TXVBuffer::TXVBuffer(std::unique_ptr<TXVASNBuffer>& storage) {
    if (!storage) return;
    // Checked before the move, so an oversized buffer stays with the caller.
    checkLength(storage->getLength());
    bytes_ = std::move(*storage);
    storage.reset();
}

void TXVBuffer::checkLength(std::size_t length) {
    if (length > kMaxLength) {
        throw TXVException(kSource, __LINE__, TXVError::BadArgument, "buffer length exceeds 32 bits");
    }
}

const unsigned char* TXVBuffer::getValue() const {
    // Null whenever the buffer is empty, even if storage is reserved.
    return bytes_.getLength() != 0 ? bytes_.getData() : nullptr;
}

void TXVBuffer::assign(const void* data, std::size_t length) {
    checkLength(length);
    bytes_.assign(data, length);
}

void TXVBuffer::append(const void* data, std::size_t length) {
    // The sum is checked for overflow first, because a wrapped one could slip under the limit.
    checkLength(checkedSum(bytes_.getLength(), length));
    bytes_.append(data, length);
}

void TXVBuffer::resize(std::size_t length) {
    checkLength(length);
    bytes_.setLength(length);
}

// Orders by unsigned byte values and then by length: 01 02 comes before 01 02 00, and 02 comes
// after 01 FF.
int TXVBuffer::compare(const TXVBuffer& other) const {
    const std::size_t common = std::min<std::size_t>(getLength(), other.getLength());
    if (common != 0) {
        if (const int order = std::memcmp(getValue(), other.getValue(), common); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (getLength() == other.getLength()) return 0;
    return getLength() < other.getLength() ? -1 : 1;
}
