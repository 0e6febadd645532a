// Walks over the key store: an iterator is the list of object handles found when it was made and a
// position in it; each getNext call reads handles from that position until one gives an item.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "pkcs11returnvalues.h"
#include "slotmanager.h"
#include "store.h"
#include "txvstore.h"
#include "unit.h"

using namespace slotunit;
using namespace storeunit;

namespace {

// The three iterator classes differ only in their names. An iterator answers to its own name alone,
// so that a getNext operation accepts only the iterators made for it.
template <const char* Name>
class SlotManagerHandleIterator final : public TXVSlotManager::Iterator {
public:
    static const TXVString& getClassName() {
        static const TXVString name(Name);
        return name;
    }
    bool isKindOf(const TXVString& name) const override { return name.compare(getClassName()) == 0; }
    TXVString getName() const override { return getClassName(); }

    std::vector<CK_OBJECT_HANDLE> handles;  // in the module's order, one search per object class
    std::size_t next = 0;                   // the next handle to read
};

constexpr char kKeyIteratorName[] = "SlotManagerKeyIterator";
constexpr char kCertIteratorName[] = "SlotManagerCertIterator";
constexpr char kKeyCertIteratorName[] = "SlotManagerKeyCertIterator";

using SlotManagerKeyIterator = SlotManagerHandleIterator<kKeyIteratorName>;
using SlotManagerCertIterator = SlotManagerHandleIterator<kCertIteratorName>;
using SlotManagerKeyCertIterator = SlotManagerHandleIterator<kKeyCertIteratorName>;

template <class Walk>
TXVSlotManager::Iterator* makeIterator(SlotManager& sm, std::initializer_list<CK_OBJECT_CLASS> classes) {
    auto iterator = std::make_unique<Walk>();
    for (CK_OBJECT_CLASS objectClass : classes)
        SMU::findAllItems(&sm, objectClass, &iterator->handles, Kind::All, TXVBuffer());
    return iterator.release();
}

template <class Walk>
Walk& compatible(TXVSlotManager::Iterator& iterator) {
    // The name test is the interface's; the cast guards against a foreign class that claims the name.
    auto* walk = iterator.isKindOf(Walk::getClassName()) ? dynamic_cast<Walk*>(&iterator) : nullptr;
    if (walk == nullptr)
        kUnit.fail(TXVError::BadArgument, "The iterator is not compatible with the function");
    return *walk;
}

// Reads from the iterator's position until read gives an item; null at the end. The position moves
// past a handle only once it has been read, so after a failure the next call tries it again.
template <class Item, class Walk, class Read>
Item* nextItem(TXVSlotManager::Iterator& iterator, Read read) {
    Walk& walk = compatible<Walk>(iterator);
    while (walk.next < walk.handles.size()) {
        std::unique_ptr<Item> item = read(walk.handles[walk.next]);
        ++walk.next;
        if (item) return item.release();
    }
    return nullptr;
}

// A certificate object destroyed since the iterator was made is passed over. Any other failure is
// not: after a lost session every later read fails as well, and the walk would end early looking
// complete; after a device error the walk would pass over a certificate that is there.
template <class Item, class Read>
std::unique_ptr<Item> unlessUnreadable(Read read) {
    try {
        return std::unique_ptr<Item>(read());
    } catch (const TXVPKCS11Exception& e) {
        if (!p11rv::isOneOf(e, p11rv::kObjectGone)) throw;
        return nullptr;
    }
}

}  // namespace

TXVSlotManager::Iterator* SlotManager::getKeyIterator() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getKeyIterator");
    return makeIterator<SlotManagerKeyIterator>(*this, {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY});
}

TXVSlotManager::Iterator* SlotManager::getCertIterator() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getCertIterator");
    return makeIterator<SlotManagerCertIterator>(*this, {CKO_CERTIFICATE});
}

TXVSlotManager::Iterator* SlotManager::getKeyCertIterator() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getKeyCertIterator");
    return makeIterator<SlotManagerKeyCertIterator>(*this, {CKO_CERTIFICATE});
}

TXVSlotManager::Iterator* SlotManager::getKeyCertReqIterator() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getKeyCertReqIterator");
    return makeIterator<SlotManagerKeyIterator>(*this, {CKO_PRIVATE_KEY});
}

TXVKeyItem* SlotManager::getNextKeyItem(Iterator& iterator) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getNextKeyItem");
    return nextItem<TXVKeyItem, SlotManagerKeyIterator>(iterator, [&](CK_OBJECT_HANDLE handle) {
        return std::unique_ptr<TXVKeyItem>(SMU::makeKeyItem(this, handle));
    });
}

TXVCertItem* SlotManager::getNextCertItem(Iterator& iterator) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getNextCertItem");
    const TXVASNx500Name anyName;
    return nextItem<TXVCertItem, SlotManagerCertIterator>(iterator, [&](CK_OBJECT_HANDLE handle) {
        return unlessUnreadable<TXVCertItem>(
            [&] { return SMU::makeCertItem(this, handle, Kind::All, anyName, false); });
    });
}

TXVKeyCertItem* SlotManager::getNextKeyCertItem(Iterator& iterator) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getNextKeyCertItem");
    const TXVASNx500Name anyName;
    return nextItem<TXVKeyCertItem, SlotManagerKeyCertIterator>(iterator, [&](CK_OBJECT_HANDLE handle) {
        return unlessUnreadable<TXVKeyCertItem>(
            [&] { return SMU::makeKeyCertItem(this, handle, Kind::All, anyName); });
    });
}

TXVKeyCertReqItem* SlotManager::getNextKeyCertReqItem(Iterator& iterator) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getNextKeyCertReqItem");
    return nextItem<TXVKeyCertReqItem, SlotManagerKeyIterator>(iterator, [&](CK_OBJECT_HANDLE handle) {
        // Unsigned, read from the key item; the reader passes over the public keys that a key
        // iterator lists too.
        const std::unique_ptr<TXVKeyItem> keyItem(SMU::makeKeyItem(this, handle));
        return std::unique_ptr<TXVKeyCertReqItem>(SMU::makeKeyCertReqItem(this, *keyItem));
    });
}
