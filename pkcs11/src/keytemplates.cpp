#include "keytemplates.h"

#include <cstddef>

#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvsubjectpublickeyinfo.h"

namespace keytemplates {

namespace {

// The ASN.1 layer's return code, checked in the caller's name.
void check(int code, const Origin& origin) { TXVASNCheck(origin.unit)(code, origin.line); }

// The integers of an RSA private key object but its public exponent, each as the PKCS#1 record
// holds it and as the key container gives it.
struct RsaPrivateComponent {
    CK_ATTRIBUTE_TYPE type;
    TXVASNInteger TXVASNRSAPrivateKey::*integer;
    TXVBuffer (TXVPrivateKeyInfo::*get)(bool strip) const;
};
constexpr RsaPrivateComponent kRsaPrivateComponents[] = {
    {CKA_MODULUS, &TXVASNRSAPrivateKey::modulus, &TXVPrivateKeyInfo::getModulus},
    {CKA_PRIVATE_EXPONENT, &TXVASNRSAPrivateKey::privateExponent, &TXVPrivateKeyInfo::getPrivateExponent},
    {CKA_PRIME_1, &TXVASNRSAPrivateKey::prime1, &TXVPrivateKeyInfo::getPrime1},
    {CKA_PRIME_2, &TXVASNRSAPrivateKey::prime2, &TXVPrivateKeyInfo::getPrime2},
    {CKA_EXPONENT_1, &TXVASNRSAPrivateKey::exponent1, &TXVPrivateKeyInfo::getExponent1},
    {CKA_EXPONENT_2, &TXVASNRSAPrivateKey::exponent2, &TXVPrivateKeyInfo::getExponent2},
    {CKA_COEFFICIENT, &TXVASNRSAPrivateKey::coefficient, &TXVPrivateKeyInfo::getCoefficient},
};

}  // namespace

void setFlags(AttributeTemplate& object, std::span<const Flag> flags) {
    for (const Flag& flag : flags) object.setBool(flag.type, flag.value ? CK_TRUE : CK_FALSE);
}

void startKeyTemplate(AttributeTemplate& object, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType,
                      std::span<const Flag> flags) {
    object.setULong(CKA_CLASS, objectClass);
    object.setULong(CKA_KEY_TYPE, keyType);
    setFlags(object, flags);
}

TXVASNCBuffer bitStringBytes(const TXVASNBitString& bits, Origin origin) {
    const unsigned char* data = nullptr;
    std::size_t bitLength = 0;
    check(bits.get_value(data, bitLength), origin);
    return TXVASNCBuffer(data, (bitLength + 7) / 8);
}

void setBitString(TXVASNBitString& bits, const TXVBuffer& bytes, Origin origin) {
    check(bits.set_value(bytes.getValue(), static_cast<std::size_t>(bytes.getLength()) * 8), origin);
}

void setPositive(TXVASNInteger& integer, const TXVBuffer& value, Origin origin) {
    TXVBuffer contents;
    if (value.isSensitive()) contents.setSensitiveData();
    if (!value.empty() && (value.getValue()[0] & 0x80) != 0) {
        const unsigned char zero = 0x00;
        contents.append(&zero, 1);
    }
    contents.append(value);
    check(integer.set_value(contents.getValue(), contents.getLength()), origin);
}

TXVBuffer ecPointOctetString(const TXVASNBitString& point, Origin origin) {
    const TXVASNCBuffer bytes = bitStringBytes(point, origin);
    TXVASNOctetString octets;
    check(octets.set_value(bytes.getData(), bytes.getLength()), origin);
    return TXVASNUtility::getDEREncoding(octets);
}

void setInteger(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type, const TXVASNInteger& value,
                Origin origin) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    check(value.get_value(data, length), origin);
    SlotManagerUtility::setKeyValue(object, type, data, length);
}

void setRsaPublicValues(AttributeTemplate& object, const TXVSubjectPublicKeyInfo& key) {
    SlotManagerUtility::setKeyValue(object, CKA_MODULUS, key.getModulus(false));
    SlotManagerUtility::setKeyValue(object, CKA_PUBLIC_EXPONENT, key.getPublicExponent());
}

void setRsaPublicValues(AttributeTemplate& object, const TXVASNRSAPublicKey& key, Origin origin) {
    setInteger(object, CKA_MODULUS, key.modulus, origin);
    setInteger(object, CKA_PUBLIC_EXPONENT, key.publicExponent, origin);
}

void setRsaPrivateValues(AttributeTemplate& object, const TXVPrivateKeyInfo& key, LeadingZeros zeros) {
    for (const RsaPrivateComponent& component : kRsaPrivateComponents) {
        SlotManagerUtility::setKeyValue(object, component.type,
                                        (key.*component.get)(zeros == LeadingZeros::Stripped));
    }
    SlotManagerUtility::setKeyValue(object, CKA_PUBLIC_EXPONENT, key.getPublicExponent());
}

void setRsaPrivateValues(AttributeTemplate& object, const TXVASNRSAPrivateKey& key,
                         const TXVASNInteger& publicExponent, Origin origin) {
    for (const RsaPrivateComponent& component : kRsaPrivateComponents)
        setInteger(object, component.type, key.*component.integer, origin);
    setInteger(object, CKA_PUBLIC_EXPONENT, publicExponent, origin);
}

void setDssParameters(AttributeTemplate& object, const TXVASNDssParms& parameters, Origin origin) {
    setInteger(object, CKA_PRIME, parameters.p, origin);
    setInteger(object, CKA_SUBPRIME, parameters.q, origin);
    setInteger(object, CKA_BASE, parameters.g, origin);
}

void setEcPrivateValues(AttributeTemplate& object, const TXVASNECPrivateKey& key, Origin origin) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    check(key.privateKey.get_value(data, length), origin);
    SlotManagerUtility::setKeyValue(object, CKA_VALUE, data, length);
    SlotManagerUtility::setKeyValue(object, CKA_EC_PARAMS,
                                    TXVASNUtility::getDEREncoding(key.parameters.value));
}

}  // namespace keytemplates
