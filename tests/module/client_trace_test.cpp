// The exact texts that each wrapper writes to the trace: its call and return lines, and the template
// dumps that go out as records of their own. The module's answers are fixed, so the texts are too.
#include <cstring>
#include <functional>
#include <memory>

#include "attributetemplate.h"
#include "clienttest.h"
#include "support/scriptedmodule/scripted.h"

using namespace clienttest;

namespace {

// The scripted answers ignore the session handle, so this number matters only as the first
// argument in the expected texts. The slot-level lines also print a 7, but there it is the number
// of SCRIPTED_TOKENLESS_SLOT.
constexpr CK_SESSION_HANDLE kSession = 7;

// Fills an output of `size` bytes by the two-call protocol.
CK_RV giveOut(CK_BYTE_PTR out, CK_ULONG_PTR length, CK_ULONG size) {
    // A null `out` is the sizing call and gets only the length. With a buffer, `size` bytes are
    // written without reading the incoming *length, so the caller must have made room for what the
    // sizing call reported. A size of 0 writes nothing in either pass.
    if (out != nullptr) std::memset(out, 'o', size);
    *length = size;
    return CKR_OK;
}

// Sizes nothing and refuses the fetch, then takes the retry.
CK_RV unsizedUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) {
    // Three calls are needed to get through here. A null `out` gets length 0 with CKR_OK, a real
    // buffer offered with length 0 gets CKR_BUFFER_TOO_SMALL, and a call with a non-zero length
    // gets three bytes. The last step does not check the length, so the retry has to offer at
    // least 3.
    if (out == nullptr || *length == 0) {
        *length = 0;
        return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    return giveOut(out, length, 3);
}

// Answers every attribute alike, whatever its type: length 3, and the bytes "abc" once pValue
// points somewhere. The incoming ulValueLen is not checked, so a value buffer must hold at least
// three bytes.
CK_RV labelInTwoPasses(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].pValue != nullptr) std::memcpy(attributes[i].pValue, "abc", 3);
        attributes[i].ulValueLen = 3;
    }
    return CKR_OK;
}

// Installs the fixed answers that the expected texts are built on; changing a number here means
// changing the matching text in the case table. C_GetInfo, the slot and mechanism queries and
// C_OpenSession are not replaced, so their texts show the scripted module's own answers.
void answerEverything() {
    using scripted::replace;
    // The unary plus turns a captureless lambda into a plain function pointer. None of these
    // lambdas may capture, or the conversion no longer compiles.
    replace(
        SCRIPTED_C_EncryptInit,
        +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; });
    replace(
        SCRIPTED_C_SignInit, +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; });
    replace(
        SCRIPTED_C_DigestInit, +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return CKR_OK; });
    // The output is 4 bytes long, and so is the input "data". The 4 in the expected C_Digest line
    // is the input length, not this one.
    replace(
        SCRIPTED_C_Digest, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out,
                               CK_ULONG_PTR length) { return giveOut(out, length, 4); });
    replace(
        SCRIPTED_C_Decrypt, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out,
                                CK_ULONG_PTR length) { return giveOut(out, length, 2); });
    replace(
        SCRIPTED_C_Sign, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return giveOut(out, length, 8);
        });
    replace(
        SCRIPTED_C_EncryptUpdate, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out,
                                      CK_ULONG_PTR length) { return giveOut(out, length, 2); });
    // A named function serves here because the answer depends on how far the exchange has got,
    // unlike the neighbouring updates.
    replace(SCRIPTED_C_DecryptUpdate, unsizedUpdate);
    replace(
        SCRIPTED_C_DigestUpdate, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_OK; });
    // The output is empty, yet the case expects two C_EncryptFinal returns: a reported size of 0
    // does not end the exchange after the sizing call.
    replace(
        SCRIPTED_C_EncryptFinal,
        +[](CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) { return giveOut(out, length, 0); });
    replace(
        SCRIPTED_C_DigestFinal,
        +[](CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) { return giveOut(out, length, 32); });
    // A refusal on purpose, so that a return line with an error name is covered:
    // CKR_SIGNATURE_INVALID is 0xC0 and is traced as 192.
    replace(
        SCRIPTED_C_Verify, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
            return CKR_SIGNATURE_INVALID;
        });
    replace(
        SCRIPTED_C_VerifyFinal, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_OK; });
    replace(
        SCRIPTED_C_SeedRandom,
        +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
    replace(
        SCRIPTED_C_GenerateRandom, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_OK; });
    // The null test is needed because the getSessionInfo case also passes a null pointer and
    // expects CKR_OK for it. The two flags are 4 and 2, which gives the traced "flags: 6".
    replace(
        SCRIPTED_C_GetSessionInfo, +[](CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) {
            if (info != nullptr)
                *info = CK_SESSION_INFO{1, CKS_RW_USER_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION, 0};
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_GetOperationState,
        +[](CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) { return giveOut(out, length, 5); });
    replace(
        SCRIPTED_C_CloseAllSessions, +[](CK_SLOT_ID) { return CKR_OK; });
    // The failure is what brings out the warning line that the closeSession_NoThrow case expects
    // after the return line.
    replace(
        SCRIPTED_C_CloseSession, +[](CK_SESSION_HANDLE) { return CKR_DEVICE_ERROR; });
    replace(
        SCRIPTED_C_InitPIN, +[](CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_OK; });
    replace(
        SCRIPTED_C_SetPIN,
        +[](CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_OK; });
    replace(
        SCRIPTED_C_CreateObject,
        +[](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR object) {
            *object = 12;
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_CopyObject,
        +[](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR copy) {
            *copy = 13;
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_DestroyObject, +[](CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_OK; });
    replace(
        SCRIPTED_C_SetAttributeValue,
        +[](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; });
    replace(
        SCRIPTED_C_GenerateKey,
        +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR key) {
            *key = 21;
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_GenerateKeyPair,
        +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
            CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
            *publicKey = 31;
            *privateKey = 32;
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_FindObjectsInit, +[](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; });
    // Writes two handles without looking at the room offered, so the caller's array must hold at
    // least two. The answer is the same on each call: a client that kept asking until it got none
    // would never finish. The case expects a single request for 10, answered with 2.
    replace(
        SCRIPTED_C_FindObjects,
        +[](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR found, CK_ULONG, CK_ULONG_PTR count) {
            found[0] = 100;
            found[1] = 101;
            *count = 2;
            return CKR_OK;
        });
    replace(
        SCRIPTED_C_FindObjectsFinal, +[](CK_SESSION_HANDLE) { return CKR_OK; });
    replace(SCRIPTED_C_GetAttributeValue, labelInTwoPasses);
}

using Wrapper = std::function<void(PKCS11Client&, CK_SESSION_HANDLE*)>;

// One row of the table: `run` makes the calls, and both lists are compared whole and in order. An
// empty `dumps` is a check too, since it demands that the wrapper dumps nothing.
struct TraceCase {
    const char* wrapper;
    Wrapper run;
    std::vector<std::string> lines;  // the call layer's level-1 lines
    std::vector<std::string> dumps;  // the records of the dump component
};

// Picks out the dump records in the order they were written. They are compared apart from the call
// lines, so the tests do not pin how the two kinds interleave.
std::vector<std::string> dumpsOf(const TraceCapture& trace) {
    std::vector<std::string> texts;
    for (const Record& r : trace.records()) {
        if (r.component == kDumps) texts.push_back(r.text);
    }
    return texts;
}

// The module is reset before the client initialises it, so the slot-level queries meet an
// initialised module.
struct FreshModule {
    // The answers go in after the reset, so they are laid over a module in its starting state.
    FreshModule() {
        scripted_reset();
        answerEverything();
    }
    // Leaves the module reset for whichever test runs next in the same process.
    ~FreshModule() { scripted_reset(); }
};

class ClientTraceTexts : public ::testing::Test {
protected:
    // Must stay declared before `client`. Members are built in this order and destroyed in
    // reverse, so the client is gone before the module is reset.
    FreshModule module;
    // Built before any TraceCapture exists in the test body, so the lines of the initialisation do
    // not turn up in the cases.
    PKCS11Client client{scripted_module_path()};
};

// All cases share one client and one module, and run in table order. What a case changes in the
// module, such as the mechanism list, is still there for the cases after it.
TEST_F(ClientTraceTexts, EveryWrapperWritesItsOwnLines) {
    // Begins with a space so that it can be appended straight to a function name.
    const std::string ok = " return: 0 CKR_OK";
    const TraceCase cases[] = {
        {"getInfo",
         [](PKCS11Client& c, CK_SESSION_HANDLE*) {
             // The return line and the fields of the structure form one trace line with line
             // breaks inside, so the list holds two entries and not seven.
             CK_INFO info{};
             c.getInfo(&info);
         },
         {"C_GetInfo()", "C_GetInfo" + ok +
                             "\ncryptokiVersion V: 2.40\nlibraryVersion V: 1.0\nflags: 0"
                             "\nlibraryDescription: tokenless\nmanufacturerID: scripted"},
         {}},
        {"getSlotInfo",
         [](PKCS11Client& c, CK_SESSION_HANDLE*) {
             CK_SLOT_INFO info{};
             c.getSlotInfo(SCRIPTED_TOKENLESS_SLOT, &info);
         },
         {"C_GetSlotInfo(7, pInfo)", "C_GetSlotInfo" + ok +
                                         "\nslotDescription: tokenless\nmanufacturerID: scripted"
                                         "\nflags: 1 CKF_TOKEN_PRESENT \nhardwareVersion V: 1.0"
                                         "\nfirmwareVersion V: 1.0"},
         {}},
        {"getSlotList",
         [](PKCS11Client& c, CK_SESSION_HANDLE*) {
             // The list is fetched in two passes. The slot numbers can appear only in the second
             // return line, as the first pass asks for the count alone.
             std::vector<CK_SLOT_ID> slots;
             c.getSlotList(slots, false);
         },
         {"C_GetSlotList(tokpres=false, NULL, &count)", "C_GetSlotList" + ok + " count = 1",
          "C_GetSlotList(tokpres=false, &list, &count)", "C_GetSlotList" + ok + " count = 1 [7]"},
         {}},
        {"getMechanismList",
         [](PKCS11Client& c, CK_SESSION_HANDLE*) {
             // Set inside the case, since the expected text names exactly these two. Types are
             // traced in decimal: CKM_SHA256 is 0x250 and reads 592.
             const CK_MECHANISM_TYPE offered[] = {CKM_RSA_PKCS, CKM_SHA256};
             scripted_set_mechanisms(offered, 2);
             std::vector<CK_MECHANISM_TYPE> types;
             c.getMechanismList(SCRIPTED_TOKENLESS_SLOT, types);
         },
         {"C_GetMechanismList(7, NULL, &count)", "C_GetMechanismList" + ok + " count = 2",
          "C_GetMechanismList(7, &list, &count)",
          "C_GetMechanismList" + ok + " count = 2 [1 CKM_RSA_PKCS, 592 CKM_SHA256]"},
         {}},
        {"openSession",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // Only CKF_RW_SESSION (2) is passed, but the text shows 6: the wrapper adds
             // CKF_SERIAL_SESSION (4), and the name in the text stays the same.
             c.openSession(SCRIPTED_TOKENLESS_SLOT, CKF_RW_SESSION, s);
         },
         {"C_OpenSession(7, CKF_RW_SESSION (6), NULL, NULL, pHandle )", "C_OpenSession" + ok + " handle: 1"},
         {}},
        {"encryptInit",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // The parameter of this mechanism is written out in hex, byte by byte, with leading
             // zeros kept. Compare the HMAC case below, where the bytes are held back.
             unsigned char iv[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
             CK_MECHANISM des{CKM_DES_CBC, iv, sizeof iv};
             c.encryptInit(s, &des, 3);
         },
         {"C_EncryptInit(7, {CKM_DES_CBC, {0x00010203040506ff}, 8}, 3)", "C_EncryptInit" + ok},
         {}},
        {"signInit",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // With no parameter the text has NULL and a length of 0 in place of the hex.
             CK_MECHANISM rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
             c.signInit(s, &rsa, 9);
         },
         {"C_SignInit(7, {CKM_SHA256_RSA_PKCS, NULL, 0}, 9)", "C_SignInit" + ok},
         {}},
        {"digestInit",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // For CKM_SHA256_HMAC the parameter bytes must stay out of the trace. Only the
             // length, 32, is shown, with "Not Traced" where the hex would be.
             unsigned char key[32] = {'k'};
             CK_MECHANISM hmac{CKM_SHA256_HMAC, key, sizeof key};
             c.digestInit(s, &hmac);
         },
         {"C_DigestInit(7, {CKM_SHA256_HMAC, Not Traced, 32})", "C_DigestInit" + ok},
         {}},
        {"digest",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             c.digest(s, bufferOf("data").get(), out);
         },
         {"C_Digest(7, in, 4)", "C_Digest" + ok, "C_Digest" + ok},
         {}},
        {"decrypt",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // Here the call and its return share a line, unlike digest and sign. The 2 in the
             // second line is the size that the first call reported.
             TXVBuffer out;
             c.decrypt(s, bufferOf("data").get(), out);
         },
         {"C_Decrypt(7, in, 4, NULL, ...)" + ok, "C_Decrypt(7, in, 4, out, 2)" + ok},
         {}},
        {"sign",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             c.sign(s, bufferOf("data").get(), out);
         },
         {"C_Sign(7, in, 4, NULL, &len)", "C_Sign" + ok, "C_Sign" + ok},
         {}},
        {"decryptUpdate",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // Follows unsizedUpdate through its three steps: the sizing call, the fetch refused
             // with CKR_BUFFER_TOO_SMALL (0x150, so 336), and the retry. Only the first line
             // carries the arguments.
             TXVBuffer out;
             c.decryptUpdate(s, bufferOf("data").get(), out);
         },
         {"C_DecryptUpdate(7, in, 4, NULL, ...)" + ok, "C_DecryptUpdate return: 336 CKR_BUFFER_TOO_SMALL",
          "C_DecryptUpdate" + ok},
         {}},
        {"digestUpdate",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.digestUpdate(s, bufferOf("data").get()); },
         {"C_DigestUpdate(7, in, 4)", "C_DigestUpdate" + ok},
         {}},
        {"encryptFinal",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             c.encryptFinal(s, out);
         },
         {"C_EncryptFinal" + ok, "C_EncryptFinal" + ok},
         {}},
        {"digestFinal",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // Both passes write a call line here. The second names the 32 bytes that the first
             // one reported.
             TXVBuffer out;
             c.digestFinal(s, out);
         },
         {"C_DigestFinal(7, NULL, &len)", "C_DigestFinal" + ok, "C_DigestFinal(7, buf, 32)",
          "C_DigestFinal" + ok},
         {}},
        {"verify",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.verify(s, bufferOf("data").get(), bufferOf("sig")); },
         {"C_Verify(7, in, 4, signature, 3)", "C_Verify return: 192 CKR_SIGNATURE_INVALID"},
         {}},
        {"verifyFinal",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.verifyFinal(s, bufferOf("sig")); },
         {"C_VerifyFinal(7, signature, 3)", "C_VerifyFinal" + ok},
         {}},
        {"seedRandom",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.seedRandom(s, bufferOf("seed")); },
         {"C_SeedRandom(7, pSeed, 4)", "C_SeedRandom return: 288 CKR_RANDOM_SEED_NOT_SUPPORTED"},
         {}},
        {"generateRandom",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // The buffer is given its size before the call; that size does not appear in the
             // trace.
             TXVBuffer out;
             out.resize(8);
             c.generateRandom(s, out);
         },
         {"C_GenerateRandom(7)", "C_GenerateRandom" + ok},
         {}},
        {"getSessionInfo",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             CK_SESSION_INFO info{};
             c.getSessionInfo(s, &info);
             // The null query still returns CKR_OK, and the trace says that there is no structure
             // instead of reading its fields.
             c.getSessionInfo(s, nullptr);
         },
         {"C_GetSessionInfo(7, pInfo)",
          "C_GetSessionInfo" + ok + "\nslotID: 1\nstate: 3\ndeviceError: 0\nflags: 6 CKF_RW_SESSION ",
          "C_GetSessionInfo(7, NULL)", "C_GetSessionInfo" + ok + "\npInfo is NULL\n"},
         {}},
        {"getOperationState",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             TXVBuffer state;
             c.getOperationState(s, state);
         },
         {"C_GetOperationState(7, NULL, &count)", "C_GetOperationState" + ok + "count = 5",
          "C_GetOperationState(7, buf, &count)", "C_GetOperationState" + ok},
         {}},
        {"closeAllSessions",
         [](PKCS11Client& c, CK_SESSION_HANDLE*) { c.closeAllSessions(1); },
         {"C_CloseAllSessions(1)", "C_CloseAllSessions" + ok},
         {}},
        {"closeSession_NoThrow",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.closeSession_NoThrow(s); },
         {"C_CloseSession(7)", "C_CloseSession return: 48 CKR_DEVICE_ERROR",
          "Warning: C_CloseSession failed... this might be a fatal device condition"},
         {}},
        {"initPin",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.initPin(s, pinOf("4321")); },
         {"C_InitPIN(7, pin, len)", "C_InitPIN" + ok},
         {}},
        {"setPin",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.setPin(s, pinOf("4321"), pinOf("98765")); },
         {"C_SetPIN(7, opin, oplen, npin, nplen)", "C_SetPIN" + ok},
         {}},
        {"createObject",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // CKO_DATA is 0, so the dump shows the number with its name. The valueLen of 8 is the
             // size of CK_ULONG, so this text and the other numeric dumps hold where that type has
             // 64 bits.
             AttributeTemplate data;
             data.setULong(CKA_CLASS, CKO_DATA);
             CK_OBJECT_HANDLE object = 0;
             c.createObject(s, data, &object);
         },
         {"C_CreateObject(7, attrs, &hObject)", "C_CreateObject" + ok + " hObject = 12"},
         {"0 type: (0) CKA_CLASS valueAdr: pValue valueLen: 8\n  value: 0 (CKO_DATA)"}},
        {"copyObject",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // An empty template still writes a dump record, with the text "<empty>".
             CK_OBJECT_HANDLE copy = 0;
             c.copyObject(s, 12, &copy, AttributeTemplate());
         },
         {"C_CopyObject(7, attrs, &hObject)", "C_CopyObject" + ok + " hObject = 13"},
         {"<empty>"}},
        {"destroyObject",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) { c.destroyObject(s, 12); },
         {"C_DestroyObject(7, 12)", "C_DestroyObject" + ok},
         {}},
        {"setAttributeValue",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             AttributeTemplate relabel;
             relabel.setString(CKA_LABEL, "new");
             c.setAttributeValue(s, 12, relabel);
         },
         {"C_SetAttributeValue(7, 12)", "C_SetAttributeValue" + ok},
         {"0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n  value: new"}},
        {"generateKey",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             AttributeTemplate aes;
             aes.setULong(CKA_VALUE_LEN, 16);
             CK_OBJECT_HANDLE key = 0;
             c.generateKey(s, CKM_AES_KEY_GEN, aes, &key);
         },
         {"C_GenerateKey(7, CKM_AES_KEY_GEN, attrs, 1, &hkey)", "C_GenerateKey" + ok + " hKey = 21"},
         {"0 type: (353) CKA_VALUE_LEN valueAdr: pValue valueLen: 8\n  value: 16"}},
        {"generateKeyPair",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // Both templates go out in a single dump record, each under its own heading. The
             // private one is empty, which gives the count 0 in the call line and "<empty>" in the
             // dump.
             AttributeTemplate publicKey;
             publicKey.setULong(CKA_MODULUS_BITS, 2048);
             CK_OBJECT_HANDLE publicHandle = 0;
             CK_OBJECT_HANDLE privateHandle = 0;
             c.generateKeyPair(s, CKM_RSA_PKCS_KEY_PAIR_GEN, publicKey, AttributeTemplate(), &publicHandle,
                               &privateHandle);
         },
         {"C_GenerateKeyPair(7, CKM_RSA_PKCS_KEY_PAIR_GEN, publicKeyAttrs, 1, privateKeyAttrs, 0, "
          "&hPublicKey, "
          "&hPrivateKey)",
          "C_GenerateKeyPair" + ok + " hPublicKey = 31 hPrivateKey = 32"},
         {"publicKeyAttrs\n0 type: (289) CKA_MODULUS_BITS valueAdr: pValue valueLen: 8\n  value: "
          "2048\nprivateKeyAttrs\n<empty>"}},
        {"findObjects",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             AttributeTemplate search;
             search.setString(CKA_LABEL, "abc");
             std::vector<CK_OBJECT_HANDLE> found;
             c.findObjects(s, search, found);
         },
         {"C_FindObjectsInit(7, attrs, 1)", "C_FindObjectsInit" + ok,
          "C_FindObjects(7, objectHandles, 10, &count)", "C_FindObjects" + ok + " count=2",
          "C_FindObjects found: 100, 101", "C_FindObjectsFinal(7)", "C_FindObjectsFinal" + ok},
         {"0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n  value: abc"}},
        {"getAttributeValue",
         [](PKCS11Client& c, CK_SESSION_HANDLE* s) {
             // The placeholder has no value, so the wrapper needs two passes. The first turns
             // length 0 into 3 with the pointer still null; the second offers three bytes, which
             // the dump marks as uninitialized instead of printing, and gets "abc".
             AttributeTemplate request;
             request.addPlaceholder(CKA_LABEL);
             AttributeTemplate result;
             c.getAttributeValue(s, 5, request, result);
         },
         {"C_GetAttributeValue(7, 5 ...)", "C_GetAttributeValue" + ok, "C_GetAttributeValue(7, 5 ...)",
          "C_GetAttributeValue" + ok},
         {"Before\n0 type: (3) CKA_LABEL valueAdr: NULL valueLen: 0",
          "After\n0 type: (3) CKA_LABEL valueAdr: NULL valueLen: 3",
          "Before\n0 type: (3) CKA_LABEL valueAdr: <UninitializedData> valueLen: 3",
          "After\n0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n  value: abc",
          "Output\n0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n  value: abc",
          "Output\n0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n  value: abc"}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.wrapper);
        // A fresh copy for each case, since a wrapper gets a pointer to it and openSession can
        // write its own handle there.
        CK_SESSION_HANDLE session = kSession;
        // A new capture for each case, so the lines of one wrapper are not counted against the
        // next.
        TraceCapture trace;
        c.run(client, &session);
        EXPECT_EQ(trace.lines(), c.lines);
        EXPECT_EQ(dumpsOf(trace), c.dumps);
    }
}

// Kept out of the table because the second line contains a buffer address, which can differ from
// run to run and so cannot be compared as a fixed text.
TEST_F(ClientTraceTexts, AnUpdateWithOutputNamesTheArrayItFetchesInto) {
    CK_SESSION_HANDLE session = kSession;
    TraceCapture trace;
    TXVBuffer out;
    ASSERT_EQ(client.encryptUpdate(&session, bufferOf("data").get(), out), CKR_OK);
    const std::vector<std::string> lines = trace.lines();
    // Has to stop the test on failure, as both elements are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "C_EncryptUpdate(7, in, 4, NULL, ...) return: 0 CKR_OK");
    // The array's address, as the stream prints a pointer, between the length and the dots.
    const std::string head = "C_EncryptUpdate(7, in, 4, 0x";
    const std::string tail = "...) return: 0 CKR_OK";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[1].rfind(head, 0), 0u) << lines[1];
    // Protects the unsigned subtractions below from wrapping, and leaves at least one character
    // for the address.
    ASSERT_GT(lines[1].size(), head.size() + tail.size());
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
    // Cuts out what lies between the two fixed parts. They are 28 and 21 characters long, so a
    // line of 57 leaves the 8 digits from position 28 on.
    const std::string address = lines[1].substr(head.size(), lines[1].size() - head.size() - tail.size());
    EXPECT_EQ(address.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
}

// The lines of each road of the initialisation, and of the finalisation when the client goes.
TEST(ClientLoadingTexts, EachRoadOfTheInitialisationWritesItsOwnLines) {
    // `locking` and `minor` set up the module so that the client takes one particular road;
    // `lines` is all it writes while being constructed.
    struct Road {
        const char* name;
        ScriptedLocking locking;
        CK_BYTE minor;
        std::vector<std::string> lines;
    };
    const std::string osLocking = "C_Initialize({NULL,...,CKF_OS_LOCKING_OK,0})";
    const std::string initialized = "C_Initialize return: 0 CKR_OK";
    // Ends right before the minor version, which each road adds: "40" gives 2.40 and "0" gives
    // 2.0.
    const std::string info = "C_GetInfo return: 0 CKR_OK\ncryptokiVersion V: 2.";
    const std::string infoRest =
        "\nlibraryVersion V: 1.0\nflags: 0\nlibraryDescription: tokenless"
        "\nmanufacturerID: scripted";
    // Serves twice: for the end of every road, and in the middle of the version 2.0 road, where
    // the client finalises the module and initialises it again with NULL.
    const std::vector<std::string> finalized{"C_Finalize(NULL)", "C_Finalize return: 0 CKR_OK"};
    // On the first road the version query comes between the C_Initialize call and its return line.
    // Version 2.0 writes that return line twice, after the second attempt. With OS locking
    // refused, the next attempt passes mutex callbacks; the refusal itself leaves no return line,
    // and no C_GetInfo follows.
    const Road roads[] = {
        {"os locking",
         SCRIPTED_LOCKING_ANY,
         40,
         {osLocking, "C_GetInfo()", info + "40" + infoRest, initialized}},
        {"version 2.0",
         SCRIPTED_LOCKING_ANY,
         0,
         {osLocking, "C_GetInfo()", info + "0" + infoRest, finalized[0], finalized[1], "C_Initialize(NULL)",
          initialized, initialized}},
        {"callbacks",
         SCRIPTED_LOCKING_NO_OS,
         40,
         {osLocking, "C_Initialize({g_CreateMutex,...,CKF_OS_LOCKING_OK,0})", initialized}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The reset comes first, and the locking and version are set before the client exists,
        // because its constructor already initialises the module.
        scripted_reset();
        scripted_set_locking(road.locking);
        scripted_set_cryptoki_version(2, road.minor);
        TraceCapture trace;
        // Held by pointer so that the client can be destroyed while the capture is still running.
        auto client = std::make_unique<PKCS11Client>(scripted_module_path());
        EXPECT_EQ(trace.lines(), road.lines);
        // Drops the initialisation lines, so that the comparison after the client's destruction
        // sees only the finalisation.
        trace.clear();
        client.reset();
        EXPECT_EQ(trace.lines(), finalized);
    }
    // The last road leaves its own locking mode behind; this keeps it from reaching later tests.
    scripted_reset();
}

}  // namespace
