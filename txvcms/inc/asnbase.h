// The ASN.1 framework: objects that decode themselves from DER or BER and encode as DER.
//
// A record is a composite whose members are objects of their own, registered with it in the order
// of encoding. Every object keeps the bytes it was decoded from and writes them again until one of
// its members changes; a change drops the kept bytes up the parent chain. So a decoded certificate
// encodes to exactly the bytes it came from, and a built one encodes as DER.
//
// Decoding, encoding and the setters report failures as 0 or a TXVASNError code; of the
// framework's own checks only the implicit wrapper's constructor throws. An object of security type
// TXVASNSensitive keeps its bytes in storage that wipes itself, and what it writes marks the receiving
// buffer sensitive. Bytes decoded from a sensitive buffer are kept that way too, whatever the type the
// object was built with: a secret read into a public record is still a secret.
//
// Objects are not copyable (members point at their parent); copy a record through its DER.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "txvbuffer.h"
#include "txvexception.h"
#include "txvstring.h"

// Return codes of the ASN.1 layer.
namespace TXVASNError {
enum Code : int {
    Ok = 0,
    Truncated = 0x04E80001,          // the input ends inside an element
    UnexpectedTag = 0x04E80002,      // an element other than the one the schema expects
    BadLength = 0x04E80003,          // a length form that is malformed or does not fit in memory
    BadEncoding = 0x04E80004,        // contents that break the type's rules
    NoSuchChild = 0x04E80005,        // no element at that index
    MissingValue = 0x04E80006,       // a mandatory value is absent
    NestingTooDeep = 0x04E80007,     // more levels than kMaxNesting
    FormNotPermitted = 0x04E80008,   // constructed, primitive or indefinite form the type refuses
    EmptyNotPermitted = 0x04E80009,  // a collection that must hold at least one element
    InvalidValue = 0x04E8000A,       // a value that a setter refuses
    NoSelection = 0x04E8000B,        // a CHOICE with no alternative chosen
    RegisterFailed = 0x04E8000C,     // a child that is null or belongs to another composite
    WrongType = 0x04E8000D,          // a downcast to a type the object does not have
    ImplicitPolymorphic = 0x04E8000E,
    TrailingData = 0x04E8000F,  // bytes left over after the element
    UnsupportedAlgorithm = 0x04E80010,
};
}  // namespace TXVASNError

// The one check of the ASN.1 layer's return codes: anything but Ok throws TXVASNException with the
// code, the unit's name, the line of the call and the check's message (none by default). A unit
// names itself once, `constexpr TXVASNCheck check(kSource);`, and writes `check(rc)`.
class TXVASNCheck {
public:
    constexpr explicit TXVASNCheck(const char* source, const char* message = "")
        : source_(source), message_(message) {}

    void operator()(int code, unsigned long line = __builtin_LINE()) const {
        if (code != TXVASNError::Ok) fail(code, line);
    }
    // Throws whatever the code: for a fault that the caller finds itself.
    [[noreturn]] void fail(int code, unsigned long line = __builtin_LINE()) const;

private:
    const char* source_;
    const char* message_;
};

class TXVASNComposite;

class TXVASNObject {
public:
    // The length that decode_value receives for an indefinite-length header.
    static constexpr std::size_t kIndefiniteLength = static_cast<std::size_t>(-1);
    // Deeper input is refused; the schema's own depth is far below this.
    static constexpr unsigned int kMaxNesting = 64;

    // Tag classes as numbered in X.680.
    static constexpr unsigned char kUniversal = 0;
    static constexpr unsigned char kApplication = 1;
    static constexpr unsigned char kContextSpecific = 2;
    static constexpr unsigned char kPrivate = 3;

    explicit TXVASNObject(TXVASNSecurityType type = TXVASNPublic) : securityType_(type) {}
    TXVASNObject(const TXVASNObject&) = delete;
    TXVASNObject& operator=(const TXVASNObject&) = delete;
    virtual ~TXVASNObject() = default;

    TXVASNSecurityType get_security_type() const { return securityType_; }
    unsigned char get_tag_class() const { return tagClass_; }
    unsigned int get_tag_number() const { return tagNumber_; }
    void set_tag(unsigned char tagClass, unsigned int number) {
        tagClass_ = tagClass;
        tagNumber_ = number;
    }
    TXVASNComposite* get_parent() const { return parent_; }

    // Decodes the contents octets at the cursor. length is the definite length, or
    // kIndefiniteLength, in which case the contents end before an end-of-contents marker, which is
    // left at the cursor. On success the cursor is past the contents.
    virtual int decode_value(TXVASNCBuffer& cursor, std::size_t length) = 0;
    // Appends the DER contents octets.
    virtual int encode_value(TXVASNBuffer& out) const = 0;
    // Makes the value absent.
    virtual void invalidate_value();
    virtual unsigned int get_child_count() const { return 0; }
    virtual bool encoding_primitive_permitted() const { return true; }
    virtual bool encoding_constructed_permitted() const { return false; }
    virtual bool encoding_indefinite_permitted() const { return false; }
    // The form of the header last read.
    virtual void set_constructed(bool constructed) { constructed_ = constructed; }
    virtual bool is_constructed() const { return constructed_; }
    virtual void set_indefinite_length(bool indefinite) { indefinite_ = indefinite; }
    virtual bool is_indefinite_length() const { return indefinite_; }
    // The constructed bit that the encoder writes.
    virtual bool should_generate_constructed() const { return false; }
    virtual bool is_optional() const { return optional_; }
    virtual void set_optional(bool optional) { optional_ = optional; }
    virtual bool is_defaultable() const { return false; }
    // The contents octets of the default value; empty when there is none.
    virtual TXVASNCBuffer get_default_value() const { return {}; }
    virtual bool is_default_value() const { return false; }
    virtual bool is_present() const { return present_; }
    // A CHOICE or an ANY: no tag of its own.
    virtual bool is_polymorphic() const { return false; }
    // Whether an element with this tag is this object's encoding.
    virtual bool accepts_tag(unsigned char tagClass, unsigned int number) const;
    // Reads one complete element (header and contents) and moves the cursor past it. On failure
    // the cursor stays; the object may hold part of the input and is to be read again or dropped.
    virtual int read(TXVASNCBuffer& cursor);
    // Reads one element from the start of the bytes (what follows it is not looked at).
    int read(const TXVASNCBuffer& encoding);
    // Appends the complete encoding. An absent optional or defaultable value, and a value equal to
    // its default, write nothing.
    virtual int write(TXVASNBuffer& out) const;

    // The generic comparison: the two DER encodings, byte-wise then by length. An object that
    // cannot be encoded sorts after one that can.
    int compare(const TXVASNObject& other) const;

protected:
    friend class TXVASNComposite;

    // A member took a new value: this object and its ancestors become present and drop their kept
    // encodings.
    void value_changed();
    // The kept encodings of this object and its ancestors are out of date.
    void encoding_changed();
    // Whether this object or anything inside it is sensitive, or holds bytes read from a sensitive
    // buffer.
    virtual bool holds_sensitive() const { return securityType_ == TXVASNSensitive; }
    void set_present(bool present) { present_ = present; }
    bool has_kept_encoding() const { return keptValid_; }

private:
    TXVASNSecurityType securityType_;
    unsigned char tagClass_ = kUniversal;
    unsigned int tagNumber_ = 0;
    bool constructed_ = false;
    bool indefinite_ = false;
    bool optional_ = false;
    bool present_ = false;
    bool keptValid_ = false;
    TXVASNComposite* parent_ = nullptr;
    std::unique_ptr<TXVASNBuffer> kept_;  // the element as decoded, while keptValid_
};

// An object made of registered children, which it does not own (records embed them; the
// collections below own theirs).
class TXVASNComposite : public TXVASNObject {
public:
    explicit TXVASNComposite(TXVASNSecurityType type = TXVASNPublic) : TXVASNObject(type) {}

    void invalidate_value() override;
    unsigned int get_child_count() const override { return static_cast<unsigned int>(children_.size()); }
    bool encoding_primitive_permitted() const override { return false; }
    bool encoding_constructed_permitted() const override { return true; }
    bool encoding_indefinite_permitted() const override { return true; }
    bool is_constructed() const override { return true; }
    bool should_generate_constructed() const override { return true; }
    // Encodes the children in order.
    int encode_value(TXVASNBuffer& out) const override;
    // Empties the value: every child becomes absent (collections delete their elements).
    virtual void emptyi();

    // Appends a child, or puts it first. RegisterFailed for null or for a child of another
    // composite.
    int register_child(TXVASNObject* child);
    int register_child_before(TXVASNObject* child);
    TXVASNObject* get_child(unsigned int index) const {
        return index < children_.size() ? children_[index] : nullptr;
    }

    // An empty-permitted setting of false refuses a composite without children.
    void set_empty_permitted(bool permitted) { emptyPermitted_ = permitted; }
    bool is_empty_permitted() const { return emptyPermitted_; }

protected:
    bool holds_sensitive() const override;
    // For the collections: element storage, decoding and deletion shared by SET OF and SEQUENCE OF.
    using ElementMaker = std::unique_ptr<TXVASNObject> (*)(TXVASNSecurityType);
    int decode_elements(TXVASNCBuffer& cursor, std::size_t length, ElementMaker make);
    TXVASNObject* add_element(std::unique_ptr<TXVASNObject> element, bool first);
    int delete_element(unsigned int index);
    void delete_elements() noexcept;
    // Detaches child i (its parent link too) without deleting it.
    TXVASNObject* take_child(unsigned int index);
    const std::vector<TXVASNObject*>& children() const { return children_; }
    std::vector<TXVASNObject*>& mutable_children() { return children_; }
    int check_not_empty() const;

private:
    int attach(TXVASNObject* child, bool first);

    std::vector<TXVASNObject*> children_;
    bool emptyPermitted_ = true;
};

// SEQUENCE: the children in their registered order; OPTIONAL and DEFAULT members may be missing.
class TXVASNSequence : public TXVASNComposite {
public:
    explicit TXVASNSequence(TXVASNSecurityType type = TXVASNPublic);
    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override;
};

// A composite whose encoder writes the children's encodings in ascending order (DER for sets).
class TXVASNSorted : public TXVASNComposite {
public:
    explicit TXVASNSorted(TXVASNSecurityType type = TXVASNPublic) : TXVASNComposite(type) {}
    int encode_value(TXVASNBuffer& out) const override;
    // Puts the children themselves into the order of their encodings.
    virtual int sort_children();
};

// SET: the children in any order on input, sorted on output.
class TXVASNSet : public TXVASNSorted {
public:
    explicit TXVASNSet(TXVASNSecurityType type = TXVASNPublic);
    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override;
};

// CHOICE: the children are the alternatives; exactly one is chosen. It has no header of its own:
// it reads and writes as its chosen alternative.
class TXVASNChoice : public TXVASNComposite {
public:
    explicit TXVASNChoice(TXVASNSecurityType type = TXVASNPublic) : TXVASNComposite(type) {}

    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override;
    int encode_value(TXVASNBuffer& out) const override;
    void invalidate_value() override;
    bool is_present() const override;
    bool is_polymorphic() const override { return true; }
    bool accepts_tag(unsigned char tagClass, unsigned int number) const override;
    using TXVASNObject::read;
    int read(TXVASNCBuffer& cursor) override;
    int write(TXVASNBuffer& out) const override;

    // Chooses alternative index (in registration order); NoSuchChild when there is none.
    int select(unsigned int index);
    // The chosen index, or -1.
    int get_selected() const { return selected_; }
    TXVASNObject* get_selection() const {
        return selected_ < 0 ? nullptr : get_child(static_cast<unsigned int>(selected_));
    }

private:
    int selected_ = -1;
};

// ANY: one complete element of any type, held as its encoding.
class TXVASNAny : public TXVASNObject {
public:
    explicit TXVASNAny(TXVASNSecurityType type = TXVASNPublic);

    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override;
    int encode_value(TXVASNBuffer& out) const override;
    void invalidate_value() override;
    bool is_polymorphic() const override { return true; }
    bool accepts_tag(unsigned char, unsigned int) const override { return true; }
    using TXVASNObject::read;
    int read(TXVASNCBuffer& cursor) override;
    int write(TXVASNBuffer& out) const override;

    // The whole element (tag, length, contents).
    int get_value(const unsigned char*& data, std::size_t& length) const;
    // The bytes must be exactly one complete element.
    int set_value(const void* data, std::size_t length);

protected:
    bool holds_sensitive() const override;

private:
    TXVASNBuffer encoding_;
};

// A value held as its contents octets.
class TXVASNPrimitive : public TXVASNObject {
public:
    TXVASNPrimitive(TXVASNSecurityType type, unsigned int universalTag);

    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override;
    int encode_value(TXVASNBuffer& out) const override;
    void invalidate_value() override;
    bool is_defaultable() const override { return hasDefault_; }
    TXVASNCBuffer get_default_value() const override;
    bool is_default_value() const override;

    // DEFAULT: the contents octets of the value that an absent element stands for.
    void set_default_contents(const void* data, std::size_t length);

protected:
    bool holds_sensitive() const override;
    // Refuses contents that break the type's rules (called with the reassembled contents).
    virtual int check_contents(const TXVASNCBuffer& contents) const;
    // The universal tag of the segments of a constructed encoding; 0 when the type has none.
    virtual unsigned int segment_tag() const { return 0; }
    // The value, or the default when absent; MissingValue when neither.
    int contents(TXVASNCBuffer& out) const;
    // The same as a pointer and a length, the form in which the typed accessors hand bytes out.
    int contents(const unsigned char*& data, std::size_t& length) const;
    // Replaces the value (marks it present and tells the parents).
    void store(const void* data, std::size_t length);
    // store for the accessors that take bytes: InvalidValue for null data with a length.
    int store_bytes(const void* data, std::size_t length);
    const TXVASNBuffer& stored() const { return value_; }

private:
    int decode_segments(TXVASNCBuffer& cursor, bool indefinite, TXVASNBuffer& out, bool& lastPartial) const;

    TXVASNBuffer value_;
    TXVASNBuffer default_;
    bool hasDefault_ = false;
};

// The primitives whose BER encoding may be constructed from segments.
class TXVASNStringBase : public TXVASNPrimitive {
public:
    using TXVASNPrimitive::TXVASNPrimitive;
    bool encoding_constructed_permitted() const override { return true; }
    bool encoding_indefinite_permitted() const override { return true; }

protected:
    unsigned int segment_tag() const override { return 4; }
};

// INTEGER, held as its big-endian two's-complement contents octets (big integers stay bytes).
class TXVASNInteger : public TXVASNPrimitive {
public:
    explicit TXVASNInteger(TXVASNSecurityType type = TXVASNPublic) : TXVASNPrimitive(type, 2) {}

    // The contents octets as stored, a leading 0x00 of a positive value included.
    int get_value(const unsigned char*& data, std::size_t& length) const;
    // Stores the contents octets unchanged; InvalidValue when empty.
    int set_value(const void* data, std::size_t length);
    // Small values (versions, sizes). get_value gives InvalidValue past 64 bits.
    int get_value(long long& value) const;
    int set_value(long long value);
    void set_default_value(long long value);

protected:
    int check_contents(const TXVASNCBuffer& contents) const override;
};

class TXVASNBoolean : public TXVASNPrimitive {
public:
    explicit TXVASNBoolean(TXVASNSecurityType type = TXVASNPublic) : TXVASNPrimitive(type, 1) {}
    int get_value(bool& value) const;
    int set_value(bool value);
    void set_default_value(bool value);

protected:
    int check_contents(const TXVASNCBuffer& contents) const override;
};

// NULL. Present from construction, so that a new one writes 05 00.
class TXVASNNull : public TXVASNPrimitive {
public:
    explicit TXVASNNull(TXVASNSecurityType type = TXVASNPublic);
    int set_value();

protected:
    int check_contents(const TXVASNCBuffer& contents) const override;
};

class TXVASNOctetString : public TXVASNStringBase {
public:
    explicit TXVASNOctetString(TXVASNSecurityType type = TXVASNPublic) : TXVASNStringBase(type, 4) {}
    int get_value(const unsigned char*& data, std::size_t& length) const;
    int set_value(const void* data, std::size_t length);
};

// BIT STRING. The value is the bytes and the count of bits in use; unused bits are zero in DER.
class TXVASNBitString : public TXVASNStringBase {
public:
    explicit TXVASNBitString(TXVASNSecurityType type = TXVASNPublic);
    // data points at (bitLength + 7) / 8 bytes.
    int get_value(const unsigned char*& data, std::size_t& bitLength) const;
    // Takes (bitLength + 7) / 8 bytes from data and clears the unused bits of the last one.
    int set_value(const void* data, std::size_t bitLength);

protected:
    unsigned int segment_tag() const override { return 3; }
    int check_contents(const TXVASNCBuffer& contents) const override;
};

// OBJECT IDENTIFIER, held as its contents octets; arcs are 32-bit.
class TXVASNObjectID : public TXVASNPrimitive {
public:
    explicit TXVASNObjectID(TXVASNSecurityType type = TXVASNPublic) : TXVASNPrimitive(type, 6) {}

    // InvalidValue for fewer than two arcs, a first arc above 2, or a second above 39 under 0 or 1.
    int set_value(const unsigned int* arcs, unsigned int count);
    template <std::size_t N>
    int set_value(const unsigned int (&arcs)[N]) {
        return set_value(arcs, static_cast<unsigned int>(N));
    }
    // Whether the value is exactly these arcs.
    bool is_equal(const unsigned int* arcs, unsigned int count) const;
    template <std::size_t N>
    bool is_equal(const unsigned int (&arcs)[N]) const {
        return is_equal(arcs, static_cast<unsigned int>(N));
    }
    bool is_equal(const TXVASNObjectID& other) const;
    // InvalidValue when an arc does not fit in 32 bits.
    int get_value(std::vector<unsigned int>& arcs) const;
    // Dotted form, such as "1.2.840.113549.1.1.1"; empty when absent.
    TXVString to_string() const;

protected:
    int check_contents(const TXVASNCBuffer& contents) const override;
};

// The character strings and times: their contents are the text's bytes, not checked for charset.
template <unsigned int UniversalTag>
class TXVASNCharacterString : public TXVASNStringBase {
public:
    explicit TXVASNCharacterString(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNStringBase(type, UniversalTag) {}
    int get_value(const unsigned char*& data, std::size_t& length) const { return contents(data, length); }
    int set_value(const void* data, std::size_t length) { return store_bytes(data, length); }
    int set_value(const TXVString& text) { return set_value(text.data(), text.length()); }
    // The text; empty when absent.
    TXVString get_string() const {
        TXVASNCBuffer c;
        return contents(c) == 0 ? TXVString(reinterpret_cast<const char*>(c.getData()), c.getLength())
                                : TXVString();
    }
};

using TXVASNUTF8String = TXVASNCharacterString<12>;
using TXVASNNumericString = TXVASNCharacterString<18>;
using TXVASNPrintableString = TXVASNCharacterString<19>;
using TXVASNT61String = TXVASNCharacterString<20>;
using TXVASNIA5String = TXVASNCharacterString<22>;
using TXVASNUTCTime = TXVASNCharacterString<23>;
using TXVASNGeneralizedTime = TXVASNCharacterString<24>;
using TXVASNVisibleString = TXVASNCharacterString<26>;
using TXVASNUniversalString = TXVASNCharacterString<28>;
using TXVASNBMPString = TXVASNCharacterString<30>;

// [cls tag] IMPLICIT T: the wrapper's own header, then the wrapped value's contents; the
// constructed bit is the wrapped value's. A CHOICE or ANY cannot be tagged implicitly.
template <class T, int cls, unsigned int tag>
class TXVASNImplicit : public TXVASNComposite {
public:
    explicit TXVASNImplicit(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNComposite(type), value(TXVASNPublic) {
        if (value.is_polymorphic()) {
            throw TXVASNException(kPolymorphicSource, kPolymorphicLine, TXVASNError::ImplicitPolymorphic,
                                  "Attempted to implicitly tag polymorphic object");
        }
        register_child(&value);
        set_tag(static_cast<unsigned char>(cls), tag);
        set_empty_permitted(false);
    }
    ~TXVASNImplicit() override = default;

    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override {
        value.set_constructed(is_constructed());
        value.set_indefinite_length(is_indefinite_length());
        return value.decode_value(cursor, length);
    }
    int encode_value(TXVASNBuffer& out) const override { return value.encode_value(out); }
    unsigned int get_child_count() const override { return value.get_child_count(); }
    bool encoding_primitive_permitted() const override { return value.encoding_primitive_permitted(); }
    bool encoding_constructed_permitted() const override { return value.encoding_constructed_permitted(); }
    bool encoding_indefinite_permitted() const override { return value.encoding_indefinite_permitted(); }
    void set_constructed(bool constructed) override { value.set_constructed(constructed); }
    bool is_constructed() const override { return value.is_constructed(); }
    void set_indefinite_length(bool indefinite) override { value.set_indefinite_length(indefinite); }
    bool is_indefinite_length() const override { return value.is_indefinite_length(); }
    bool should_generate_constructed() const override { return value.should_generate_constructed(); }
    bool is_optional() const override { return value.is_optional(); }
    void set_optional(bool optional) override {
        TXVASNComposite::set_optional(optional);
        value.set_optional(optional);
    }
    bool is_defaultable() const override { return value.is_defaultable(); }
    TXVASNCBuffer get_default_value() const override { return value.get_default_value(); }
    bool is_default_value() const override { return value.is_default_value(); }
    bool is_present() const override { return value.is_present(); }

    T value;  // the wrapped object

private:
    // This failure is reported from a fixed place, whatever line the throw stands on: callers that
    // tell the exception by its source rely on both the file and the line.
    static constexpr const char* kPolymorphicSource = "./txvcms/inc/asnbase";
    static constexpr unsigned long kPolymorphicLine = 1320;
};

// [cls tag] EXPLICIT T: a constructed header with the wrapper's tag around the wrapped value's
// complete encoding, read and written as a SEQUENCE of that one element.
template <class T, int cls, unsigned int tag>
class TXVASNExplicit : public TXVASNSequence {
public:
    explicit TXVASNExplicit(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNSequence(type), value(TXVASNPublic) {
        set_tag(static_cast<unsigned char>(cls), tag);
        set_empty_permitted(false);
        register_child(&value);
    }
    ~TXVASNExplicit() override = default;

    unsigned int get_child_count() const override { return value.get_child_count(); }
    bool is_optional() const override { return value.is_optional(); }
    void set_optional(bool optional) override {
        TXVASNSequence::set_optional(optional);
        value.set_optional(optional);
    }
    bool is_defaultable() const override { return value.is_defaultable(); }
    TXVASNCBuffer get_default_value() const override { return value.get_default_value(); }
    bool is_default_value() const override { return value.is_default_value(); }

    T value;  // the wrapped object
};

// A list of T over its container kind (SET or SEQUENCE): owns its elements, each built with the
// list's security type.
template <class Container, class T>
class TXVASNListOf : public Container {
public:
    explicit TXVASNListOf(TXVASNSecurityType type = TXVASNPublic) : Container(type) {}
    ~TXVASNListOf() override { this->delete_elements(); }

    int decode_value(TXVASNCBuffer& cursor, std::size_t length) override {
        return this->decode_elements(cursor, length, &make);
    }
    void emptyi() override {
        this->delete_elements();
        this->invalidate_value();
    }

    // 0, or NoSuchChild when there is no element at index.
    virtual int delete_child(unsigned int index) { return this->delete_element(index); }
    // The new element, appended or put first; null when it cannot be registered.
    virtual T* add_child() {
        return static_cast<T*>(this->add_element(make(this->get_security_type()), false));
    }
    virtual T* add_child_before() {
        return static_cast<T*>(this->add_element(make(this->get_security_type()), true));
    }

    T* get_element(unsigned int index) const { return static_cast<T*>(this->get_child(index)); }

private:
    static std::unique_ptr<TXVASNObject> make(TXVASNSecurityType type) { return std::make_unique<T>(type); }
};

// SET OF T.
template <class T>
class TXVASNSetOf : public TXVASNListOf<TXVASNSet, T> {
public:
    using TXVASNListOf<TXVASNSet, T>::TXVASNListOf;
};

// SEQUENCE OF T; marking it optional also makes it refuse to be empty, as SIZE (1..MAX) lists
// require.
template <class T>
class TXVASNSequenceOf : public TXVASNListOf<TXVASNSequence, T> {
public:
    using TXVASNListOf<TXVASNSequence, T>::TXVASNListOf;

    void set_optional(bool optional) override {
        if (optional) this->set_empty_permitted(false);
        TXVASNSequence::set_optional(optional);
    }
};
