// The call layer's main roads against a real token, with OpenSSL judging the crypto results.
#include <unistd.h>

#include <cstring>

#include "attributetemplate.h"
#include "clienttest.h"
#include "support/forktest.h"
#include "support/testsupport.h"

using namespace clienttest;

namespace {

// The label is shorter than the 32-byte label field of CK_TOKEN_INFO, so reading it back also
// exercises the removal of the padding.
const txvtest::TokenOptions kToken{"client-test", "Sq8#xT4!so", "Pq7#zW9!user"};

// Lower-case hexadecimal of the bytes of a text.
std::string hexOf(const std::string& bytes) { return txvtest::hexOf(bufferOf(bytes)); }

using txvtest::openssl;

// The inner block ends the client's life while the capture is still running, so that the lines
// written by its destructor can be checked too.
TEST(ClientLoading, TakesOsLockingFromAModuleOfVersion2_40AndFinalisesOnDestruction) {
    txvtest::SoftHsmToken token(kToken);
    TraceCapture trace;
    {
        PKCS11Client client(token.modulePath().c_str());
        const std::vector<std::string> lines = trace.lines();
        // The result of C_Initialize is traced after the C_GetInfo pair, so the library version is
        // already known when the constructor reports how initialisation went.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "C_Initialize({NULL,...,CKF_OS_LOCKING_OK,0})");
        EXPECT_EQ(lines[1], "C_GetInfo()");
        // rfind with position 0 is a prefix test; the library version that follows is left open
        // because it depends on the installed SoftHSM.
        EXPECT_EQ(
            lines[2].rfind("C_GetInfo return: 0 CKR_OK\ncryptokiVersion V: 2.40\nlibraryVersion V: ", 0), 0u)
            << lines[2];
        EXPECT_NE(lines[2].find("\nmanufacturerID: SoftHSM"), std::string::npos) << lines[2];
        EXPECT_EQ(lines[3], "C_Initialize return: 0 CKR_OK");

        const std::vector<Record> records = trace.records();
        const Record& entry = records.front();
        EXPECT_EQ(entry.text, "PKCS11Client::PKCS11Client()");
        EXPECT_EQ(entry.file, "./pkcs11/src/pkcs11client");
        EXPECT_EQ(entry.level, TXVTrace::kLevelEntry);
        EXPECT_NE(entry.line, 0u);
        // The exit record repeats the text of the entry record but carries no place in the source:
        // its file is empty and its line is 0.
        const Record& exit = records.back();
        EXPECT_EQ(exit.text, "PKCS11Client::PKCS11Client()");
        EXPECT_EQ(exit.level, TXVTrace::kLevelExit);
        EXPECT_EQ(exit.file, "");
        EXPECT_EQ(exit.line, 0u);
        // Drops the constructor's lines, so the comparison after the block sees just what
        // destruction adds.
        trace.clear();
    }
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"C_Finalize(NULL)", "C_Finalize return: 0 CKR_OK"}));
}

TEST(ClientLoading, AModuleInitialisedElsewhereInTheProcessIsAcceptedWithoutLocking) {
    txvtest::SoftHsmToken token(kToken);
    PKCS11Client first(token.modulePath().c_str());
    // Started after the first client exists, so the lines counted below come from the second one.
    TraceCapture trace;
    PKCS11Client second(token.modulePath().c_str());
    // Two attempts are expected, the first asking for OS locking and the second passing NULL. Both
    // get 401 (0x191), and the constructor accepts that answer instead of throwing.
    EXPECT_EQ(trace.linesStartingWith("C_Initialize return: "),
              (std::vector<std::string>{"C_Initialize return: 401 CKR_CRYPTOKI_ALREADY_INITIALIZED",
                                        "C_Initialize return: 401 CKR_CRYPTOKI_ALREADY_INITIALIZED"}));
    EXPECT_EQ(trace.linesStartingWith("C_Initialize(NULL)").size(), 1u);
    std::vector<CK_SLOT_ID> slots;
    // Shows that the second client is usable although neither of its own C_Initialize calls
    // succeeded.
    EXPECT_EQ(second.getSlotList(slots, true), CKR_OK);
}

TEST(ClientLoading, NamesTheFileThatCouldNotBeLoaded) {
    // The path appears in the message because the error code alone does not tell a failed load
    // from a missing entry point; the next test gets the same NotConnected.
    const TXVPKCS11Exception e = thrownBy([] { PKCS11Client client("/nonexistent/module.so"); });
    EXPECT_EQ(e.getError(), TXVError::NotConnected);
    EXPECT_EQ(e.getMessage().str(), "txv_load_library(\"/nonexistent/module.so\")");
}

TEST(ClientLoading, RefusesALibraryWithoutAFunctionList) {
    // The C library loads without trouble but exports no C_GetFunctionList, so the failure moves
    // from loading to the symbol lookup, and the message changes with it.
    const TXVPKCS11Exception e = thrownBy([] { PKCS11Client client("libc.so.6"); });
    EXPECT_EQ(e.getError(), TXVError::NotConnected);
    EXPECT_EQ(e.getMessage().str(), "txv_get_func_address(\"C_GetFunctionList\")");
}

// Gives each test a fresh token, a client on its module and an open read-write session. Nobody is
// logged in yet; tests that need the user call loginUser first.
class ClientOnSoftHsm : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with a session that was never opened.
    void SetUp() override { ASSERT_EQ(client.openSession(token.slotId(), CKF_RW_SESSION, &session), CKR_OK); }
    // Runs after failed tests as well, and after tests that closed the session themselves; a zero
    // handle is accepted and nothing is thrown.
    void TearDown() override { client.closeSession_NoThrow(&session); }

    // ASSERT_EQ leaves just this helper when it fails; the calling test records the failure and
    // carries on.
    void loginUser() { ASSERT_EQ(client.login(&session, CKU_USER, pinOf(token.userPin())), CKR_OK); }

    // Creates a session object, which vanishes with the session and needs no clean-up. With
    // sensitive set, the module refuses to hand out CKA_VALUE even though the key is extractable.
    CK_OBJECT_HANDLE createSecretKey(CK_KEY_TYPE type, const std::string& value, bool sensitive = false) {
        AttributeTemplate key;
        key.setULong(CKA_CLASS, CKO_SECRET_KEY);
        key.setULong(CKA_KEY_TYPE, type);
        key.setBool(CKA_TOKEN, CK_FALSE);
        key.setBool(CKA_SENSITIVE, sensitive ? CK_TRUE : CK_FALSE);
        key.setBool(CKA_EXTRACTABLE, CK_TRUE);
        // Allowing the four uses lets the same helper serve the AES test and the HMAC test.
        for (const CK_ATTRIBUTE_TYPE use : {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY})
            key.setBool(use, CK_TRUE);
        key.setBytes(CKA_VALUE, reinterpret_cast<const unsigned char*>(value.data()), value.size());
        CK_OBJECT_HANDLE handle = 0;
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function returning
        // void; a failed creation therefore hands 0 to the caller.
        EXPECT_EQ(client.createObject(&session, key, &handle), CKR_OK);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    // The order of these members matters: client takes its module path from token, so token must
    // be built first. Destruction runs the other way, which finalises the module while the token
    // still exists.
    txvtest::SoftHsmToken token{kToken};
    PKCS11Client client{token.modulePath().c_str()};
    CK_SESSION_HANDLE session = 0;
};

TEST_F(ClientOnSoftHsm, ReadsLibrarySlotTokenAndMechanismInformation) {
    TraceCapture trace;
    CK_INFO info{};
    EXPECT_EQ(client.getInfo(&info), CKR_OK);
    EXPECT_EQ(PKCS11Client::paddedFieldToString(reinterpret_cast<const char*>(info.manufacturerID), 32).str(),
              "SoftHSM");

    // The 999 stands for an entry the caller already had. getSlotList appends to the vector, so
    // the entry must stay in front and the search for the real slot starts one place later.
    std::vector<CK_SLOT_ID> slots{999};
    EXPECT_EQ(client.getSlotList(slots, true), CKR_OK);
    ASSERT_GE(slots.size(), 2u);
    EXPECT_EQ(slots.front(), 999u);
    EXPECT_NE(std::find(slots.begin() + 1, slots.end(), token.slotId()), slots.end());
    // The trace reports what the module returned, so the caller's own entry is taken off: a vector
    // of 3 means count = 2.
    const std::string count = std::to_string(slots.size() - 1);
    const std::vector<std::string> listLines = trace.linesStartingWith("C_GetSlotList");
    // Four lines are two calls: the first passes NULL to learn the count, the second fetches that
    // many slots.
    ASSERT_EQ(listLines.size(), 4u);
    EXPECT_EQ(listLines[0], "C_GetSlotList(tokpres=true, NULL, &count)");
    EXPECT_EQ(listLines[1], "C_GetSlotList return: 0 CKR_OK count = " + count);
    EXPECT_EQ(listLines[2], "C_GetSlotList(tokpres=true, &list, &count)");
    // Compared as a prefix because the slot numbers in the brackets vary between tokens.
    EXPECT_EQ(listLines[3].rfind("C_GetSlotList return: 0 CKR_OK count = " + count + " [", 0), 0u)
        << listLines[3];

    CK_TOKEN_INFO tokenInfo{};
    EXPECT_EQ(client.getTokenInfo(token.slotId(), &tokenInfo), CKR_OK);
    EXPECT_EQ(PKCS11Client::paddedFieldToString(reinterpret_cast<const char*>(tokenInfo.label), 32).str(),
              token.label());
    const std::vector<std::string> tokenLines = trace.linesStartingWith("C_GetTokenInfo return: ");
    ASSERT_EQ(tokenLines.size(), 1u);
    // The trace shows the padded fields already stripped, or blanks would stand between the label
    // and the line break.
    EXPECT_NE(tokenLines[0].find("\nlabel: client-test\nmanufacturerID: SoftHSM"), std::string::npos)
        << tokenLines[0];
    // Flag names are written with a blank after each one, the last included, which is why the
    // expected text ends in a blank.
    EXPECT_NE(tokenLines[0].find("CKF_LOGIN_REQUIRED CKF_USER_PIN_INITIALIZED "), std::string::npos)
        << tokenLines[0];

    CK_SLOT_INFO slotInfo{};
    EXPECT_EQ(client.getSlotInfo(token.slotId(), &slotInfo), CKR_OK);
    EXPECT_NE(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);

    std::vector<CK_MECHANISM_TYPE> mechanisms;
    EXPECT_EQ(client.getMechanismList(token.slotId(), mechanisms), CKR_OK);
    EXPECT_NE(std::find(mechanisms.begin(), mechanisms.end(), CKM_SHA256), mechanisms.end());
    CK_MECHANISM_INFO mechanismInfo{};
    // Leaves just the two lines of the next call for the exact comparison.
    trace.clear();
    EXPECT_EQ(client.getMechanismInfo(token.slotId(), CKM_SHA256, &mechanismInfo), CKR_OK);
    EXPECT_NE(mechanismInfo.flags & CKF_DIGEST, 0u);
    const std::vector<std::string> mechanismLines = trace.lines();
    ASSERT_EQ(mechanismLines.size(), 2u);
    // Mechanisms are traced as the decimal number and then the name: 592 is 0x250, CKM_SHA256. The
    // flags below follow the same pattern, 1024 being 0x400, CKF_DIGEST.
    EXPECT_EQ(mechanismLines[0],
              "C_GetMechanismInfo(" + std::to_string(token.slotId()) + ", 592 CKM_SHA256, pInfo)");
    EXPECT_EQ(mechanismLines[1],
              "C_GetMechanismInfo return: 0 CKR_OK\nminKeySize: 0\nmaxKeySize: 0\nflags: 1024 CKF_DIGEST ");
}

TEST_F(ClientOnSoftHsm, AnInvalidSlotFailsWithTheFamilyDefaultAndLeavesTheListAlone) {
    const CK_SLOT_ID bogus = 0xDEAD;
    // Starting with an entry in the list shows that a failed call neither empties the caller's
    // vector nor adds to it.
    std::vector<CK_MECHANISM_TYPE> mechanisms{7};
    const TXVPKCS11Exception listing = thrownBy([&] { client.getMechanismList(bogus, mechanisms); });
    EXPECT_EQ(listing.getError(), TXVError::TokenCallFailed);
    EXPECT_EQ(listing.getMessage().str(), "C_GetMechanismList");
    // The exception keeps the module's own code beside the mapped one. CKR_SLOT_ID_INVALID is
    // neither a token nor a PIN error, so getError gives the family default, which differs between
    // the three calls in this test.
    EXPECT_EQ(listing.getReturnValue(), static_cast<int>(CKR_SLOT_ID_INVALID));
    EXPECT_EQ(mechanisms, std::vector<CK_MECHANISM_TYPE>{7});

    CK_SLOT_INFO info{};
    EXPECT_EQ(thrownBy([&] { client.getSlotInfo(bogus, &info); }).getError(), TXVError::SlotCallFailed);
    CK_SESSION_HANDLE none = 0;
    const TXVPKCS11Exception open = thrownBy([&] { client.openSession(bogus, 0, &none); });
    EXPECT_EQ(open.getError(), TXVError::SessionCallFailed);
    EXPECT_EQ(none, 0u);
}

TEST_F(ClientOnSoftHsm, LoginReturnsTheAlreadyDoneAnswerAndAWrongPinIsAPinError) {
    TraceCapture trace;
    const TXVPKCS11Exception wrong =
        thrownBy([&] { client.login(&session, CKU_USER, pinOf("not-the-pin")); });
    EXPECT_EQ(wrong.getError(), TXVError::PinError);
    EXPECT_EQ(wrong.getMessage().str(), "C_Login");
    EXPECT_EQ(wrong.getReturnValue(), static_cast<int>(CKR_PIN_INCORRECT));
    // CKR_PIN_INCORRECT does not mean that the session is gone, so the handle survives the
    // exception and the next login can use it.
    EXPECT_NE(session, 0u);

    loginUser();
    // This answer is returned and not thrown, so a caller that cares whether it was already logged
    // in has to look at the return value.
    EXPECT_EQ(client.login(&session, CKU_USER, pinOf(token.userPin())),
              static_cast<int>(CKR_USER_ALREADY_LOGGED_IN));
    EXPECT_EQ(client.logout(&session), CKR_OK);
    const std::string s = std::to_string(session);
    // Three attempts were made: the wrong PIN, loginUser and the repeated login. Each is traced
    // with the word "pin" in place of the value; the 1 is CKU_USER.
    EXPECT_EQ(trace.linesStartingWith("C_Login("), std::vector<std::string>(3, "C_Login(" + s + ", 1, pin)"));
    EXPECT_EQ(trace.linesStartingWith("C_Login return: ").back(),
              "C_Login return: 256 CKR_USER_ALREADY_LOGGED_IN");
    EXPECT_EQ(trace.linesStartingWith("C_Logout"),
              (std::vector<std::string>{"C_Logout(" + s + ")", "C_Logout return: 0 CKR_OK"}));
}

TEST_F(ClientOnSoftHsm, SessionsOpenCloseAndReportWhenTheyAreGone) {
    TraceCapture trace;
    CK_SESSION_HANDLE readOnly = 0;
    EXPECT_EQ(client.openSession(token.slotId(), 0, &readOnly), CKR_OK);
    EXPECT_NE(readOnly, 0u);
    const std::string slot = std::to_string(token.slotId());
    // The caller passed flags 0 but the trace shows 4, CKF_SERIAL_SESSION: the client adds the
    // flag that PKCS #11 demands for every session.
    EXPECT_EQ(
        trace.linesStartingWith("C_OpenSession"),
        (std::vector<std::string>{"C_OpenSession(" + slot + ", (4), NULL, NULL, pHandle )",
                                  "C_OpenSession return: 0 CKR_OK handle: " + std::to_string(readOnly)}));
    CK_SESSION_INFO info{};
    EXPECT_EQ(client.getSessionInfo(&readOnly, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_RW_SESSION, 0u);

    // The module closes every session of the slot; the handles the callers hold stay as they were.
    CK_SESSION_HANDLE kept = readOnly;
    EXPECT_EQ(client.closeAllSessions(token.slotId()), CKR_OK);
    EXPECT_EQ(readOnly, kept);
    // The client notices the loss at the next use of the handle. The call throws, yet the caller's
    // variable has been set to 0 by then.
    const TXVPKCS11Exception gone = thrownBy([&] { client.getSessionInfo(&readOnly, &info); });
    EXPECT_EQ(gone.getError(), TXVError::SessionCallFailed);
    EXPECT_EQ(gone.getReturnValue(), static_cast<int>(CKR_SESSION_HANDLE_INVALID));
    EXPECT_EQ(readOnly, 0u);

    // The fixture's session was on the same slot and is gone as well. Unlike getSessionInfo,
    // closeSession returns the code for this instead of throwing, and still clears the handle.
    EXPECT_EQ(client.closeSession(&session), static_cast<int>(CKR_SESSION_HANDLE_INVALID));
    EXPECT_EQ(session, 0u);
    trace.clear();
    // Closing a zero handle counts as success, so closing twice gives no error; the usual pair of
    // trace lines is written all the same.
    EXPECT_EQ(client.closeSession(&session), CKR_OK);
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"C_CloseSession(0)", "C_CloseSession return: 0 CKR_OK"}));
    EXPECT_EQ(client.closeSession_NoThrow(&session), CKR_OK);
}

TEST_F(ClientOnSoftHsm, FindsObjectsInBatchesOfTenAndEndsEverySearch) {
    loginUser();
    const std::string label = "batch-object";
    // 23 objects make two full batches of ten and a rest of three, which covers both a full and a
    // short batch.
    for (int i = 0; i < 23; ++i) {
        AttributeTemplate data;
        data.setULong(CKA_CLASS, CKO_DATA);
        data.setBool(CKA_TOKEN, CK_FALSE);
        data.setString(CKA_LABEL, label);
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(client.createObject(&session, data, &handle), CKR_OK);
    }
    AttributeTemplate search;
    search.setString(CKA_LABEL, label);
    struct Case {
        std::string label;
        std::size_t found;
        std::vector<std::string> counts;
    };
    // A batch with fewer than ten handles ends the search: after count=3 no further call is made,
    // otherwise a count=0 would follow. A search without a match makes its one call and gets
    // count=0.
    const Case cases[] = {{label, 23, {"count=10", "count=10", "count=3"}},
                          {"nothing-has-this", 0, {"count=0"}}};
    for (const Case& c : cases) {
        search.setString(CKA_LABEL, c.label);
        TraceCapture trace;
        // The 77 shows that findObjects appends: with 23 matches the vector holds 24 handles, and
        // with none it still holds this one.
        std::vector<CK_OBJECT_HANDLE> handles{77};
        EXPECT_EQ(client.findObjects(&session, search, handles), 0);
        EXPECT_EQ(handles.size(), c.found + 1);
        EXPECT_EQ(handles.front(), 77u);
        std::vector<std::string> counts;
        for (const std::string& line : trace.linesStartingWith("C_FindObjects return: ")) {
            // Keeps what follows the last blank of the line, for example "count=10".
            counts.push_back(line.substr(line.rfind(' ') + 1));
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(trace.linesStartingWith("C_FindObjectsFinal return: 0 CKR_OK").size(), 1u);
        // One "found" line is written for each batch that brought handles, so three for 23 objects
        // and none for the empty search.
        EXPECT_EQ(trace.linesStartingWith("C_FindObjects found: ").size(), c.found == 0 ? 0u : 3u);
    }
    // A second search on the same session works only if the first was ended.
    std::vector<CK_OBJECT_HANDLE> again;
    // The last case left the template asking for a label that no object has, so the matching one
    // is put back.
    search.setString(CKA_LABEL, label);
    EXPECT_EQ(client.findObjects(&session, search, again), 0);
    EXPECT_EQ(again.size(), 23u);
}

TEST_F(ClientOnSoftHsm, ReadsAttributesInTwoPassesAndLeavesWithheldOnesOut) {
    loginUser();
    // Sensitive on purpose: the class and label of this key can be read, while its value is
    // refused.
    const CK_OBJECT_HANDLE secret = createSecretKey(CKK_GENERIC_SECRET, std::string(32, 'k'), true);
    AttributeTemplate label;
    label.setString(CKA_LABEL, "abc");
    EXPECT_EQ(client.setAttributeValue(&session, secret, label), CKR_OK);

    TraceCapture trace;
    AttributeTemplate request;
    // A placeholder names an attribute to fetch without giving it a value.
    request.addPlaceholder(CKA_CLASS);
    request.addPlaceholder(CKA_LABEL);
    request.addPlaceholder(CKA_VALUE);
    AttributeTemplate result;
    // A value set beforehand shows what happens to a refused attribute: the entry in result is
    // left alone, neither emptied nor overwritten.
    result.setString(CKA_VALUE, "stays");
    // CKR_OK although CKA_VALUE was refused, because other attributes could be read. Callers have
    // to look in result to learn which ones arrived.
    EXPECT_EQ(client.getAttributeValue(&session, secret, request, result), CKR_OK);
    CK_ULONG objectClass = 0;
    EXPECT_TRUE(result.getULong(CKA_CLASS, objectClass));
    EXPECT_EQ(objectClass, CKO_SECRET_KEY);
    TXVString text;
    EXPECT_TRUE(result.getString(CKA_LABEL, text));
    EXPECT_EQ(text.str(), "abc");
    EXPECT_TRUE(result.getString(CKA_VALUE, text));
    EXPECT_EQ(text.str(), "stays");
    std::size_t passes = 0;
    for (const Record& r : trace.records()) {
        // Counts entry records alone, as the exit record of a call may carry the same text and
        // would double the number.
        if (r.text == "PKCS11Client::getAttribute" && r.level == TXVTrace::kLevelEntry) ++passes;
    }
    EXPECT_EQ(passes, 2u);

    AttributeTemplate valueOnly;
    valueOnly.addPlaceholder(CKA_VALUE);
    AttributeTemplate withheld;
    // With nothing readable at all, the module's refusal reaches the caller, as a return value and
    // not as an exception.
    EXPECT_EQ(client.getAttributeValue(&session, secret, valueOnly, withheld),
              static_cast<int>(CKR_ATTRIBUTE_SENSITIVE));
    EXPECT_TRUE(withheld.empty());

    AttributeTemplate none;
    // An empty request is no error.
    EXPECT_EQ(client.getAttributeValue(&session, secret, none, withheld), CKR_OK);

    EXPECT_EQ(client.destroyObject(&session, secret), CKR_OK);
    // The handle is stale after the first destroyObject, so the second call throws. That concerns
    // the object and not the session, which therefore stays open.
    const TXVPKCS11Exception destroyed = thrownBy([&] { client.destroyObject(&session, secret); });
    EXPECT_EQ(destroyed.getError(), TXVError::ObjectCallFailed);
    EXPECT_EQ(destroyed.getReturnValue(), static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_NE(session, 0u);
}

TEST_F(ClientOnSoftHsm, EncryptsAndDecryptsAesInOneAndInManyPartsAsOpenSslDoes) {
    loginUser();
    const std::string key = "0123456789abcdef";
    const std::string iv = "fedcba9876543210";
    // Exactly two AES blocks. CKM_AES_CBC adds no padding, and openssl is run with -nopad to
    // match, so the length has to be a multiple of 16.
    const std::string plain = "thirty-two bytes of plain text!!";
    const CK_OBJECT_HANDLE aes = createSecretKey(CKK_AES, key);
    const std::string expected =
        openssl({"enc", "-aes-128-cbc", "-nopad", "-K", hexOf(key), "-iv", hexOf(iv)}, plain);
    ASSERT_EQ(expected.size(), 32u);
    // The mechanism points into iv and does not own it, so iv must outlive the init calls. The
    // const_cast is needed because the parameter field is a plain void pointer.
    CK_MECHANISM cbc{CKM_AES_CBC, const_cast<char*>(iv.data()), iv.size()};

    TXVBuffer whole;
    EXPECT_EQ(client.encryptInit(&session, &cbc, aes), CKR_OK);
    EXPECT_EQ(client.encrypt(&session, bufferOf(plain).get(), whole), CKR_OK);
    EXPECT_EQ(textOf(whole), expected);

    std::string parts;
    // The one-part encrypt ended the operation, so a new encryptInit has to come before the parts,
    // and it starts again from the same iv.
    EXPECT_EQ(client.encryptInit(&session, &cbc, aes), CKR_OK);
    // Parts of 16, 0 and 16 bytes: an empty part in the middle must be accepted and must not
    // disturb the chaining.
    for (const std::string& part : {plain.substr(0, 16), std::string(), plain.substr(16)}) {
        TXVBuffer out;
        EXPECT_EQ(client.encryptUpdate(&session, bufferOf(part).get(), out), CKR_OK);
        parts += textOf(out);
    }
    TXVBuffer last;
    EXPECT_EQ(client.encryptFinal(&session, last), CKR_OK);
    // The outputs are compared joined together, since a module may hold bytes back from an update
    // and deliver them in the final call.
    EXPECT_EQ(parts + textOf(last), expected);

    TXVBuffer decrypted;
    // Marked before the call, because the mark has to survive decrypt filling the buffer with
    // plain text.
    decrypted.setSensitiveData();
    EXPECT_EQ(client.decryptInit(&session, &cbc, aes), CKR_OK);
    EXPECT_EQ(client.decrypt(&session, bufferOf(expected).get(), decrypted), CKR_OK);
    EXPECT_EQ(textOf(decrypted), plain);
    EXPECT_TRUE(decrypted.isSensitive());

    std::string back;
    EXPECT_EQ(client.decryptInit(&session, &cbc, aes), CKR_OK);
    TXVBuffer out;
    EXPECT_EQ(client.decryptUpdate(&session, bufferOf(expected).get(), out), CKR_OK);
    // Saved before decryptFinal reuses the buffer. That call must replace the old content, or
    // bytes already in back would be counted twice below.
    back += textOf(out);
    EXPECT_EQ(client.decryptFinal(&session, out), CKR_OK);
    EXPECT_EQ(back + textOf(out), plain);
}

TEST_F(ClientOnSoftHsm, DigestsAndKeyedSignaturesMatchOpenSsl) {
    loginUser();
    const std::string data = "the quick brown fox jumps over the lazy dog";
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    const std::string expectedDigest = openssl({"dgst", "-sha256", "-binary"}, data);

    TXVBuffer digest;
    EXPECT_EQ(client.digestInit(&session, &sha256), CKR_OK);
    EXPECT_EQ(client.digest(&session, bufferOf(data).get(), digest), CKR_OK);
    EXPECT_EQ(textOf(digest), expectedDigest);
    EXPECT_EQ(client.digestInit(&session, &sha256), CKR_OK);
    // Cut at an uneven place, 10 bytes and the rest, since a digest must not depend on how its
    // input is divided.
    EXPECT_EQ(client.digestUpdate(&session, bufferOf(data.substr(0, 10)).get()), CKR_OK);
    EXPECT_EQ(client.digestUpdate(&session, bufferOf(data.substr(10)).get()), CKR_OK);
    EXPECT_EQ(client.digestFinal(&session, digest), CKR_OK);
    EXPECT_EQ(textOf(digest), expectedDigest);

    const std::string macKey(32, 'm');
    const CK_OBJECT_HANDLE hmacKey = createSecretKey(CKK_GENERIC_SECRET, macKey);
    // The key goes to openssl as hexkey so that both sides use the same 32 raw bytes.
    const std::string expectedMac =
        openssl({"dgst", "-sha256", "-binary", "-mac", "HMAC", "-macopt", "hexkey:" + hexOf(macKey)}, data);
    CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
    TXVBuffer mac;
    EXPECT_EQ(client.signInit(&session, &hmac, hmacKey), CKR_OK);
    EXPECT_EQ(client.sign(&session, bufferOf(data).get(), mac), CKR_OK);
    EXPECT_EQ(textOf(mac), expectedMac);
    EXPECT_EQ(client.signInit(&session, &hmac, hmacKey), CKR_OK);
    EXPECT_EQ(client.signUpdate(&session, bufferOf(data).get()), CKR_OK);
    EXPECT_EQ(client.signFinal(&session, mac), CKR_OK);
    EXPECT_EQ(textOf(mac), expectedMac);

    EXPECT_EQ(client.verifyInit(&session, &hmac, hmacKey), CKR_OK);
    EXPECT_EQ(client.verify(&session, bufferOf(data).get(), bufferOf(expectedMac)), CKR_OK);
    std::string forged = expectedMac;
    // Flips one bit and keeps the length, so the refusal comes from the comparison of the values
    // and not from a wrong size.
    forged[0] = static_cast<char>(forged[0] ^ 1);
    EXPECT_EQ(client.verifyInit(&session, &hmac, hmacKey), CKR_OK);
    EXPECT_EQ(client.verifyUpdate(&session, bufferOf(data).get()), CKR_OK);
    // A signature that does not match is an answer and not a failure of the call: it is returned,
    // so callers must check the value and cannot rely on an exception.
    EXPECT_EQ(client.verifyFinal(&session, bufferOf(forged)), static_cast<int>(CKR_SIGNATURE_INVALID));
}

TEST_F(ClientOnSoftHsm, GeneratesKeysAndRandomBytes) {
    loginUser();
    AttributeTemplate publicTemplate;
    publicTemplate.setBool(CKA_TOKEN, CK_FALSE);
    publicTemplate.setULong(CKA_MODULUS_BITS, 1024);
    publicTemplate.setBool(CKA_VERIFY, CK_TRUE);
    AttributeTemplate privateTemplate;
    privateTemplate.setBool(CKA_TOKEN, CK_FALSE);
    privateTemplate.setBool(CKA_SIGN, CK_TRUE);
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    EXPECT_EQ(client.generateKeyPair(&session, CKM_RSA_PKCS_KEY_PAIR_GEN, publicTemplate, privateTemplate,
                                     &publicKey, &privateKey),
              CKR_OK);
    EXPECT_NE(publicKey, 0u);
    EXPECT_NE(privateKey, 0u);
    const TXVPKCS11Exception unsupported = thrownBy([&] {
        // CKM_SHA256 is a digest and cannot generate a key pair, so the module refuses it and the
        // error takes the default of the key generation family.
        client.generateKeyPair(&session, CKM_SHA256, publicTemplate, privateTemplate, &publicKey,
                               &privateKey);
    });
    EXPECT_EQ(unsupported.getError(), TXVError::KeyGenerationCallFailed);

    AttributeTemplate aesTemplate;
    aesTemplate.setBool(CKA_TOKEN, CK_FALSE);
    // Counted in bytes, unlike CKA_MODULUS_BITS above: 16 asks for a 128-bit AES key.
    aesTemplate.setULong(CKA_VALUE_LEN, 16);
    CK_OBJECT_HANDLE aes = 0;
    EXPECT_EQ(client.generateKey(&session, CKM_AES_KEY_GEN, aesTemplate, &aes), CKR_OK);
    EXPECT_NE(aes, 0u);

    const int seeded = client.seedRandom(&session, bufferOf("some seed"));
    // PKCS #11 lets a token refuse outside seed, so either answer passes; the refusal is returned
    // and not thrown.
    EXPECT_TRUE(seeded == CKR_OK || seeded == static_cast<int>(CKR_RANDOM_SEED_NOT_SUPPORTED)) << seeded;
    TXVBuffer random;
    // The size of the buffer is the request: generateRandom has no length parameter, so an unsized
    // buffer would ask for nothing.
    random.resize(64);
    EXPECT_EQ(client.generateRandom(&session, random), CKR_OK);
    // Real random bytes would be 64 zeros with a chance of 1 in 2^512, so zeros here would mean
    // that the buffer was not filled.
    EXPECT_NE(textOf(random), std::string(64, '\0'));
}

TEST(ClientTrace, AFullTraceShowsNoPinKeyDataOrResult) {
    const txvtest::TokenOptions options{"secret-check", "So0#Secret!", "Us3r#Secret!"};
    txvtest::SoftHsmToken token(options);
    // Begins before the client is built, so loading, login and finalising are searched along with
    // the crypto calls.
    TraceCapture trace;
    std::vector<std::string> secrets{options.soPin, options.userPin};
    {
        PKCS11Client client(token.modulePath().c_str());
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(client.openSession(token.slotId(), CKF_RW_SESSION, &session), CKR_OK);
        ASSERT_EQ(client.login(&session, CKU_USER, pinOf(options.userPin)), CKR_OK);
        EXPECT_EQ(client.setPin(&session, pinOf(options.userPin), pinOf("N3w#Secret!")), CKR_OK);
        secrets.push_back("N3w#Secret!");

        // Key and plain text are 16 bytes each: a valid AES-128 key and one full block, which ECB
        // without padding requires.
        const std::string key = "K3yBytes#Secret!";
        const std::string plain = "Pl41nText#Secret";
        secrets.insert(secrets.end(), {key, plain});
        AttributeTemplate aes;
        aes.setULong(CKA_CLASS, CKO_SECRET_KEY);
        aes.setULong(CKA_KEY_TYPE, CKK_AES);
        aes.setBool(CKA_TOKEN, CK_FALSE);
        aes.setBool(CKA_ENCRYPT, CK_TRUE);
        aes.setBool(CKA_DECRYPT, CK_TRUE);
        // Extractable and not sensitive, so the read below really brings the key bytes into the
        // client, where a careless trace could show them.
        aes.setBool(CKA_EXTRACTABLE, CK_TRUE);
        aes.setBool(CKA_SENSITIVE, CK_FALSE);
        aes.setBytes(CKA_VALUE, reinterpret_cast<const unsigned char*>(key.data()), key.size());
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(client.createObject(&session, aes, &handle), CKR_OK);

        AttributeTemplate request;
        request.addPlaceholder(CKA_VALUE);
        request.addPlaceholder(CKA_CLASS);
        AttributeTemplate result;
        EXPECT_EQ(client.getAttributeValue(&session, handle, request, result), CKR_OK);

        CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
        TXVBuffer cipher;
        TXVBuffer back;
        ASSERT_EQ(client.encryptInit(&session, &ecb, handle), CKR_OK);
        ASSERT_EQ(client.encrypt(&session, bufferOf(plain).get(), cipher), CKR_OK);
        ASSERT_EQ(client.decryptInit(&session, &ecb, handle), CKR_OK);
        ASSERT_EQ(client.decrypt(&session, cipher.get(), back), CKR_OK);
        EXPECT_EQ(textOf(back), plain);
        TXVBuffer random;
        random.resize(32);
        ASSERT_EQ(client.generateRandom(&session, random), CKR_OK);
        // Results count as secrets too. They are copied into the list here because the buffers end
        // with the block, before the search starts.
        secrets.insert(secrets.end(), {textOf(cipher), textOf(random)});
        EXPECT_EQ(client.closeSession(&session), CKR_OK);
    }
    std::size_t dumps = 0;
    for (const Record& r : trace.records()) {
        // Counts the records of the dump component, so that the last check can tell whether dumps
        // were traced at all.
        if (r.component == kDumps) ++dumps;
        for (const std::string& secret : secrets) {
            EXPECT_EQ(r.text.find(secret), std::string::npos) << r.text;
            // A dump could show bytes as hexadecimal, so both spellings of each secret are looked
            // for.
            EXPECT_EQ(r.text.find(hexOf(secret)), std::string::npos) << r.text;
        }
    }
    // Without this the search would also pass on a trace that contained no dumps.
    EXPECT_GE(dumps, 4u);
}

TEST(ClientFork, AForkedChildInitialisesTheModuleAgainOnce) {
    txvtest::SoftHsmToken token(kToken);
    PKCS11Client client(token.modulePath().c_str());
    // The child reports through a number, since a GoogleTest failure recorded in its copy of the
    // process would not reach the parent.
    const int childFailures = txvtest::inForkedChild([&] {
        int failures = 0;
        try {
            // Started inside the child, so the lines hold what the child did and nothing of the
            // parent's start.
            TraceCapture trace;
            std::vector<CK_SLOT_ID> slots;
            client.getSlotList(slots, true);
            // This second call and openSession below must find the module ready; initialising
            // again would show up in the counts.
            client.getSlotList(slots, true);
            CK_SESSION_HANDLE session = 0;
            client.openSession(token.slotId(), 0, &session);
            failures += session == 0;
            const std::vector<std::string> lines = trace.lines();
            failures +=
                std::count(lines.begin(), lines.end(), "PID changed. Cryptoki is being re-initialized.") != 1;
            // The notice has to be the first line: re-initialisation must come before the first
            // call reaches the module inherited from the parent.
            failures += lines.empty() || lines.front() != "PID changed. Cryptoki is being re-initialized.";
            failures += std::count(lines.begin(), lines.end(), "C_Initialize return: 0 CKR_OK") != 1;
            // The client remembers which process initialised the module. If it kept the parent's
            // pid, the next call would re-initialise again.
            failures += client.initProcess().pid != getpid();
            client.closeSession(&session);
        } catch (...) {
            // The checks above add at most 5, so a result of 100 or more tells of an exception.
            failures += 100;
        }
        return failures;
    });
    EXPECT_EQ(childFailures, 0);
    // The parent's module is untouched by the child.
    std::vector<CK_SLOT_ID> slots;
    EXPECT_EQ(client.getSlotList(slots, true), CKR_OK);
    // The child changed just its own copy of the client, so the parent still sees its own pid and
    // has no reason to initialise again.
    EXPECT_EQ(client.initProcess().pid, getpid());
}

}  // namespace
