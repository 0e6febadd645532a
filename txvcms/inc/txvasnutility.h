// Whole-record DER encoding and decoding, conversions between records, the RSASSA-PSS and ECDSA
// helpers of the signature classes, and checked downcasts of ASN.1 objects.
#pragma once

#include <cstddef>

#include "asnbase.h"
#include "asnrecords.h"
#include "txvbuffer.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class TXVASNUtility {
public:
    // The object's DER (or its kept encoding, see asnbase.h); sensitive when the object holds
    // sensitive parts. Throws TXVASNException with the encoder's code.
    static TXVBuffer getDEREncoding(const TXVASNObject& object);
    // The same, written into storage of the given security type from the first byte on: for a
    // caller that knows the encoding to be a secret even where the object was built public.
    static TXVBuffer getDEREncoding(const TXVASNObject& object, TXVASNSecurityType storage);
    // Decodes exactly one element into the object and returns 0. Throws TXVASNException with the
    // decoder's code, or TrailingData when bytes are left over.
    static int setDEREncoding(TXVASNObject& object, const TXVASNCBuffer& der);
    static int setDEREncoding(TXVASNObject& object, const TXVBuffer& der) {
        return setDEREncoding(object, der.get());
    }

    // out := a BIT STRING of no unused bits whose bytes are the OCTET STRING's contents. Throws
    // TXVASNException when the OCTET STRING has no value.
    static void convertOctetString2BitString(const TXVASNOctetString& in, TXVASNBitString& out);

    // out := the certificate's issuer and serial number. Throws TXVASNException.
    static void getIssuerAndSerialNumber(const TXVASNx509Certificate& certificate,
                                         TXVASNIssuerAndSerialNumber& out);

    // Reads RSASSA-PSS parameters: a TXVASNRSASSAPSSParams, or an AlgorithmIdentifier of
    // id-RSASSA-PSS that carries them, given as any ASN.1 object that encodes as one of these.
    // Absent members take their defaults. The hash names are those that encodePSSParams accepts.
    // Throws TXVASNException: the decoder's code, or UnsupportedAlgorithm for a hash other than
    // SHA-1, SHA-2 and SHA-3, a mask generation other than MGF1, or a trailer field other than 1.
    static void decodePSSParams(const TXVASNObject& params, TXVString& hash, TXVString& mgfHash,
                                unsigned int& saltLength);
    // Fills params (hashAlg, mgf, sLen) and sets the mechanism to the combined mechanism of the
    // hash (CKM_SHA256_RSA_PKCS_PSS and its kin, CKM_SHA1_RSA_PKCS_PSS for SHA-1), its parameter
    // pointing at params. Hash names: "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SHA3_224",
    // "SHA3_256", "SHA3_384", "SHA3_512". Throws TXVASNException UnsupportedAlgorithm for others.
    static void encodePSSParams(CK_MECHANISM& mechanism, CK_RSA_PKCS_PSS_PARAMS& params,
                                const TXVString& hash, const TXVString& mgfHash, unsigned int saltLength);

    // Fills r and s from a PKCS#11 raw signature r || s (two halves of equal length), each as a
    // positive DER INTEGER. Throws TXVASNException InvalidValue for an empty or odd-length input.
    static void setASNECDSASignature(TXVASNECDSASignature& record, const TXVBuffer& raw);
};

// The identifier octet of the element at the start of der (its first byte), or a negative
// TXVASNError code when there is none.
int txvasn_GetType(const TXVASNCBuffer& der);
// The contents length of the element at the start of der, or a negative TXVASNError code when
// its header is malformed, indefinite or runs past der. headerLength, when given, receives the
// size of the header.
long txvasn_GetLength(const TXVASNCBuffer& der, std::size_t* headerLength = nullptr);

// Checked downcasts for ASN.1 objects that a caller knows to be of a given record type.
class TXVDBUtility {
public:
    // Throws TXVASNException WrongType when the object is not a T.
    template <class T>
    static const T& downcast(const TXVASNObject& object) {
        const T* typed = dynamic_cast<const T*>(&object);
        if (typed == nullptr) throwWrongType(__LINE__);
        return *typed;
    }
    template <class T>
    static T& downcast(TXVASNObject& object) {
        T* typed = dynamic_cast<T*>(&object);
        if (typed == nullptr) throwWrongType(__LINE__);
        return *typed;
    }

private:
    [[noreturn]] static void throwWrongType(unsigned long line);
};
