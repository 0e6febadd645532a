// The mechanism list of a slot, filled through a real client from the scripted module's token.
#include "mechanisminfolist.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

#include "pkcs11client.h"
#include "scripted.h"
#include "txvexception.h"

namespace {

constexpr CK_MECHANISM_INFO kDigest = {0, 0, CKF_DIGEST};
// The two sizes differ so that a swapped minimum and maximum would be noticed.
constexpr CK_MECHANISM_INFO kSignOnly = {1024, 4096, CKF_SIGN | CKF_VERIFY};

// Filling a list at construction makes such queries too, so tests that build one that way compare
// with a count taken afterwards instead of with zero.
std::size_t infoQueries() { return scripted_call_count(SCRIPTED_C_GetMechanismInfo); }

class MechanismList : public ::testing::Test {
protected:
    void SetUp() override { scripted_reset(); }
    // The client goes first, so whatever its destruction calls still meets this test's script.
    // Lists are locals of the test bodies and are gone before this runs.
    void TearDown() override {
        client_.reset();
        scripted_reset();
    }

    // The token offers exactly these mechanisms, each described as given.
    void offer(std::initializer_list<std::pair<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>> mechanisms) {
        // Order and duplicates are kept as given, which the order test relies on. The array passed
        // on below lives only until this method returns.
        std::vector<CK_MECHANISM_TYPE> types;
        for (const auto& [type, info] : mechanisms) {
            types.push_back(type);
            scripted_set_mechanism_info(type, &info);
        }
        scripted_set_mechanisms(types.data(), types.size());
    }

    // Created on first use, so a test can script the token before any client exists. Later calls
    // return the same client.
    PKCS11Client& client() {
        if (!client_) client_ = std::make_unique<PKCS11Client>(scripted_module_path());
        return *client_;
    }

    std::unique_ptr<PKCS11Client> client_;
};

// With false as the last argument the list is filled during construction, so the script must be
// complete before that line.
TEST_F(MechanismList, HoldsTheTokensMechanismsInItsOrder) {
    offer({{CKM_SHA256, kDigest}, {CKM_RSA_PKCS, kSignOnly}, {CKM_SHA256, kDigest}});
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    EXPECT_EQ(list.getSlotID(), SCRIPTED_TOKENLESS_SLOT);
    // A type listed twice is held twice.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.getType(0), CKM_SHA256);
    EXPECT_EQ(list.getType(1), CKM_RSA_PKCS);
    EXPECT_EQ(list.getType(2), CKM_SHA256);
    CK_MECHANISM_INFO info{};
    list.getInfo(1, info);
    EXPECT_EQ(info.ulMinKeySize, 1024u);
    EXPECT_EQ(info.ulMaxKeySize, 4096u);
    EXPECT_EQ(list.getInfo(1)->flags, kSignOnly.flags);
}

// A refusal while filling drops the one type and keeps the rest: two types are listed, one entry
// remains.
TEST_F(MechanismList, LeavesOutWhatTheTokenCannotDescribeAndAsksAgainLater) {
    // Listed, but C_GetMechanismInfo refuses it.
    const CK_MECHANISM_TYPE types[] = {CKM_SHA256, CKM_SHA384};
    scripted_set_mechanisms(types, 2);
    scripted_set_mechanism_info(CKM_SHA256, &kDigest);
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.contains(CKM_SHA384));

    // This question goes to the module and is refused again. The refusal is not remembered, so the
    // same question succeeds once the script describes the type.
    EXPECT_FALSE(list.isSupported(CKM_SHA384));
    scripted_set_mechanism_info(CKM_SHA384, &kDigest);
    // Taken after the refused question, so the difference counts only the successful one. That
    // answer is kept as an entry, and supportsDigest then needs no further query.
    const std::size_t before = infoQueries();
    EXPECT_TRUE(list.isSupported(CKM_SHA384));
    EXPECT_EQ(infoQueries(), before + 1);
    EXPECT_TRUE(list.supportsDigest(CKM_SHA384));
    EXPECT_EQ(infoQueries(), before + 1);
}

// An unknown mechanism is the refusal the list meets before every signature, so the client answers
// it as a value there; other failures still come as the family's exception and are absorbed alike.
TEST_F(MechanismList, EveryRefusalOfAQueryLeavesTheTypeOutAndOnlyTheListAbsorbsIt) {
    offer({{CKM_SHA256, kDigest}});
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(client().findMechanismInfo(SCRIPTED_TOKENLESS_SLOT, CKM_SHA384, &info), CKR_MECHANISM_INVALID);
    // The same refusal that findMechanismInfo returned as a value must arrive here as an exception
    // carrying the same code.
    try {
        client().getMechanismInfo(SCRIPTED_TOKENLESS_SLOT, CKM_SHA384, &info);
        ADD_FAILURE() << "an unknown mechanism was answered";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_MECHANISM_INVALID));
    }

    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, true);
    // One list is used for both codes and for the success afterwards. Its size stays 0 after each
    // refusal and becomes 1 once the rules are cleared, so neither refusal leaves a lasting mark.
    for (const CK_RV refusal : {CKR_MECHANISM_INVALID, CKR_DEVICE_ERROR}) {
        scripted_fail_call(SCRIPTED_C_GetMechanismInfo, 1, 1, refusal);
        EXPECT_FALSE(list.supportsDigest(CKM_SHA256)) << refusal;
        EXPECT_EQ(list.size(), 0u) << refusal;
        scripted_clear_rules();
    }
    EXPECT_TRUE(list.supportsDigest(CKM_SHA256));
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(MechanismList, MechanismDirectAsksEachTypeOnceWhenFirstNeeded) {
    offer({{CKM_SHA256, kDigest}});
    // Creates the client before the call record is cleared, so that the zero count below covers
    // the list's construction alone.
    client();
    scripted_clear_calls();
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, true);
    // With true as the last argument construction calls nothing in the module, not even for the
    // list of types.
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u);

    EXPECT_TRUE(list.supportsDigest(CKM_SHA256));
    EXPECT_EQ(infoQueries(), 1u);
    EXPECT_TRUE(list.supportsDigest(CKM_SHA256));
    EXPECT_EQ(infoQueries(), 1u);
    ScriptedCall asked{};
    ASSERT_EQ(scripted_find_call(SCRIPTED_C_GetMechanismInfo, 0, &asked), 1);
    EXPECT_EQ(asked.mechanism, CKM_SHA256);
    EXPECT_EQ(asked.slot, SCRIPTED_TOKENLESS_SLOT);
}

// When the list is filled at construction, failing to get the types at all is not absorbed like a
// refused single type: the exception leaves the constructor and no list exists.
TEST_F(MechanismList, AFailingMechanismListFailsTheConstruction) {
    try {
        MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT + 1, false);
        FAIL() << "no exception";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getError(), TXVError::TokenCallFailed);
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_SLOT_ID_INVALID));
    }
}

TEST_F(MechanismList, AMechanismWithoutTheFlagIsOfferedButNotForThatUse) {
    offer({{CKM_RSA_PKCS, kSignOnly}});
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    // The type already has an entry, so all four answers, the negative one included, come from its
    // stored flags and the count does not move.
    const std::size_t before = infoQueries();
    EXPECT_FALSE(list.supportsEncrypt(CKM_RSA_PKCS));
    EXPECT_TRUE(list.supportsSign(CKM_RSA_PKCS));
    EXPECT_TRUE(list.supportsVerify(CKM_RSA_PKCS));
    EXPECT_TRUE(list.isSupported(CKM_RSA_PKCS));
    EXPECT_EQ(infoQueries(), before);
    // An asked type that the token does not know answers false for every use.
    EXPECT_FALSE(list.supportsDigest(CKM_MD5));
    EXPECT_FALSE(list.contains(CKM_MD5));
}

// The wildcard is the 32-bit value 0xFFFFFFFF, while a mechanism type with all its bits set is a
// different, 64-bit number and gets no special treatment.
TEST_F(MechanismList, AnyMechanismAsksForEveryEntryButAllBitsIsAnOrdinaryType) {
    offer({{CKM_SHA256, kDigest}, {CKM_RSA_PKCS, kSignOnly}});
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    const std::size_t before = infoQueries();
    // True because the CKM_RSA_PKCS entry carries the sign flag; no entry carries the derive flag,
    // so the next answer is false. Each of the two questions costs one query, which gives the two
    // extra calls counted below.
    EXPECT_TRUE(list.supportsSign(MechanismInfoList::ANY_MECHANISM));
    EXPECT_FALSE(list.supportsDerive(MechanismInfoList::ANY_MECHANISM));
    // The wildcard itself is looked up like any type, and the module refuses it.
    ScriptedCall asked{};
    ASSERT_EQ(scripted_find_call(SCRIPTED_C_GetMechanismInfo, SCRIPTED_LAST_CALL, &asked), 1);
    EXPECT_EQ(asked.mechanism, 0xFFFFFFFFu);
    EXPECT_EQ(infoQueries(), before + 2);

    // The token does have a signing mechanism, so a true answer here would mean this value was
    // taken for the wildcard.
    EXPECT_FALSE(list.supportsSign(~CK_MECHANISM_TYPE{0}));
    EXPECT_FALSE(list.contains(MechanismInfoList::ANY_MECHANISM));
}

TEST_F(MechanismList, IndexPastTheEndIsAPlainException) {
    offer({{CKM_SHA256, kDigest}});
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    // With one entry, index 1 is the first invalid one. The module's exception type is caught
    // first so that it cannot pass for the plain one.
    try {
        list.getType(1);
        FAIL() << "no exception";
    } catch (const TXVPKCS11Exception&) {
        FAIL() << "the module's kind of exception";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), TXVError::IndexOutOfRange);
        EXPECT_TRUE(e.getMessage().empty());
    }
    CK_MECHANISM_INFO info{};
    EXPECT_THROW(list.getInfo(1, info), TXVException);
    EXPECT_THROW(list.getInfo(5), TXVException);
}

// The flags contain a hexadecimal letter, so the output shows whether the caller's uppercase
// setting is respected. Types are padded to eight digits but not cut, as the nine-digit one shows.
TEST_F(MechanismList, DisplaysOneLinePerEntryAndRestoresTheStream) {
    offer({{CKM_RSA_PKCS, {0, 0, 0x2A00}}, {0x123456789, {0, 0, CKF_DIGEST}}});
    MechanismInfoList list(client(), SCRIPTED_TOKENLESS_SLOT, false);
    std::ostringstream out;
    out << std::uppercase;
    list.display(out);
    // Decimal 255 would print as FF if the stream stayed hexadecimal, and the padded 7 would show
    // zeros if the fill character were left changed.
    out << 255 << ' ' << std::setw(3) << 7;
    EXPECT_EQ(out.str(),
              " Mechanism: 0x00000001 flags=0x00002A00  CKM_RSA_PKCS\n"
              " Mechanism: 0x123456789 flags=0x00000400  Unknown\n"
              "255   7");

    std::ostringstream plain;
    list.display(plain);
    // 41 characters reach just past the two spaces after the flags, leaving the name out. Without
    // the uppercase setting the letter comes out small.
    EXPECT_EQ(plain.str().substr(0, 41), " Mechanism: 0x00000001 flags=0x00002a00  ");
}

// These names are separate from those of P11Util: 0x1050 is CKM_MAYFLY_KEY_PAIR_GEN here, but
// CKM_ECDH1_DERIVE there.
TEST_F(MechanismList, OwnNamesCoverAFixedSetOfTypes) {
    EXPECT_EQ(MechanismInfoList::mechanismName(0x1050), TXVString("CKM_MAYFLY_KEY_PAIR_GEN"));
    EXPECT_EQ(MechanismInfoList::mechanismName(0x1051), TXVString("CKM_MAYFLY_KEY_DERIVE"));
    EXPECT_EQ(MechanismInfoList::mechanismName(0x1040), TXVString("CKM_EC_KEY_PAIR_GEN"));
    EXPECT_EQ(MechanismInfoList::mechanismName(0x80000000), TXVString("CKM_VENDOR_DEFINED"));
    // Named by the trace's table, but not here.
    for (CK_MECHANISM_TYPE type : {0x7UL, 0x40UL, 0x1082UL, 0x1086UL, 0x2B0UL}) {
        EXPECT_EQ(MechanismInfoList::mechanismName(type), TXVString("Unknown")) << std::hex << type;
    }
    int named = 0;
    // The scan ends at 0x1100, so CKM_VENDOR_DEFINED is not part of the total. Adding or removing
    // a name within the range changes the number expected below.
    for (CK_MECHANISM_TYPE type = 0; type <= 0x1100; ++type) {
        const std::string name = MechanismInfoList::mechanismName(type).str();
        if (name == "Unknown") continue;
        ++named;
        EXPECT_EQ(name.rfind("CKM_", 0), 0u) << std::hex << type;
    }
    EXPECT_EQ(named, 145);
}

}  // namespace
