// The interfaces through which a host drives a PKCS#11 plug-in. The host names a module in a
// TXVPKCS11ConnectInfo and hands it to the plug-in's library function, which answers with a
// TXVPKCS11Manager; from that come TXVSlotManagers, one token slot each, seen as a key store.
// Every object and item returned by pointer is new and owned by the caller, who deletes it
// through its virtual destructor. Failures are thrown as the toolkit's exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "txvkryfactory.h"
#include "txvstore.h"
#include "txvstring.h"

class TXVASNObject;
class TXVPasswordEncryptor;

// Names the PKCS#11 module file that the plug-in loads.
class TXVPKCS11ConnectInfo {
public:
    explicit TXVPKCS11ConnectInfo(const TXVString& dllName) : dllName_(dllName) {}
    TXVPKCS11ConnectInfo(const TXVPKCS11ConnectInfo&) = default;
    TXVPKCS11ConnectInfo& operator=(const TXVPKCS11ConnectInfo&) = default;

    // First in the interface: the plug-in tests an untyped argument with it.
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
    virtual ~TXVPKCS11ConnectInfo() = default;
    virtual TXVString getName() const { return getClassName(); }
    static const TXVString& getClassName();

    virtual TXVString getDLLName() const { return dllName_; }

private:
    TXVString dllName_;
};

class TXVSlotManager;

// One loaded PKCS#11 module.
class TXVPKCS11Manager {
public:
    TXVPKCS11Manager() = default;
    TXVPKCS11Manager(const TXVPKCS11Manager&) = delete;
    TXVPKCS11Manager& operator=(const TXVPKCS11Manager&) = delete;
    virtual ~TXVPKCS11Manager() = default;

    virtual TXVPKCS11Manager* duplicate() const = 0;
    // sessionType 0 asks for read-only sessions, any other value (TXVSlotManager::kReadWriteSessions)
    // for read-write ones; mechDirect asks the token about each mechanism when it is needed instead
    // of reading its whole list; useCachedTokenInfo keeps the token information cached even for a
    // removable slot.
    virtual TXVSlotManager* getSlotManager(unsigned long slotId, int sessionType, bool mechDirect,
                                           bool useCachedTokenInfo) = 0;
    virtual std::uint64_t getSlotCount() = 0;
    // Appends every slot of the module, with or without a token.
    virtual void getSlotIds(std::vector<unsigned long>* out) = 0;
    virtual TXVString getLibraryDescription() = 0;
    virtual TXVString getManufacturer() = 0;
    virtual TXVString getDLLName() const = 0;
    virtual TXVString getVersion() = 0;

    static const TXVString& getClassName();
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
    virtual TXVString getName() const { return getClassName(); }
};

// One token slot as a key store, and the way to the token's crypto provider. Items passed in stay
// the caller's. Writers answer 1 when they wrote and 0 when they found nothing to do.
class TXVSlotManager {
public:
    // A position in a walk over the store, made by one of the get*Iterator operations and handed
    // back to the matching getNext* operation.
    class Iterator {
    public:
        Iterator() = default;
        Iterator(const Iterator&) = delete;
        Iterator& operator=(const Iterator&) = delete;
        virtual ~Iterator() = default;

        static const TXVString& getClassName();
        virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
        virtual TXVString getName() const { return getClassName(); }
    };

    TXVSlotManager() = default;
    TXVSlotManager& operator=(const TXVSlotManager&) = delete;
    virtual ~TXVSlotManager() = default;

    virtual TXVSlotManager* duplicate() = 0;

    virtual bool isReadOnly() = 0;
    virtual bool isTokenPresent() = 0;
    virtual bool isLoginRequired() = 0;
    virtual bool isPasswordRequired() = 0;

    // Walks; getNext* answer null at the end.
    virtual Iterator* getKeyIterator() = 0;
    virtual Iterator* getCertIterator() = 0;
    virtual Iterator* getKeyCertIterator() = 0;
    virtual Iterator* getKeyCertReqIterator() = 0;
    virtual TXVKeyItem* getNextKeyItem(Iterator& iterator) = 0;
    virtual TXVCertItem* getNextCertItem(Iterator& iterator) = 0;
    virtual TXVKeyCertItem* getNextKeyCertItem(Iterator& iterator) = 0;
    virtual TXVKeyCertReqItem* getNextKeyCertReqItem(Iterator& iterator) = 0;

    // Queries: one item (or null) by a unique index, a new container (never null) by a multiple
    // index. value holds what the index compares with.
    virtual TXVKeyItem* getItem(KeyUniqueIndex index, const TXVASNObject& value) = 0;
    virtual TXVCertItem* getItem(CertUniqueIndex index, const TXVASNObject& value) = 0;
    virtual TXVKeyCertItem* getItem(KeyCertUniqueIndex index, const TXVASNObject& value) = 0;
    virtual TXVKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const TXVASNObject& value) = 0;
    virtual TXVKeyItemContainer* getItems(KeyMultiIndex index, const TXVASNObject& value) = 0;
    // trustedOnly lists only the certificates that the store marks trusted.
    virtual TXVCertItemContainer* getItems(CertMultiIndex index, const TXVASNObject& value,
                                           bool trustedOnly) = 0;
    virtual TXVKeyCertItemContainer* getItems(KeyCertMultiIndex index, const TXVASNObject& value) = 0;
    virtual TXVKeyCertReqItemContainer* getItems(KeyCertReqMultiIndex index, const TXVASNObject& value) = 0;
    virtual std::size_t getItemCount(KeyMultiIndex index, const TXVASNObject& value) = 0;
    virtual std::size_t getItemCount(CertMultiIndex index, const TXVASNObject& value) = 0;
    virtual std::size_t getItemCount(KeyCertMultiIndex index, const TXVASNObject& value) = 0;
    virtual std::size_t getItemCount(KeyCertReqMultiIndex index, const TXVASNObject& value) = 0;

    // Writers. The general insert takes the password-encrypted items.
    virtual int insertItem(const TXVStoreItem& item) = 0;
    virtual int insertItem(const TXVKeyItem& item) = 0;
    virtual int insertItem(const TXVCertItem& item) = 0;
    virtual int insertItem(const TXVKeyCertItem& item) = 0;
    virtual int insertItem(const TXVKeyCertReqItem& item) = 0;
    virtual int updateItem(const TXVKeyItem& oldItem, const TXVKeyItem& newItem) = 0;
    virtual int updateItem(const TXVCertItem& oldItem, const TXVCertItem& newItem) = 0;
    virtual int updateItem(const TXVKeyCertItem& oldItem, const TXVKeyCertItem& newItem) = 0;
    virtual int updateItem(const TXVKeyCertReqItem& oldItem, const TXVKeyCertReqItem& newItem) = 0;
    // Gives a pending request its issued certificate.
    virtual int updateItem(const TXVKeyCertReqItem& request, const TXVCertItem& certificate) = 0;
    virtual int deleteItem(const TXVKeyItem& item) = 0;
    virtual int deleteItem(const TXVCertItem& item) = 0;
    virtual int deleteItem(const TXVKeyCertItem& item) = 0;
    virtual int deleteItem(const TXVKeyCertReqItem& item) = 0;
    virtual int deleteItem(KeyUniqueIndex index, const TXVASNObject& value) = 0;
    virtual int deleteItem(CertUniqueIndex index, const TXVASNObject& value) = 0;
    virtual int deleteItem(KeyCertUniqueIndex index, const TXVASNObject& value) = 0;
    virtual int deleteItem(KeyCertReqUniqueIndex index, const TXVASNObject& value) = 0;
    virtual TXVDeleteResult deleteItems(KeyMultiIndex index, const TXVASNObject& value) = 0;
    virtual TXVDeleteResult deleteItems(CertMultiIndex index, const TXVASNObject& value) = 0;
    virtual TXVDeleteResult deleteItems(KeyCertMultiIndex index, const TXVASNObject& value) = 0;
    virtual TXVDeleteResult deleteItems(KeyCertReqMultiIndex index, const TXVASNObject& value) = 0;

    // The token's crypto provider, with the host's settings.
    virtual TXVKRYAlgorithmFactory* getTXVKRYAlgorithmFactory(const TXVKRYAttachInfo::PKCS11& info) = 0;

    // Administration and login. PINs travel only inside holders.
    virtual void initToken(const TXVPasswordEncryptor& soPin, const TXVString& label) = 0;
    virtual void initPassword(const TXVPasswordEncryptor& soPin, const TXVPasswordEncryptor& userPin) = 0;
    virtual void login(const TXVPasswordEncryptor& pin) = 0;
    virtual void logout() = 0;
    virtual void setPassword(const TXVPasswordEncryptor& oldPin, const TXVPasswordEncryptor& newPin) = 0;
    // 0 read-only sessions, any other value read-write ones.
    virtual void setSessionType(int sessionType) = 0;
    // The session type that asks for read-write sessions, here and in getSlotManager.
    static constexpr int kReadWriteSessions = 1;

    virtual TXVString getLabel() = 0;
    virtual unsigned long getSlotId() = 0;
    virtual TXVString getTokenModel() = 0;
    virtual TXVString getTokenManufacturer() = 0;
    virtual TXVString getTokenSerialNumber() = 0;

    static const TXVString& getClassName();
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
    virtual TXVString getName() const { return getClassName(); }

protected:
    TXVSlotManager(const TXVSlotManager&) = default;
};
