// The key store loses and destroys nothing beyond what the host meant: a failed certificate renewal,
// a request filter that cannot be encoded, several objects matching one item, an insert whose key
// write fails, a walk whose reads fail, pairs or requests whose key is no token key, and a request
// whose keys a certificate of another subject holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "slotmanagerutility.h"
#include "store_fixture.h"
#include "support/scriptedmodule/scripted.h"
#include "txvpkcs11asnkeyrecord.h"

using namespace storetest;
using objecttest::bufferOf;
using objecttest::failureOf;

namespace {

// The scripted module's in-memory token, with certificates made by OpenSSL; its failures are
// scripted per call.
struct ScriptedToken {
    objecttest::ScriptedStore store;
    txvtest::TempDir dir;
    // Members are initialized in declaration order, so dir has to stay above key: the key files
    // are written into that directory.
    KeyFiles key = objecttest::makeKey(dir.path(), KeyKind::Rsa2048);

    TXVBuffer certificate(const std::string& commonName, const std::string& serial = "1") {
        return objecttest::makeCertificate(dir.path(), key, commonName, serial);
    }
    std::size_t certificates() { return store.sm().getItemCount(CertMultiIndex::All, TXVASNNull()); }
};

TEST(RenewingACertificate, LosesNothingWhenTheNewOneCannotBeWritten) {
    ScriptedToken token;
    SlotManager& sm = token.store.sm();
    const TXVCertItem old(token.certificate("old"), bufferOf("cert"));
    ASSERT_EQ(1, sm.insertItem(old));

    scripted_clear_calls();
    scripted_fail_call(SCRIPTED_C_CreateObject, 1, 1, CKR_DEVICE_MEMORY);
    const objecttest::Failure failure =
        failureOf([&] { sm.updateItem(old, TXVCertItem(token.certificate("new"), bufferOf("cert"))); });
    EXPECT_EQ(TXVError::ObjectCallFailed, failure.code);
    // The update has to write the new certificate before it destroys the old one. In the other
    // order this failure would leave the token with neither.
    EXPECT_EQ(0u, scripted_call_count(SCRIPTED_C_DestroyObject));

    const std::unique_ptr<TXVCertItem> kept(sm.getItem(CertUniqueIndex::Label, LabelValue("cert").value));
    ASSERT_TRUE(kept);
    // Old and new certificate carry the same label "cert", so finding one by label proves nothing
    // yet; only the DER tells them apart.
    EXPECT_EQ(old.getCertificateDER(), kept->getCertificateDER());
}

TEST(RequestSubjectFilter, ThatCannotBeEncodedIsRefusedNotDropped) {
    objecttest::SoftHsmStore store;
    const CertificateAuthority ca(store.dir());
    const KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    SlotManager& sm = store.sm();
    ASSERT_EQ(1, sm.insertItem(TXVKeyCertReqItem(key.publicKey(), key.privateKey(), ca.nameDer("/CN=Pending"),
                                                 bufferOf("pending"))));
    const auto before = snapshot(store);

    const TXVASNInteger noValue;  // mandatory and absent: it has no encoding
    // A request query without its filter matches every request, so a dropped subject would list
    // "pending" here and destroy its keys in the next call. The kind "asn" shows that the error is
    // the encoding's own.
    EXPECT_EQ("asn", failureOf([&] { sm.getItems(KeyCertReqMultiIndex::SubjectName, noValue); }).kind);
    EXPECT_EQ("asn", failureOf([&] { sm.deleteItems(KeyCertReqMultiIndex::SubjectName, noValue); }).kind);
    EXPECT_EQ(before, snapshot(store));
}

TEST(SeveralMatchingKeys, TheOneTheItemCameFromIsDeleted) {
    objecttest::SoftHsmStore store;
    const KeyFiles first = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    const KeyFiles second = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    // Two unlabelled private keys, written by another tool.
    const std::filesystem::path firstFile = store.dir() / "first.p8.der";
    const std::filesystem::path secondFile = store.dir() / "second.p8.der";
    objecttest::writeFile(firstFile, first.privateKeyInfo);
    objecttest::writeFile(secondFile, second.privateKeyInfo);
    store.pkcs11Tool({"--write-object", firstFile.string(), "--type", "privkey", "--id", "01"});
    store.pkcs11Tool({"--write-object", secondFile.string(), "--type", "privkey", "--id", "02"});

    const std::unique_ptr<TXVKeyItemContainer> keys(store.sm().getItems(KeyMultiIndex::All, TXVASNNull()));
    ASSERT_EQ(2u, keys->size());
    // The second in the module's order: the first one found by its (empty) label is the other.
    const std::unique_ptr<TXVKeyItem> found(keys->pop_front());
    const std::unique_ptr<TXVKeyItem> meant(keys->pop_front());
    // An item read from the token carries a token record instead of key material, and the record
    // holds the CKA_ID of its object.
    const auto idOf = [](const TXVKeyItem& item) {
        return objecttest::hexOf(TXVPKCS11ASNKeyRecord(item.getKey().getKeyBlob()).getObjectId());
    };

    EXPECT_EQ(1, store.sm().deleteItem(*meant));
    const auto left = store.listObjects();
    ASSERT_EQ(1u, left.size());
    // A delete by label alone would match both keys, since both labels are empty, and could take
    // the first. The survivor's identifier shows that the right one went.
    EXPECT_EQ(idOf(*found), left.front().id);
}

// One key pair with two certificates, both sharing the key's CKA_ID.
struct TwoCertificates {
    objecttest::SoftHsmStore store;
    // The order of these members matters: the authority and the key files use the store's
    // directory, and both certificates need the authority and the key.
    CertificateAuthority ca{store.dir()};
    KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    TXVBuffer first = ca.issueFor(key, "/CN=Holder", "1");
    TXVBuffer second = ca.issueFor(key, "/CN=Holder", "2");

    // The pair brings the private key and certificate "one"; certificate "two" then goes in on its
    // own. A pair on the token is a certificate and the private key of its CKA_ID, so the one
    // private key now reads as two pairs. A constructor cannot use ASSERT_EQ, which returns from
    // the function, so a failed insert throws.
    TwoCertificates() {
        SlotManager& sm = store.sm();
        if (sm.insertItem(TXVKeyCertItem(TXVKeyItem(key.privateKey(), bufferOf("one")),
                                         TXVCertItem(first, bufferOf("one")))) != 1 ||
            sm.insertItem(TXVCertItem(second, bufferOf("two"))) != 1) {
            throw std::runtime_error("cannot fill the token");
        }
    }
    // The pair's label is its certificate's: the private key was written as "one", yet "two" finds
    // a pair. The result is null when nothing matches, so callers assert it before use.
    std::unique_ptr<TXVKeyCertItem> pair(const std::string& label) {
        return std::unique_ptr<TXVKeyCertItem>(
            store.sm().getItem(KeyCertUniqueIndex::Label, LabelValue(label).value));
    }
    // The listing mixes keys and certificates, and the private key is labelled "one" too; without
    // the test of the kind it would look like a surviving certificate. A set makes the order of
    // the listing irrelevant.
    std::set<std::string> certificateLabels() {
        std::set<std::string> values;
        for (const auto& object : store.listObjects()) {
            if (object.kind == "Certificate Object") values.insert(object.label);
        }
        return values;
    }
};

TEST(SeveralMatchingCertificates, RenewingOneKeepsTheOther) {
    TwoCertificates token;
    const std::unique_ptr<TXVKeyCertItem> two = token.pair("two");
    ASSERT_TRUE(two);
    // The third certificate again has the same key and subject, so neither its CKA_ID nor its name
    // says which of the two it replaces. Only the old item handed to updateItem does.
    const TXVBuffer third = token.ca.issueFor(token.key, "/CN=Holder", "3");
    ASSERT_EQ(1, token.store.sm().updateItem(
                     *two, TXVKeyCertItem(two->getKeyItem(), TXVCertItem(third, bufferOf("two")))));

    const std::unique_ptr<TXVKeyCertItem> one = token.pair("one");
    const std::unique_ptr<TXVKeyCertItem> renewed = token.pair("two");
    ASSERT_TRUE(one);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(token.first, one->getCertificateDER());
    EXPECT_EQ(third, renewed->getCertificateDER());
}

TEST(SeveralMatchingCertificates, DeletingOnePairDestroysItsOwnCertificate) {
    TwoCertificates token;
    const std::unique_ptr<TXVKeyCertItem> two = token.pair("two");
    ASSERT_TRUE(two);
    // Both certificates match the key's CKA_ID, so the delete has to go by the pair's own
    // certificate.
    ASSERT_EQ(1, token.store.sm().deleteItem(*two));
    EXPECT_EQ(std::set<std::string>{"one"}, token.certificateLabels());
}

// A private key whose blob is no PrivateKeyInfo: the key write fails in the ASN.1 layer, not in the
// module.
TXVKeyItem undecodableKey() {
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    return TXVKeyItem(TXVKRYKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA,
                                TXVKRYKeyFormat::PrivateKeyInfo, TXVBuffer(garbage, sizeof garbage), 2048),
                      bufferOf("pair"));
}

TEST(InsertingAPair, RemovesItsCertificateWhateverStoppedTheKey) {
    ScriptedToken token;
    const TXVCertItem certificate(token.certificate("pair"), bufferOf("pair"));
    // The certificate goes onto the token first and the key second, so the failing key finds a
    // certificate already written. The undo must not depend on a module error code: here the
    // failure is an ASN.1 exception.
    const objecttest::Failure failure =
        failureOf([&] { token.store.sm().insertItem(TXVKeyCertItem(undecodableKey(), certificate)); });
    EXPECT_EQ("asn", failure.kind);
    EXPECT_EQ(0u, token.certificates());
}

TEST(InsertingAPair, ReportsTheKeyFailureWhenTheUndoFailsToo) {
    ScriptedToken token;
    const TXVCertItem certificate(token.certificate("pair"), bufferOf("pair"));
    // The first C_CreateObject writes the certificate and goes through; the second one, for the
    // key, fails. The undo then needs C_DestroyObject for the certificate, and that fails as well.
    scripted_fail_call(SCRIPTED_C_CreateObject, 2, 1, CKR_TEMPLATE_INCONSISTENT);
    scripted_fail_call(SCRIPTED_C_DestroyObject, 1, 1, CKR_DEVICE_ERROR);
    try {
        token.store.sm().insertItem(
            TXVKeyCertItem(TXVKeyItem(token.key.privateKey(), bufferOf("pair")), certificate));
        FAIL() << "the insert succeeded";
    } catch (const TXVPKCS11Exception& e) {
        // The host must see why the insert failed. If the undo's CKR_DEVICE_ERROR replaced the
        // key's CKR_TEMPLATE_INCONSISTENT, the cause would be lost. The exception is caught here
        // because the check needs its module return value.
        EXPECT_EQ(static_cast<int>(CKR_TEMPLATE_INCONSISTENT), e.getReturnValue());
    }
}

// Copies of one certificate that another tool wrote: the same value, other attributes.
struct CertificateCopies {
    ScriptedToken token;
    TXVBuffer der = token.certificate("copied");

    // Written straight through the store's create and not through insertItem, so that a second
    // certificate of the same value gets in and label and identifier can be chosen freely. An
    // empty idHex leaves CKA_ID out of the template altogether rather than sending an empty value.
    CK_OBJECT_HANDLE add(const std::string& label, const std::string& idHex) {
        AttributeTemplate t;
        t.setULong(CKA_CLASS, CKO_CERTIFICATE);
        t.setBytes(CKA_VALUE, der);
        t.setBytes(CKA_LABEL, bufferOf(label));
        if (!idHex.empty()) t.setBytes(CKA_ID, objecttest::fromHex(idHex));
        return token.store.create(t);
    }
    std::vector<CK_OBJECT_HANDLE> left() {
        std::vector<CK_OBJECT_HANDLE> handles;
        // MatchKind::All takes no value, hence the empty buffer. Handles are returned because
        // copies may agree in value and label, and the handle still tells which object is left.
        SlotManagerUtility::findAllItems(token.store.smp(), CKO_CERTIFICATE, &handles,
                                         SlotManagerUtility::MatchKind::All, TXVBuffer());
        return handles;
    }
};

TEST(CopiesOfOneCertificate, TheOneWithTheItemsLabelIsDeleted) {
    CertificateCopies copies;
    const CK_OBJECT_HANDLE first = copies.add("first", "01");
    copies.add("second", "02");
    EXPECT_EQ(1, copies.token.store.sm().deleteItem(TXVCertItem(copies.der, bufferOf("second"))));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{first}, copies.left());
}

// The copy has no CKA_ID, so the uniqueness test cannot read it and lets the pair in; undone, the
// pair takes its own certificate away and leaves the copy.
TEST(InsertingAPair, UndoesOnlyTheCertificateItWrote) {
    CertificateCopies copies;
    // The copy shares both value and label with the pair's certificate. An undo that searched by
    // either could destroy the copy, so it has to keep to the object it created.
    const CK_OBJECT_HANDLE copy = copies.add("pair", "");
    const TXVCertItem certificate(copies.der, bufferOf("pair"));
    EXPECT_EQ("asn", failureOf([&] {
                         copies.token.store.sm().insertItem(TXVKeyCertItem(undecodableKey(), certificate));
                     }).kind);
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{copy}, copies.left());
}

// A pair whose token key carries no identifier, as a host may put together from an EC private key
// read on its own: an empty CKA_ID would name every certificate and key that has none.
TEST(PairsWithoutAnIdentifier, AreRefusedBeforeAnythingChanges) {
    CertificateCopies copies;
    // This certificate and the key below both lack CKA_ID. They are what a search for an empty
    // identifier would hit, and so what the refused calls must not touch.
    copies.add("pair", "");
    AttributeTemplate unnamedKey;
    unnamedKey.setULong(CKA_CLASS, CKO_PRIVATE_KEY);
    unnamedKey.setULong(CKA_KEY_TYPE, CKK_EC);
    unnamedKey.setBool(CKA_PRIVATE, 1);
    copies.token.store.create(unnamedKey);
    const TXVPKCS11ASNKeyRecord record(TXVString("scripted"), TXVBuffer(), 0, TXVBuffer());
    const TXVKeyItem key(TXVKRYKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC,
                                   TXVKRYKeyFormat::TokenRecord, record.getBuffer()),
                         bufferOf("pair"));
    const TXVKeyCertItem pair(key, TXVCertItem(copies.der, bufferOf("pair")));
    SlotManager& sm = copies.token.store.sm();

    scripted_clear_calls();
    EXPECT_EQ(TXVError::BadArgument, failureOf([&] { sm.deleteItem(pair); }).code);
    EXPECT_EQ(TXVError::BadArgument,
              failureOf([&] {
                  sm.updateItem(pair, TXVKeyCertItem(key, TXVCertItem(copies.der, bufferOf("new"))));
              }).code);
    // Zero destroys show that the refusal comes before the first change; an exception thrown after
    // the certificate was gone could carry the same error code.
    EXPECT_EQ(0u, scripted_call_count(SCRIPTED_C_DestroyObject));
    EXPECT_EQ(0u, scripted_call_count(SCRIPTED_C_SetAttributeValue));

    // Written anew, the pair and a request of that key leave the unnamed key as it was.
    const std::vector<CK_OBJECT_HANDLE> certificates = copies.left();
    // The certificate and its label are new to the token, so the refusal cannot be put down to an
    // item that is already there. Inserting a key of the token relabels its private key object,
    // and with an empty identifier that could rename the unnamed key.
    const TXVKeyCertItem fresh(key, TXVCertItem(copies.token.certificate("fresh"), bufferOf("fresh")));
    const TXVKeyCertReqItem request(TXVKRYKey(), key.getKey(),
                                    CertificateAuthority(copies.token.dir.path()).nameDer("/CN=Request"),
                                    bufferOf("request"));
    EXPECT_EQ(TXVError::BadArgument, failureOf([&] { sm.insertItem(fresh); }).code);
    EXPECT_EQ(TXVError::BadArgument, failureOf([&] { sm.insertItem(request); }).code);
    EXPECT_EQ(0u, scripted_call_count(SCRIPTED_C_SetAttributeValue));
    EXPECT_EQ(certificates, copies.left());
}

struct Interruption {
    std::string name;
    CK_RV rv;
    bool walkGoesOn;  // the certificate that could not be read is passed over
};

// Only a certificate destroyed since the walk began is passed over; after any other failure it may
// still be there.
const Interruption kInterruptions[] = {
    {"ObjectGone", CKR_OBJECT_HANDLE_INVALID, true}, {"SessionGone", CKR_SESSION_HANDLE_INVALID, false},
    {"SessionClosed", CKR_SESSION_CLOSED, false},    {"DeviceRemoved", CKR_DEVICE_REMOVED, false},
    {"DeviceError", CKR_DEVICE_ERROR, false},        {"GeneralError", CKR_GENERAL_ERROR, false},
};

void PrintTo(const Interruption& each, std::ostream* out) { *out << each.name; }

class InterruptedWalk : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedWalk, PassesOverOnlyACertificateThatIsGone) {
    ScriptedToken token;
    SlotManager& sm = token.store.sm();
    ASSERT_EQ(1, sm.insertItem(TXVCertItem(token.certificate("first"), bufferOf("first"))));
    ASSERT_EQ(1, sm.insertItem(TXVCertItem(token.certificate("second"), bufferOf("second"))));
    // The walk is opened before the failure is scripted, so whatever opening it reads cannot use
    // the failure up.
    const std::unique_ptr<TXVSlotManager::Iterator> walk(sm.getCertIterator());

    // Only one read fails, the next one, which belongs to the certificate "first". Nothing is
    // removed from the token, so after the other answers a repeated call can still read it.
    scripted_fail_call(SCRIPTED_C_GetAttributeValue, 1, 1, GetParam().rv);
    if (GetParam().walkGoesOn) {
        const std::unique_ptr<TXVCertItem> next(sm.getNextCertItem(*walk));
        ASSERT_TRUE(next);
        EXPECT_EQ("second", objecttest::textOf(next->getLabel()));
    } else {
        // The failure has to reach the caller. Passing the certificate over would give a shortened
        // walk that looks complete.
        EXPECT_EQ(TXVError::ObjectCallFailed, failureOf([&] { sm.getNextCertItem(*walk); }).code);
        // The walk stays on the certificate it could not read.
        const std::unique_ptr<TXVCertItem> retried(sm.getNextCertItem(*walk));
        ASSERT_TRUE(retried);
        EXPECT_EQ("first", objecttest::textOf(retried->getLabel()));
    }
}

INSTANTIATE_TEST_SUITE_P(KeyStore, InterruptedWalk, ::testing::ValuesIn(kInterruptions),
                         objecttest::CaseName());

// A request whose certificate came with another subject (the CA changed it) and went onto the
// token on its own: a pair is a certificate and the private key of its CKA_ID, a request also
// compares the subject, so the one key pair reads as both.
struct RenamedByTheCa {
    objecttest::SoftHsmStore store;
    CertificateAuthority ca{store.dir()};
    KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    TXVBuffer certificate = ca.issueFor(key, "/CN=Issued", "1");

    // The request goes in with both its keys, then the certificate alone. The certificate's
    // subject is /CN=Issued and the request's /CN=Requested, so the certificate does not settle
    // the request, and the private key belongs to both a pair and a request.
    RenamedByTheCa() {
        SlotManager& sm = store.sm();
        if (sm.insertItem(TXVKeyCertReqItem(key.publicKey(), key.privateKey(), ca.nameDer("/CN=Requested"),
                                            bufferOf("pending"))) != 1 ||
            sm.insertItem(TXVCertItem(certificate, bufferOf("issued"))) != 1) {
            throw std::runtime_error("cannot fill the token");
        }
    }

    // pkcs11-tool signs with the private key; OpenSSL verifies with the certificate's public key.
    bool pairSigns() const {
        const std::filesystem::path data = store.dir() / "data";
        const std::filesystem::path signature = store.dir() / "signature";
        const std::filesystem::path certificateFile = store.dir() / "issued.der";
        const std::filesystem::path publicPem = store.dir() / "issued.pem";
        objecttest::writeFile(data, bufferOf("signed by the pair"));
        objecttest::writeFile(certificateFile, certificate);
        objecttest::openssl({"x509", "-inform", "DER", "-in", certificateFile.string(), "-pubkey", "-noout",
                             "-out", publicPem.string()});
        // SHA256-RSA-PKCS includes the hashing, so the tool gets the data itself, and the check
        // below hashes the same file with SHA-256.
        store.pkcs11Tool({"--sign", "--mechanism", "SHA256-RSA-PKCS", "--id", privateKeyId(), "--input-file",
                          data.string(), "--output-file", signature.string()});
        const txvtest::ToolResult verified =
            txvtest::runTool({txvtest::requireTool("openssl").string(), "dgst", "-sha256", "-verify",
                              publicPem.string(), "-signature", signature.string(), data.string()});
        return verified.exitCode == 0 && verified.out.find("Verified OK") != std::string::npos;
    }
    std::string privateKeyId() const {
        // The token holds one private key, so the first one listed is the pair's. Without any the
        // function throws, and the test fails on a lost key rather than on a bad signature.
        for (const auto& object : store.listObjects()) {
            if (object.kind == "Private Key Object") return object.id;
        }
        throw std::runtime_error("no private key on the token");
    }
};

struct RequestDelete {
    std::string name;
    std::function<TXVDeleteResult(SlotManager&, const TXVKeyCertReqItem&)> run;
    std::int32_t failures;
};

void PrintTo(const RequestDelete& each, std::ostream* out) { *out << each.name; }

// deleteItem answers only a count, so its results are wrapped with 0 failures. deleteItems reports
// on a whole listing: it finds the one request, does not delete it and counts it as 1 failure, so
// the host learns that something was left.
const RequestDelete kRequestDeletes[] = {
    {"Item",
     [](SlotManager& sm, const TXVKeyCertReqItem& request) {
         return TXVDeleteResult{sm.deleteItem(request), 0};
     },
     0},
    {"Label",
     [](SlotManager& sm, const TXVKeyCertReqItem&) {
         return TXVDeleteResult{sm.deleteItem(KeyCertReqUniqueIndex::Label, LabelValue("pending").value), 0};
     },
     0},
    {"Listing",
     [](SlotManager& sm, const TXVKeyCertReqItem&) {
         return sm.deleteItems(KeyCertReqMultiIndex::All, TXVASNNull());
     },
     1},
};

class RequestOfACertifiedPair : public ::testing::TestWithParam<RequestDelete> {};

TEST_P(RequestOfACertifiedPair, IsLeftAloneByEveryDelete) {
    RenamedByTheCa token;
    SlotManager& sm = token.store.sm();
    // The listings show the keys both ways.
    ASSERT_EQ(1u, sm.getItemCount(KeyCertMultiIndex::All, TXVASNNull()));
    const std::unique_ptr<TXVKeyCertReqItemContainer> requests(
        sm.getItems(KeyCertReqMultiIndex::All, TXVASNNull()));
    ASSERT_EQ(1u, requests->size());
    const std::unique_ptr<TXVKeyCertReqItem> request(requests->pop_front());
    const auto before = snapshot(token.store);

    const TXVDeleteResult result = GetParam().run(sm, *request);
    EXPECT_EQ(0, result.deleted);
    EXPECT_EQ(GetParam().failures, result.failures);
    EXPECT_EQ(before, snapshot(token.store));
    // A listing can look unchanged while the key is unusable; a signature that the certificate
    // verifies shows that the private key still works.
    EXPECT_TRUE(token.pairSigns());
}

INSTANTIATE_TEST_SUITE_P(KeyStore, RequestOfACertifiedPair, ::testing::ValuesIn(kRequestDeletes),
                         objecttest::CaseName());

TEST(PairsAndRequestsOfSoftwareKeys, AreRefusedBeforeAnythingChanges) {
    objecttest::SoftHsmStore store;
    const CertificateAuthority ca(store.dir());
    const KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    SlotManager& sm = store.sm();
    // The key items come from files and hold key material, not a token record, so nothing in them
    // names an object on the token. Inserting such a pair is allowed; only the updates and deletes
    // below are refused.
    const TXVKeyCertItem pair(TXVKeyItem(key.privateKey(), bufferOf("pair")),
                              TXVCertItem(ca.issueFor(key, "/CN=Pair", "1"), bufferOf("pair")));
    const TXVKeyCertReqItem request(key.publicKey(), key.privateKey(), ca.nameDer("/CN=Pair"),
                                    bufferOf("pair"));
    ASSERT_EQ(1, sm.insertItem(pair));
    const auto before = snapshot(store);

    const TXVKeyCertItem relabelled(pair.getKeyItem(),
                                    TXVCertItem(pair.getCertificateDER(), bufferOf("new")));
    const TXVKeyCertReqItem renamed(key.publicKey(), key.privateKey(), ca.nameDer("/CN=Other"),
                                    bufferOf("new"));
    // std::function gives the lambdas one type for the list. The request was never inserted, yet
    // its calls must be refused as bad arguments and not answered with 0 for nothing found.
    for (const auto& write : std::initializer_list<std::function<void()>>{
             [&] { sm.updateItem(pair, relabelled); },
             [&] { sm.deleteItem(pair); },
             [&] { sm.updateItem(request, renamed); },
             [&] { sm.updateItem(request, pair.getCertItem()); },
             [&] { sm.deleteItem(request); },
         }) {
        EXPECT_EQ(TXVError::BadArgument, failureOf(write).code);
    }
    EXPECT_EQ(before, snapshot(store));
}

}  // namespace
