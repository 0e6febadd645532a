// Plaintext, key material, operation states and PINs that pass through the call layer's own memory
// are wiped before that memory is given back. The base library reports every wipe to the observer
// below, while the wiped storage is still owned; the module's replacements note where they wrote.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "attributetemplate.h"
#include "clienttest.h"
#include "support/scriptedmodule/scripted.h"

using namespace clienttest;

namespace {

struct Range {
    std::uintptr_t address;
    std::size_t length;
};

std::mutex g_mutex;
std::vector<Range> g_wipes;
// Where the module wrote or read a secret, in the order of its calls.
std::vector<Range> g_secrets;

void noteSecret(const void* data, std::size_t length) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_secrets.push_back({reinterpret_cast<std::uintptr_t>(data), length});
}

// Whether one wipe covered the whole range.
bool wiped(const Range& r) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (const Range& w : g_wipes) {
        if (w.address <= r.address && r.address + r.length <= w.address + w.length) return true;
    }
    return false;
}

std::vector<Range> secrets() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_secrets;
}

void forget() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_wipes.clear();
    g_secrets.clear();
}

// Promises too little, writes part of the output into the fetch's array, refuses it without naming
// a size, and fills the array of the retry: both arrays have held output.
constexpr CK_ULONG kPromised = 4;

CK_RV encryptUnsized(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR length) {
    if (out == nullptr) {
        *length = kPromised;
        return CKR_OK;
    }
    std::memset(out, 'P', *length);
    noteSecret(out, *length);
    if (*length != kPromised) return CKR_OK;
    *length = 0;
    return CKR_BUFFER_TOO_SMALL;
}

constexpr CK_ULONG kStateLength = 24;

CK_RV operationState(CK_SESSION_HANDLE, CK_BYTE_PTR state, CK_ULONG_PTR length) {
    *length = kStateLength;
    if (state == nullptr) return CKR_OK;
    std::memset(state, 'S', kStateLength);
    noteSecret(state, kStateLength);
    return CKR_OK;
}

CK_RV login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    noteSecret(pin, length);
    return CKR_OK;
}

// A key whose value is read in two passes: the first only sizes it.
constexpr CK_ULONG kKeyLength = 16;

CK_RV keyValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        if (a.pValue == nullptr) {
            a.ulValueLen = kKeyLength;
            continue;
        }
        std::memset(a.pValue, 'K', a.ulValueLen);
        noteSecret(a.pValue, a.ulValueLen);
    }
    return CKR_OK;
}

class Wiping : public ::testing::Test {
protected:
    Wiping() {
        scripted_reset();
        scripted::replace(SCRIPTED_C_Encrypt, encryptUnsized);
        scripted::replace(SCRIPTED_C_GetOperationState, operationState);
        scripted::replace(SCRIPTED_C_Login, login);
        scripted::replace(SCRIPTED_C_GetAttributeValue, keyValue);
        forget();
    }
    ~Wiping() override { scripted_reset(); }

    PKCS11Client client{scripted_module_path()};
    CK_SESSION_HANDLE session = 7;
};

// Every array is wiped before the call returns, except that a sensitive result may take its last
// array over; that array is then wiped when the result is released.
TEST_F(Wiping, TheOutputArraysOfTheSizeProtocolAndOfTheOperationState) {
    for (const bool sensitive : {true, false}) {
        SCOPED_TRACE(sensitive ? "sensitive results" : "public results");
        forget();
        std::vector<Range> written;
        {
            TXVBuffer out;
            TXVBuffer state;
            if (sensitive) {
                out.setSensitiveData();
                state.setSensitiveData();
            }
            ASSERT_EQ(client.encrypt(&session, bufferOf("plain text").get(), out), CKR_OK);
            ASSERT_EQ(client.getOperationState(&session, state), CKR_OK);
            EXPECT_EQ(textOf(out), std::string(10 + 16, 'P'));
            EXPECT_EQ(textOf(state), std::string(kStateLength, 'S'));
            EXPECT_EQ(out.isSensitive(), sensitive);
            EXPECT_EQ(state.isSensitive(), sensitive);

            // The fetch's array, the retry's array and the operation state's array.
            written = secrets();
            ASSERT_EQ(written.size(), 3u);
            const auto wipedOrHeldBy = [&](const Range& r, const TXVBuffer& result) {
                return wiped(r) ||
                       (sensitive && r.address == reinterpret_cast<std::uintptr_t>(result.getValue()));
            };
            EXPECT_TRUE(wiped(written[0])) << "the refused fetch's array";
            EXPECT_TRUE(wipedOrHeldBy(written[1], out)) << "the retry's array";
            EXPECT_TRUE(wipedOrHeldBy(written[2], state)) << "the operation state's array";
        }
        for (const Range& r : written) EXPECT_TRUE(wiped(r)) << r.length << " bytes";
    }
}

TEST_F(Wiping, TheClearPinOnceTheModuleHasIt) {
    ASSERT_EQ(client.login(&session, CKU_USER, pinOf("s3cr3t")), CKR_OK);
    const std::vector<Range> read = secrets();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].length, 6u);
    EXPECT_TRUE(wiped(read[0]));
}

TEST_F(Wiping, TheValuesOfTemplatesThatTheModuleFilled) {
    {
        AttributeTemplate request;
        request.addPlaceholder(CKA_VALUE);
        AttributeTemplate result;
        ASSERT_EQ(client.getAttributeValue(&session, 3, request, result), CKR_OK);
        TXVBuffer value;
        ASSERT_TRUE(result.getBytes(CKA_VALUE, value));
        EXPECT_EQ(textOf(value), std::string(kKeyLength, 'K'));
        // The second pass's own template is gone already.
        const std::vector<Range> written = secrets();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(wiped(written[0]));
        forget();

        // A pre-sized request holds what the module wrote until its owner drops it.
        AttributeTemplate presized;
        const unsigned char room[kKeyLength] = {};
        presized.setBytes(CKA_VALUE, room, sizeof room);
        ASSERT_EQ(client.getAttributeValue(&session, 3, presized, result), CKR_OK);
    }
    const std::vector<Range> written = secrets();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(wiped(written[0]));
}

}  // namespace

extern "C" void txv_wipe_observer(const void* data, std::size_t length) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_wipes.push_back({reinterpret_cast<std::uintptr_t>(data), length});
}
