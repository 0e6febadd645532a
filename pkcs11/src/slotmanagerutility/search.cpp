// Object search and matching: the match-kind table, labels, the certificate comparisons, and the
// searches that every query, insert, update and delete of the key store rests on.
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "slotmanager.h"
#include "txvasnutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "unit.h"

using namespace smunit;
using Kind = SlotManagerUtility::MatchKind;
using ObjectTest = SlotManagerUtility::ObjectTest;
using CertTest = SlotManagerUtility::CertTest;

namespace {

// Indexed by the kind's number.
constexpr SlotManagerUtility::MatchRule kRules[] = {
    {Kind::None, false, 0, ObjectTest::EmptyValue, 0, CertTest::Never, nullptr},
    {Kind::All, false, 0, ObjectTest::EmptyValue, 0, CertTest::Always, nullptr},
    {Kind::Value, false, 0, ObjectTest::Equal, CKA_VALUE, CertTest::Never, nullptr},
    {Kind::Identifier, true, CKA_ID, ObjectTest::Equal, CKA_ID, CertTest::Never, nullptr},
    {Kind::Label, false, 0, ObjectTest::Label, CKA_LABEL, CertTest::Label, nullptr},
    {Kind::Signature, false, 0, ObjectTest::EmptyValue, 0, CertTest::Comparison,
     &SlotManagerUtility::compareSignature},
    {Kind::IssuerAndSerialNumber, false, 0, ObjectTest::EmptyValue, 0, CertTest::Comparison,
     &SlotManagerUtility::compareIssuerAndSerialNumber},
    {Kind::UnsignedCertificate, false, 0, ObjectTest::EmptyValue, 0, CertTest::Comparison,
     &SlotManagerUtility::compareUnsignedCertificate},
    {Kind::Subject, true, CKA_SUBJECT, ObjectTest::Equal, CKA_SUBJECT, CertTest::Comparison,
     &SlotManagerUtility::compareSubjectName},
    {Kind::SubjectPublicKeyInfo, false, 0, ObjectTest::EmptyValue, 0, CertTest::Comparison,
     &SlotManagerUtility::compareSubjectPublicKeyInfo},
    {Kind::Record, false, 0, ObjectTest::Record, CKA_ID, CertTest::Never, nullptr},
};

// Walks the table at compile time, so a misplaced row stops the build. Value is number 2 and
// Identifier number 3; with their rows swapped, i = 2 would meet kind 3 and the result would be
// false. A kind added at the end of the enumeration without a row is not noticed here; matchRule
// answers it with the None row.
constexpr bool rulesInKindOrder() {
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (static_cast<std::size_t>(kRules[i].kind) != i) return false;
    }
    return true;
}
static_assert(rulesInKindOrder(), "the row of each kind sits at the kind's number");

// The attributes findItem reads to test an object by the rule.
void addObjectTestAttributes(const SlotManagerUtility::MatchRule& rule, AttributeTemplate& request) {
    // Has to name each attribute that objectMatches reads for the same test. One left out would
    // read as empty there, and the comparison would give a wrong answer without any error.
    switch (rule.objectTest) {
        case ObjectTest::EmptyValue:
            break;
        case ObjectTest::Equal:
        case ObjectTest::Label:
            request.addPlaceholder(rule.objectAttribute);
            break;
        case ObjectTest::Record:
            request.addPlaceholder(CKA_SUBJECT);
            request.addPlaceholder(CKA_ID);
            break;
    }
}

// One object's attributes against the value. The record is parsed from the value at its first use.
bool objectMatches(const SlotManagerUtility::MatchRule& rule, const TXVBuffer& value,
                   const AttributeTemplate& attributes, std::unique_ptr<TXVPKCS11ASNKeyRecord>& record) {
    switch (rule.objectTest) {
        case ObjectTest::EmptyValue:
            // Kinds that compare decoded certificates, such as Signature, have this test for plain
            // objects: a value matches no object, while an empty value matches each candidate.
            return value.empty();
        case ObjectTest::Equal:
            // An absent attribute reads as empty, so an empty value matches the objects that lack
            // the attribute. Callers that need a real match must rule out an empty value first, as
            // relabelTokenKey does.
            return value == bytesOf(attributes, rule.objectAttribute);
        case ObjectTest::Label:
            return SlotManagerUtility::compareLabel(value, bytesOf(attributes, rule.objectAttribute));
        case ObjectTest::Record:
            // findItem owns the record and hands in the same pointer for each candidate, so one
            // search parses the value at most once, and not at all when there are no candidates.
            if (!record) record = std::make_unique<TXVPKCS11ASNKeyRecord>(value);
            return bytesOf(attributes, CKA_ID) == record->getObjectId() &&
                   bytesOf(attributes, CKA_SUBJECT) == record->getSubjectName();
    }
    return false;
}

bool certificateMatches(const SlotManagerUtility::MatchRule& rule, const CertificateObject& object,
                        const TXVASNObject& value) {
    switch (rule.certTest) {
        case CertTest::Never:
            return false;
        case CertTest::Always:
            return true;
        case CertTest::Label: {
            const TXVBuffer wanted = TXVASNUtility::getDEREncoding(value);
            if (SlotManagerUtility::compareLabel(object.label, wanted)) return true;
            // Some tokens keep the label with its C terminator.
            const unsigned int length = object.label.getLength();
            // The length test must come first, because length - 1 would wrap round for an empty
            // label. One zero byte is dropped and the comparison repeated: 61 62 63 00 differs
            // from the wanted "abc" as four characters, then matches as 61 62 63.
            if (length == 0 || object.label.getValue()[length - 1] != 0x00) return false;
            return SlotManagerUtility::compareLabel(TXVBuffer(object.label.getValue(), length - 1), wanted);
        }
        case CertTest::Comparison:
            // A value that did not decode fails every comparison kind here. The rule's function is
            // called without a null test, so a row with CertTest::Comparison has to bring one.
            return object.certificate != nullptr && rule.compare(*object.certificate, value);
    }
    return false;
}

// The order decides which absence is traced: readCertificate stops at the first, so an object
// without label and identifier is reported for its label alone.
constexpr RequiredAttribute kRequiredCertAttributes[] = {
    {CKA_LABEL, "CKA_LABEL missing on Cert Object"},
    {CKA_VALUE, "CKA_VALUE missing on Cert Object"},
    {CKA_ID, "CKA_ID missing on Cert Object"},
};

}  // namespace

namespace smunit {

AttributeTemplate readAttributes(SlotManager* sm, CK_OBJECT_HANDLE object,
                                 std::initializer_list<CK_ATTRIBUTE_TYPE> types) {
    AttributeTemplate request;
    for (const CK_ATTRIBUTE_TYPE type : types) request.addPlaceholder(type);
    AttributeTemplate result;
    PKCS11Client* client = sm->getClient();
    client->getAttributeValue(sm->session().get(), object, request, result);
    return result;
}

// The result of getBytes is dropped on purpose of the callers' tests: absent and empty look the
// same to them, and both arrive as an empty buffer.
TXVBuffer bytesOf(const AttributeTemplate& attributes, CK_ATTRIBUTE_TYPE type) {
    TXVBuffer out;
    attributes.getBytes(type, out);
    return out;
}

bool readCertificate(SlotManager* sm, CK_OBJECT_HANDLE handle, SlotManagerUtility::MatchKind kind,
                     const TXVASNObject& value, bool trustedOnly, CertificateObject& out) {
    // getCert, the certificate readers and the uniqueness test all read a certificate object here,
    // and each such read is traced as getCert.
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::getCert()");
    const AttributeTemplate attributes =
        trustedOnly ? readAttributes(sm, handle, {CKA_LABEL, CKA_VALUE, CKA_ID, CKA_TRUSTED, CKA_PRIVATE})
                    : readAttributes(sm, handle, {CKA_LABEL, CKA_VALUE, CKA_ID});
    for (const RequiredAttribute& required : kRequiredCertAttributes) {
        // An attribute that is present but empty counts as missing too. Such an object is passed
        // over for every kind, even Kind::All.
        if (bytesOf(attributes, required.type).empty()) {
            kUnit.info(required.missing);
            return false;
        }
    }

    CertificateObject object;
    if (trustedOnly) {
        unsigned int flag = 0;
        // CKA_PRIVATE is consulted only when CKA_TRUSTED cannot be read. A CKA_TRUSTED of 0
        // therefore settles the matter even if CKA_PRIVATE is 1, while an object without
        // CKA_TRUSTED passes when its CKA_PRIVATE is 1.
        if (!attributes.getBool(CKA_TRUSTED, flag) && !attributes.getBool(CKA_PRIVATE, flag)) {
            kUnit.info("CKA_PRIVATE missing on Cert Object");
            return false;
        }
        // This is the one place that sets the flag. Without trustedOnly neither attribute is
        // requested and the flag stays false, which then means "not asked" rather than "not
        // trusted".
        object.trusted = flag == 1;
        if (!object.trusted) return false;
    }
    object.der = bytesOf(attributes, CKA_VALUE);
    object.label = bytesOf(attributes, CKA_LABEL);
    object.id = bytesOf(attributes, CKA_ID);

    // A value that is no certificate still has a label; it takes part only where the label does.
    object.certificate = std::make_unique<TXVASNx509Certificate>();
    try {
        TXVASNUtility::setDEREncoding(*object.certificate, object.der);
    } catch (const TXVASNException&) {
        object.certificate.reset();
        kUnit.info("CKA_VALUE of Cert Object is no certificate");
    }

    // The caller's object is filled only after this test, so a refusal leaves it as it was.
    if (!certificateMatches(SlotManagerUtility::matchRule(kind), object, value)) return false;
    out = std::move(object);
    return true;
}

}  // namespace smunit

const SlotManagerUtility::MatchRule& SlotManagerUtility::matchRule(MatchKind kind) {
    // The cast to unsigned turns a negative number into a large one, so a single bound covers both
    // ends. The 11 rows answer 0 to 10; any other number gets the None row, which matches no
    // certificate.
    const auto index = static_cast<unsigned int>(kind);
    return index < std::size(kRules) ? kRules[index] : kRules[0];
}

// Brings the two forms in which a label occurs, plain text and a DER UTF8String, to the encoded
// one. Plain 61 62 63 becomes 0C 03 61 62 63, and a label already in that form is returned
// unchanged, so compareLabel finds the two equal. An empty label becomes an encoded empty string.
TXVBuffer SlotManagerUtility::normaliseLabel(const TXVBuffer& label) {
    TXVASNUTF8String text;
    TXVASNCBuffer cursor = label.get();
    // The encoding has to fill the whole label. In 0C 01 61 62 the read takes three bytes and
    // leaves 62, so the four bytes count as plain text and are wrapped as 0C 04 0C 01 61 62.
    if (!label.empty() && text.read(cursor) == TXVASNError::Ok && cursor.empty()) return label;
    TXVASNUTF8String wrapped;
    wrapped.set_value(label.getValue(), label.getLength());
    return TXVASNUtility::getDEREncoding(wrapped);
}

bool SlotManagerUtility::compareLabel(const TXVBuffer& a, const TXVBuffer& b) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareLabel()");
    return normaliseLabel(a) == normaliseLabel(b);
}

// The comparisons share one parameter type so that the rule table can point to them; each casts
// the value back to the type its kind implies. The caller must therefore pair kind and value
// correctly, here a bit string with Kind::Signature.
bool SlotManagerUtility::compareSignature(const TXVASNx509Certificate& certificate,
                                          const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareSignature()");
    return certificate.signature.compare(TXVDBUtility::downcast<TXVASNBitString>(value)) == 0;
}

bool SlotManagerUtility::compareIssuerAndSerialNumber(const TXVASNx509Certificate& certificate,
                                                      const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareIssuerAndSerialNumber()");
    const auto& wanted = TXVDBUtility::downcast<TXVASNIssuerAndSerialNumber>(value);
    TXVASNIssuerAndSerialNumber own;
    // The certificate holds issuer and serial number as separate fields, so the pair is assembled
    // first and then compared as one value.
    TXVASNUtility::getIssuerAndSerialNumber(certificate, own);
    return own.compare(wanted) == 0;
}

bool SlotManagerUtility::compareUnsignedCertificate(const TXVASNx509Certificate& certificate,
                                                    const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareUnsignedCertificate()");
    // The part compared excludes the signature, so the same content signed a second time still
    // matches although compareSignature sees a difference.
    return certificate.tbsCertificate.compare(TXVDBUtility::downcast<TXVASNTBSCertificate>(value)) == 0;
}

bool SlotManagerUtility::compareSubjectName(const TXVASNx509Certificate& certificate,
                                            const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareSubjectName()");
    return certificate.tbsCertificate.subject.compare(TXVDBUtility::downcast<TXVASNx500Name>(value)) == 0;
}

bool SlotManagerUtility::compareSubjectPublicKeyInfo(const TXVASNx509Certificate& certificate,
                                                     const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::compareSubjectPublicKeyInfo()");
    return certificate.tbsCertificate.subjectPublicKeyInfo.compare(
               TXVDBUtility::downcast<TXVASNSubjectPublicKeyInfo>(value)) == 0;
}

TXVBuffer SlotManagerUtility::searchValue(const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::searchValue()");
    // findItem and findAllItems compare bytes, so a decoded value goes through here first. For a
    // subject this gives the same DER name that makeCertItem stores in CKA_SUBJECT.
    return TXVASNUtility::getDEREncoding(value);
}

// Gives candidates, not final matches: only Identifier and Subject narrow the search on the token,
// and the other kinds return the whole class. The caller has to test each handle, as findItem and
// readCertificate do.
bool SlotManagerUtility::findAllItems(SlotManager* sm, CK_OBJECT_CLASS objectClass,
                                      std::vector<CK_OBJECT_HANDLE>* handles, MatchKind kind,
                                      const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::findAllItems()");
    AttributeTemplate search;
    search.setULong(CKA_CLASS, objectClass);
    // Private keys that the token does not keep private are left alone.
    if (objectClass == CKO_PRIVATE_KEY) search.setBool(CKA_PRIVATE, 1);
    const MatchRule& rule = matchRule(kind);
    // An empty value is not sent, so the search stays as wide as the class. Labels are not sent
    // either: the token may hold the plain or the encoded form, and a search for one would miss
    // the other.
    if (rule.narrowsSearch && !value.empty()) search.setBytes(rule.searchAttribute, value);
    sm->findObjects(search, *handles);
    return !handles->empty();
}

bool SlotManagerUtility::findItem(SlotManager* sm, CK_OBJECT_CLASS objectClass, MatchKind kind,
                                  const TXVBuffer& value, CK_OBJECT_HANDLE* handle) {
    // The empty preferred value switches the preference off, so CKA_ID is a mere filler here and
    // the first match wins.
    return findItem(sm, objectClass, kind, value, CKA_ID, TXVBuffer(), handle);
}

bool SlotManagerUtility::findItem(SlotManager* sm, CK_OBJECT_CLASS objectClass, MatchKind kind,
                                  const TXVBuffer& value, CK_ATTRIBUTE_TYPE preferred,
                                  const TXVBuffer& preferredValue, CK_OBJECT_HANDLE* handle) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::findItem()");
    *handle = 0;
    std::vector<CK_OBJECT_HANDLE> candidates;
    findAllItems(sm, objectClass, &candidates, kind, value);

    const MatchRule& rule = matchRule(kind);
    // A preference ranks matches and excludes none. If candidates 5, 7 and 9 are tested and 7 and
    // 9 match, a preferred value found only on 9 gives 9; found on neither, it gives 7. Without a
    // preference the loop ends at 7.
    const bool prefers = !preferredValue.empty();
    AttributeTemplate request;
    addObjectTestAttributes(rule, request);
    if (prefers) request.addPlaceholder(preferred);

    std::unique_ptr<TXVPKCS11ASNKeyRecord> record;
    bool matched = false;
    CK_OBJECT_HANDLE firstMatch = 0;
    for (const CK_OBJECT_HANDLE candidate : candidates) {
        // The module writes into the placeholders, so each candidate is asked with fresh ones.
        AttributeTemplate placeholders = request;
        AttributeTemplate attributes;
        sm->getClient()->getAttributeValue(sm->session().get(), candidate, placeholders, attributes);
        if (!objectMatches(rule, value, attributes, record)) continue;
        if (!prefers || bytesOf(attributes, preferred) == preferredValue) {
            *handle = candidate;
            return true;
        }
        if (!matched) {
            matched = true;
            firstMatch = candidate;
        }
    }
    *handle = firstMatch;
    // With no candidates or no match the handle is 0 and the result false, which is why the result
    // of findAllItems needs no test above.
    return matched;
}

bool SlotManagerUtility::getCert(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind,
                                 const TXVASNObject& value, TXVBuffer* der, TXVBuffer* label, TXVBuffer* id,
                                 bool* trusted, bool trustedOnly) {
    *trusted = false;
    CertificateObject object;
    // Apart from the flag, which is cleared beforehand, the caller's outputs are written only
    // after a successful read and match.
    if (!readCertificate(sm, cert, kind, value, trustedOnly, object)) return false;
    *der = object.der;
    *label = object.label;
    *id = object.id;
    *trusted = object.trusted;
    return true;
}
