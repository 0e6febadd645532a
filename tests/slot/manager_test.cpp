// What a module manager answers about its module: version text, library texts and slot lists, as
// the module reports them.
#include <algorithm>
#include <string>
#include <vector>

#include "tabletest.h"

using namespace tabletest;

namespace {

// What the replaced C_GetInfo reports.
CK_INFO g_info{};

CK_RV reportInfo(CK_INFO_PTR info) {
    *info = g_info;
    return CKR_OK;
}

void setField(CK_UTF8CHAR* field, std::size_t width, const std::string& text) {
    // Blank-padded, with no NUL, as CK_INFO's text fields are.
    std::fill_n(field, width, ' ');
    std::copy_n(text.begin(), std::min(width, text.size()), field);
}

class ManagerInfo : public ScriptedTest {};

}  // namespace

TEST_F(ManagerInfo, VersionAndLibraryTextsAreReadFromTheModule) {
    struct Case {
        CK_VERSION cryptoki;
        CK_VERSION library;
        std::string manufacturer;  // as the module pads it
        const char* version;
        const char* trimmedManufacturer;
    };
    const Case cases[] = {
        {{2, 1}, {4, 10}, "  Tokens & Co", "Cryptoki version: 2.01  Library version: 4.10", "Tokens & Co"},
        {{2, 20},
         {4, 5},
         std::string(32, 'M'),
         "Cryptoki version: 2.20  Library version: 4.5",
         "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"},
        {{3, 0}, {1, 0}, "\t Maker\t", "Cryptoki version: 3.00  Library version: 1.0", "Maker"},
    };
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    scripted::replace(SCRIPTED_C_GetInfo, &reportInfo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        g_info = {};
        g_info.cryptokiVersion = c.cryptoki;
        g_info.libraryVersion = c.library;
        setField(g_info.manufacturerID, sizeof g_info.manufacturerID, c.manufacturer);
        setField(g_info.libraryDescription, sizeof g_info.libraryDescription, "Scripted stand-in");
        EXPECT_EQ(manager.getVersion(), TXVString(c.version));
        EXPECT_EQ(manager.getManufacturer(), TXVString(c.trimmedManufacturer));
        EXPECT_EQ(manager.getLibraryDescription(), TXVString("Scripted stand-in"));
    }
}

TEST_F(ManagerInfo, SlotListsAskForEverySlotAndAppend) {
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    std::vector<CK_SLOT_ID> ids{42};
    manager.getSlotIds(&ids);
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{42, kSlot}));
    EXPECT_EQ(manager.getSlotCount(), 1u);

    ScriptedCall call{};
    ASSERT_NE(scripted_find_call(SCRIPTED_C_GetSlotList, SCRIPTED_LAST_CALL, &call), 0);
    EXPECT_EQ(call.number, static_cast<CK_ULONG>(CK_FALSE)) << "slots without a token count too";
    EXPECT_EQ(thrownBy([&] { manager.getSlotIds(nullptr); }).getError(), TXVError::BadArgument);
}

TEST_F(ManagerInfo, IdentifiesAsAModuleManager) {
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    EXPECT_EQ(manager.getName(), TXVString("PKCS11Manager"));
    EXPECT_TRUE(manager.isKindOf("PKCS11Manager"));
    EXPECT_TRUE(manager.isKindOf(TXVPKCS11Manager::getClassName()));
    EXPECT_FALSE(manager.isKindOf("SlotManager"));
    EXPECT_EQ(manager.getDLLName(), modulePath());
}

TEST(TrimPaddedField, CutsWhiteSpaceAroundTheTextOnly) {
    struct Case {
        std::string field;
        std::size_t width;
        std::string text;
    };
    const Case cases[] = {
        {std::string(32, ' '), 32, ""},
        {"  two  words   ", 15, "two  words"},
        {"full-width-no-nul", 17, "full-width-no-nul"},
        {std::string("cut\0 hidden", 11), 11, "cut"},
        {"\xc3\xa0 label \xa0", 10, "\xc3\xa0 label \xa0"},  // bytes from 0x80 are text
        {"\t\n label \r\v", 11, "label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimPaddedField(c.field.data(), c.width), TXVString(c.text));
    }
}
