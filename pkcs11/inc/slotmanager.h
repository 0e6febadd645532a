// One token slot of one PKCS#11 module as the host sees it: a key store and the way to the token's
// crypto provider. A SlotManager is a small handle on a reference-counted SlotManagerState, known
// only to the slot manager's own files, which holds the slot's one session (reached from outside
// through a Session) and what belongs to it; copies of a handle (the crypto provider's) and the
// handles that the module table hands out on a slot's master share one state.
//
// Locks of a state, in the order in which they may be taken (the slot's PIN lock, the process-wide
// module lock and the client's mutexes come after them):
//   opLock      a sequence of module calls on the session that must not interleave with another
//               user of the state (one-shot crypto operations, token and PIN initialisation);
//   searchLock  one object search, C_FindObjectsInit to C_FindObjectsFinal, at a time per session;
//   sessionLock the test, opening, replacement and closing of the state's session;
//   infoLock    the token-information cache and its flags; a leaf, held only while they are copied,
//               so it may be taken with the module lock held.
//
// Items and objects returned by pointer are new and owned by the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkcs11manager.h"
#include "txvkryfactory.h"
#include "txvmutex.h"
#include "txvpassword.h"
#include "txvpkcs11.h"
#include "txvpkcs11host.h"
#include "txvsharedptr.h"
#include "txvstring.h"
#include "txvthreadsafety.h"

class AttributeTemplate;
struct SlotManagerState;

// Holds a state's operation lock from lockSession until unlock_nothrow or its deletion, whichever
// comes first; the lock is released once.
class MutexHolder {
public:
    // Takes the lock.
    explicit MutexHolder(TXVMutex& mutex);
    ~MutexHolder() { unlock_nothrow(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    void unlock_nothrow() noexcept;

private:
    TXVMutex* mutex_;  // null once released
};

class SlotManager : public TXVSlotManager {
public:
    // The state's session for the client calls of one step, and the only way to it from outside the
    // slot manager: `client->sign(sm.session().get(), ...)`. Made from a handle, it opens the session
    // when there is none (see openSession), then carries a private copy of the session's handle. The
    // client clears the handle it is given when the module reports the session gone; the copy
    // carries that back to the state, but only while the state still holds the session that was
    // copied: on a shared state another handle may have opened a new one meanwhile, which must stay.
    class Session {
    public:
        explicit Session(SlotManager& slotManager);
        // The state's session as it stands, opening nothing: for the slot manager's own steps that
        // hold the session lock.
        explicit Session(SlotManagerState& state);
        // A moved-from Session writes nothing back.
        Session(Session&& other) noexcept;
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        Session& operator=(Session&&) = delete;
        ~Session();

        // The copy for the client's calls, valid while the Session lives.
        CK_SESSION_HANDLE* get() { return &handle_; }
        // Which of the state's sessions was copied (see sessionGeneration).
        std::uint64_t generation() const { return generation_; }

    private:
        SlotManagerState* state_;
        CK_SESSION_HANDLE original_;
        CK_SESSION_HANDLE handle_;
        std::uint64_t generation_;
    };

    // A handle on a new state. Only the module table calls it, under the module lock, having
    // counted the state's use of the module already.
    SlotManager(const LibraryRow& row, CK_SLOT_ID slotId);
    // A handle on other's state: one reference more, no use of the module, no session count.
    SlotManager(SlotManager& other);
    SlotManager& operator=(const SlotManager&) = delete;

    // The last handle closes the state's session (unless a parent process opened it), lowers the
    // slot's session count and gives back the state's use of the module.
    ~SlotManager() override;

    // A new handle from the module table, on a state of its own or on the slot's master.
    SlotManager* duplicate() override;

    bool isReadOnly() override;
    bool isTokenPresent() override;
    bool isLoginRequired() override;
    bool isPasswordRequired() override;

    // Key store: walks, queries and writers.
    Iterator* getKeyIterator() override;
    Iterator* getCertIterator() override;
    Iterator* getKeyCertIterator() override;
    Iterator* getKeyCertReqIterator() override;
    TXVKeyItem* getNextKeyItem(Iterator& iterator) override;
    TXVCertItem* getNextCertItem(Iterator& iterator) override;
    TXVKeyCertItem* getNextKeyCertItem(Iterator& iterator) override;
    TXVKeyCertReqItem* getNextKeyCertReqItem(Iterator& iterator) override;

    TXVKeyItem* getItem(KeyUniqueIndex index, const TXVASNObject& value) override;
    TXVCertItem* getItem(CertUniqueIndex index, const TXVASNObject& value) override;
    TXVKeyCertItem* getItem(KeyCertUniqueIndex index, const TXVASNObject& value) override;
    TXVKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const TXVASNObject& value) override;
    TXVKeyItemContainer* getItems(KeyMultiIndex index, const TXVASNObject& value) override;
    TXVCertItemContainer* getItems(CertMultiIndex index, const TXVASNObject& value,
                                   bool trustedOnly) override;
    TXVKeyCertItemContainer* getItems(KeyCertMultiIndex index, const TXVASNObject& value) override;
    TXVKeyCertReqItemContainer* getItems(KeyCertReqMultiIndex index, const TXVASNObject& value) override;
    std::size_t getItemCount(KeyMultiIndex index, const TXVASNObject& value) override;
    std::size_t getItemCount(CertMultiIndex index, const TXVASNObject& value) override;
    std::size_t getItemCount(KeyCertMultiIndex index, const TXVASNObject& value) override;
    std::size_t getItemCount(KeyCertReqMultiIndex index, const TXVASNObject& value) override;

    int insertItem(const TXVStoreItem& item) override;
    int insertItem(const TXVKeyItem& item) override;
    int insertItem(const TXVCertItem& item) override;
    int insertItem(const TXVKeyCertItem& item) override;
    int insertItem(const TXVKeyCertReqItem& item) override;
    int updateItem(const TXVKeyItem& oldItem, const TXVKeyItem& newItem) override;
    int updateItem(const TXVCertItem& oldItem, const TXVCertItem& newItem) override;
    int updateItem(const TXVKeyCertItem& oldItem, const TXVKeyCertItem& newItem) override;
    int updateItem(const TXVKeyCertReqItem& oldItem, const TXVKeyCertReqItem& newItem) override;
    int updateItem(const TXVKeyCertReqItem& request, const TXVCertItem& certificate) override;
    int deleteItem(const TXVKeyItem& item) override;
    int deleteItem(const TXVCertItem& item) override;
    int deleteItem(const TXVKeyCertItem& item) override;
    int deleteItem(const TXVKeyCertReqItem& item) override;
    int deleteItem(KeyUniqueIndex index, const TXVASNObject& value) override;
    int deleteItem(CertUniqueIndex index, const TXVASNObject& value) override;
    int deleteItem(KeyCertUniqueIndex index, const TXVASNObject& value) override;
    int deleteItem(KeyCertReqUniqueIndex index, const TXVASNObject& value) override;
    TXVDeleteResult deleteItems(KeyMultiIndex index, const TXVASNObject& value) override;
    TXVDeleteResult deleteItems(CertMultiIndex index, const TXVASNObject& value) override;
    TXVDeleteResult deleteItems(KeyCertMultiIndex index, const TXVASNObject& value) override;
    TXVDeleteResult deleteItems(KeyCertReqMultiIndex index, const TXVASNObject& value) override;

    // A new factory, owned by the caller, with a handle of its own on this state.
    TXVKRYAlgorithmFactory* getTXVKRYAlgorithmFactory(const TXVKRYAttachInfo::PKCS11& info) override;

    // Under the operation lock; the PINs are sent empty to a token with a protected
    // authentication path. initPassword leaves nobody logged in.
    void initToken(const TXVPasswordEncryptor& soPin, const TXVString& label) override;
    void initPassword(const TXVPasswordEncryptor& soPin, const TXVPasswordEncryptor& userPin) override;
    // A user login; the PIN is cached for the slot.
    void login(const TXVPasswordEncryptor& pin) override;
    // Logs out the user or the security officer of the session.
    void logout() override;
    // Logs the user in with oldPin and changes the PIN; the new PIN is cached for the slot.
    void setPassword(const TXVPasswordEncryptor& oldPin, const TXVPasswordEncryptor& newPin) override;
    // 0 read-only, any other value read-write; affects sessions opened afterwards. Read-write
    // (kReadWriteSessions, the masters' type) once set is never taken back.
    void setSessionType(int type) override;

    // The token's text fields without their padding.
    TXVString getLabel() override;
    CK_SLOT_ID getSlotId() override;
    TXVString getTokenModel() override;
    TXVString getTokenManufacturer() override;
    TXVString getTokenSerialNumber() override;

    bool isKindOf(const TXVString& name) const override;
    TXVString getName() const override;

    // Logins with the PIN cached for the slot, sent only when it was cached for that user type.
    virtual void login();
    // Kept for the class's published shape; nothing here calls it.
    virtual void login(int userType);
    // Logs in when the token wants a login that has not happened; an empty pin uses the cache, a
    // PIN is cached for userType after the module took it. A cached PIN that the token refuses is
    // dropped (PKCS11Manager::loginWithCachedPin).
    virtual void login(int userType, const TXVPasswordEncryptor& pin);
    virtual TXVString getDllName();

    static const TXVString& getClassName();

    // A new handle from the module table (see duplicate), after opening this handle's session.
    SlotManager* clone();
    // Opens the state's session when it has none, and again after a fork (logging in with the
    // cached user PIN then).
    void openSession();
    // The state's session for the client calls of one step (see Session).
    Session session() { return Session(*this); }
    // openSession, then which of the state's sessions is open: an operation prepared on the session
    // still stands only while the answer is the same.
    std::uint64_t sessionGeneration();
    // Whether the state still holds the session of that generation (see sessionGeneration); opens
    // nothing.
    bool stillHasSession(std::uint64_t generation);
    // Takes the operation lock; the caller owns the holder, whose deletion releases the lock.
    MutexHolder* lockSession();
    // One object search on the state's session, under the search lock, so that handles sharing
    // the state never interleave their searches. Found handles are appended.
    void findObjects(const AttributeTemplate& search, std::vector<CK_OBJECT_HANDLE>& handles);

    // The module's client; throws TXVPKCS11Exception 577003 once the module has been torn down.
    PKCS11Client* getClient() const;
    unsigned int getSessionType() const;
    void setMechDirect(bool mechDirect);
    bool isMechDirect();

    // Stores both flags; caches a copy of info unless it is volatile and not to be kept anyway.
    void setCachedTokenInfo(const CK_TOKEN_INFO* info, bool isVolatile, bool useCachedTokenInfo);
    // Copies the cached information into out when there is one; returns the volatile flag.
    bool getCachedTokenInfo(CK_TOKEN_INFO* out);
    // The same, and copied tells whether there was a copy; both are read under one hold of the lock.
    bool getCachedTokenInfo(CK_TOKEN_INFO* out, bool& copied);
    // The token information that the checks use: the cached copy of a fixed token, else a fresh
    // read from the token.
    void currentTokenInfo(CK_TOKEN_INFO* out);

    // The session may create, change and destroy objects: a user is logged in on a read-write
    // session of a token that is not write-protected.
    bool isOpenedForWriting();
    // What every writer of the key store does first: throws TXVPKCS11Exception 577007 unless
    // isOpenedForWriting().
    void requireOpenedForWriting();

private:
    // The flags of currentTokenInfo.
    CK_FLAGS tokenFlags();
    // The state of the session (CKS_...), opening it first when there is none.
    CK_STATE sessionState();
    // openSession's work; the caller holds the session lock.
    void openSessionLocked();
    // Opens a session with these flags (CKF_SERIAL_SESSION added) and makes it the state's; the
    // caller holds the session lock and the state has none.
    void adoptNewSession(PKCS11Client& client, CK_FLAGS flags);
    // Drops, without closing, a session that another process opened; true when it did.
    bool dropSessionOfAnotherProcess();
    // After token or PIN initialisation: the state caches the new information, the slot's entry is
    // marked stale.
    void refreshTokenInfo();
    // The key store's changes to one object: one C_SetAttributeValue or C_DestroyObject on the
    // state's session.
    void setObjectAttributes(CK_OBJECT_HANDLE object, const AttributeTemplate& values);
    void destroyObject(CK_OBJECT_HANDLE object);

    SlotManagerState* state;
};
