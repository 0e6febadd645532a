// The call layer of one loaded PKCS#11 module: it loads the module, initialises it with the strongest
// locking model the module accepts (and again in a forked child), and wraps every C_ function that the
// plug-in uses in one call frame: presence checks, serialisation, trace, clearing of a session handle
// that the module reports gone, and one mapping of return values onto TXVPKCS11Exception.
//
// One client per module file, owned by the module table; everyone else borrows it. Session handles
// belong to the callers and are passed by address: the client only ever writes 0 into them (or lets
// C_OpenSession write a new handle). Buffers passed in keep the sensitive mark their owner gave them.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <vector>

#include "getpidtest.h"
#include "txvbuffer.h"
#include "txvmutex.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class AttributeTemplate;
class TXVPasswordEncryptor;

namespace p11call {
template <typename Entry>
class ModuleCall;
}

class PKCS11Client {
public:
    // Throws TXVPKCS11Exception when the module cannot be loaded or initialised; a failing constructor
    // finalises what it initialised and unloads what it loaded.
    explicit PKCS11Client(const char* modulePath);
    // Finalises and unloads; swallows every failure.
    ~PKCS11Client();
    PKCS11Client(const PKCS11Client&) = delete;
    PKCS11Client& operator=(const PKCS11Client&) = delete;

    // The process of the last initialisation that did not throw. The slot manager copies it after
    // opening a session.
    Process initProcess() const { return {initPid.load(), initTid.load()}; }

    // Loading and initialisation. The constructor and destructor hold the call mutex around these.
    void connect(const char* modulePath);
    void disconnect();
    int initialize(bool useLocking);  // CKR_OK or CKR_CRYPTOKI_ALREADY_INITIALIZED
    int finalize();                   // CKR_OK or CKR_CRYPTOKI_NOT_INITIALIZED

    // Information. Lists are appended to, never cleared.
    int getInfo(CK_INFO* info);
    int getSlotList(std::vector<CK_SLOT_ID>& slots, bool tokenPresent);
    int getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info);
    int getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);
    int getMechanismList(CK_SLOT_ID slot, std::vector<CK_MECHANISM_TYPE>& types);
    // Kept for the class's published shape; nothing here calls it.
    int getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
    // The same query, traced alike, but a mechanism the module does not know (CKR_MECHANISM_INVALID)
    // is answered, not thrown: the mechanism list asks for such types before every signature.
    int findMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
    int getSessionInfo(CK_SESSION_HANDLE* session, CK_SESSION_INFO* info);

    // Sessions and operation state.
    int openSession(CK_SLOT_ID slot, CK_FLAGS flags,
                    CK_SESSION_HANDLE* session);  // CKR_OK or CKR_SESSION_EXISTS
    int closeSession(
        CK_SESSION_HANDLE* session);  // CKR_OK, CKR_SESSION_HANDLE_INVALID, CKR_CRYPTOKI_NOT_INITIALIZED
    int closeSession_NoThrow(CK_SESSION_HANDLE* session);  // as closeSession, or 577003, 571004, 577016
    // Kept for the class's published shape; nothing here calls them.
    int closeAllSessions(CK_SLOT_ID slot);
    int getOperationState(CK_SESSION_HANDLE* session, TXVBuffer& state);
    int setOperationState(CK_SESSION_HANDLE* session, const TXVBuffer& state);

    // Login, PINs and token initialisation. The clear PIN lives only for the module call.
    int login(CK_SESSION_HANDLE* session, int userType,
              const TXVPasswordEncryptor& pin);  // or CKR_USER_ALREADY_LOGGED_IN
    int logout(CK_SESSION_HANDLE* session);      // or CKR_USER_NOT_LOGGED_IN
    int initPin(CK_SESSION_HANDLE* session, const TXVPasswordEncryptor& pin);
    int setPin(CK_SESSION_HANDLE* session, const TXVPasswordEncryptor& oldPin,
               const TXVPasswordEncryptor& newPin);
    int initToken(CK_SLOT_ID slot, const TXVPasswordEncryptor& soPin, const TXVString& label);

    // Objects. A search runs from C_FindObjectsInit to C_FindObjectsFinal under one hold of the call
    // mutex; found handles are appended. The module writes pre-sized request values in place, so the
    // request of getAttributeValue is not const. getAttributeValue returns CKR_OK,
    // CKR_ATTRIBUTE_SENSITIVE or CKR_ATTRIBUTE_TYPE_INVALID.
    int findObjects(CK_SESSION_HANDLE* session, const AttributeTemplate& search,
                    std::vector<CK_OBJECT_HANDLE>& handles);
    int getAttributeValue(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object, AttributeTemplate& request,
                          AttributeTemplate& result);
    int createObject(CK_SESSION_HANDLE* session, const AttributeTemplate& attributes,
                     CK_OBJECT_HANDLE* object);
    // Kept for the class's published shape; nothing here calls it.
    int copyObject(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object, CK_OBJECT_HANDLE* newObject,
                   const AttributeTemplate& attributes);
    int destroyObject(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object);
    int setAttributeValue(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                          const AttributeTemplate& attributes);
    // Kept for the class's published shape; nothing here calls it.
    int generateKey(CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                    const AttributeTemplate& attributes, CK_OBJECT_HANDLE* key);
    int generateKeyPair(CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                        const AttributeTemplate& publicTemplate, const AttributeTemplate& privateTemplate,
                        CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);

    // Crypto. Outputs are fetched by the output-size protocol and assigned to `out` only on success.
    int encryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    int decryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    int digestInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism);
    int signInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    int verifyInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);

    int encrypt(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);
    int decrypt(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);
    int sign(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);
    // Kept for the class's published shape; nothing here calls it.
    int digest(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);

    // A failure on an empty input is traced as "ignored" and not thrown.
    int encryptUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);
    int decryptUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out);
    int digestUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in);
    int signUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in);
    int verifyUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in);

    int encryptFinal(CK_SESSION_HANDLE* session, TXVBuffer& out);
    int decryptFinal(CK_SESSION_HANDLE* session, TXVBuffer& out);
    int digestFinal(CK_SESSION_HANDLE* session, TXVBuffer& out);
    int signFinal(CK_SESSION_HANDLE* session, TXVBuffer& out);

    // CKR_OK, CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
    int verify(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, const TXVBuffer& signature);
    int verifyFinal(CK_SESSION_HANDLE* session, const TXVBuffer& signature);

    // CKR_OK, CKR_RANDOM_SEED_NOT_SUPPORTED or CKR_RANDOM_NO_RNG. `out` is filled in place to its length.
    int seedRandom(CK_SESSION_HANDLE* session, const TXVBuffer& seed);
    int generateRandom(CK_SESSION_HANDLE* session, TXVBuffer& out);

    // The error code of a failed module call: token absent and PIN errors have codes of their own,
    // everything else takes the family's default.
    static int mapError(CK_RV rv, int defaultCode);
    // Zeroes *session when rv says that the session is gone.
    static void resetSessionHandle(CK_RV rv, CK_SESSION_HANDLE* session);
    // A blank-padded field of CK_INFO, CK_SLOT_INFO or CK_TOKEN_INFO without its trailing blanks.
    static TXVString paddedFieldToString(const char* field, unsigned int length);
    // Kept for the class's published shape; nothing here calls them.
    // Trace text of byte strings and attribute arrays (only a fixed list of attribute values is shown).
    static TXVString formatBytes(const unsigned char* bytes, unsigned int length);
    static void traceAttributes(std::ostream& out, const std::vector<CK_ATTRIBUTE>& attributes,
                                bool uninitialized);

private:
    template <typename Entry>
    friend class p11call::ModuleCall;

    bool isConnected() const { return libraryHandle != nullptr && functionList != nullptr; }
    // The caller is another process than the one that initialised the module: a forked child.
    bool forkDetected() const { return Process::current().isOtherThan(initProcess()); }
    void recordInitIds();
    // Only the C_GetInfo version test of the road with locking; false asks for the road without.
    bool moduleLocksItself();

    // The inner steps of findObjects and getAttributeValue; they run under their caller's guard.
    int findObjectsInit(CK_SESSION_HANDLE* session, const AttributeTemplate& search);
    int findObjects(CK_SESSION_HANDLE* session, std::vector<CK_OBJECT_HANDLE>& handles);
    int findObjectsFinal(CK_SESSION_HANDLE* session);
    int getAttribute(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object, AttributeTemplate& request,
                     AttributeTemplate& result);

    // initProcess, read without a lock, hence atomic.
    std::atomic<int> initPid{0};
    std::atomic<std::uint64_t> initTid{0};
    void* libraryHandle = nullptr;
    std::atomic<bool> serializeCalls{true};
    TXVMutex callMutex;
    TXVMutex initMutex;
    CK_FUNCTION_LIST_PTR functionList = nullptr;
};

// The mutex callbacks handed to C_Initialize when the module cannot use the system's locking. They
// never let an exception into the module.
CK_RV g_CreateMutex(CK_VOID_PTR_PTR ppMutex) noexcept;
CK_RV g_DestroyMutex(CK_VOID_PTR pMutex) noexcept;
CK_RV g_LockMutex(CK_VOID_PTR pMutex) noexcept;
CK_RV g_UnlockMutex(CK_VOID_PTR pMutex) noexcept;
