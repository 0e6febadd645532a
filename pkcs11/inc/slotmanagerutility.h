// The key store's object layer: how the base library's items map onto PKCS#11 objects. It finds
// objects by class and match kind, tests certificates against index values, refuses duplicates,
// derives object identifiers (CKA_ID) from public keys, writes items as objects and reads objects
// back as items, and builds a SubjectPublicKeyInfo from a key object's attributes.
//
// A class without objects: every member is static and takes the SlotManager whose client and
// session it uses first. The layer keeps no state and takes no lock of its own; searches run under
// the slot manager's search lock. Items returned by pointer are new and belong to the caller.
// Failures are thrown: TXVPKCS11Exception for the token and the layer's own refusals,
// TXVASNException for records that do not decode, the client's exceptions unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "txvbuffer.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class AttributeTemplate;
class SlotManager;
class TXVASNObject;
class TXVASNSubjectPublicKeyInfo;
class TXVASNx509Certificate;
class TXVCertItem;
class TXVKeyItem;
class TXVKeyCertItem;
class TXVKeyCertReqItem;
class TXVKRYKeyPair;

class SlotManagerUtility {
public:
    // What a search value is compared with. The numbers are shared with the key store's callers and
    // never change; a number above Record behaves as None.
    enum class MatchKind : int {
        None = 0,                   // nothing matches a non-empty value
        All = 1,                    // every object
        Value = 2,                  // CKA_VALUE
        Identifier = 3,             // CKA_ID; narrows the token search
        Label = 4,                  // CKA_LABEL, compared as normalised labels
        Signature = 5,              // a certificate's signature value (BIT STRING)
        IssuerAndSerialNumber = 6,  // a certificate's IssuerAndSerialNumber
        UnsignedCertificate = 7,    // a certificate's TBSCertificate
        Subject = 8,                // CKA_SUBJECT, or a certificate's subject Name; narrows the search
        SubjectPublicKeyInfo = 9,   // a certificate's subjectPublicKeyInfo
        Record = 10,                // a token key record: its object id as CKA_ID and its subject
    };

    // How findItem tests one object against the value.
    enum class ObjectTest {
        EmptyValue,  // reads nothing: the value must be empty
        Equal,       // the value equals the attribute
        Label,       // compareLabel(value, the attribute)
        Record,      // the value is a token key record; CKA_ID and then CKA_SUBJECT must equal its own
    };

    // A certificate comparison of getCert: the decoded certificate against the index value.
    using CertificateTest = bool (*)(const TXVASNx509Certificate& certificate, const TXVASNObject& value);
    // How getCert tests a certificate object.
    enum class CertTest {
        Never,
        Always,
        Label,       // the object's CKA_LABEL against the DER of the value (also without a final NUL)
        Comparison,  // compare(decoded certificate, value); an undecodable certificate never matches
    };

    // One row of the match-kind table. An attribute of 0 together with its flag false means none.
    struct MatchRule {
        MatchKind kind;
        bool narrowsSearch;  // findAllItems adds searchAttribute = value (when non-empty)
        CK_ATTRIBUTE_TYPE searchAttribute;
        ObjectTest objectTest;
        CK_ATTRIBUTE_TYPE objectAttribute;  // read by findItem for Equal and Label
        CertTest certTest;
        CertificateTest compare;  // for CertTest::Comparison, else null
    };

    // The row of a kind; kinds outside the table give the row of None.
    static const MatchRule& matchRule(MatchKind kind);

    // Labels. A label held as plain bytes equals the same bytes held as a DER UTF8String.
    static TXVBuffer normaliseLabel(const TXVBuffer& label);
    static bool compareLabel(const TXVBuffer& a, const TXVBuffer& b);

    // Certificate comparisons; value must be of the compared type (else TXVASNException WrongType).
    static bool compareSignature(const TXVASNx509Certificate& certificate, const TXVASNObject& value);
    static bool compareIssuerAndSerialNumber(const TXVASNx509Certificate& certificate,
                                             const TXVASNObject& value);
    static bool compareUnsignedCertificate(const TXVASNx509Certificate& certificate,
                                           const TXVASNObject& value);
    static bool compareSubjectName(const TXVASNx509Certificate& certificate, const TXVASNObject& value);
    static bool compareSubjectPublicKeyInfo(const TXVASNx509Certificate& certificate,
                                            const TXVASNObject& value);

    // The DER of an index value, to search with. Throws TXVASNException when the value cannot be
    // encoded, so that a filter is never silently dropped.
    static TXVBuffer searchValue(const TXVASNObject& value);

    // Appends the objects of the class (private keys only with CKA_PRIVATE true) in the module's
    // order; Identifier and Subject with a non-empty value narrow the token search. Returns whether
    // handles is non-empty afterwards.
    static bool findAllItems(SlotManager* sm, CK_OBJECT_CLASS objectClass,
                             std::vector<CK_OBJECT_HANDLE>* handles, MatchKind kind, const TXVBuffer& value);
    // The first object of the class that matches value by kind; handle is 0 when none does.
    static bool findItem(SlotManager* sm, CK_OBJECT_CLASS objectClass, MatchKind kind, const TXVBuffer& value,
                         CK_OBJECT_HANDLE* handle);
    // The same, but among several matches the first whose attribute `preferred` equals
    // preferredValue wins; only when none does, the first match. An empty preferredValue prefers
    // nothing. So a write finds the object that an item came from when several share its label or
    // identifier.
    static bool findItem(SlotManager* sm, CK_OBJECT_CLASS objectClass, MatchKind kind, const TXVBuffer& value,
                         CK_ATTRIBUTE_TYPE preferred, const TXVBuffer& preferredValue,
                         CK_OBJECT_HANDLE* handle);

    // Kept for the class's published shape; nothing here calls it.
    // Reads a certificate object (label, value, identifier; with trustedOnly its trust) and tests it
    // by kind. On a match the three buffers receive CKA_VALUE, CKA_LABEL and CKA_ID; otherwise they
    // are left as they were. None of the pointers may be null.
    static bool getCert(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind, const TXVASNObject& value,
                        TXVBuffer* der, TXVBuffer* label, TXVBuffer* id, bool* trusted, bool trustedOnly);

    // Uniqueness: exists reports whether the item collides with an object on the token and puts the
    // conflict code (TXVError 577009..577013) into code; isUnique throws it as TXVPKCS11Exception
    // with an empty message. The pair form tests the key, then the certificate.
    static bool exists(SlotManager* sm, const TXVCertItem& item, int* code);
    static bool exists(SlotManager* sm, const TXVKeyItem& item, int* code);
    static bool isUnique(SlotManager* sm, const TXVKeyItem& item);
    static bool isUnique(SlotManager* sm, const TXVCertItem& item);
    // Kept for the class's published shape; nothing here calls it.
    static bool isUnique(SlotManager* sm, const TXVKeyCertItem& item);

    // Object identifiers: SHA-1 of an RSA modulus without its leading zero bytes, else SHA-1 of the
    // DER of the subjectPublicKey BIT STRING. A key of format TokenRecord gives its record's object
    // id. A DSA or EC private key gets none: TXVPKCS11Exception 571002.
    static TXVBuffer generateObjectId(const TXVASNSubjectPublicKeyInfo& spki);
    static TXVBuffer generateObjectId(const TXVASNx509Certificate& cert);
    static TXVBuffer generateObjectId(const TXVKRYKey& key);
    // The CKA_ID that the key's object carries if this key store wrote it or read it: as
    // generateObjectId, but empty for a key that cannot be named. Never throws for a key blob that
    // does not decode either.
    static TXVBuffer objectIdOf(const TXVKRYKey& key);

    // The class of the objects that hold keys of this type.
    static CK_OBJECT_CLASS objectClassOf(TXVKRYKeyType type);

    // Writers: one new object (or, for a key of format TokenRecord, one C_SetAttributeValue on the
    // token's own private key). Always true; failures throw. makeCertItem puts the new handle and
    // the CKA_ID used into handle and id; a certificate refused as incomplete is sent once more
    // with its CKA_ISSUER and CKA_SERIAL_NUMBER. makeKeyItem uses id as CKA_ID when it is not empty
    // and sends subject as CKA_SUBJECT when it is longer than one byte; handle is not written for
    // a token key. A private key is written sensitive, and a key whose values cannot be read is
    // refused before anything is sent.
    static bool makeCertItem(SlotManager* sm, const TXVCertItem& item, CK_OBJECT_HANDLE* handle,
                             TXVBuffer* id);
    static bool makeKeyItem(SlotManager* sm, const TXVKeyItem& item, CK_OBJECT_HANDLE* handle,
                            const TXVBuffer& id, const TXVBuffer& subject);

    // One C_CreateObject of the template. When the token refuses it with one of the return values
    // in refusals and `again` is not empty, `again` goes once more in its place: a form of the same
    // object for tokens that want it so. The last failure goes to the caller unchanged.
    static void createObject(SlotManager* sm, const AttributeTemplate& attributes,
                             std::span<const CK_RV> refusals, const AttributeTemplate& again,
                             CK_OBJECT_HANDLE* handle);
    // Puts a key value into the template of a new key object. An empty value is refused with
    // TXVPKCS11Exception 571002 naming the attribute: tokens take such an object, and every later
    // use of the stored key fails.
    static void setKeyValue(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type, const unsigned char* data,
                            std::size_t length);
    static void setKeyValue(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type, const TXVBuffer& value);

    // Readers. makeKeyItem never returns null: a public key comes back as format
    // SubjectPublicKeyInfo, a private key as format TokenRecord. The form without spki makes it
    // from the object and goes on without one when makeSubjectPublicKeyInfoDer refuses the object
    // (571004, 577006); a failed module call is thrown, as every other failure.
    static TXVKeyItem* makeKeyItem(SlotManager* sm, CK_OBJECT_HANDLE key, const TXVBuffer& spki);
    static TXVKeyItem* makeKeyItem(SlotManager* sm, CK_OBJECT_HANDLE key);
    // A matching certificate that has no private key with its CKA_ID, or null; also null for a
    // certificate object whose value does not decode.
    static TXVCertItem* makeCertItem(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind,
                                     const TXVASNObject& value, bool trustedOnly);
    // A matching certificate together with its private key, or null.
    static TXVKeyCertItem* makeKeyCertItem(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind,
                                           const TXVASNObject& value);
    // The pair that the crypto provider generated: the public key as format SubjectPublicKeyInfo,
    // the private key as format TokenRecord.
    static TXVKRYKeyPair makeKeyPair(SlotManager* sm, CK_OBJECT_HANDLE publicKey,
                                     CK_OBJECT_HANDLE privateKey);
    // The request of a private key of this token that has a public key and a subject and no
    // certificate, or null; also null for an item whose key is no private key of format
    // TokenRecord (a public key forms no request). The form that takes the item does not sign the
    // request; the form that takes the object signs it on the token.
    static TXVKeyCertReqItem* makeKeyCertReqItem(SlotManager* sm, const TXVKeyItem& privateKeyItem);
    static TXVKeyCertReqItem* makeKeyCertReqItem(SlotManager* sm, CK_OBJECT_HANDLE privateKey);

    // The DER SubjectPublicKeyInfo of an RSA, DSA or EC public key object (RSA also from a private
    // one). Throws TXVPKCS11Exception 571004 for other objects and for DSA and EC private keys,
    // 577006 for a missing attribute, TXVASNException for values that do not decode.
    static TXVBuffer makeSubjectPublicKeyInfoDer(SlotManager* sm, CK_OBJECT_HANDLE key);

    SlotManagerUtility() = delete;
};
