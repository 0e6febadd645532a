// Walking the key store one item at a time, and the queries by index that pick or list items of
// one kind out of a token that holds every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "txvasnutility.h"

using namespace storetest;
using objecttest::bufferOf;
using objecttest::failureOf;
using objecttest::textOf;

namespace {

// A certified pair ("pair"), a certificate of its own ("cert"), a pending request ("request") and a
// public key of its own ("lonely").
struct MixedToken {
    objecttest::SoftHsmStore store;
    CertificateAuthority ca{store.dir()};
    KeyFiles pairKey = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    KeyFiles requestKey = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    // "cert" is issued for a key that never goes onto the token, so it reads as a certificate
    // alone and as no pair.
    KeyFiles certificateKey = objecttest::makeKey(store.dir(), KeyKind::EcP256);
    KeyFiles lonelyKey = objecttest::makeKey(store.dir(), KeyKind::EcP256);
    TXVBuffer certificate = ca.issueFor(certificateKey, "/CN=Certificate", "2");

    MixedToken() {
        SlotManager& sm = store.sm();
        // Each insert answers 1, so four items give 4. The operands of + may be evaluated in any
        // order, so the order of the objects on the token is not fixed, and tests have to sort or
        // look up by label.
        const int written = sm.insertItem(TXVKeyCertItem(
                                TXVKeyItem(pairKey.privateKey(), bufferOf("pair")),
                                TXVCertItem(ca.issueFor(pairKey, "/CN=Pair", "1"), bufferOf("pair")))) +
                            sm.insertItem(TXVCertItem(certificate, bufferOf("cert"))) +
                            sm.insertItem(TXVKeyCertReqItem(requestKey.publicKey(), requestKey.privateKey(),
                                                            ca.nameDer("/CN=Request"), bufferOf("request"))) +
                            sm.insertItem(TXVKeyItem(lonelyKey.publicKey(), bufferOf("lonely")));
        if (written != 4) throw std::runtime_error("cannot fill the token");
    }
};

// What a walk gave, one entry per item: the label, and for keys whether they are private.
std::string describe(const TXVStoreItem& item) {
    // Of the four item kinds only key items pass the cast; certificates, pairs and requests give
    // their label alone. The prefixes matter, since the walk test splits the list at the first
    // "public ".
    const auto* key = dynamic_cast<const TXVKeyItem*>(&item);
    if (key == nullptr) return textOf(item.getLabel());
    return (key->getKey().getType() == TXVKRYKeyType::Private ? "private " : "public ") +
           textOf(item.getLabel());
}

using Maker = std::function<TXVSlotManager::Iterator*(SlotManager&)>;
using Next = std::function<TXVStoreItem*(SlotManager&, TXVSlotManager::Iterator&)>;

// The makers and getters hand out raw pointers that the caller owns. The std::function types turn
// each concrete item pointer into a TXVStoreItem pointer, so one walk function serves every kind.
const Maker kKeys = [](SlotManager& sm) { return sm.getKeyIterator(); };
const Maker kCertificates = [](SlotManager& sm) { return sm.getCertIterator(); };
const Maker kPairs = [](SlotManager& sm) { return sm.getKeyCertIterator(); };
const Maker kRequests = [](SlotManager& sm) { return sm.getKeyCertReqIterator(); };
const Next kNextKey = [](SlotManager& sm, TXVSlotManager::Iterator& it) { return sm.getNextKeyItem(it); };
const Next kNextCertificate = [](SlotManager& sm, TXVSlotManager::Iterator& it) {
    return sm.getNextCertItem(it);
};
const Next kNextPair = [](SlotManager& sm, TXVSlotManager::Iterator& it) {
    return sm.getNextKeyCertItem(it);
};
const Next kNextRequest = [](SlotManager& sm, TXVSlotManager::Iterator& it) {
    return sm.getNextKeyCertReqItem(it);
};

// Each item belongs to the loop variable and is freed before the next step. One more call follows
// the null that ends the loop, because a walk must neither start over nor fail once it has ended.
std::vector<std::string> walk(SlotManager& sm, const Maker& make, const Next& next) {
    const std::unique_ptr<TXVSlotManager::Iterator> iterator(make(sm));
    std::vector<std::string> items;
    while (const std::unique_ptr<TXVStoreItem> item{next(sm, *iterator)}) items.push_back(describe(*item));
    // At the end every further call answers null.
    if (std::unique_ptr<TXVStoreItem>(next(sm, *iterator)))
        throw std::runtime_error("a walk went on after its end");
    return items;
}

struct Walk {
    std::string name;
    Maker make;
    Next next;
    std::vector<std::string> items;  // private keys before public ones; within a class, sorted
};

void PrintTo(const Walk& each, std::ostream* out) { *out << each.name; }

// In the mixed token the pair stores only a private key, the request stores both halves and
// "lonely" is public: four keys in all. The request walk runs over private keys alone, so its keys
// lack the public ones. The table copies the functions above and has to stay below them, as
// initialization follows the order of definition.
const Walk kWalks[] = {
    {"Keys", kKeys, kNextKey, {"private pair", "private request", "public lonely", "public request"}},
    {"Certificates", kCertificates, kNextCertificate, {"cert"}},
    {"Pairs", kPairs, kNextPair, {"pair"}},
    {"Requests", kRequests, kNextRequest, {"request"}},
    // A key walk serves both getters: requests pass its public keys over.
    {"RequestsOfAKeyWalk", kKeys, kNextRequest, {"request"}},
    {"KeysOfARequestWalk", kRequests, kNextKey, {"private pair", "private request"}},
};

class Walks : public ::testing::TestWithParam<Walk> {};

TEST_P(Walks, GiveEachItemOfTheirKindOnce) {
    MixedToken token;
    std::vector<std::string> items = walk(token.store.sm(), GetParam().make, GetParam().next);
    const auto firstPublic = std::find_if(
        items.begin(), items.end(), [](const std::string& item) { return item.rfind("public ", 0) == 0; });
    EXPECT_TRUE(std::none_of(firstPublic, items.end(), [](const std::string& item) {
        return item.rfind("private ", 0) == 0;
    })) << "private keys come first";
    // The two parts are sorted apart: the order of objects within a class is not promised, while
    // private before public is a rule of the walk and must not be sorted away.
    std::sort(items.begin(), firstPublic);
    std::sort(firstPublic, items.end());
    EXPECT_EQ(GetParam().items, items);
}

INSTANTIATE_TEST_SUITE_P(KeyStore, Walks, ::testing::ValuesIn(kWalks), objecttest::CaseName());

TEST(Walks, RequestsReadOnAWalkAreNotSigned) {
    MixedToken token;
    SlotManager& sm = token.store.sm();
    const std::unique_ptr<TXVSlotManager::Iterator> iterator(sm.getKeyCertReqIterator());
    const std::unique_ptr<TXVKeyCertReqItem> request(sm.getNextKeyCertReqItem(*iterator));
    ASSERT_TRUE(request);
    // A caller that needs a signed request has to sign the item it got from the walk.
    EXPECT_FALSE(request->isSigned());
}

TEST(Walks, OfAnEmptyTokenEndAtOnce) {
    objecttest::SoftHsmStore store;
    const std::pair<Maker, Next> walks[] = {
        {kKeys, kNextKey}, {kCertificates, kNextCertificate}, {kPairs, kNextPair}, {kRequests, kNextRequest}};
    for (const auto& [make, next] : walks) EXPECT_TRUE(walk(store.sm(), make, next).empty());
}

TEST(Walks, TakeOnlyTheIteratorsMadeForThem) {
    objecttest::SoftHsmStore store;
    SlotManager& sm = store.sm();
    // kKeys with kNextRequest and kRequests with kNextKey are left out because they work; kWalks
    // runs both. The token is empty, so a getter without the check could simply answer null and
    // not fail.
    const std::pair<Maker, Next> mismatches[] = {
        {kCertificates, kNextKey},     {kPairs, kNextKey},         {kKeys, kNextCertificate},
        {kPairs, kNextCertificate},    {kCertificates, kNextPair}, {kRequests, kNextPair},
        {kCertificates, kNextRequest}, {kPairs, kNextRequest},
    };
    for (const auto& mismatch : mismatches) {
        const std::unique_ptr<TXVSlotManager::Iterator> iterator(mismatch.first(sm));
        const objecttest::Failure failure = failureOf([&] { mismatch.second(sm, *iterator); });
        EXPECT_EQ(TXVError::BadArgument, failure.code);
        EXPECT_EQ("The iterator is not compatible with the function", failure.message);
    }
    // A host's own iterator class is no walk of the key store, whatever it claims.
    struct Impostor : TXVSlotManager::Iterator {
        // Answering true to every class name, the impostor gets past a check that relies on
        // isKindOf. The getter has to know its own iterators before it casts, or it would read
        // state that this object does not have.
        bool isKindOf(const TXVString&) const override { return true; }
    } impostor;
    for (const Next& next : {kNextKey, kNextCertificate, kNextPair, kNextRequest})
        EXPECT_EQ(TXVError::BadArgument, failureOf([&] { next(sm, impostor); }).code);

    // Key and request walks share one iterator class name, which fits with either getter accepting
    // the other's walk.
    const std::pair<Maker, std::string> names[] = {{kKeys, "SlotManagerKeyIterator"},
                                                   {kCertificates, "SlotManagerCertIterator"},
                                                   {kPairs, "SlotManagerKeyCertIterator"},
                                                   {kRequests, "SlotManagerKeyIterator"}};
    for (const auto& [make, name] : names) {
        const std::unique_ptr<TXVSlotManager::Iterator> iterator(make(sm));
        EXPECT_EQ(name, std::string(iterator->getName().c_str()));
        EXPECT_FALSE(iterator->isKindOf(TXVSlotManager::Iterator::getClassName()));
    }
}

TEST(Queries, OfAnIndexOutsideTheTableFindNothing) {
    MixedToken token;
    SlotManager& sm = token.store.sm();
    const LabelValue label("cert");
    for (const std::int32_t index : {4, -1}) {
        EXPECT_EQ(nullptr,
                  std::unique_ptr<TXVCertItem>(sm.getItem(static_cast<CertUniqueIndex>(index), label.value)));
        EXPECT_EQ(nullptr, std::unique_ptr<TXVKeyCertItem>(
                               sm.getItem(static_cast<KeyCertUniqueIndex>(index), label.value)));
    }
    // With a valid index the same label finds the certificate, so the null certificates above are
    // due to the index.
    EXPECT_TRUE(std::unique_ptr<TXVCertItem>(sm.getItem(CertUniqueIndex::Label, label.value)));
}

TEST(Queries, AKeyLabelNamesThePrivateKeyFirst) {
    MixedToken token;
    SlotManager& sm = token.store.sm();
    const LabelValue label("request");
    // The request stored a private and a public key under this label, so one label names two
    // objects. A token record instead of key material marks the private key.
    const std::unique_ptr<TXVKeyItem> first(sm.getItem(KeyUniqueIndex::Label, label.value));
    ASSERT_TRUE(first);
    EXPECT_EQ(TXVKRYKeyFormat::TokenRecord, first->getKey().getFormat());

    // One object per delete: the private key, then the public key, then nothing.
    const std::size_t keys = token.store.listObjects().size();
    EXPECT_EQ(1, sm.deleteItem(KeyUniqueIndex::Label, label.value));
    const std::unique_ptr<TXVKeyItem> second(sm.getItem(KeyUniqueIndex::Label, label.value));
    ASSERT_TRUE(second);
    EXPECT_EQ(TXVKRYKeyType::Public, second->getKey().getType());
    EXPECT_EQ(1, sm.deleteItem(KeyUniqueIndex::Label, label.value));
    EXPECT_EQ(0, sm.deleteItem(KeyUniqueIndex::Label, label.value));
    // listObjects counts every object on the token, not keys alone; two fewer means that the two
    // deletes took one object each and the last, which answered 0, took none.
    EXPECT_EQ(keys - 2, token.store.listObjects().size());
}

TEST(Queries, TrustedCertificatesAreFewerThanTheCount) {
    MixedToken token;
    SlotManager& sm = token.store.sm();
    // The key store writes no trust, so nothing on the token is trusted.
    const std::unique_ptr<TXVCertItemContainer> trusted(sm.getItems(CertMultiIndex::All, TXVASNNull(), true));
    EXPECT_EQ(0u, trusted->size());
    // getItemCount is given no trust flag here and counts the untrusted certificate too, so a host
    // must not size a trusted listing by it.
    EXPECT_EQ(1u, sm.getItemCount(CertMultiIndex::All, TXVASNNull()));
}

TEST(Queries, RequestsAreNarrowedOnlyBySubject) {
    MixedToken token;
    SlotManager& sm = token.store.sm();
    const KeyFiles other = objecttest::makeKey(token.store.dir(), KeyKind::Rsa2048);
    ASSERT_EQ(1, sm.insertItem(TXVKeyCertReqItem(other.publicKey(), other.privateKey(),
                                                 token.ca.nameDer("/CN=Other"), bufferOf("other"))));
    TXVASNx500Name subject;
    TXVASNUtility::setDEREncoding(subject, token.ca.nameDer("/CN=Other"));

    // Index 2 does not narrow the query: both requests are counted although only one has the
    // subject. With SubjectName the same value gives 1.
    EXPECT_EQ(2u, sm.getItemCount(static_cast<KeyCertReqMultiIndex>(2), subject));
    EXPECT_EQ(1u, sm.getItemCount(KeyCertReqMultiIndex::SubjectName, subject));
    const TXVDeleteResult deleted = sm.deleteItems(KeyCertReqMultiIndex::SubjectName, subject);
    EXPECT_EQ(1, deleted.deleted);
    EXPECT_EQ(0, deleted.failures);
    // With All the subject passed along is ignored. It is the deleted request's, so a filter would
    // leave the list empty; instead "request" is found.
    const std::unique_ptr<TXVKeyCertReqItemContainer> left(sm.getItems(KeyCertReqMultiIndex::All, subject));
    ASSERT_EQ(1u, left->size());
    EXPECT_EQ("request", textOf(std::unique_ptr<TXVKeyCertReqItem>(left->pop_front())->getLabel()));
}

}  // namespace
