// Writes that the key store refuses: duplicates of what the token holds (one code per kind of
// conflict) and every writer in a session without login. A refused write leaves the token exactly
// as pkcs11-tool listed it before.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "store_fixture.h"

using namespace storetest;
using objecttest::bufferOf;
using objecttest::failureOf;

namespace {

// Shared by the first certificate and the ones that clash with it, so a conflict can rest on the
// subject as well as on the label, serial or signature.
const std::string kSubject = "/CN=Conflict Subject";

// A token holding one certificate (label "a", serial 7), one public key (label "pub") and a key pair
// generated on the token (label "token-pair").
struct ConflictToken {
    // Members are initialised in the order they are declared, and later ones use earlier ones: the
    // store gives the directory, the CA and the holder key give the certificate. Keep this order.
    objecttest::SoftHsmStore store;
    CertificateAuthority ca{store.dir()};
    KeyFiles holder = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    KeyFiles other = objecttest::makeKey(store.dir(), KeyKind::EcP256);
    TXVBuffer onToken = ca.issueFor(holder, kSubject, "7");

    ConflictToken() {
        SlotManager& sm = store.sm();
        // A failed setup must stop the test with its own error; otherwise a missing object could
        // look like a conflict that was not detected.
        if (sm.insertItem(TXVCertItem(onToken, bufferOf("a"))) != 1 ||
            sm.insertItem(TXVKeyItem(holder.publicKey(), bufferOf("pub"))) != 1) {
            throw std::runtime_error("cannot fill the token");
        }
        generateOnToken(store, "EC:prime256v1", "token-pair", "c0de");
    }
};

struct Conflict {
    std::string name;
    int code;
    std::function<void(ConflictToken&)> write;
};

// Some writes clash in more than one way, so the expected codes also fix which check wins. The
// same certificate under label "b" repeats signature, signed part, issuer and serial, and must
// report the signature; with the signature changed, the signed part must be reported before issuer
// and serial.
const Conflict kConflicts[] = {
    {"SameSubjectAndLabel", TXVError::DuplicateLabel,
     [](ConflictToken& t) {
         // Serial 8 makes the signed part, the signature and the issuer and serial new, which
         // leaves subject and label "a" as the conflict.
         t.store.sm().insertItem(TXVCertItem(t.ca.issueFor(t.holder, kSubject, "8"), bufferOf("a")));
     }},
    {"SameCertificateOtherLabel", TXVError::DuplicateCertificateSignature,
     [](ConflictToken& t) { t.store.sm().insertItem(TXVCertItem(t.onToken, bufferOf("b"))); }},
    {"SameUnsignedCertificate", TXVError::DuplicateUnsignedCertificate,
     [](ConflictToken& t) {
         // The altered signature is enough to get past the signature check, while the signed part
         // is still byte for byte the stored one.
         t.store.sm().insertItem(TXVCertItem(withOtherSignature(t.onToken), bufferOf("b")));
     }},
    {"SameIssuerAndSerialNumber", TXVError::DuplicateIssuerAndSerial,
     [](ConflictToken& t) {
         // Another key under the same CA and serial 7 changes the signed part but repeats issuer
         // and serial. Issuing it overwrites the files of the first serial 7, which does no harm
         // because onToken is already in memory.
         t.store.sm().insertItem(TXVCertItem(t.ca.issueFor(t.other, kSubject, "7"), bufferOf("b")));
     }},
    {"KeyOfTheSameLabel", TXVError::DuplicateLabel,
     [](ConflictToken& t) { t.store.sm().insertItem(TXVKeyItem(t.other.publicKey(), bufferOf("pub"))); }},
    {"TokenKeyAlreadyThere", TXVError::DuplicateKeyIdentifier,
     [](ConflictToken& t) {
         // The item is inserted just as it was read, so its label is taken too; the key identifier
         // is the code that must be reported.
         t.store.sm().insertItem(keyItemOf(t.store.sm(), "token-pair", TXVKRYKeyType::Private));
     }},
    // Only the certificate of a pair is tested, and nothing of the pair is written.
    {"PairWhoseCertificateIsThere", TXVError::DuplicateCertificateSignature,
     [](ConflictToken& t) {
         // Label "c" is free, so it is the certificate already stored under "a" that stops the
         // pair.
         t.store.sm().insertItem(TXVKeyCertItem(TXVKeyItem(t.holder.privateKey(), bufferOf("c")),
                                                TXVCertItem(t.onToken, bufferOf("c"))));
     }},
};

void PrintTo(const Conflict& each, std::ostream* out) { *out << each.name; }

class Conflicts : public ::testing::TestWithParam<Conflict> {};

TEST_P(Conflicts, AreRefusedWithTheirCodeAndChangeNothing) {
    ConflictToken token;
    const auto before = snapshot(token.store);
    // The write runs inside failureOf, which turns its exception into code, kind and message. The
    // message must be empty here, so a text added to these errors would break every case.
    const objecttest::Failure failure = failureOf([&] { GetParam().write(token); });
    EXPECT_EQ(GetParam().code, failure.code);
    EXPECT_EQ("pkcs11", failure.kind);
    EXPECT_EQ("", failure.message);
    EXPECT_EQ(before, snapshot(token.store));
}

INSTANTIATE_TEST_SUITE_P(KeyStore, Conflicts, ::testing::ValuesIn(kConflicts), objecttest::CaseName());

TEST(Conflicts, RequestOfATokenKeyIsWrittenOnce) {
    ConflictToken token;
    SlotManager& sm = token.store.sm();
    // Both key items are found by the pair's own label, while the request gets a new one,
    // "pending".
    const TXVKeyCertReqItem request(keyItemOf(sm, "token-pair", TXVKRYKeyType::Public).getKey(),
                                    keyItemOf(sm, "token-pair", TXVKRYKeyType::Private).getKey(),
                                    token.ca.nameDer("/CN=Pending"), bufferOf("pending"));
    // The first insert succeeds although the keys are on the token already: a pair without a
    // request may still be given one.
    ASSERT_EQ(1, sm.insertItem(request));
    // Taken after the first insert, so the comparison shows that the second one changed nothing
    // further.
    const auto before = snapshot(token.store);
    EXPECT_EQ(TXVError::DuplicateKeyIdentifier, failureOf([&] { sm.insertItem(request); }).code);
    EXPECT_EQ(before, snapshot(token.store));
}

// Items of every kind as read while logged in: a pair, a pending request, a certificate and a key.
struct LoggedOutToken {
    // As in ConflictToken, the declaration order is the order of initialisation: the store comes
    // before the CA, and the CA and keys before the certificates issued with them.
    objecttest::SoftHsmStore store;
    CertificateAuthority ca{store.dir()};
    KeyFiles pairKey = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    KeyFiles requestKey = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    KeyFiles certificateKey = objecttest::makeKey(store.dir(), KeyKind::EcP256);
    TXVBuffer pairCertificate = ca.issueFor(pairKey, "/CN=Pair", "1");
    TXVBuffer certificate = ca.issueFor(certificateKey, "/CN=Certificate", "2");
    std::unique_ptr<TXVKeyCertItem> pair;
    std::unique_ptr<TXVKeyCertReqItem> request;
    std::unique_ptr<TXVCertItem> certificateItem;
    std::unique_ptr<TXVKeyItem> key;

    // The inserts' return values are not looked at; the null check after reading everything back
    // catches any item that did not arrive.
    LoggedOutToken() {
        SlotManager& sm = store.sm();
        sm.insertItem(TXVKeyCertItem(TXVKeyItem(pairKey.privateKey(), bufferOf("pair")),
                                     TXVCertItem(pairCertificate, bufferOf("pair"))));
        sm.insertItem(TXVKeyCertReqItem(requestKey.publicKey(), requestKey.privateKey(),
                                        ca.nameDer("/CN=Request"), bufferOf("request")));
        sm.insertItem(TXVCertItem(certificate, bufferOf("certificate")));
        sm.insertItem(TXVKeyItem(certificateKey.publicKey(), bufferOf("key")));
        pair.reset(sm.getItem(KeyCertUniqueIndex::Label, LabelValue("pair").value));
        request.reset(sm.getItem(KeyCertReqUniqueIndex::Label, LabelValue("request").value));
        certificateItem.reset(sm.getItem(CertUniqueIndex::Label, LabelValue("certificate").value));
        key.reset(sm.getItem(KeyUniqueIndex::Label, LabelValue("key").value));
        if (!pair || !request || !certificateItem || !key) throw std::runtime_error("cannot fill the token");
        // Logging out comes last, because the inserts and the reads of the pair and the request
        // need the login. The items stay in hand for the writers to use afterwards.
        sm.logout();
    }
};

struct Writer {
    std::string name;
    std::function<void(LoggedOutToken&)> write;
};

// InsertPair and InsertRequest offer items that the token already holds, yet LoginRequired is
// expected, so the login must be checked before any search for duplicates. The updates use the
// unused label "new", so a label conflict cannot be the cause.
const Writer kWriters[] = {
    {"InsertStoreItem",
     [](LoggedOutToken& t) {
         // The cast selects the overload for the base class, so the general entry point is covered
         // besides the typed ones.
         t.store.sm().insertItem(static_cast<const TXVStoreItem&>(*t.certificateItem));
     }},
    {"InsertKey",
     [](LoggedOutToken& t) { t.store.sm().insertItem(TXVKeyItem(t.pairKey.publicKey(), bufferOf("new"))); }},
    {"InsertCertificate",
     [](LoggedOutToken& t) { t.store.sm().insertItem(TXVCertItem(t.pairCertificate, bufferOf("new"))); }},
    {"InsertPair", [](LoggedOutToken& t) { t.store.sm().insertItem(*t.pair); }},
    {"InsertRequest", [](LoggedOutToken& t) { t.store.sm().insertItem(*t.request); }},
    {"UpdateKey",
     [](LoggedOutToken& t) {
         t.store.sm().updateItem(*t.key, TXVKeyItem(t.key->getKey(), bufferOf("new")));
     }},
    {"UpdateCertificate",
     [](LoggedOutToken& t) {
         t.store.sm().updateItem(*t.certificateItem, TXVCertItem(t.certificate, bufferOf("new")));
     }},
    {"UpdatePair",
     [](LoggedOutToken& t) {
         t.store.sm().updateItem(
             *t.pair, TXVKeyCertItem(t.pair->getKeyItem(), TXVCertItem(t.pairCertificate, bufferOf("new"))));
     }},
    {"UpdateRequest",
     [](LoggedOutToken& t) {
         // A request cannot be relabelled in place here, so a new item is built from the old one's
         // keys and subject, with only the label changed.
         const TXVKeyCertReqItem renamed(t.request->getPublicKeyItem().getKey(),
                                         t.request->getPrivateKeyItem().getKey(), t.request->getSubjectName(),
                                         bufferOf("new"));
         t.store.sm().updateItem(*t.request, renamed);
     }},
    {"CertifyRequest",
     [](LoggedOutToken& t) {
         // This certificate was issued for certificateKey and not for the request's key; the
         // missing login must be what is reported.
         t.store.sm().updateItem(*t.request, TXVCertItem(t.certificate, bufferOf("new")));
     }},
    {"DeleteKey", [](LoggedOutToken& t) { t.store.sm().deleteItem(*t.key); }},
    {"DeleteCertificate", [](LoggedOutToken& t) { t.store.sm().deleteItem(*t.certificateItem); }},
    {"DeletePair", [](LoggedOutToken& t) { t.store.sm().deleteItem(*t.pair); }},
    {"DeleteRequest", [](LoggedOutToken& t) { t.store.sm().deleteItem(*t.request); }},
    {"DeleteKeyByLabel",
     [](LoggedOutToken& t) { t.store.sm().deleteItem(KeyUniqueIndex::Label, LabelValue("key").value); }},
    {"DeleteAllCertificates",
     [](LoggedOutToken& t) { t.store.sm().deleteItems(CertMultiIndex::All, TXVASNNull()); }},
};

void PrintTo(const Writer& each, std::ostream* out) { *out << each.name; }

class WithoutLogin : public ::testing::TestWithParam<Writer> {};

// Every case builds its own token, so one writer cannot affect the next.
TEST_P(WithoutLogin, EveryWriterIsRefusedAndChangesNothing) {
    LoggedOutToken token;
    const auto before = snapshot(token.store);
    const objecttest::Failure failure = failureOf([&] { GetParam().write(token); });
    EXPECT_EQ(TXVError::LoginRequired, failure.code);
    // The wording is compared exactly. It differs from the message for reading private keys, which
    // the last test checks under the same code.
    EXPECT_EQ("Token is write protected or login is required.", failure.message);
    EXPECT_EQ(before, snapshot(token.store));
}

INSTANTIATE_TEST_SUITE_P(KeyStore, WithoutLogin, ::testing::ValuesIn(kWriters), objecttest::CaseName());

// Pairs and requests involve private keys, so even counting them needs a login. Certificates stay
// readable: the final count is 2, the pair's certificate and the separate one, since the request
// has none.
TEST(WithoutLogin, PairsAndRequestsAreNotListedButCertificatesAre) {
    LoggedOutToken token;
    SlotManager& sm = token.store.sm();
    // The lambdas refer to sm and run inside the loop, while the token is alive. The two deletions
    // must give the private key message and not the writers' one, so looking for the request fails
    // before any write is tried.
    for (const auto& query : std::initializer_list<std::function<void()>>{
             [&] { sm.getItemCount(KeyCertMultiIndex::All, TXVASNNull()); },
             [&] { sm.deleteItem(KeyCertReqUniqueIndex::Label, LabelValue("request").value); },
             [&] { sm.deleteItems(KeyCertReqMultiIndex::All, TXVASNNull()); },
         }) {
        const objecttest::Failure failure = failureOf(query);
        EXPECT_EQ(TXVError::LoginRequired, failure.code);
        EXPECT_EQ("Login is required to access private keys", failure.message);
    }
    // The private key is hidden, so the pair's certificate lists as a plain certificate.
    EXPECT_EQ(2u, sm.getItemCount(CertMultiIndex::All, TXVASNNull()));
}

}  // namespace
