// RSA component access on the two DER key containers that travel in keys: a PKCS#8 PrivateKeyInfo
// (TXVPrivateKeyInfo) and an X.509 SubjectPublicKeyInfo (TXVSubjectPublicKeyInfo). Each object holds
// the container and, beside it, the PKCS#1 key record decoded from the container's key field.
// Getters and setters work on the key record; getDER writes the record back into the container and
// returns the container's DER. The two are brought into line only there, when DER is set and when
// an object is copied (which copies the source's container).
//
// Component values are the content octets of the DER INTEGER: big-endian two's complement, so a
// positive value whose first byte is 0x80 or more carries one leading 0x00. Getters with strip drop
// all leading 0x00 bytes. A container whose algorithm is neither rsaEncryption nor id-RSASSA-PSS
// answers every getter with an empty buffer.
//
// Plain values for one owner at a time. ASN.1 return codes throw TXVASNException; whole-record
// decoding fails as the base library's decoder does.
#pragma once

#include <memory>

#include "asnrecords.h"
#include "txvbuffer.h"

class TXVPrivateKeyInfo : private TXVASNPrivateKeyInfo {
public:
    // The private key's bytes are wiped when the object goes.
    explicit TXVPrivateKeyInfo(const TXVBuffer& der);
    ~TXVPrivateKeyInfo() override;
    // Kept for the class's published shape; nothing here calls them.
    // An empty container; type goes to the privateKey OCTET STRING.
    explicit TXVPrivateKeyInfo(TXVASNSecurityType type);
    TXVPrivateKeyInfo(const TXVPrivateKeyInfo& other);
    explicit TXVPrivateKeyInfo(const TXVASNPrivateKeyInfo& other);
    TXVPrivateKeyInfo& operator=(const TXVPrivateKeyInfo& other);

    void setDER(const TXVBuffer& der);
    // Kept for the class's published shape; nothing here calls them.
    // Changes the container: version 0 and the key record as privateKey. Sensitive.
    TXVBuffer getDER();
    // The algorithm with NULL parameters.
    void setAlgorithm(const unsigned int* arcs, unsigned int count);
    void setAlgorithm(const TXVASNAlgorithmID& algorithm);
    TXVASNAlgorithmID& getAlgorithm(TXVASNAlgorithmID& out) const;

    // The components; sensitive buffers. getPublicExponent never strips.
    TXVBuffer getModulus(bool strip) const;
    TXVBuffer getPublicExponent() const;
    TXVBuffer getPrivateExponent(bool strip) const;
    TXVBuffer getPrime1(bool strip) const;
    TXVBuffer getPrime2(bool strip) const;
    TXVBuffer getExponent1(bool strip) const;
    TXVBuffer getExponent2(bool strip) const;
    TXVBuffer getCoefficient(bool strip) const;

    // Kept for the class's published shape; nothing here calls them.
    // setModulus puts 0x00 before a value whose top bit is set; the others store the bytes as given.
    void setModulus(const TXVBuffer& value);
    void setPublicExponent(const TXVBuffer& value);
    void setPrivateExponent(const TXVBuffer& value);
    void setPrime1(const TXVBuffer& value);
    void setPrime2(const TXVBuffer& value);
    void setExponent1(const TXVBuffer& value);
    void setExponent2(const TXVBuffer& value);
    void setCoefficient(const TXVBuffer& value);

private:
    void decodePrivateKey();
    void assignDER(const TXVASNObject& source);

    std::unique_ptr<TXVASNRSAPrivateKey> rsaPrivateKey;  // never null
};

class TXVSubjectPublicKeyInfo : private TXVASNSubjectPublicKeyInfo {
public:
    explicit TXVSubjectPublicKeyInfo(TXVASNSecurityType type);
    explicit TXVSubjectPublicKeyInfo(const TXVBuffer& der);
    explicit TXVSubjectPublicKeyInfo(const TXVASNSubjectPublicKeyInfo& other);
    ~TXVSubjectPublicKeyInfo() override;
    // Kept for the class's published shape; nothing here calls them.
    TXVSubjectPublicKeyInfo(const TXVSubjectPublicKeyInfo& other);
    TXVSubjectPublicKeyInfo& operator=(const TXVSubjectPublicKeyInfo& other);

    void setDER(const TXVBuffer& der);
    // Changes the container: the key record becomes subjectPublicKey.
    TXVBuffer getDER();
    void setAlgorithm(const unsigned int* arcs, unsigned int count);
    // Kept for the class's published shape; nothing here calls them.
    void setAlgorithm(const TXVASNAlgorithmID& algorithm);
    TXVASNAlgorithmID& getAlgorithm(TXVASNAlgorithmID& out) const;

    TXVBuffer getModulus(bool strip) const;
    TXVBuffer getPublicExponent() const;
    // setModulus puts 0x00 before a value whose top bit is set; setPublicExponent drops leading
    // 0x00 bytes.
    void setModulus(const TXVBuffer& value);
    void setPublicExponent(const TXVBuffer& value);

    // Kept for the class's published shape; nothing here calls them.
    // The BIT STRING takes the point's bytes whole, eight bits a byte.
    static void setECPoint(const TXVBuffer& point, TXVASNBitString& key);
    // The ANY takes the parameter bytes unchanged.
    static void setECParameters(const TXVBuffer& parameters, TXVASNAny& out);

private:
    void decodePublicKey();
    void assignDER(const TXVASNObject& source);

    std::unique_ptr<TXVASNRSAPublicKey> rsaPublicKey;  // never null
};
