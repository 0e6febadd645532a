// Items of a key store and their containers. Items are values: a label (bytes, written to a store
// unchanged), a trusted flag and what the kind holds. Copies are deep; private key material stays
// in sensitive buffers. Decoded ASN.1 records are handed out by filling a caller's record, which
// throws TXVASNException when the held bytes do not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkrykey.h"
#include "txvstring.h"

class TXVASNObject;
class TXVASNPrivateKeyInfo;
class TXVASNEncryptedPrivateKeyInfo;
class TXVASNx509Certificate;
class TXVASNCertificationRequest;
class TXVKRYAlgorithmFactory;

// Every item class, and every container, has its destructor in the base library, out of line: an
// item that a plug-in made may be deleted after the host has unloaded that plug-in, so its type's
// code must be the base library's.
class TXVStoreItem {
public:
    virtual ~TXVStoreItem();
    TXVStoreItem& operator=(const TXVStoreItem&) = delete;

    static const TXVString& getClassName();
    virtual TXVString getName() const { return getClassName(); }
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }

    // The label as given, byte for byte.
    const TXVBuffer& getLabel() const { return label_; }
    // The label as a DER UTF8String: unchanged when it already is one, else its bytes wrapped.
    TXVBuffer getLabelDER() const;

    bool isTrusted() const { return trusted_; }
    void setTrusted(bool trusted) { trusted_ = trusted; }

protected:
    explicit TXVStoreItem(const TXVBuffer& label) : label_(label) {}
    TXVStoreItem(const TXVStoreItem&) = default;

private:
    TXVBuffer label_;
    bool trusted_ = false;
};

// A key: public (SubjectPublicKeyInfo), private (PrivateKeyInfo or a token record) or secret.
class TXVKeyItem : public TXVKind<TXVKeyItem, TXVStoreItem> {
public:
    TXVKeyItem(const TXVKRYKey& key, const TXVBuffer& label);
    // A private key decrypted from encKeyInfo; the item keeps the encrypted form beside it.
    TXVKeyItem(const TXVASNPrivateKeyInfo& privateKeyInfo, const TXVASNEncryptedPrivateKeyInfo& encKeyInfo,
               const TXVBuffer& label);
    TXVKeyItem(const TXVKeyItem& other);
    ~TXVKeyItem() override;

    static const TXVString& getClassName();

    const TXVKRYKey& getKey() const { return key_; }
    // Null unless the key came decrypted from an EncryptedPrivateKeyInfo.
    const TXVASNEncryptedPrivateKeyInfo* getEncKeyInfo() const { return encKeyInfo_.get(); }

private:
    TXVKRYKey key_;
    std::unique_ptr<TXVASNEncryptedPrivateKeyInfo> encKeyInfo_;
};

// A password-encrypted private key (PKCS#8 EncryptedPrivateKeyInfo).
class TXVEncKeyItem : public TXVKind<TXVEncKeyItem, TXVStoreItem> {
public:
    TXVEncKeyItem(const TXVASNEncryptedPrivateKeyInfo& encKeyInfo, const TXVBuffer& label);
    TXVEncKeyItem(const TXVEncKeyItem& other);
    ~TXVEncKeyItem() override;

    static const TXVString& getClassName();

    const TXVASNEncryptedPrivateKeyInfo& getEncKeyInfo() const { return *encKeyInfo_; }

private:
    std::unique_ptr<TXVASNEncryptedPrivateKeyInfo> encKeyInfo_;
};

// An X.509 certificate held as its DER; the constructor checks that the DER decodes.
class TXVCertItem : public TXVKind<TXVCertItem, TXVStoreItem> {
public:
    TXVCertItem(const TXVBuffer& certificateDER, const TXVBuffer& label);
    TXVCertItem(const TXVCertItem& other) = default;
    ~TXVCertItem() override;

    static const TXVString& getClassName();

    const TXVBuffer& getCertificateDER() const { return der_; }
    void getCertificate(TXVASNx509Certificate& out) const;

private:
    TXVBuffer der_;
};

// A private key and its certificate. The item's label and trusted flag start as the certificate
// item's.
class TXVKeyCertItem : public TXVKind<TXVKeyCertItem, TXVStoreItem> {
public:
    TXVKeyCertItem(const TXVKeyItem& keyItem, const TXVCertItem& certItem);
    TXVKeyCertItem(const TXVKeyCertItem& other) = default;
    ~TXVKeyCertItem() override;

    static const TXVString& getClassName();

    virtual const TXVKeyItem& getKeyItem() const { return keyItem_; }
    virtual const TXVKRYKey& getKey() const { return keyItem_.getKey(); }
    const TXVCertItem& getCertItem() const { return certItem_; }
    const TXVBuffer& getCertificateDER() const { return certItem_.getCertificateDER(); }
    void getCertificate(TXVASNx509Certificate& out) const { certItem_.getCertificate(out); }

private:
    TXVKeyItem keyItem_;
    TXVCertItem certItem_;
};

// A key pair waiting for its certificate, with the subject name to certify, and the PKCS#10
// request once it is signed. A new request is signed with SHA-256 and the algorithm of its key
// (RSA, DSA or EC) unless setAlgorithmIdentifier chose another signature algorithm.
class TXVKeyCertReqItem : public TXVKind<TXVKeyCertReqItem, TXVStoreItem> {
public:
    // subjectName is the DER of an X.500 Name (else TXVASNException). Both key items carry the label.
    TXVKeyCertReqItem(const TXVKRYKey& publicKey, const TXVKRYKey& privateKey, const TXVBuffer& subjectName,
                      const TXVBuffer& label);
    // From a signed request: the public key and the subject are the request's, the label is the
    // private key item's.
    TXVKeyCertReqItem(const TXVKeyItem& privateKeyItem, const TXVASNCertificationRequest& request);
    TXVKeyCertReqItem(const TXVKeyCertReqItem& other) = default;
    ~TXVKeyCertReqItem() override;

    static const TXVString& getClassName();

    const TXVKeyItem& getPrivateKeyItem() const { return privateKeyItem_; }
    const TXVKeyItem& getPublicKeyItem() const { return publicKeyItem_; }
    const TXVBuffer& getSubjectName() const { return subjectName_; }

    // The signature algorithm of the next signCertificationRequest, as object identifier arcs
    // (TXVASNOID's). Throws TXVASNException when the arcs are no object identifier.
    void setAlgorithmIdentifier(const unsigned int* arcs, unsigned int count);

    // Builds the PKCS#10 request (version 0, the subject, the public key, no attributes) and signs
    // it with the private key through factory. Throws TXVKRYException 571004 when the signature
    // algorithm does not fit the key or when no provider of factory signs with the key, 571002
    // for a null factory; the provider's own failures pass on. A request signed before stays
    // until a signing succeeds.
    void signCertificationRequest(const TXVKRYAlgorithmFactory* factory);

    bool isSigned() const { return !requestDER_.empty(); }
    // The signed request; throws TXVKRYException 571002 while there is none.
    void getCertificationRequest(TXVASNCertificationRequest& out) const;
    const TXVBuffer& getCertificationRequestDER() const { return requestDER_; }

private:
    TXVKeyItem privateKeyItem_;
    TXVKeyItem publicKeyItem_;
    TXVBuffer subjectName_;
    TXVBuffer signatureAlgorithm_;  // DER OBJECT IDENTIFIER; empty for the key's default
    TXVBuffer requestDER_;
};

// A password-encrypted private key and its certificate; label and trusted flag start as the
// certificate item's.
class TXVEncKeyCertItem : public TXVKind<TXVEncKeyCertItem, TXVStoreItem> {
public:
    TXVEncKeyCertItem(const TXVASNEncryptedPrivateKeyInfo& encKeyInfo, const TXVCertItem& certItem);
    TXVEncKeyCertItem(const TXVEncKeyCertItem& other) = default;
    ~TXVEncKeyCertItem() override;

    static const TXVString& getClassName();

    const TXVASNEncryptedPrivateKeyInfo& getEncKeyInfo() const { return encKeyItem_.getEncKeyInfo(); }
    const TXVCertItem& getCertItem() const { return certItem_; }

private:
    TXVEncKeyItem encKeyItem_;
    TXVCertItem certItem_;
};

// A password-encrypted private key and its signed PKCS#10 request; the label is the key item's.
class TXVEncKeyCertReqItem : public TXVKind<TXVEncKeyCertReqItem, TXVStoreItem> {
public:
    TXVEncKeyCertReqItem(const TXVEncKeyItem& privateEncKeyItem, const TXVASNCertificationRequest& request);
    TXVEncKeyCertReqItem(const TXVEncKeyCertReqItem& other) = default;
    ~TXVEncKeyCertReqItem() override;

    static const TXVString& getClassName();

    const TXVEncKeyItem& getPrivateEncKeyItem() const { return encKeyItem_; }
    void getCertificationRequest(TXVASNCertificationRequest& out) const;
    const TXVBuffer& getCertificationRequestDER() const { return requestDER_; }

private:
    TXVEncKeyItem encKeyItem_;
    TXVBuffer requestDER_;
};

// Whether a container deletes the items it holds.
enum class TXVOwnership : int {
    NotOwned = 0,
    Owned = 1,
};

// A first-in, first-out list of items. An owning container deletes what it still holds when it
// goes; pop_front hands the first item to the caller (who then owns it if the container did).
template <class Item>
class TXVItemContainer {
public:
    explicit TXVItemContainer(TXVOwnership ownership = TXVOwnership::Owned) : ownership_(ownership) {}
    TXVItemContainer(const TXVItemContainer&) = delete;
    TXVItemContainer& operator=(const TXVItemContainer&) = delete;
    virtual ~TXVItemContainer() = default;

    TXVOwnership getOwnership() const { return ownership_; }

    // Appends item, passing it to an owning container even when appending fails. Null is ignored.
    void push_back(Item* item) {
        Held held(item, Release{ownership_});
        if (held) items_.push_back(std::move(held));
    }
    // Null when the container is empty.
    Item* pop_front() {
        if (items_.empty()) return nullptr;
        Item* item = items_.front().release();
        items_.pop_front();
        return item;
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

private:
    struct Release {
        TXVOwnership ownership;
        void operator()(Item* item) const {
            if (ownership == TXVOwnership::Owned) delete item;
        }
    };
    using Held = std::unique_ptr<Item, Release>;

    TXVOwnership ownership_;
    std::deque<Held> items_;
};

class TXVKeyItemContainer : public TXVItemContainer<TXVKeyItem> {
public:
    using TXVItemContainer::TXVItemContainer;
    ~TXVKeyItemContainer() override;
};
class TXVCertItemContainer : public TXVItemContainer<TXVCertItem> {
public:
    using TXVItemContainer::TXVItemContainer;
    ~TXVCertItemContainer() override;
};
class TXVKeyCertItemContainer : public TXVItemContainer<TXVKeyCertItem> {
public:
    using TXVItemContainer::TXVItemContainer;
    ~TXVKeyCertItemContainer() override;
};
class TXVKeyCertReqItemContainer : public TXVItemContainer<TXVKeyCertReqItem> {
public:
    using TXVItemContainer::TXVItemContainer;
    ~TXVKeyCertReqItemContainer() override;
};

// The indexes by which a host asks a key store. Each travels as a 32-bit signed number; a value
// outside the enumerators is allowed and finds nothing or everything, as the store documents.
enum class KeyUniqueIndex : std::int32_t { Label = 0 };
enum class CertUniqueIndex : std::int32_t {
    Label = 0,
    Signature = 1,
    UnsignedCertificate = 2,
    IssuerAndSerialNumber = 3,
};
enum class KeyCertUniqueIndex : std::int32_t {
    Label = 0,
    Signature = 1,
    UnsignedCertificate = 2,
    IssuerAndSerialNumber = 3,
};
enum class KeyCertReqUniqueIndex : std::int32_t { Label = 0 };
enum class KeyMultiIndex : std::int32_t { All = 0 };
enum class CertMultiIndex : std::int32_t { All = 0, SubjectName = 1, SubjectPublicKeyInfo = 2 };
enum class KeyCertMultiIndex : std::int32_t { All = 0, SubjectName = 1, SubjectPublicKeyInfo = 2 };
enum class KeyCertReqMultiIndex : std::int32_t { All = 0, SubjectName = 1 };

// What a deletion by a multiple index did.
struct TXVDeleteResult {
    std::int64_t deleted = 0;   // items deleted
    std::int32_t failures = 0;  // items that could not be deleted and were passed over
};
