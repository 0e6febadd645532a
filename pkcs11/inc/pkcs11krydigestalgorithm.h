// Message digests computed by the token with C_DigestInit, C_DigestUpdate and C_DigestFinal, and
// the one implementation that they share with the keyed digests (pkcs11krykeyeddigestalgorithm.h).
//
// The two classes differ only in data (DigestVariant): their names, the mechanism column, the
// bytes sent as the mechanism's parameter and the code of a repeated Final. A constructor that finds
// the token unable leaves the object unavailable instead of throwing; only a failed clone of the
// slot manager leaves it. The object owns that clone; it serves one caller at a time, and only
// digestData takes the clone's operation lock.
#pragma once

#include <cstdint>

#include "pkcs11kryalgorithm.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class SlotManager;

// The mechanisms of one digest type: the digest itself and its HMAC.
struct DigestMechanisms {
    CK_MECHANISM_TYPE digest;
    CK_MECHANISM_TYPE hmac;
};

// The qualified trace names of one class.
struct DigestTraceNames {
    const char* constructor;
    const char* destructor;
    const char* digestData;
    const char* digestDataInit;
    const char* digestDataUpdate;
    const char* digestDataFinal;
};

// The trace names, and the message of a repeated Final, spelled from the class's name (which
// becomes text, where parentheses cannot go).
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PKCS11KRY_TRACE_NAME(cls, member) #cls "::" #member "()"
#define PKCS11KRY_DIGEST_TRACE_NAMES(cls)                                                           \
    DigestTraceNames {                                                                              \
        PKCS11KRY_TRACE_NAME(cls, cls), PKCS11KRY_TRACE_NAME(cls, ~cls),                            \
            PKCS11KRY_TRACE_NAME(cls, digestData), PKCS11KRY_TRACE_NAME(cls, digestDataInit),       \
            PKCS11KRY_TRACE_NAME(cls, digestDataUpdate), PKCS11KRY_TRACE_NAME(cls, digestDataFinal) \
    }
#define PKCS11KRY_DIGEST_FINAL_WITHOUT_INIT(cls) #cls "::digestDataFinal called withoint digestInit."
// NOLINTEND(bugprone-macro-parentheses)

// What sets one digest class apart from the other.
struct DigestVariant {
    const char* unit;                             // source name of trace records and exceptions
    CK_MECHANISM_TYPE DigestMechanisms::*column;  // which mechanism of a type the class uses
    DigestTraceNames names;
    int finalWithoutInitCode;  // a Final after a Final
    const char* finalWithoutInitMessage;
};

class PKCS11KRYDigestFamily : public TXVKRYDigestAlgorithm {
public:
    ~PKCS11KRYDigestFamily() override;

    // Init, Update and Final under the clone's operation lock. After an Init without a Final the
    // result covers the earlier updates too.
    TXVBuffer digestData(const TXVASNCBuffer& data) override;
    // Opens an operation on the token unless one is open.
    void digestDataInit() override;
    // After a Final, opens the next operation first.
    void digestDataUpdate(const TXVASNCBuffer& data) override;
    // The digest, sensitive. A second Final in a row throws the variant's code.
    TXVBuffer digestDataFinal() override;

    // Whether the token offered the mechanism with CKF_DIGEST at construction.
    virtual bool isAvailable() const { return available_; }

protected:
    // parameter: the bytes that every C_DigestInit carries as the mechanism parameter (the HMAC
    // key; none for a plain digest). They are copied, kept sensitive and never traced.
    PKCS11KRYDigestFamily(const DigestVariant& variant, p11kry::DigestType type, SlotManager& slotManager,
                          const TXVASNCBuffer& parameter);

private:
    // The mechanism of the type in the variant's column; null for a type past the table.
    const CK_MECHANISM_TYPE* mechanismOf() const;
    bool tokenOffersMechanism() const noexcept;
    // After a failed Update or Final: the object is Fresh.
    void abandonOperation() noexcept;

    const DigestVariant& variant_;
    std::uint32_t type_;
    PKCS11KRYAlgorithmFrame frame_;
    TXVBuffer parameter_;
    bool available_ = false;
    // With the frame's record of the operation: Fresh (neither), Open (an operation that Init
    // opened on the current session) and Done (finished_).
    bool finished_ = false;
};

class PKCS11KRYDigestAlgorithm : public TXVKind<PKCS11KRYDigestAlgorithm, PKCS11KRYDigestFamily> {
public:
    PKCS11KRYDigestAlgorithm(p11kry::DigestType type, SlotManager& slotManager);

    static const TXVString& getClassName();
};
