// The token key record: a key blob that names a private key on a token. A decoded record, built
// anew from what its accessors give, must decode again to the same values.
#include <memory>

#include "asnroundtrip.h"
#include "txvpkcs11asnkeyrecord.h"

namespace {

// What a record is rebuilt from and compared by. Equality needs all four members to match, so a
// rebuild that lost only the subject would still count as different.
struct Values {
    TXVString tokenLabel;
    TXVBuffer objectId;
    unsigned long keySize;
    TXVBuffer subject;
    bool operator==(const Values& other) const {
        return tokenLabel == other.tokenLabel && objectId == other.objectId && keySize == other.keySize &&
               subject == other.subject;
    }
};

// The braces fill Values by position, so the accessors must stay in the order its members are
// declared.
Values valuesOf(const TXVPKCS11ASNKeyRecord& record) {
    return {record.getTokenLabel(), record.getObjectId(), record.getKeySize(), record.getSubjectName()};
}

// Null means the bytes were refused with a TXVASNException. Any other exception passes through and
// ends the run as a crash.
std::unique_ptr<TXVPKCS11ASNKeyRecord> decoded(const TXVBuffer& der) {
    try {
        return std::make_unique<TXVPKCS11ASNKeyRecord>(der);
    } catch (const TXVASNException&) {
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TXVBuffer input(data, size);
    const std::unique_ptr<TXVPKCS11ASNKeyRecord> record = decoded(input);
    if (!record) return 0;
    if (!(record->getBuffer() == input)) txvfuzz::violated("a decoded record encodes to its input");
    txvfuzz::readAll(*record);
    const Values values = valuesOf(*record);

    std::unique_ptr<TXVPKCS11ASNKeyRecord> rebuilt;
    try {
        rebuilt = std::make_unique<TXVPKCS11ASNKeyRecord>(values.tokenLabel, values.objectId, values.keySize,
                                                          values.subject);
    } catch (const TXVASNException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        txvfuzz::violated("a record is built from a decoded record's values");
    }
    // The rebuilt pointer is set here, because violated() aborts and never returns from the
    // handler above. This DER is not compared with the input: only the values have to survive the
    // rebuild, and from here on the new DER is its own reference.
    const TXVBuffer der = rebuilt->getBuffer();
    const std::unique_ptr<TXVPKCS11ASNKeyRecord> again = decoded(der);
    if (!again) txvfuzz::violated("a built record decodes", der);
    if (!(valuesOf(*again) == values)) txvfuzz::violated("a built record decodes to its values", der);
    if (!(again->getBuffer() == der)) txvfuzz::violated("a built record encodes to its DER", der);
    return 0;
}
