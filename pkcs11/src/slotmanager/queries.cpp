// The key store's queries by index: one item by a unique index, a listing by a multiple index, and
// the counts and deletes built on them. Counts and deletes go through the virtual getters and item
// deletes, so a class that replaces one of those changes them too.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

#include "asnbase.h"
#include "slotmanager.h"
#include "store.h"
#include "txvstore.h"
#include "unit.h"

using namespace slotunit;
using namespace storeunit;

namespace {

// What an index number asks the object search for; numbers missing from a table ask for the
// table's default.
struct IndexKind {
    std::int32_t index;
    Kind kind;
};

template <class Index>
constexpr std::int32_t number(Index index) {
    return static_cast<std::int32_t>(index);
}

constexpr IndexKind kCertificateUniqueKinds[] = {
    {number(CertUniqueIndex::Label), Kind::Label},
    {number(CertUniqueIndex::Signature), Kind::Signature},
    {number(CertUniqueIndex::UnsignedCertificate), Kind::UnsignedCertificate},
    {number(CertUniqueIndex::IssuerAndSerialNumber), Kind::IssuerAndSerialNumber},
};
constexpr IndexKind kCertificateMultiKinds[] = {
    {number(CertMultiIndex::SubjectName), Kind::Subject},
    {number(CertMultiIndex::SubjectPublicKeyInfo), Kind::SubjectPublicKeyInfo},
};
constexpr IndexKind kRequestMultiKinds[] = {
    {number(KeyCertReqMultiIndex::SubjectName), Kind::Subject},
};

template <std::size_t N>
Kind kindOf(const IndexKind (&table)[N], std::int32_t index, Kind otherwise) {
    for (const IndexKind& row : table) {
        if (row.index == index) return row.kind;
    }
    return otherwise;
}

// Pairs and requests hold private keys, which a module hides from a session without login; an empty
// answer would look like an empty store.
void requireUserLogin(SlotManager& sm) {
    if (sm.isLoginRequired()) kUnit.fail(TXVError::LoginRequired, "Login is required to access private keys");
}

// The subject filter of a certificate listing, or none when the value cannot be encoded: the reader
// compares every certificate's subject with the value anyway.
TXVBuffer encodedOrNone(const TXVASNObject& value) {
    TXVASNBuffer out;
    if (value.write(out) != TXVASNError::Ok) return TXVBuffer();
    return TXVBuffer(TXVASNCBuffer(out));
}

using Classes = std::initializer_list<CK_OBJECT_CLASS>;

std::vector<CK_OBJECT_HANDLE> findAll(SlotManager& sm, Classes classes, Kind kind, const TXVBuffer& search) {
    std::vector<CK_OBJECT_HANDLE> handles;
    for (CK_OBJECT_CLASS objectClass : classes) SMU::findAllItems(&sm, objectClass, &handles, kind, search);
    return handles;
}

// The first handle whose reader gives an item.
template <class Item, class Read>
Item* firstItem(const std::vector<CK_OBJECT_HANDLE>& handles, Read read) {
    for (CK_OBJECT_HANDLE handle : handles) {
        if (Item* item = read(handle)) return item;
    }
    return nullptr;
}

// Every item that the reader gives, in the module's order, in a new owning container.
template <class Container, class Read>
Container* allItems(const std::vector<CK_OBJECT_HANDLE>& handles, Read read) {
    auto container = std::make_unique<Container>(TXVOwnership::Owned);
    for (CK_OBJECT_HANDLE handle : handles) container->push_back(read(handle));
    return container.release();
}

// The first certificate object that the reader turns into an item for a unique index.
template <class Item, class Read>
Item* certificateByIndex(SlotManager& sm, std::int32_t index, const TXVASNObject& value, Read read) {
    const Kind kind = kindOf(kCertificateUniqueKinds, index, Kind::None);
    // Only a label is encoded up front; a value that cannot be encoded is refused here.
    const TXVBuffer search = kind == Kind::Label ? SMU::searchValue(value) : TXVBuffer();
    const std::vector<CK_OBJECT_HANDLE> handles = findAll(sm, {CKO_CERTIFICATE}, kind, search);
    return firstItem<Item>(handles, [&](CK_OBJECT_HANDLE handle) { return read(handle, kind); });
}

// The first key object of the classes, in this order, whose label is the value's; 0 when none.
CK_OBJECT_HANDLE keyByLabel(SlotManager& sm, Classes classes, const TXVASNObject& value) {
    const TXVBuffer label = SMU::searchValue(value);
    CK_OBJECT_HANDLE handle = 0;
    for (CK_OBJECT_CLASS objectClass : classes) {
        if (SMU::findItem(&sm, objectClass, Kind::Label, label, &handle)) return handle;
    }
    return 0;
}

// The listing that counts and deletes by a multiple index work on: certificates whatever their trust.
std::unique_ptr<TXVCertItemContainer> listing(SlotManager& sm, CertMultiIndex index,
                                              const TXVASNObject& value) {
    return std::unique_ptr<TXVCertItemContainer>(sm.getItems(index, value, false));
}
template <class Index>
auto listing(SlotManager& sm, Index index, const TXVASNObject& value)
    -> std::unique_ptr<std::remove_pointer_t<decltype(sm.getItems(index, value))>> {
    return std::unique_ptr<std::remove_pointer_t<decltype(sm.getItems(index, value))>>(
        sm.getItems(index, value));
}

template <class Index>
std::size_t countListed(SlotManager& sm, Index index, const TXVASNObject& value) {
    return listing(sm, index, value)->size();
}

template <class Index>
int deleteFound(SlotManager& sm, Index index, const TXVASNObject& value) {
    using Item = std::remove_pointer_t<decltype(sm.getItem(index, value))>;
    const std::unique_ptr<Item> item(sm.getItem(index, value));
    return item ? sm.deleteItem(*item) : 0;
}

// Whether an item that its delete left alone was refused, rather than gone already (destroyed by
// someone else since the listing). Only a request whose keys have a certificate is refused.
template <class Item>
bool isRefused(SlotManager&, const Item&) {
    return false;
}
bool isRefused(SlotManager& sm, const TXVKeyCertReqItem& request) { return isCertified(sm, request); }

// Not atomic: what was destroyed before a failing delete stays destroyed.
template <class Index>
TXVDeleteResult deleteListed(SlotManager& sm, Index index, const TXVASNObject& value) {
    auto container = listing(sm, index, value);
    using Item = std::remove_pointer_t<decltype(container->pop_front())>;
    TXVDeleteResult result;
    while (const std::unique_ptr<Item> item{container->pop_front()}) {
        const int deleted = sm.deleteItem(*item);
        result.deleted += deleted;
        if (deleted == 0 && isRefused(sm, *item)) ++result.failures;
    }
    return result;
}

}  // namespace

TXVKeyItem* SlotManager::getItem(KeyUniqueIndex, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItem(KeyUniqueIndex)");
    const CK_OBJECT_HANDLE handle = keyByLabel(*this, {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}, value);
    return handle != 0 ? SMU::makeKeyItem(this, handle) : nullptr;
}

TXVCertItem* SlotManager::getItem(CertUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItem(CertUniqueIndex)");
    return certificateByIndex<TXVCertItem>(*this, number(index), value,
                                           [&](CK_OBJECT_HANDLE handle, Kind kind) {
                                               return SMU::makeCertItem(this, handle, kind, value, false);
                                           });
}

TXVKeyCertItem* SlotManager::getItem(KeyCertUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItem(KeyCertUniqueIndex)");
    requireUserLogin(*this);
    return certificateByIndex<TXVKeyCertItem>(
        *this, number(index), value,
        [&](CK_OBJECT_HANDLE handle, Kind kind) { return SMU::makeKeyCertItem(this, handle, kind, value); });
}

TXVKeyCertReqItem* SlotManager::getItem(KeyCertReqUniqueIndex, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItem(KeyCertReqUniqueIndex)");
    requireUserLogin(*this);
    // Only the first key with the label is tried: the label names one request.
    const CK_OBJECT_HANDLE handle = keyByLabel(*this, {CKO_PRIVATE_KEY}, value);
    return handle != 0 ? SMU::makeKeyCertReqItem(this, handle) : nullptr;
}

TXVKeyItemContainer* SlotManager::getItems(KeyMultiIndex, const TXVASNObject&) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItems(KeyMultiIndex)");
    const auto handles = findAll(*this, {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}, Kind::All, TXVBuffer());
    return allItems<TXVKeyItemContainer>(handles,
                                         [&](CK_OBJECT_HANDLE h) { return SMU::makeKeyItem(this, h); });
}

TXVCertItemContainer* SlotManager::getItems(CertMultiIndex index, const TXVASNObject& value,
                                            bool trustedOnly) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItems(CertMultiIndex)");
    const Kind kind = kindOf(kCertificateMultiKinds, number(index), Kind::All);
    const TXVBuffer search = kind == Kind::Subject ? encodedOrNone(value) : TXVBuffer();
    const auto handles = findAll(*this, {CKO_CERTIFICATE}, kind, search);
    return allItems<TXVCertItemContainer>(
        handles, [&](CK_OBJECT_HANDLE h) { return SMU::makeCertItem(this, h, kind, value, trustedOnly); });
}

TXVKeyCertItemContainer* SlotManager::getItems(KeyCertMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItems(KeyCertMultiIndex)");
    requireUserLogin(*this);
    const Kind kind = kindOf(kCertificateMultiKinds, number(index), Kind::All);
    const TXVBuffer search = kind == Kind::Subject ? encodedOrNone(value) : TXVBuffer();
    const auto handles = findAll(*this, {CKO_CERTIFICATE}, kind, search);
    return allItems<TXVKeyCertItemContainer>(
        handles, [&](CK_OBJECT_HANDLE h) { return SMU::makeKeyCertItem(this, h, kind, value); });
}

TXVKeyCertReqItemContainer* SlotManager::getItems(KeyCertReqMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItems(KeyCertReqMultiIndex)");
    requireUserLogin(*this);
    const Kind kind = kindOf(kRequestMultiKinds, number(index), Kind::All);
    // The token's search is the only subject filter of requests, so a subject that cannot be
    // encoded is refused rather than dropped: dropped, it would list (and let deleteItems destroy)
    // every pending request.
    const TXVBuffer search = kind == Kind::Subject ? SMU::searchValue(value) : TXVBuffer();
    const auto handles = findAll(*this, {CKO_PRIVATE_KEY}, kind, search);
    return allItems<TXVKeyCertReqItemContainer>(
        handles, [&](CK_OBJECT_HANDLE h) { return SMU::makeKeyCertReqItem(this, h); });
}

std::size_t SlotManager::getItemCount(KeyMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItemCount(KeyMultiIndex)");
    return countListed(*this, index, value);
}

std::size_t SlotManager::getItemCount(CertMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItemCount(CertMultiIndex)");
    return countListed(*this, index, value);
}

std::size_t SlotManager::getItemCount(KeyCertMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItemCount(KeyCertMultiIndex)");
    return countListed(*this, index, value);
}

std::size_t SlotManager::getItemCount(KeyCertReqMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getItemCount(KeyCertReqMultiIndex)");
    return countListed(*this, index, value);
}

int SlotManager::deleteItem(KeyUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(KeyUniqueIndex)");
    return deleteFound(*this, index, value);
}

int SlotManager::deleteItem(CertUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(CertUniqueIndex)");
    return deleteFound(*this, index, value);
}

int SlotManager::deleteItem(KeyCertUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(KeyCertUniqueIndex)");
    return deleteFound(*this, index, value);
}

int SlotManager::deleteItem(KeyCertReqUniqueIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(KeyCertReqUniqueIndex)");
    return deleteFound(*this, index, value);
}

TXVDeleteResult SlotManager::deleteItems(KeyMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItems(KeyMultiIndex)");
    return deleteListed(*this, index, value);
}

TXVDeleteResult SlotManager::deleteItems(CertMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItems(CertMultiIndex)");
    return deleteListed(*this, index, value);
}

TXVDeleteResult SlotManager::deleteItems(KeyCertMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItems(KeyCertMultiIndex)");
    return deleteListed(*this, index, value);
}

TXVDeleteResult SlotManager::deleteItems(KeyCertReqMultiIndex index, const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItems(KeyCertReqMultiIndex)");
    return deleteListed(*this, index, value);
}
