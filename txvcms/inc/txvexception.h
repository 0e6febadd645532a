// The toolkit's exceptions. Each carries the source file and line of the throw, an error code and a
// message; the PKCS#11 kind also the CK_RV of a failed module call. what() gives all of it.
#pragma once

#include <exception>
#include <string>

#include "txvstring.h"

class TXVTrace;

// The error codes that the libraries throw, each named once.
namespace TXVError {
enum Code : int {
    SystemFailure = 571001,
    BadArgument = 571002,
    IndexOutOfRange = 571003,
    NotSupported = 571004,
    SharedPointerMisuse = 571016,
    CryptoFailure = 572001,
    DecryptionFailed = 572002,
    KeyPairMismatch = 572003,
    KeyCannotSign = 572004,
    UnsupportedKey = 572005,
    DigestFinalWithoutInit = 572012,
    KeyedDigestFinalWithoutInit = 572013,
    InvalidSignatureBlock = 572015,
    NotConnected = 577003,
    TokenLabelInvalid = 577004,
    PrivateKeyNotFound = 577005,
    AttributeMissing = 577006,
    LoginRequired = 577007,
    TokenNotPresent = 577008,
    DuplicateLabel = 577009,
    DuplicateCertificateSignature = 577010,
    DuplicateKeyIdentifier = 577011,
    DuplicateUnsignedCertificate = 577012,
    DuplicateIssuerAndSerial = 577013,
    PinError = 577014,
    RemovableTokenNotSupported = 577015,
    CloseSessionFailed = 577016,
    LibraryCallFailed = 577901,
    SlotCallFailed = 577902,
    TokenCallFailed = 577903,
    SessionCallFailed = 577904,
    ObjectCallFailed = 577905,
    EncryptCallFailed = 577906,
    DecryptCallFailed = 577907,
    DigestCallFailed = 577908,
    SignCallFailed = 577909,
    VerifyCallFailed = 577910,
    KeyGenerationCallFailed = 577911,
    RandomCallFailed = 577912,
};
}  // namespace TXVError

// Each kind has its destructor here in the base library, out of line: an exception that a plug-in
// throws may be destroyed after the host has unloaded that plug-in, so it must not need its code.
class TXVException : public std::exception {
public:
    TXVException(const char* file, unsigned long line, int code, const TXVString& message);
    TXVException(const TXVException&) = default;
    TXVException& operator=(const TXVException&) = default;
    ~TXVException() override;

    int getError() const { return code_; }
    const TXVString& getMessage() const { return message_; }
    const char* getFile() const { return file_.c_str(); }
    unsigned long getLine() const { return line_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // Writes what() as one level-1 record of the given trace, with the file and line of the place
    // that caught the exception.
    virtual void trace(const char* file, unsigned long line, unsigned int component, TXVTrace& trace) const;

protected:
    // For the derived kinds: what() is rebuilt once they know their extra detail, which stands
    // in parentheses after the message.
    void setWhatDetail(const std::string& detail);

private:
    std::string file_;
    unsigned long line_;
    int code_;
    TXVString message_;
    std::string what_;
};

class TXVPKCS11Exception : public TXVException {
public:
    TXVPKCS11Exception(const char* file, unsigned long line, int code, const TXVString& message);
    TXVPKCS11Exception(const char* file, unsigned long line, int code, const TXVString& message, int rv);
    TXVPKCS11Exception(const TXVPKCS11Exception&) = default;
    TXVPKCS11Exception& operator=(const TXVPKCS11Exception&) = default;
    ~TXVPKCS11Exception() override;

    bool hasReturnValue() const { return hasReturnValue_; }
    // The module's CK_RV as int (0 when the exception carries none).
    int getReturnValue() const { return rv_; }

    // The PKCS#11 name of a CK_RV; a value missing from the table is shown as "0x%lx".
    static TXVString pkcs11ReturnValueToString(int rv);

private:
    int rv_ = 0;
    bool hasReturnValue_ = false;
};

class TXVASNException : public TXVException {
public:
    using TXVException::TXVException;
    TXVASNException(const TXVASNException&) = default;
    TXVASNException& operator=(const TXVASNException&) = default;
    ~TXVASNException() override;
};

class TXVKRYException : public TXVException {
public:
    using TXVException::TXVException;
    TXVKRYException(const TXVKRYException&) = default;
    TXVKRYException& operator=(const TXVKRYException&) = default;
    ~TXVKRYException() override;
};
