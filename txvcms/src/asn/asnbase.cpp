// The object, composite, sequence, set, choice and ANY parts of the framework.
#include "asnbase.h"

#include <algorithm>
#include <utility>

#include "asnder.h"

namespace {

bool lessBytes(const TXVASNBuffer& a, const TXVASNBuffer& b) {
    return std::lexicographical_compare(a.getData(), a.getData() + a.getLength(), b.getData(),
                                        b.getData() + b.getLength());
}

TXVASNSecurityType typeOf(bool sensitive) { return sensitive ? TXVASNSensitive : TXVASNPublic; }

// The contents view of a decode_value call, or Truncated when a definite length runs past it.
int contentsOf(const TXVASNCBuffer& cursor, std::size_t length, TXVASNCBuffer& contents) {
    if (length == TXVASNObject::kIndefiniteLength) {
        contents = cursor;
        return 0;
    }
    if (length > cursor.getLength()) return TXVASNError::Truncated;
    contents = cursor.sub(0, length);
    return 0;
}

bool atEnd(const TXVASNCBuffer& contents, bool indefinite) {
    return indefinite ? txvasn::atEndOfContents(contents) : contents.empty();
}

// Moves the caller's cursor past the contents just decoded.
void finishContents(TXVASNCBuffer& cursor, const TXVASNCBuffer& contents, std::size_t length) {
    if (length == TXVASNObject::kIndefiniteLength) {
        cursor = contents;
    } else {
        cursor.advance(length);
    }
}

}  // namespace

void TXVASNCheck::fail(int code, unsigned long line) const {
    throw TXVASNException(source_, line, code, TXVString(message_));
}

void TXVASNObject::invalidate_value() {
    present_ = false;
    encoding_changed();
}

bool TXVASNObject::accepts_tag(unsigned char tagClass, unsigned int number) const {
    return tagClass == tagClass_ && number == tagNumber_;
}

int TXVASNObject::read(TXVASNCBuffer& cursor) {
    txvasn::DepthGuard guard;
    if (guard.tooDeep()) return TXVASNError::NestingTooDeep;
    txvasn::Header header;
    if (int rc = txvasn::parseHeader(cursor, header)) return rc;
    if (!accepts_tag(header.tagClass, header.number)) return TXVASNError::UnexpectedTag;
    if (header.constructed ? !encoding_constructed_permitted() : !encoding_primitive_permitted()) {
        return TXVASNError::FormNotPermitted;
    }
    if (header.indefinite && !encoding_indefinite_permitted()) return TXVASNError::FormNotPermitted;

    encoding_changed();
    set_constructed(header.constructed);
    set_indefinite_length(header.indefinite);
    TXVASNCBuffer body = cursor;
    body.advance(header.headerLength);
    TXVASNCBuffer rest = body;
    if (int rc = decode_value(rest, header.indefinite ? kIndefiniteLength : header.length)) return rc;
    std::size_t used = txvasn::distance(body, rest);
    if (header.indefinite) {
        if (!txvasn::atEndOfContents(rest)) return TXVASNError::Truncated;
        used += 2;
    } else if (used != header.length) {
        return TXVASNError::BadEncoding;
    }

    const std::size_t total = header.headerLength + used;
    value_changed();
    const bool sensitive = holds_sensitive() || cursor.getSecurityType() == TXVASNSensitive;
    kept_ = std::make_unique<TXVASNBuffer>(cursor.getData(), total, typeOf(sensitive));
    keptValid_ = true;
    cursor.advance(total);
    return 0;
}

int TXVASNObject::read(const TXVASNCBuffer& encoding) {
    TXVASNCBuffer cursor = encoding;
    return read(cursor);
}

int TXVASNObject::write(TXVASNBuffer& out) const {
    if (!is_present()) {
        if (is_optional() || is_defaultable()) return 0;
    } else if (!keptValid_ && is_default_value()) {
        return 0;  // DER leaves a default value out
    }
    if (keptValid_) {
        txvasn::appendBuffer(out, *kept_);
        return 0;
    }
    const TXVASNSecurityType type = typeOf(holds_sensitive());
    TXVASNBuffer contents(0, type);
    if (int rc = encode_value(contents)) return rc;
    out.setSecurityType(type);
    txvasn::appendHeader(out, get_tag_class(), should_generate_constructed(), get_tag_number(),
                         contents.getLength());
    txvasn::appendBuffer(out, contents);
    return 0;
}

int TXVASNObject::compare(const TXVASNObject& other) const {
    TXVASNBuffer mine(0, TXVASNSensitive);
    TXVASNBuffer theirs(0, TXVASNSensitive);
    const bool mineOk = write(mine) == 0;
    const bool theirsOk = other.write(theirs) == 0;
    if (!mineOk || !theirsOk) return mineOk == theirsOk ? 0 : (mineOk ? -1 : 1);
    if (lessBytes(mine, theirs)) return -1;
    return lessBytes(theirs, mine) ? 1 : 0;
}

void TXVASNObject::value_changed() {
    for (TXVASNObject* o = this; o != nullptr; o = o->parent_) {
        o->present_ = true;
        o->keptValid_ = false;
        o->kept_.reset();
    }
}

void TXVASNObject::encoding_changed() {
    for (TXVASNObject* o = this; o != nullptr; o = o->parent_) {
        o->keptValid_ = false;
        o->kept_.reset();
    }
}

void TXVASNComposite::invalidate_value() {
    for (TXVASNObject* child : children_) child->invalidate_value();
    TXVASNObject::invalidate_value();
}

int TXVASNComposite::encode_value(TXVASNBuffer& out) const {
    if (int rc = check_not_empty()) return rc;
    for (const TXVASNObject* child : children_) {
        if (int rc = child->write(out)) return rc;
    }
    return 0;
}

void TXVASNComposite::emptyi() { invalidate_value(); }

int TXVASNComposite::register_child(TXVASNObject* child) { return attach(child, false); }

int TXVASNComposite::register_child_before(TXVASNObject* child) { return attach(child, true); }

int TXVASNComposite::attach(TXVASNObject* child, bool first) {
    if (child == nullptr || child == this || child->parent_ != nullptr) return TXVASNError::RegisterFailed;
    if (first) {
        children_.insert(children_.begin(), child);
    } else {
        children_.push_back(child);
    }
    child->parent_ = this;
    encoding_changed();
    return 0;
}

bool TXVASNComposite::holds_sensitive() const {
    if (TXVASNObject::holds_sensitive()) return true;
    return std::any_of(children_.begin(), children_.end(),
                       [](const TXVASNObject* c) { return c->holds_sensitive(); });
}

int TXVASNComposite::check_not_empty() const {
    return !emptyPermitted_ && children_.empty() ? TXVASNError::EmptyNotPermitted : 0;
}

int TXVASNComposite::decode_elements(TXVASNCBuffer& cursor, std::size_t length, ElementMaker make) {
    TXVASNCBuffer contents;
    if (int rc = contentsOf(cursor, length, contents)) return rc;
    delete_elements();
    encoding_changed();
    const bool indefinite = length == kIndefiniteLength;
    while (!atEnd(contents, indefinite)) {
        std::unique_ptr<TXVASNObject> element = make(get_security_type());
        if (int rc = element->read(contents)) return rc;
        attach(element.get(), false);
        static_cast<void>(element.release());  // the collection owns it now
    }
    if (int rc = check_not_empty()) return rc;
    set_present(true);
    finishContents(cursor, contents, length);
    return 0;
}

TXVASNObject* TXVASNComposite::add_element(std::unique_ptr<TXVASNObject> element, bool first) {
    if (attach(element.get(), first) != 0) return nullptr;
    value_changed();
    return element.release();  // the composite owns it now
}

int TXVASNComposite::delete_element(unsigned int index) {
    TXVASNObject* element = take_child(index);
    if (element == nullptr) return TXVASNError::NoSuchChild;
    delete element;
    value_changed();
    return 0;
}

TXVASNObject* TXVASNComposite::take_child(unsigned int index) {
    if (index >= children_.size()) return nullptr;
    TXVASNObject* child = children_[index];
    children_.erase(children_.begin() + index);
    child->parent_ = nullptr;
    encoding_changed();
    return child;
}

void TXVASNComposite::delete_elements() noexcept {
    for (TXVASNObject* child : children_) delete child;
    children_.clear();
}

TXVASNSequence::TXVASNSequence(TXVASNSecurityType type) : TXVASNComposite(type) { set_tag(kUniversal, 16); }

int TXVASNSequence::decode_value(TXVASNCBuffer& cursor, std::size_t length) {
    TXVASNCBuffer contents;
    if (int rc = contentsOf(cursor, length, contents)) return rc;
    const bool indefinite = length == kIndefiniteLength;
    for (TXVASNObject* child : children()) {
        const bool end = atEnd(contents, indefinite);
        if (!end) {
            txvasn::Header header;
            if (int rc = txvasn::parseHeader(contents, header)) return rc;
            if (child->accepts_tag(header.tagClass, header.number)) {
                if (int rc = child->read(contents)) return rc;
                continue;
            }
        }
        if (!child->is_optional() && !child->is_defaultable()) {
            return end ? TXVASNError::MissingValue : TXVASNError::UnexpectedTag;
        }
        child->invalidate_value();
    }
    if (!atEnd(contents, indefinite)) {
        return contents.getLength() < 2 && indefinite ? TXVASNError::Truncated : TXVASNError::UnexpectedTag;
    }
    if (int rc = check_not_empty()) return rc;
    set_present(true);
    finishContents(cursor, contents, length);
    return 0;
}

int TXVASNSorted::encode_value(TXVASNBuffer& out) const {
    if (int rc = check_not_empty()) return rc;
    std::vector<TXVASNBuffer> encodings;
    encodings.reserve(children().size());
    for (const TXVASNObject* child : children()) {
        encodings.emplace_back(0, out.getSecurityType());
        if (int rc = child->write(encodings.back())) return rc;
    }
    std::sort(encodings.begin(), encodings.end(), lessBytes);
    for (const TXVASNBuffer& encoding : encodings) txvasn::appendBuffer(out, encoding);
    return 0;
}

int TXVASNSorted::sort_children() {
    std::vector<std::pair<TXVASNBuffer, TXVASNObject*>> keyed;
    for (TXVASNObject* child : children()) {
        keyed.emplace_back(TXVASNBuffer(0, TXVASNSensitive), child);
        if (int rc = child->write(keyed.back().first)) return rc;
    }
    // Equal encodings keep their order: the tie is broken by the position in the list.
    std::vector<std::size_t> order(keyed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (lessBytes(keyed[a].first, keyed[b].first)) return true;
        return !lessBytes(keyed[b].first, keyed[a].first) && a < b;
    });
    std::vector<TXVASNObject*>& list = mutable_children();
    for (std::size_t i = 0; i < order.size(); ++i) list[i] = keyed[order[i]].second;
    encoding_changed();
    return 0;
}

TXVASNSet::TXVASNSet(TXVASNSecurityType type) : TXVASNSorted(type) { set_tag(kUniversal, 17); }

int TXVASNSet::decode_value(TXVASNCBuffer& cursor, std::size_t length) {
    TXVASNCBuffer contents;
    if (int rc = contentsOf(cursor, length, contents)) return rc;
    const bool indefinite = length == kIndefiniteLength;
    const std::vector<TXVASNObject*>& members = children();
    std::vector<bool> seen(members.size(), false);
    while (!atEnd(contents, indefinite)) {
        txvasn::Header header;
        if (int rc = txvasn::parseHeader(contents, header)) return rc;
        std::size_t i = 0;
        while (i < members.size() && (seen[i] || !members[i]->accepts_tag(header.tagClass, header.number)))
            ++i;
        if (i == members.size()) return TXVASNError::UnexpectedTag;
        if (int rc = members[i]->read(contents)) return rc;
        seen[i] = true;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (seen[i]) continue;
        if (!members[i]->is_optional() && !members[i]->is_defaultable()) return TXVASNError::MissingValue;
        members[i]->invalidate_value();
    }
    if (int rc = check_not_empty()) return rc;
    set_present(true);
    finishContents(cursor, contents, length);
    return 0;
}

int TXVASNChoice::decode_value(TXVASNCBuffer&, std::size_t) { return TXVASNError::FormNotPermitted; }

int TXVASNChoice::encode_value(TXVASNBuffer& out) const {
    const TXVASNObject* chosen = get_selection();
    return chosen == nullptr ? TXVASNError::NoSelection : chosen->encode_value(out);
}

void TXVASNChoice::invalidate_value() {
    selected_ = -1;
    TXVASNComposite::invalidate_value();
}

bool TXVASNChoice::is_present() const {
    const TXVASNObject* chosen = get_selection();
    return chosen != nullptr && chosen->is_present();
}

bool TXVASNChoice::accepts_tag(unsigned char tagClass, unsigned int number) const {
    return std::any_of(children().begin(), children().end(),
                       [&](const TXVASNObject* c) { return c->accepts_tag(tagClass, number); });
}

int TXVASNChoice::read(TXVASNCBuffer& cursor) {
    txvasn::DepthGuard guard;
    if (guard.tooDeep()) return TXVASNError::NestingTooDeep;
    txvasn::Header header;
    if (int rc = txvasn::parseHeader(cursor, header)) return rc;
    const std::vector<TXVASNObject*>& alternatives = children();
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (!alternatives[i]->accepts_tag(header.tagClass, header.number)) continue;
        if (int rc = alternatives[i]->read(cursor)) return rc;
        selected_ = static_cast<int>(i);
        value_changed();
        return 0;
    }
    return TXVASNError::UnexpectedTag;
}

int TXVASNChoice::write(TXVASNBuffer& out) const {
    const TXVASNObject* chosen = get_selection();
    if (chosen == nullptr) return is_optional() ? 0 : TXVASNError::NoSelection;
    return chosen->write(out);
}

int TXVASNChoice::select(unsigned int index) {
    if (index >= get_child_count()) return TXVASNError::NoSuchChild;
    selected_ = static_cast<int>(index);
    value_changed();
    return 0;
}

TXVASNAny::TXVASNAny(TXVASNSecurityType type) : TXVASNObject(type), encoding_(0, type) {}

int TXVASNAny::decode_value(TXVASNCBuffer&, std::size_t) { return TXVASNError::FormNotPermitted; }

int TXVASNAny::encode_value(TXVASNBuffer& out) const {
    if (!is_present()) return TXVASNError::MissingValue;
    txvasn::Header header;
    if (int rc = txvasn::parseHeader(TXVASNCBuffer(encoding_), header)) return rc;
    const std::size_t length =
        header.indefinite ? encoding_.getLength() - header.headerLength - 2 : header.length;
    txvasn::appendBytes(out, encoding_.getData() + header.headerLength, length, encoding_.getSecurityType());
    return 0;
}

void TXVASNAny::invalidate_value() {
    encoding_.clear();
    TXVASNObject::invalidate_value();
}

int TXVASNAny::read(TXVASNCBuffer& cursor) {
    std::size_t total = 0;
    if (int rc = txvasn::elementExtent(cursor, total)) return rc;
    encoding_.setSecurityType(cursor.getSecurityType());
    encoding_.assign(cursor.getData(), total);
    value_changed();
    cursor.advance(total);
    return 0;
}

bool TXVASNAny::holds_sensitive() const {
    return TXVASNObject::holds_sensitive() || encoding_.getSecurityType() == TXVASNSensitive;
}

int TXVASNAny::write(TXVASNBuffer& out) const {
    if (!is_present()) return is_optional() ? 0 : TXVASNError::MissingValue;
    txvasn::appendBuffer(out, encoding_);
    return 0;
}

int TXVASNAny::get_value(const unsigned char*& data, std::size_t& length) const {
    if (!is_present()) return TXVASNError::MissingValue;
    data = encoding_.getData();
    length = encoding_.getLength();
    return 0;
}

int TXVASNAny::set_value(const void* data, std::size_t length) {
    const TXVASNCBuffer bytes(data, length);
    std::size_t total = 0;
    if (int rc = txvasn::elementExtent(bytes, total)) return rc;
    if (total != length) return TXVASNError::TrailingData;
    TXVASNCBuffer cursor = bytes;
    return read(cursor);
}
