#include <memory>

#include "asnrecords.h"
#include "kry/txvclassname.h"
#include "txvasnutility.h"
#include "txvstore.h"

namespace {

// Records are not copyable; a copy goes through the DER, in storage of the same security type.
template <class Record>
std::unique_ptr<Record> copyOf(const Record& record) {
    auto copy = std::make_unique<Record>(record.get_security_type());
    TXVASNUtility::setDEREncoding(*copy, TXVASNUtility::getDEREncoding(record));
    return copy;
}

}  // namespace

TXV_DEFINE_CLASS_NAME(TXVStoreItem)
TXV_DEFINE_CLASS_NAME(TXVKeyItem)
TXV_DEFINE_CLASS_NAME(TXVEncKeyItem)
TXV_DEFINE_CLASS_NAME(TXVCertItem)
TXV_DEFINE_CLASS_NAME(TXVKeyCertItem)
TXV_DEFINE_CLASS_NAME(TXVEncKeyCertItem)
TXV_DEFINE_CLASS_NAME(TXVEncKeyCertReqItem)

TXVBuffer TXVStoreItem::getLabelDER() const {
    TXVASNUTF8String text;
    TXVASNCBuffer cursor = label_.get();
    if (!label_.empty() && text.read(cursor) == TXVASNError::Ok && cursor.empty()) return label_;
    TXVASNUTF8String wrapped;
    wrapped.set_value(label_.getValue(), label_.getLength());
    return TXVASNUtility::getDEREncoding(wrapped);
}

TXVKeyItem::TXVKeyItem(const TXVKRYKey& key, const TXVBuffer& label) : TXVKind(label), key_(key) {}

TXVKeyItem::TXVKeyItem(const TXVASNPrivateKeyInfo& privateKeyInfo,
                       const TXVASNEncryptedPrivateKeyInfo& encKeyInfo, const TXVBuffer& label)
    : TXVKind(label), key_(privateKeyInfo), encKeyInfo_(copyOf(encKeyInfo)) {}

TXVKeyItem::TXVKeyItem(const TXVKeyItem& other)
    : TXVKind(other),
      key_(other.key_),
      encKeyInfo_(other.encKeyInfo_ ? copyOf(*other.encKeyInfo_) : nullptr) {}

TXVStoreItem::~TXVStoreItem() = default;

TXVKeyItem::~TXVKeyItem() = default;

TXVEncKeyItem::TXVEncKeyItem(const TXVASNEncryptedPrivateKeyInfo& encKeyInfo, const TXVBuffer& label)
    : TXVKind(label), encKeyInfo_(copyOf(encKeyInfo)) {}

TXVEncKeyItem::TXVEncKeyItem(const TXVEncKeyItem& other)
    : TXVKind(other), encKeyInfo_(copyOf(*other.encKeyInfo_)) {}

TXVEncKeyItem::~TXVEncKeyItem() = default;

TXVCertItem::TXVCertItem(const TXVBuffer& certificateDER, const TXVBuffer& label)
    : TXVKind(label), der_(certificateDER) {
    TXVASNx509Certificate certificate;
    getCertificate(certificate);
}

void TXVCertItem::getCertificate(TXVASNx509Certificate& out) const {
    TXVASNUtility::setDEREncoding(out, der_);
}

TXVKeyCertItem::TXVKeyCertItem(const TXVKeyItem& keyItem, const TXVCertItem& certItem)
    : TXVKind(certItem.getLabel()), keyItem_(keyItem), certItem_(certItem) {
    setTrusted(certItem.isTrusted());
}

TXVEncKeyCertItem::TXVEncKeyCertItem(const TXVASNEncryptedPrivateKeyInfo& encKeyInfo,
                                     const TXVCertItem& certItem)
    : TXVKind(certItem.getLabel()), encKeyItem_(encKeyInfo, certItem.getLabel()), certItem_(certItem) {
    setTrusted(certItem.isTrusted());
}

TXVEncKeyCertReqItem::TXVEncKeyCertReqItem(const TXVEncKeyItem& privateEncKeyItem,
                                           const TXVASNCertificationRequest& request)
    : TXVKind(privateEncKeyItem.getLabel()),
      encKeyItem_(privateEncKeyItem),
      requestDER_(TXVASNUtility::getDEREncoding(request)) {}

void TXVEncKeyCertReqItem::getCertificationRequest(TXVASNCertificationRequest& out) const {
    TXVASNUtility::setDEREncoding(out, requestDER_);
}

TXVCertItem::~TXVCertItem() = default;
TXVKeyCertItem::~TXVKeyCertItem() = default;
TXVKeyCertReqItem::~TXVKeyCertReqItem() = default;
TXVEncKeyCertItem::~TXVEncKeyCertItem() = default;
TXVEncKeyCertReqItem::~TXVEncKeyCertReqItem() = default;
TXVKeyItemContainer::~TXVKeyItemContainer() = default;
TXVCertItemContainer::~TXVCertItemContainer() = default;
TXVKeyCertItemContainer::~TXVKeyCertItemContainer() = default;
TXVKeyCertReqItemContainer::~TXVKeyCertReqItemContainer() = default;
