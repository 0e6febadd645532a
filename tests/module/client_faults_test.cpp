// The call layer against modules that lock differently, fail, lack functions or lie about lengths.
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "attributetemplate.h"
#include "clienttest.h"
#include "getpidtest.h"
#include "support/scriptedmodule/scripted.h"

using namespace clienttest;

namespace {

// A live handle has to differ from 0, the value the tests expect after the client clears one. The
// 7 also stands in the expected trace texts, such as C_Logout(7), so changing it here means
// changing those strings too.
constexpr CK_SESSION_HANDLE kSession = 7;

// What the replacement functions answer and what they saw. Module functions cannot capture, so the
// script lives here; each test sets what it needs.
CK_RV g_rv = CKR_OK;
// Atomic because replacements may run on a std::async thread, as the second logout in
// TheCallMutexIsFreeAgainAfterAFailure does. g_rv is plain, so a test sets it only while no other
// thread is calling in.
std::atomic<int> g_calls{0};
std::atomic<int> g_finalCalls{0};

// Runs before each test through the fixture's constructor, so a count left by one test cannot
// shift the first-call logic of the next. The PIN and label globals further down are not reset
// here; their test has them written before it reads them.
void resetScript() {
    g_rv = CKR_OK;
    g_calls = 0;
    g_finalCalls = 0;
}

// The C_Initialize calls of the log, by the locking they asked for.
std::vector<std::string> initializeKinds() {
    // Walks the log by position among the C_Initialize calls alone, until the lookup returns 0.
    // The result keeps the order of the calls, so {"os", "null"} means that locking was asked for
    // first and a plain call followed.
    std::vector<std::string> kinds;
    ScriptedCall call{};
    for (std::size_t i = 0; scripted_find_call(SCRIPTED_C_Initialize, i, &call) != 0; ++i) {
        // The order of the tests matters: null arguments are sorted out before the flags are
        // looked at, and a call that passes callbacks counts as "callbacks" even if it sets the OS
        // flag as well. Arguments with neither show up as "bad", which no expected list contains.
        kinds.push_back(call.hasInitArgs == 0                    ? "null"
                        : call.initCallbacks != 0                ? "callbacks"
                        : (call.number & CKF_OS_LOCKING_OK) != 0 ? "os"
                                                                 : "bad");
    }
    return kinds;
}

template <typename Function>
void replace(ScriptedFunction fn, Function replacement) {
    // The unary plus turns a lambda without captures into a plain function pointer, and leaves an
    // ordinary function such as unsizedOutput as a pointer too. A lambda that captures has no such
    // conversion and fails to compile here.
    scripted::replace(fn, +replacement);
}

// Gives each test a reset module, a reset script and its own session handle. Tests then install
// their replacements and rules, and mostly build the client afterwards, because the constructor
// already calls into the module.
class ClientFaults : public ::testing::Test {
protected:
    ClientFaults() {
        scripted_reset();
        resetScript();
    }
    ~ClientFaults() override {
        // This flag lives outside the fixture, so it is lowered here even when a test ends early.
        // Otherwise a later test would run with the behaviour for a broken getpid switched on.
        g_getpidBroken = false;
        scripted_reset();
    }

    // Whether module calls overlapped while two threads called in, one through a management call and
    // one through a crypto call.
    bool callsOverlap(PKCS11Client& client) {
        // Both functions are replaced so that they succeed for a made-up session handle. An error
        // would throw out of the client and end the thread's loop before it had a fair chance to
        // overlap.
        replace(SCRIPTED_C_GetSessionInfo,
                [](CK_SESSION_HANDLE, CK_SESSION_INFO_PTR) -> CK_RV { return CKR_OK; });
        replace(SCRIPTED_C_DigestUpdate,
                [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) -> CK_RV { return CKR_OK; });
        // The delay stretches each module call so that two threads that are free to enter at the
        // same time really meet there. Without it the calls could be over too quickly to overlap,
        // and an unserialised client would look serialised.
        scripted_set_delay(SCRIPTED_ANY_FUNCTION, 15000);
        // Only the growth from here on counts, so overlaps that were recorded earlier do not
        // influence the answer.
        const unsigned long before = scripted_overlap_count();
        auto management = std::async(std::launch::async, [&] {
            // Each thread has its own copy of the handle, so the client and the module are all
            // they share.
            CK_SESSION_HANDLE s = kSession;
            CK_SESSION_INFO info{};
            for (int i = 0; i < 4; ++i) client.getSessionInfo(&s, &info);
        });
        auto crypto = std::async(std::launch::async, [&] {
            CK_SESSION_HANDLE s = kSession;
            for (int i = 0; i < 4; ++i) client.digestUpdate(&s, bufferOf("part").get());
        });
        // Both threads are joined before the delay is lifted and the counter is read, so all eight
        // calls have run under the delay. get() also passes on an exception thrown in a thread.
        management.get();
        crypto.get();
        scripted_set_delay(SCRIPTED_ANY_FUNCTION, 0);
        return scripted_overlap_count() > before;
    }

    const char* path = scripted_module_path();
    // The tests pass the address of this member because the client may set it to 0 when the
    // session is gone. Googletest builds a new fixture for each test, so it starts at kSession
    // again.
    CK_SESSION_HANDLE session = kSession;
};

// How a module is set up to answer C_Initialize and C_GetInfo.
enum class Refusal { None, OsLockingGeneralError, AlreadyInitialised, GetInfoFails };

// One row of the table: the first four members set the module up, the last three are the
// expectations. kinds lists the C_Initialize calls in order, serialized says whether the client
// must keep its calls apart itself, and finalizes counts the C_Finalize calls made during
// construction.
struct LockingCase {
    const char* road;
    ScriptedLocking locking;
    CK_VERSION version;
    Refusal refusal;
    std::vector<std::string> kinds;
    bool serialized;
    std::size_t finalizes;
};

// Shows how the client settles on a locking model. Take "os locking, 2.0": the first C_Initialize
// succeeds, but the version lies below 2.1, so the client finalises once, initialises again with
// null and serialises its calls. With "refused outright" the first call failed, so there is
// nothing to finalise and the count stays 0, although the list of kinds is the same.
TEST_F(ClientFaults, EachLockingModelEndsWithTheRightSerialisation) {
    const std::vector<std::string> os{"os"};
    const std::vector<std::string> osThenNull{"os", "null"};
    const LockingCase cases[] = {
        {"os locking, 2.40", SCRIPTED_LOCKING_ANY, {2, 40}, Refusal::None, os, false, 0},
        {"os locking, 2.1", SCRIPTED_LOCKING_ANY, {2, 1}, Refusal::None, os, false, 0},
        {"os locking, 3.0", SCRIPTED_LOCKING_ANY, {3, 0}, Refusal::None, os, false, 0},
        {"os locking, 2.0", SCRIPTED_LOCKING_ANY, {2, 0}, Refusal::None, osThenNull, true, 1},
        {"os locking, 1.9", SCRIPTED_LOCKING_ANY, {1, 9}, Refusal::None, osThenNull, true, 1},
        {"os locking, no version", SCRIPTED_LOCKING_ANY, {2, 40}, Refusal::GetInfoFails, osThenNull, true, 1},
        {"callbacks taken", SCRIPTED_LOCKING_NO_OS, {2, 40}, Refusal::None, {"os", "callbacks"}, false, 0},
        {"callbacks refused",
         SCRIPTED_LOCKING_NONE,
         {2, 40},
         Refusal::None,
         {"os", "callbacks", "null"},
         true,
         0},
        {"refused outright",
         SCRIPTED_LOCKING_ANY,
         {2, 40},
         Refusal::OsLockingGeneralError,
         osThenNull,
         true,
         0},
        {"initialised elsewhere",
         SCRIPTED_LOCKING_ANY,
         {2, 40},
         Refusal::AlreadyInitialised,
         osThenNull,
         true,
         0},
    };
    for (const LockingCase& c : cases) {
        SCOPED_TRACE(c.road);
        scripted_reset();
        // The locking, the version and the failure rules have to be in place before the client is
        // built, as everything checked below up to the overlap is decided in its constructor.
        scripted_set_locking(c.locking);
        scripted_set_cryptoki_version(c.version.major, c.version.minor);
        if (c.refusal == Refusal::OsLockingGeneralError)
            scripted_fail_call(SCRIPTED_C_Initialize, 1, 1, CKR_GENERAL_ERROR);
        if (c.refusal == Refusal::AlreadyInitialised) {
            scripted_fail_call(SCRIPTED_C_Initialize, 1, 0, CKR_CRYPTOKI_ALREADY_INITIALIZED);
        }
        // A C_GetInfo that fails does not fail the constructor. The client treats the version as
        // unknown and takes the same way as for an old one: finalise, initialise with null,
        // serialise.
        if (c.refusal == Refusal::GetInfoFails)
            scripted_fail_call(SCRIPTED_C_GetInfo, 1, 1, CKR_GENERAL_ERROR);
        // Built before the client, so that the trace lines of the constructor are captured.
        TraceCapture trace;
        PKCS11Client client(path);
        EXPECT_EQ(initializeKinds(), c.kinds);
        // Checked while the client is alive, so the C_Finalize of its destructor is not part of
        // the count.
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_Finalize), c.finalizes);
        // Taking the callbacks is not enough: the module must have called them, and without an
        // error. This shows that the mutex functions handed over by the client work.
        if (c.locking == SCRIPTED_LOCKING_NO_OS) {
            EXPECT_GT(scripted_mutex_calls(), 0u);
            EXPECT_EQ(scripted_mutex_failures(), 0u);
        }
        // The locking attempts share one return line, and the fallback to null adds its own.
        // {"os", "callbacks"} therefore gives one line for two calls, and {"os", "callbacks",
        // "null"} gives two lines for three calls.
        const std::size_t returns = trace.linesStartingWith("C_Initialize return: ").size();
        EXPECT_EQ(returns, c.kinds.back() == "null" ? 2u : 1u);
        // Checked in both directions. A client that serialises without need would show no overlap
        // and fail the rows with false, and one that forgets to serialise would fail the rows with
        // true.
        EXPECT_EQ(callsOverlap(client), !c.serialized);
    }
}

// Three ways for construction to fail, at different depths: both attempts to initialise are
// refused, the function list cannot be had, and C_GetInfo is absent after a successful
// C_Initialize. Only the last one leaves something to undo.
TEST_F(ClientFaults, AFailingConstructorFinalisesWhatItInitialised) {
    scripted_fail_call(SCRIPTED_C_Initialize, 1, 1, CKR_GENERAL_ERROR);
    // The two failures get different codes so that the test can tell which one is reported. It is
    // that of the second, final attempt, CKR_HOST_MEMORY, not the CKR_GENERAL_ERROR that led to
    // the fallback.
    scripted_fail_call(SCRIPTED_C_Initialize, 2, 1, CKR_HOST_MEMORY);
    const TXVPKCS11Exception refused = thrownBy([&] { PKCS11Client client(path); });
    EXPECT_EQ(refused.getError(), TXVError::LibraryCallFailed);
    EXPECT_EQ(refused.getMessage().str(), "C_Initialize");
    EXPECT_EQ(refused.getReturnValue(), static_cast<int>(CKR_HOST_MEMORY));
    EXPECT_EQ(scripted_initialized(), 0);

    scripted_reset();
    scripted_fail_call(SCRIPTED_C_GetFunctionList, 1, 1, CKR_HOST_MEMORY);
    const TXVPKCS11Exception noList = thrownBy([&] { PKCS11Client client(path); });
    EXPECT_EQ(noList.getError(), TXVError::LibraryCallFailed);
    EXPECT_EQ(noList.getMessage().str(), "C_GetFunctionList");
    EXPECT_EQ(noList.getReturnValue(), static_cast<int>(CKR_HOST_MEMORY));
    // Without a function list there is no pointer through which C_Initialize could be called, so
    // the constructor has to stop before it.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_Initialize), 0u);

    scripted_reset();
    // An absent C_GetInfo is treated differently from one that fails: the failing one leads to the
    // null fallback, while this one ends construction with NotSupported.
    scripted_remove_function(SCRIPTED_C_GetInfo);
    const TXVPKCS11Exception noInfo = thrownBy([&] { PKCS11Client client(path); });
    EXPECT_EQ(noInfo.getError(), TXVError::NotSupported);
    EXPECT_EQ(noInfo.getMessage().str(), "C_GetInfo is not supported by this cryptoki library");
    // The destructor of an object whose constructor threw does not run, so the constructor itself
    // has to finalise the module. The count of 1 and the cleared initialised state confirm that it
    // did so exactly once.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_Finalize), 1u);
    EXPECT_EQ(scripted_initialized(), 0);
}

TEST_F(ClientFaults, AFinalizeFailureInTheDestructorIsSwallowed) {
    TraceCapture trace;
    {
        PKCS11Client client(path);
        // The rule is set once the client stands, so the failure meets the C_Finalize of the
        // destructor at the closing brace. An exception leaving a destructor would normally end
        // the process through std::terminate, so the client notes it in the trace and goes on.
        scripted_fail_call(SCRIPTED_C_Finalize, 1, 0, CKR_DEVICE_ERROR);
    }
    EXPECT_EQ(trace.linesStartingWith("~PKCS11Client throw ignored").size(), 1u);
}

// One row: the wrapper to run, what the module answers, the TXVError code expected for it and
// whether the caller's handle must be 0 afterwards.
struct FailingCall {
    const char* wrapper;
    CK_RV rv;
    int code;
    bool cleared;
};

// All eight replacements return g_rv, so a row of the table chooses the outcome of any wrapper
// simply by setting it. The wrappers take a pointer to the handle because clearing it is part of
// what is checked.
TEST_F(ClientFaults, FailedCallsMapTheirReturnValueAndClearAGoneSession) {
    replace(SCRIPTED_C_Logout, [](CK_SESSION_HANDLE) { return g_rv; });
    replace(SCRIPTED_C_Login,
            [](CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) { return g_rv; });
    replace(SCRIPTED_C_Encrypt,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return g_rv; });
    replace(SCRIPTED_C_GenerateRandom, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return g_rv; });
    replace(SCRIPTED_C_DestroyObject, [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return g_rv; });
    replace(SCRIPTED_C_DigestUpdate, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return g_rv; });
    replace(SCRIPTED_C_VerifyFinal, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return g_rv; });
    replace(SCRIPTED_C_DecryptInit,
            [](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return g_rv; });
    PKCS11Client client(path);
    // Maps the names used in the table to calls of the client. A name that is not in this map
    // makes wrappers.at() throw std::out_of_range, so a new row needs an entry here first.
    const std::map<std::string, std::function<void(CK_SESSION_HANDLE*)>> wrappers{
        {"logout", [&](CK_SESSION_HANDLE* s) { client.logout(s); }},
        {"login", [&](CK_SESSION_HANDLE* s) { client.login(s, CKU_USER, pinOf("1234")); }},
        {"encrypt",
         [&](CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             client.encrypt(s, bufferOf("x").get(), out);
         }},
        {"generateRandom",
         [&](CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             // generateRandom has no count argument, so the size of the buffer is what can tell
             // the client how many bytes are wanted.
             out.resize(4);
             client.generateRandom(s, out);
         }},
        {"destroyObject", [&](CK_SESSION_HANDLE* s) { client.destroyObject(s, 3); }},
        {"digestUpdate", [&](CK_SESSION_HANDLE* s) { client.digestUpdate(s, bufferOf("x").get()); }},
        {"verifyFinal", [&](CK_SESSION_HANDLE* s) { client.verifyFinal(s, bufferOf("sig")); }},
        {"decryptInit",
         [&](CK_SESSION_HANDLE* s) {
             CK_MECHANISM m{CKM_AES_ECB, nullptr, 0};
             client.decryptInit(s, &m, 3);
         }},
    };
    // Two things are decided independently. The error code comes from the family of the call, so
    // CKR_SESSION_HANDLE_INVALID gives a session, digest or decrypt error, except that a locked
    // PIN and an absent token have codes of their own. The handle is cleared by the return value
    // alone: device removed, session closed and session handle invalid clear it, while token not
    // present leaves it.
    const FailingCall cases[] = {
        {"logout", CKR_DEVICE_REMOVED, TXVError::SessionCallFailed, true},
        {"logout", CKR_GENERAL_ERROR, TXVError::SessionCallFailed, false},
        {"logout", CKR_VENDOR_DEFINED + 1, TXVError::SessionCallFailed, false},
        {"login", CKR_PIN_LOCKED, TXVError::PinError, false},
        {"login", CKR_SESSION_HANDLE_INVALID, TXVError::SessionCallFailed, true},
        {"encrypt", CKR_TOKEN_NOT_PRESENT, TXVError::TokenNotPresent, false},
        {"encrypt", CKR_OPERATION_NOT_INITIALIZED, TXVError::EncryptCallFailed, false},
        {"generateRandom", CKR_SESSION_CLOSED, TXVError::RandomCallFailed, true},
        {"destroyObject", CKR_OBJECT_HANDLE_INVALID, TXVError::ObjectCallFailed, false},
        {"digestUpdate", CKR_SESSION_HANDLE_INVALID, TXVError::DigestCallFailed, true},
        {"verifyFinal", CKR_DEVICE_REMOVED, TXVError::VerifyCallFailed, true},
        {"decryptInit", CKR_SESSION_HANDLE_INVALID, TXVError::DecryptCallFailed, true},
    };
    for (const FailingCall& c : cases) {
        SCOPED_TRACE(std::string(c.wrapper) + " " + std::to_string(c.rv));
        g_rv = c.rv;
        // A fresh handle for each row, as a cleared one would stay 0 and make the following rows
        // meaningless.
        CK_SESSION_HANDLE s = kSession;
        const TXVPKCS11Exception e = thrownBy([&] { wrappers.at(c.wrapper)(&s); });
        EXPECT_EQ(e.getError(), c.code);
        // The exception carries the return value as an int. A vendor code such as 0x80000001 does
        // not fit a 32-bit int and turns negative, so the expected value goes through the same
        // cast.
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(c.rv));
        EXPECT_EQ(s, c.cleared ? 0u : kSession);
    }

    // CKR_VENDOR_DEFINED is 0x80000000, so the value is 2147483649. The trace has to print it
    // unsigned, although the exception holds it as an int.
    g_rv = CKR_VENDOR_DEFINED + 1;
    // Capturing starts after the loop, so the two lines of this one logout are all it holds.
    TraceCapture trace;
    thrownBy([&] { client.logout(&session); });
    EXPECT_EQ(
        trace.lines(),
        (std::vector<std::string>{
            "C_Logout(7)", "C_Logout return: 2147483649 " +
                               TXVPKCS11Exception::pkcs11ReturnValueToString(static_cast<int>(g_rv)).str()}));
}

TEST_F(ClientFaults, MissingFunctionsAndAMissingModuleAreReportedBeforeAnyCall) {
    scripted_remove_function(SCRIPTED_C_SeedRandom);
    scripted_remove_function(SCRIPTED_C_CloseSession);
    PKCS11Client client(path);
    TraceCapture trace;
    const TXVPKCS11Exception missing = thrownBy([&] { client.seedRandom(&session, bufferOf("seed")); });
    EXPECT_EQ(missing.getError(), TXVError::NotSupported);
    EXPECT_EQ(missing.getMessage().str(), "C_SeedRandom is not supported by this cryptoki library");
    // The module was not called, so there is no return value that the exception could carry.
    EXPECT_FALSE(missing.hasReturnValue());
    EXPECT_TRUE(trace.lines().empty());
    const std::vector<Record> records = trace.records();
    // Entering and leaving the method are recorded although no call line was written, which is why
    // lines() is empty here while records() is not. The size is asserted because the next checks
    // index into the list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].text, "PKCS11Client::seedRandom()");
    // The exit record is written although the method leaves through an exception.
    EXPECT_EQ(records[1].level, TXVTrace::kLevelExit);
    EXPECT_EQ(records[0].file, "./pkcs11/src/pkcs11clientkrypto");

    // The variant that does not throw hands back the error code as its result. The handle keeps
    // its value, since no session was closed.
    EXPECT_EQ(client.closeSession_NoThrow(&session), TXVError::NotSupported);
    EXPECT_EQ(session, kSession);

    // From here on the client has no module. The three calls below cover a session call, an
    // operation's Init and a call that takes no session at all; each must report NotConnected, and
    // with an empty message, unlike NotSupported, which names the function.
    client.disconnect();
    for (const auto& call : std::vector<std::function<void()>>{[&] { client.logout(&session); },
                                                               [&] {
                                                                   CK_MECHANISM m{CKM_SHA256, nullptr, 0};
                                                                   client.digestInit(&session, &m);
                                                               },
                                                               [&] {
                                                                   std::vector<CK_SLOT_ID> slots;
                                                                   client.getSlotList(slots, false);
                                                               }}) {
        const TXVPKCS11Exception e = thrownBy(call);
        EXPECT_EQ(e.getError(), TXVError::NotConnected);
        EXPECT_EQ(e.getMessage().str(), "");
    }
    EXPECT_EQ(client.closeSession_NoThrow(&session), TXVError::NotConnected);
    EXPECT_EQ(session, kSession);
}

TEST_F(ClientFaults, TheCallMutexIsFreeAgainAfterAFailure) {
    scripted_set_locking(SCRIPTED_LOCKING_NONE);  // so the client serialises its calls
    // Only the first call fails. The second has to get through to the module to return CKR_OK, so
    // its success shows that the lock was released when the exception left the first one.
    replace(SCRIPTED_C_Logout,
            [](CK_SESSION_HANDLE) -> CK_RV { return ++g_calls == 1 ? CKR_DEVICE_ERROR : CKR_OK; });
    PKCS11Client client(path);
    thrownBy([&] { client.logout(&session); });
    // The second call comes from another thread on purpose: a lock still held by this thread would
    // stop that one, whereas a recursive mutex would let this thread in again and hide the
    // problem.
    auto other = std::async(std::launch::async, [&] {
        CK_SESSION_HANDLE s = kSession;
        return client.logout(&s);
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), CKR_OK);
}

// A module that names no size for its output until the fetch is refused.
CK_RV unsizedOutput(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out,
                    CK_ULONG_PTR length) {
    (void)in;
    ++g_calls;
    // Both the size query and a fetch with a zero-length buffer are told 0. The query succeeds and
    // the fetch is refused, so the client learns nothing about the size from the module and has to
    // work one out itself.
    if (out == nullptr || *length == 0) {
        *length = 0;
        return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    // Accepts exactly the size that the client is meant to work out: for 20 bytes of input that is
    // 20 + 16 = 36. The 32 bytes written below fit into it and are fewer than offered, so the
    // client must also shorten its buffer.
    if (*length != inLength + 16) return CKR_ARGUMENTS_BAD;
    *length = 32;
    std::memset(out, 0xAB, 32);
    return CKR_OK;
}

// Encrypting 20 bytes takes three calls: the query answers 0, the fetch with length 0 is refused,
// and the retry with 36 bytes delivers 32. The retry belongs to encryption here; a digest that
// meets the same answers gives up after the second call.
TEST_F(ClientFaults, TheSizeProtocolRetriesOnceWithTheInputLengthPlusOneBlock) {
    replace(SCRIPTED_C_Encrypt, unsizedOutput);
    replace(SCRIPTED_C_Digest, unsizedOutput);
    PKCS11Client client(path);
    TraceCapture trace;
    TXVBuffer out;
    EXPECT_EQ(client.encrypt(&session, bufferOf(std::string(20, 'p')).get(), out), CKR_OK);
    // 32 bytes and not 36: the output is cut to the length that the successful fetch reported.
    EXPECT_EQ(textOf(out), std::string(32, '\xAB'));
    EXPECT_EQ(g_calls.load(), 3);
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"C_Encrypt(7, in, 20, NULL, ...) return: 0 CKR_OK",
                                        "C_Encrypt(7, in, 20, buf, 0) return: 336 CKR_BUFFER_TOO_SMALL",
                                        "C_Encrypt return: 0 CKR_OK"}));

    g_calls = 0;
    // Filled beforehand, so that the test can see that a failed digest leaves the caller's old
    // content alone.
    TXVBuffer kept = bufferOf("kept");
    const TXVPKCS11Exception digest =
        thrownBy([&] { client.digest(&session, bufferOf("data").get(), kept); });
    EXPECT_EQ(digest.getError(), TXVError::DigestCallFailed);
    EXPECT_EQ(digest.getReturnValue(), static_cast<int>(CKR_BUFFER_TOO_SMALL));
    // One query and one refused fetch. The counter was set back to 0 above, so the three calls of
    // the encryption are not included.
    EXPECT_EQ(g_calls.load(), 2);
    EXPECT_EQ(textOf(kept), "kept");
    EXPECT_EQ(session, kSession);
}

TEST_F(ClientFaults, TheSizeProtocolTakesWhatTheFetchReportsAndRetriesNothingElse) {
    // The size query promises 48, the fetch writes 40.
    replace(SCRIPTED_C_Decrypt,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) -> CK_RV {
                // The query must be recognised by its null buffer, as on the real interface. The
                // 40 bytes written on the fetch stay within the 48 announced here.
                if (out == nullptr) {
                    *length = 48;
                    return CKR_OK;
                }
                std::memset(out, 'd', 40);
                *length = 40;
                return CKR_OK;
            });
    // The fetch names a size but refuses anyway.
    replace(SCRIPTED_C_Encrypt,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) -> CK_RV {
                // Here the query named 64, so the client already had a size to go by when the
                // fetch was refused. It does not fall back to the input length, and the count
                // stays at two calls.
                ++g_calls;
                *length = 64;
                return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
            });
    // signFinal is told size 0 and is then refused, like the encryption in the test before. But it
    // takes no input, so there is no input length to add a block to, and the refusal goes straight
    // to the caller.
    replace(SCRIPTED_C_SignFinal, [](CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) -> CK_RV {
        ++g_finalCalls;
        *length = 0;
        return out == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    });
    PKCS11Client client(path);
    TXVBuffer out;
    EXPECT_EQ(client.decrypt(&session, bufferOf("cipher").get(), out), CKR_OK);
    EXPECT_EQ(textOf(out), std::string(40, 'd'));

    const TXVPKCS11Exception sized =
        thrownBy([&] { client.encrypt(&session, bufferOf("plain").get(), out); });
    EXPECT_EQ(sized.getError(), TXVError::EncryptCallFailed);
    EXPECT_EQ(sized.getReturnValue(), static_cast<int>(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(g_calls.load(), 2);

    TraceCapture trace;
    const TXVPKCS11Exception final = thrownBy([&] { client.signFinal(&session, out); });
    EXPECT_EQ(final.getError(), TXVError::SignCallFailed);
    EXPECT_EQ(g_finalCalls.load(), 2);
    // The 40 bytes are still those of the decryption above. Neither the failed encryption nor the
    // failed signFinal has touched the buffer they were given.
    EXPECT_EQ(textOf(out), std::string(40, 'd'));
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "C_SignFinal(7, NULL, &len)", "C_SignFinal return: 0 CKR_OK",
                                 "C_SignFinal(7, buf, 0)", "C_SignFinal return: 336 CKR_BUFFER_TOO_SMALL"}));
}

TEST_F(ClientFaults, AnUpdateOfAnEmptyPartIgnoresEveryFailure) {
    replace(SCRIPTED_C_EncryptUpdate,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return g_rv; });
    replace(SCRIPTED_C_SignUpdate, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return g_rv; });
    PKCS11Client client(path);
    // Picked because it is the most telling failure: with a part that is not empty, the same value
    // throws and clears the handle, as the end of this test shows.
    g_rv = CKR_SESSION_HANDLE_INVALID;
    TraceCapture trace;
    TXVBuffer out = bufferOf("untouched");
    EXPECT_EQ(client.encryptUpdate(&session, TXVASNCBuffer(), out), CKR_OK);
    EXPECT_EQ(client.signUpdate(&session, TXVASNCBuffer()), CKR_OK);
    // An ignored failure has no side effects either. The handle stays, the output stays, and each
    // of the two calls leaves one "ignored" line in the trace as the only sign of it.
    EXPECT_EQ(session, kSession);
    EXPECT_EQ(textOf(out), "untouched");
    EXPECT_EQ(trace.linesStartingWith("ignored").size(), 2u);

    // The counterpart with four bytes of data. Module and return value are unchanged, so only the
    // length of the part decides whether a failure counts.
    const TXVPKCS11Exception e =
        thrownBy([&] { client.encryptUpdate(&session, bufferOf("part").get(), out); });
    EXPECT_EQ(e.getError(), TXVError::EncryptCallFailed);
    EXPECT_EQ(session, 0u);
}

TEST_F(ClientFaults, AModuleThatLiesAboutLengthsIsRefusedAndTheOutputKept) {
    // Announces 16 bytes and then claims to have written 64. Believing the second number would
    // make the client read 48 bytes beyond what it asked for.
    replace(SCRIPTED_C_Encrypt,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) -> CK_RV {
                *length = out == nullptr ? 16 : 64;
                return CKR_OK;
            });
    // Names 2^40 bytes in the size query already. CK_ULONG{1} makes the shift happen in that type;
    // a plain 1 is an int, for which a shift by 40 is undefined.
    replace(SCRIPTED_C_Sign,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR length) -> CK_RV {
                *length = CK_ULONG{1} << 40;
                return CKR_OK;
            });
    // Room for 2 slots is announced, then 5 are claimed. The list itself is left unwritten, so
    // what is tested is how the client handles the count.
    replace(SCRIPTED_C_GetSlotList, [](CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) -> CK_RV {
        *count = list == nullptr ? 2 : 5;
        return CKR_OK;
    });
    replace(SCRIPTED_C_GetOperationState,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR state, CK_ULONG_PTR length) -> CK_RV {
                *length = state == nullptr ? 4 : 10;
                return CKR_OK;
            });
    replace(SCRIPTED_C_FindObjectsInit, [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; });
    // The client fetches handles in batches of 10, so 11 is the smallest count that cannot be
    // true.
    replace(SCRIPTED_C_FindObjects,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR count) -> CK_RV {
                *count = 11;
                return CKR_OK;
            });
    replace(SCRIPTED_C_FindObjectsFinal, [](CK_SESSION_HANDLE) -> CK_RV {
        ++g_finalCalls;
        return CKR_OK;
    });
    // Pre-sized entries reported longer than their buffers, also in the second pass.
    replace(SCRIPTED_C_GetAttributeValue,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) -> CK_RV {
                ++g_calls;
                for (CK_ULONG i = 0; i < count; ++i)
                    attrs[i].ulValueLen = attrs[i].pValue == nullptr ? 3 : 100;
                return CKR_OK;
            });
    PKCS11Client client(path);
    // With the trace on, the dumps after each call read no more than the buffers hold.
    TraceCapture everything;
    // Each lie: the family's default code, the function's name and CKR_GENERAL_ERROR.
    const auto expectLie = [&](const TXVPKCS11Exception& e, int code, const char* function) {
        EXPECT_EQ(e.getError(), code) << function;
        EXPECT_EQ(e.getMessage().str(), function);
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_GENERAL_ERROR)) << function;
        EXPECT_EQ(session, kSession) << function;
    };

    TXVBuffer out = bufferOf("kept");
    expectLie(thrownBy([&] { client.encrypt(&session, bufferOf("x").get(), out); }),
              TXVError::EncryptCallFailed, "C_Encrypt");
    expectLie(thrownBy([&] { client.sign(&session, bufferOf("x").get(), out); }), TXVError::SignCallFailed,
              "C_Sign");
    expectLie(thrownBy([&] { client.getOperationState(&session, out); }), TXVError::SessionCallFailed,
              "C_GetOperationState");
    // One check after three failed calls: encrypt, sign and getOperationState were all handed the
    // same buffer, and none may have changed it.
    EXPECT_EQ(textOf(out), "kept");

    std::vector<CK_SLOT_ID> slots{1};
    expectLie(thrownBy([&] { client.getSlotList(slots, true); }), TXVError::SlotCallFailed, "C_GetSlotList");
    EXPECT_EQ(slots, std::vector<CK_SLOT_ID>{1});

    std::vector<CK_OBJECT_HANDLE> handles;
    expectLie(thrownBy([&] { client.findObjects(&session, AttributeTemplate(), handles); }),
              TXVError::ObjectCallFailed, "C_FindObjects");
    EXPECT_TRUE(handles.empty());
    // A search that was started has to be ended even though its batch was refused, otherwise it
    // would stay active in the session.
    EXPECT_EQ(g_finalCalls.load(), 1);

    AttributeTemplate request;
    // The placeholder for CKA_CLASS comes with a buffer of its own, so the module claims 100 in
    // the very first pass. CKA_LABEL below has none at first and needs a second pass before the
    // lie can happen.
    request.addPlaceholder(CKA_CLASS);
    AttributeTemplate result;
    expectLie(thrownBy([&] { client.getAttributeValue(&session, 5, request, result); }),
              TXVError::ObjectCallFailed, "C_GetAttributeValue");
    EXPECT_TRUE(result.empty());

    // The first pass sizes the label, the second is given 3 bytes and claims 100: no third pass.
    g_calls = 0;
    AttributeTemplate sized;
    sized.addPlaceholder(CKA_LABEL);
    expectLie(thrownBy([&] { client.getAttributeValue(&session, 5, sized, result); }),
              TXVError::ObjectCallFailed, "C_GetAttributeValue");
    EXPECT_EQ(g_calls.load(), 2);
    EXPECT_TRUE(result.empty());
}

// A size the module announces sizes the second pass's buffer; one no value comes near is refused
// before anything is allocated for it.
TEST_F(ClientFaults, AHugeAnnouncedAttributeSizeIsRefusedBeforeAnyAllocation) {
    replace(SCRIPTED_C_GetAttributeValue,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) -> CK_RV {
                ++g_calls;
                // Announces 4294967295 bytes, one short of 4 GiB, for the modulus. The entry's
                // pointer is left as it was, so to the client this looks like a length query that
                // was answered.
                for (CK_ULONG i = 0; i < count; ++i) attrs[i].ulValueLen = 0xFFFFFFFFUL;
                return CKR_OK;
            });
    PKCS11Client client(path);
    g_calls = 0;
    AttributeTemplate request;
    request.addPlaceholder(CKA_MODULUS);
    AttributeTemplate result;
    const TXVPKCS11Exception e = thrownBy([&] { client.getAttributeValue(&session, 5, request, result); });
    EXPECT_EQ(e.getError(), TXVError::ObjectCallFailed);
    EXPECT_EQ(e.getMessage().str(), "C_GetAttributeValue");
    EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_GENERAL_ERROR));
    // One call means that the second pass, the one that would have needed the buffer, was not
    // made.
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_TRUE(result.empty());
}

// A module that answers every entry as a length query, also one given a buffer: each pass would ask
// for another. The module gives up after a few, so that a read that does not stop fails plainly.
TEST_F(ClientFaults, AnAttributeReadMakesTwoPassesAtTheMost) {
    replace(SCRIPTED_C_GetAttributeValue,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) -> CK_RV {
                if (++g_calls > 4) return CKR_DEVICE_ERROR;
                for (CK_ULONG i = 0; i < count; ++i) {
                    // The one honest answer: a class entry that has a buffer gets its value. It
                    // lets the second case below mix an attribute that is complete after the first
                    // pass with one that is not.
                    if (attrs[i].type == CKA_CLASS && attrs[i].pValue != nullptr) {
                        const CK_OBJECT_CLASS data = CKO_DATA;
                        std::memcpy(attrs[i].pValue, &data, sizeof data);
                        attrs[i].ulValueLen = sizeof data;
                    } else {
                        // The module overwrites the pointer in the caller's entry, so the client
                        // gets back an entry with a length and no value, although it had supplied
                        // a buffer.
                        attrs[i].pValue = nullptr;
                        attrs[i].ulValueLen = 3;
                    }
                }
                return CKR_OK;
            });
    PKCS11Client client(path);
    struct Case {
        const char* request;
        std::vector<CK_ATTRIBUTE_TYPE> types;
        int passes;
    };
    // For the label, the first pass yields length 3, and the second supplies 3 bytes and has its
    // pointer dropped, so two passes. The class beside it changes nothing about that. The key type
    // brings a buffer from the start, so a pointer dropped in the first pass is refused at once,
    // after one pass.
    const Case cases[] = {
        {"a length, read again and again", {CKA_LABEL}, 2},
        {"a value read, beside such a length", {CKA_CLASS, CKA_LABEL}, 2},
        {"a value whose buffer the module drops", {CKA_KEY_TYPE}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        g_calls = 0;
        AttributeTemplate request;
        for (CK_ATTRIBUTE_TYPE type : c.types) request.addPlaceholder(type);
        AttributeTemplate result;
        // An entry that the request does not ask for. It must be the only one left afterwards,
        // which shows that a failed read does not even partly replace the result, such as with the
        // class value that was read.
        result.setString(CKA_ID, "kept");
        const TXVPKCS11Exception e =
            thrownBy([&] { client.getAttributeValue(&session, 5, request, result); });
        EXPECT_EQ(e.getError(), TXVError::ObjectCallFailed);
        EXPECT_EQ(e.getMessage().str(), "C_GetAttributeValue");
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_GENERAL_ERROR));
        EXPECT_EQ(g_calls.load(), c.passes);
        EXPECT_EQ(session, kSession);
        TXVString kept;
        EXPECT_EQ(result.size(), 1u);
        EXPECT_TRUE(result.getString(CKA_ID, kept));
        EXPECT_EQ(kept.str(), "kept");
    }
}

// Each answer that a module announces before the fetch sizes a buffer: up to the limit it is
// believed, one beyond it is refused before anything is allocated and the fetch is not made.
TEST_F(ClientFaults, NoAnnouncedCountOrSizeSizesABufferBeyondTheLimit) {
    // These replacements report length 0 on the fetch. The announcement itself comes from the
    // length rule set in the loop for the first call, so a size at the limit is allocated and then
    // cut to nothing.
    replace(SCRIPTED_C_GetOperationState, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR length) -> CK_RV {
        *length = 0;
        return CKR_OK;
    });
    replace(SCRIPTED_C_Encrypt,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR length) -> CK_RV {
                *length = 0;
                return CKR_OK;
            });
    replace(SCRIPTED_C_DigestFinal, [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR length) -> CK_RV {
        *length = 0;
        return CKR_OK;
    });
    replace(SCRIPTED_C_GetAttributeValue,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) -> CK_RV {
                for (CK_ULONG i = 0; i < count; ++i) attrs[i].ulValueLen = 0;
                return CKR_OK;
            });
    PKCS11Client client(path);
    // 16777216 bytes. Limits on lists are counted in entries, hence the division by the entry's
    // size: with 8-byte slot ids that is 2097152 slots.
    constexpr CK_ULONG kLimit = 16UL * 1024 * 1024;
    struct Case {
        ScriptedFunction function;
        int code;
        CK_ULONG limit;  // the most that one announcement may say
        std::function<void(CK_SESSION_HANDLE*)> run;
    };
    const Case cases[] = {
        {SCRIPTED_C_GetSlotList, TXVError::SlotCallFailed, kLimit / sizeof(CK_SLOT_ID),
         [&](CK_SESSION_HANDLE*) {
             std::vector<CK_SLOT_ID> slots;
             client.getSlotList(slots, false);
         }},
        {SCRIPTED_C_GetMechanismList, TXVError::TokenCallFailed, kLimit / sizeof(CK_MECHANISM_TYPE),
         [&](CK_SESSION_HANDLE*) {
             std::vector<CK_MECHANISM_TYPE> types;
             client.getMechanismList(SCRIPTED_TOKENLESS_SLOT, types);
         }},
        {SCRIPTED_C_GetOperationState, TXVError::SessionCallFailed, kLimit,
         [&](CK_SESSION_HANDLE* s) {
             TXVBuffer state;
             client.getOperationState(s, state);
         }},
        // An output may follow its input: the limit lies beyond the input's length.
        {SCRIPTED_C_Encrypt, TXVError::EncryptCallFailed, kLimit + 5,
         [&](CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             // The five letters of "plain" are the 5 in kLimit + 5 above; a different input here
             // needs a different limit there.
             client.encrypt(s, bufferOf("plain").get(), out);
         }},
        {SCRIPTED_C_DigestFinal, TXVError::DigestCallFailed, kLimit,
         [&](CK_SESSION_HANDLE* s) {
             TXVBuffer out;
             client.digestFinal(s, out);
         }},
        // The buffers of a second pass count together: two lengths, each half the limit.
        {SCRIPTED_C_GetAttributeValue, TXVError::ObjectCallFailed, kLimit / 2,
         [&](CK_SESSION_HANDLE* s) {
             AttributeTemplate request;
             // Both entries start without a buffer and are told the same length. Two halves add up
             // to exactly the limit, while one more byte in each makes limit + 2 and is refused.
             request.addPlaceholder(CKA_LABEL);
             request.addPlaceholder(CKA_SUBJECT);
             AttributeTemplate result;
             client.getAttributeValue(s, 5, request, result);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(scripted_function_name(c.function));
        // Old rules and the call log are both cleared, so the rule for call 1 meets the first call
        // of this row and the counts below are this row's alone.
        scripted_clear_rules();
        scripted_clear_calls();
        scripted_lie_length(c.function, 1, 1, c.limit);
        c.run(&session);
        // The query and the fetch. The announced size was accepted, or the second call would not
        // have happened.
        EXPECT_EQ(scripted_call_count(c.function), 2u);

        scripted_clear_rules();
        scripted_clear_calls();
        // The smallest announcement that is too large. Together with the run above it pins the
        // limit to the exact value.
        scripted_lie_length(c.function, 1, 1, c.limit + 1);
        const TXVPKCS11Exception e = thrownBy([&] { c.run(&session); });
        EXPECT_EQ(e.getError(), c.code);
        EXPECT_EQ(e.getMessage().str(), scripted_function_name(c.function));
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_GENERAL_ERROR));
        // Only the query was made, so the refusal came before any fetch.
        EXPECT_EQ(scripted_call_count(c.function), 1u);
        EXPECT_EQ(session, kSession);
    }
}

// A module whose batches never end: the list of handles stops growing at the limit.
TEST_F(ClientFaults, ASearchWhoseBatchesNeverEndIsRefusedAtTheLimit) {
    replace(SCRIPTED_C_FindObjectsInit, [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; });
    replace(SCRIPTED_C_FindObjects,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR batch, CK_ULONG most, CK_ULONG_PTR count) -> CK_RV {
                // Gives up well past the limit, so that a search that does not stop fails plainly.
                if (++g_calls > 300000) return CKR_DEVICE_ERROR;
                // Each batch is full, so the client has no sign that the search is finished. The
                // values themselves do not matter.
                for (CK_ULONG i = 0; i < most; ++i) batch[i] = i + 1;
                *count = most;
                return CKR_OK;
            });
    replace(SCRIPTED_C_FindObjectsFinal, [](CK_SESSION_HANDLE) { return CKR_OK; });
    // The search makes more than two hundred thousand module calls, so their recording is switched
    // off. The test counts them through g_calls instead.
    scripted_set_recording(0);
    PKCS11Client client(path);
    std::vector<CK_OBJECT_HANDLE> handles;
    const TXVPKCS11Exception e =
        thrownBy([&] { client.findObjects(&session, AttributeTemplate(), handles); });
    EXPECT_EQ(e.getError(), TXVError::ObjectCallFailed);
    EXPECT_EQ(e.getMessage().str(), "C_FindObjects");
    EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_GENERAL_ERROR));
    // With 8-byte handles this is 2097152. After 209715 full batches the list holds 2097150
    // handles, and the next ten would pass the limit, so the search ends at call 209716, which is
    // kMostHandles / 10 + 1.
    constexpr std::size_t kMostHandles = 16UL * 1024 * 1024 / sizeof(CK_OBJECT_HANDLE);
    EXPECT_EQ(static_cast<std::size_t>(g_calls.load()), kMostHandles / 10 + 1);
    EXPECT_LE(handles.size(), kMostHandles);
}

// A search that a failed C_FindObjectsFinal left open is ended before the next one starts, so the
// session does not refuse every search from then on.
TEST_F(ClientFaults, ASearchLeftOpenIsEndedAndTheNextSearchStillRuns) {
    // Static, so that the lambdas below can use it without a capture and still become function
    // pointers. The assignment that follows is needed because a static is initialised only once,
    // even if the test runs repeatedly in one process.
    static std::atomic<bool> g_open{false};
    g_open = true;
    replace(SCRIPTED_C_FindObjectsInit, [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) -> CK_RV {
        // Reads the old state and marks the search as open in one step. The first Init finds it
        // open and is refused; after the client's C_FindObjectsFinal has closed it, the second
        // Init succeeds.
        return g_open.exchange(true) ? CKR_OPERATION_ACTIVE : CKR_OK;
    });
    replace(SCRIPTED_C_FindObjects,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR found, CK_ULONG, CK_ULONG_PTR count) {
                // One handle is less than a full batch and ends the search. The module would
                // report 42 on each further call, so a client that asked again would return more
                // than one handle.
                found[0] = 42;
                *count = 1;
                return CKR_OK;
            });
    replace(SCRIPTED_C_FindObjectsFinal, [](CK_SESSION_HANDLE) -> CK_RV {
        ++g_finalCalls;
        g_open = false;
        return CKR_OK;
    });
    PKCS11Client client(path);
    g_finalCalls = 0;
    std::vector<CK_OBJECT_HANDLE> handles;
    EXPECT_EQ(client.findObjects(&session, AttributeTemplate(), handles), CKR_OK);
    EXPECT_EQ(handles, std::vector<CK_OBJECT_HANDLE>{42});
    // One C_FindObjectsFinal for the search left over and one for the client's own.
    EXPECT_EQ(g_finalCalls.load(), 2);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_FindObjectsInit), 2u);

    // Any other refusal of the Init is the caller's to see, and nothing is retried.
    scripted_clear_calls();
    // The search before this has ended, so the refusal comes from this rule alone. A device error
    // says nothing about an open search, so the client neither ends one nor starts again.
    scripted_fail_call(SCRIPTED_C_FindObjectsInit, 1, 1, CKR_DEVICE_ERROR);
    const TXVPKCS11Exception e =
        thrownBy([&] { client.findObjects(&session, AttributeTemplate(), handles); });
    EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_FindObjectsInit), 1u);

    // Where the operation open is no search, the module refuses to end one: the caller learns of
    // the refused search, not of the refused ending.
    scripted_clear_rules();
    scripted_clear_calls();
    // The Init is refused as active, the attempt to end a search fails too, and the client stops
    // there: no second Init, and the exception names C_FindObjectsInit with its own return value.
    scripted_fail_call(SCRIPTED_C_FindObjectsInit, 1, 1, CKR_OPERATION_ACTIVE);
    scripted_fail_call(SCRIPTED_C_FindObjectsFinal, 1, 1, CKR_OPERATION_NOT_INITIALIZED);
    const TXVPKCS11Exception active =
        thrownBy([&] { client.findObjects(&session, AttributeTemplate(), handles); });
    EXPECT_EQ(active.getReturnValue(), static_cast<int>(CKR_OPERATION_ACTIVE));
    EXPECT_EQ(active.getMessage().str(), "C_FindObjectsInit");
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_FindObjectsInit), 1u);
}

TEST_F(ClientFaults, AFailedBatchStillEndsTheSearchUnlessTheSessionIsGone) {
    replace(SCRIPTED_C_FindObjectsInit, [](CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; });
    replace(SCRIPTED_C_FindObjects,
            [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR found, CK_ULONG max, CK_ULONG_PTR count) {
                // The first batch is full, which makes the client ask for a second, and that one
                // fails with the code of the row. Thus the failure comes in the middle of a
                // search.
                if (++g_calls > 1) return g_rv;
                for (CK_ULONG i = 0; i < max; ++i) found[i] = 100 + i;
                *count = max;
                return CKR_OK;
            });
    replace(SCRIPTED_C_FindObjectsFinal, [](CK_SESSION_HANDLE) -> CK_RV {
        // Ending the search fails here as well, with a different code. The exception must still
        // carry the code of the batch, as that is the first thing that went wrong.
        ++g_finalCalls;
        return CKR_GENERAL_ERROR;
    });
    PKCS11Client client(path);
    struct Case {
        CK_RV rv;
        int finals;
        CK_SESSION_HANDLE after;
    };
    // After a device error the session still exists, so the search is ended once and the handle
    // stays. After an invalid session handle there is nothing left to end, so C_FindObjectsFinal
    // is not called and the handle becomes 0.
    for (const Case& c : {Case{CKR_DEVICE_ERROR, 1, kSession}, Case{CKR_SESSION_HANDLE_INVALID, 0, 0}}) {
        g_rv = c.rv;
        g_calls = 0;
        g_finalCalls = 0;
        CK_SESSION_HANDLE s = kSession;
        std::vector<CK_OBJECT_HANDLE> handles;
        const TXVPKCS11Exception e = thrownBy([&] { client.findObjects(&s, AttributeTemplate(), handles); });
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(c.rv));
        EXPECT_EQ(e.getMessage().str(), "C_FindObjects");
        EXPECT_EQ(g_finalCalls.load(), c.finals);
        // The ten handles of the first, complete batch stay in the caller's list although the call
        // throws. Callers cannot take a filled list as a sign of success.
        EXPECT_EQ(handles.size(), 10u);
        EXPECT_EQ(s, c.after);
    }
}

TEST_F(ClientFaults, WhereGetpidIsBrokenAFailedOpenReinitialisesAndTriesOnceMore) {
    replace(SCRIPTED_C_OpenSession,
            [](CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle) -> CK_RV {
                // Only the first open fails, so the handle 9 can come only from the second
                // attempt. Resetting g_calls further down makes the next open fail in the same
                // way.
                if (++g_calls == 1) return CKR_GENERAL_ERROR;
                *handle = 9;
                return CKR_OK;
            });
    g_getpidBroken = true;  // also while the client initialises the module, in this thread
    PKCS11Client client(path);
    // Drops the C_Initialize calls of the constructor from the log, so that the kinds checked
    // below are those of the second initialisation.
    scripted_clear_calls();
    TraceCapture trace;
    CK_SESSION_HANDLE opened = 0;
    EXPECT_EQ(client.openSession(2, CKF_RW_SESSION, &opened), CKR_OK);
    EXPECT_EQ(opened, 9u);
    // The module is still initialised, so both roads answer CKR_CRYPTOKI_ALREADY_INITIALIZED.
    EXPECT_EQ(initializeKinds(), (std::vector<std::string>{"os", "null"}));
    const std::vector<std::string> lines = trace.linesStartingWith("OpenSession failed trying re-initialize");
    EXPECT_EQ(lines.size(), 1u);
    // The caller passed CKF_RW_SESSION, which is 2, and the module gets 6: the client adds
    // CKF_SERIAL_SESSION, which is 4 and which PKCS #11 requires for each session.
    EXPECT_EQ(trace.linesStartingWith("C_OpenSession(").back(), "C_OpenSession(2, 6, NULL, NULL, pHandle)");

    // The same failure with a working getpid. There is no new initialisation and no second
    // attempt, and the error goes to the caller.
    g_getpidBroken = false;
    g_calls = 0;
    scripted_clear_calls();
    // A value other than 0, so that the check below can tell a handle cleared by the failed open
    // from one that was not touched.
    opened = 5;
    const TXVPKCS11Exception e = thrownBy([&] { client.openSession(2, 0, &opened); });
    EXPECT_EQ(e.getError(), TXVError::SessionCallFailed);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_TRUE(initializeKinds().empty());
}

// Two threads share one session handle, as the slot manager's state does, on a module that locks
// itself (so the client takes no lock): one thread's calls clear the handle (the session is gone, is
// closed, or fails to open) while the other's call reads it. Under the thread sanitizer a plain
// access would fail this.
TEST_F(ClientFaults, ClearingASharedSessionDoesNotRaceAnotherThreadsCallOnIt) {
    replace(SCRIPTED_C_DigestUpdate,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) -> CK_RV { return CKR_OK; });
    replace(SCRIPTED_C_Logout, [](CK_SESSION_HANDLE) -> CK_RV { return CKR_SESSION_HANDLE_INVALID; });
    replace(SCRIPTED_C_CloseSession, [](CK_SESSION_HANDLE) -> CK_RV { return CKR_OK; });
    replace(SCRIPTED_C_OpenSession,
            [](CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR) -> CK_RV {
                return CKR_SLOT_ID_INVALID;
            });
    // The number of calls the second thread makes is open-ended, so they are not recorded.
    scripted_set_recording(0);
    PKCS11Client client(path);
    CK_SESSION_HANDLE shared = kSession;
    // Three different paths in the client that set the handle to 0: a call that finds the session
    // invalid, a successful close and a failed open. The two that fail are wrapped in thrownBy, so
    // their exceptions stay inside the round.
    const std::vector<std::function<void()>> clearings{
        [&] { thrownBy([&] { client.logout(&shared); }); },
        [&] { client.closeSession(&shared); },
        [&] { thrownBy([&] { client.openSession(1, 0, &shared); }); },
    };
    std::atomic<bool> done{false};
    // Calls continuously while the handle switches between 7 and 0. The replacement accepts either
    // value, so this thread only reads the handle and does not clear it itself.
    auto user = std::async(std::launch::async, [&] {
        while (!done) client.digestUpdate(&shared, bufferOf("part").get());
    });
    for (std::size_t i = 0; i < 300; ++i) {
        // The test's own accesses have to be atomic too, as the other thread may be reading at
        // this moment. A plain assignment here would itself be the race the test looks for.
        std::atomic_ref<CK_SESSION_HANDLE>(shared).store(kSession);
        clearings[i % clearings.size()]();
        // 300 rounds over three paths give 100 for each. Nobody else writes the handle, so it must
        // still be 0 here.
        EXPECT_EQ(std::atomic_ref<CK_SESSION_HANDLE>(shared).load(), 0u) << i;
    }
    // Must be set before get(), since the other thread leaves its loop only when it sees this.
    done = true;
    user.get();
}

// Filled by the replacements of the test below, which cannot capture.
std::string g_pinSeen;
bool g_pinWasNull = false;
std::string g_labelSeen;

TEST_F(ClientFaults, PinsReachOnlyTheModuleAndAnEmptyOneGoesAsNull) {
    replace(
        SCRIPTED_C_Login, [](CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pin, CK_ULONG length) -> CK_RV {
            g_pinWasNull = pin == nullptr;
            // For a null pointer the length is stored as text instead. "0" therefore means that
            // the client passed null together with length 0, not merely a null pointer.
            g_pinSeen =
                pin != nullptr ? std::string(reinterpret_cast<char*>(pin), length) : std::to_string(length);
            return CKR_OK;
        });
    replace(SCRIPTED_C_InitToken, [](CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR label) -> CK_RV {
        // The token label of PKCS #11 is a field of 32 bytes filled with blanks and without a
        // terminator, so exactly 32 bytes are taken and no end is searched for.
        g_labelSeen.assign(reinterpret_cast<char*>(label), 32);
        return CKR_OK;
    });
    PKCS11Client client(path);
    TraceCapture trace;
    EXPECT_EQ(client.login(&session, CKU_SO, pinOf("s3cr3t-PIN")), CKR_OK);
    EXPECT_EQ(g_pinSeen, "s3cr3t-PIN");
    EXPECT_FALSE(g_pinWasNull);
    EXPECT_EQ(client.login(&session, CKU_USER, TXVPasswordEncryptor()), CKR_OK);
    EXPECT_TRUE(g_pinWasNull);
    EXPECT_EQ(g_pinSeen, "0");

    EXPECT_EQ(client.initToken(1, pinOf("s3cr3t-PIN"), "abc"), CKR_OK);
    // Three letters and 29 blanks make up the 32 bytes.
    EXPECT_EQ(g_labelSeen, "abc" + std::string(29, ' '));
    const std::string longLabel(40, 'L');
    EXPECT_EQ(client.initToken(1, pinOf("s3cr3t-PIN"), longLabel), CKR_OK);
    // A label of 40 characters is cut to 32 for the module, whereas the trace line checked next
    // shows all 40 as the caller gave them.
    EXPECT_EQ(g_labelSeen, std::string(32, 'L'));
    EXPECT_EQ(trace.linesStartingWith("C_InitToken(").back(),
              "C_InitToken(1, pin, pinLen, \"" + longLabel + "\")");
    EXPECT_EQ(trace.linesStartingWith("C_Login("),
              (std::vector<std::string>{"C_Login(7, 0, pin)", "C_Login(7, 1, pin)"}));
    // Looks through the complete records, entry and exit included, and not just the call lines.
    // The part "s3cr3t" is enough to find even a shortened PIN.
    for (const Record& r : trace.records()) EXPECT_EQ(r.text.find("s3cr3t"), std::string::npos) << r.text;
}

TEST_F(ClientFaults, OperationStatesTravelWithoutReachingTheTrace) {
    replace(SCRIPTED_C_GetOperationState,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR state, CK_ULONG_PTR length) -> CK_RV {
                *length = static_cast<CK_ULONG>(g_rv);
                // In this test g_rv is the length of the state, not a return value; the
                // replacement itself returns CKR_OK throughout.
                if (state != nullptr) std::memset(state, 'S', *length);
                return CKR_OK;
            });
    replace(SCRIPTED_C_SetOperationState,
            [](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE encryption,
               CK_OBJECT_HANDLE authentication) -> CK_RV {
                // Answers CKR_KEY_NEEDED only if both key handles are 0. Since the test expects
                // that code, it also proves that the client passes no keys; otherwise it would see
                // CKR_ARGUMENTS_BAD.
                return encryption == 0 && authentication == 0 ? CKR_KEY_NEEDED : CKR_ARGUMENTS_BAD;
            });
    PKCS11Client client(path);
    TraceCapture trace;
    g_rv = 12;
    TXVBuffer state;
    EXPECT_EQ(client.getOperationState(&session, state), CKR_OK);
    EXPECT_EQ(textOf(state), std::string(12, 'S'));
    // A state of length 0 is a valid answer. The buffer still holds the 12 bytes of the call
    // before, so finding it empty shows that the old content was replaced.
    g_rv = 0;
    EXPECT_EQ(client.getOperationState(&session, state), CKR_OK);
    EXPECT_TRUE(state.empty());
    // Two calls for each of the two reads: even after a query that answered 0, the fetch is made.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetOperationState), 4u);

    const TXVPKCS11Exception e = thrownBy([&] { client.setOperationState(&session, bufferOf("SSSS")); });
    EXPECT_EQ(e.getError(), TXVError::SessionCallFailed);
    EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_KEY_NEEDED));
    EXPECT_EQ(trace.linesStartingWith("C_SetOperationState(").front(),
              "C_SetOperationState(7pState, 4, NULL, NULL)");
    EXPECT_EQ(trace.linesStartingWith("C_GetOperationState return: ").front(),
              "C_GetOperationState return: 0 CKR_OKcount = 12");
    // Four letters are enough to find both the 12-byte state that was read and the 4-byte one that
    // was set.
    for (const Record& r : trace.records()) EXPECT_EQ(r.text.find("SSSS"), std::string::npos) << r.text;
}

}  // namespace
