// The built plug-in as a host meets it: loaded through the base library, reached by its key, judged
// from outside with the binary tools and pkcs11-tool.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asnbase.h"
#include "tabletest.h"

using namespace tabletest;
using ::testing::Contains;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The index of the first record with that text, or the count of records.
std::size_t indexOf(const std::vector<txvtest::TraceRecord>& records, const std::string& text) {
    return static_cast<std::size_t>(
        std::find_if(records.begin(), records.end(),
                     [&](const txvtest::TraceRecord& r) { return r.text == text; }) -
        records.begin());
}

// The text between the first `open` and the next `close` after it, or "(absent)".
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
    const std::size_t start = text.find(open, from);
    if (start == std::string::npos) return "(absent)";
    const std::size_t begin = start + open.size();
    return text.substr(begin, text.find(close, begin) - begin);
}

// The rest of the first line that starts with `label`, without the blanks around it.
std::string field(const std::string& text, const std::string& label) {
    for (const std::string& line : linesOf(text)) {
        if (line.rfind(label, 0) != 0) continue;
        const std::size_t begin = line.find_first_not_of(' ', label.size());
        const std::size_t end = line.find_last_not_of(' ');
        return begin == std::string::npos ? std::string() : line.substr(begin, end + 1 - begin);
    }
    return "(absent)";
}

// Says no to every class test, like an object of another interface would.
class ForeignInfo : public TXVPKCS11ConnectInfo {
public:
    using TXVPKCS11ConnectInfo::TXVPKCS11ConnectInfo;
    bool isKindOf(const TXVString&) const override { return false; }
};

}  // namespace

TEST(Plugin, ExportsOnlyItsThreeEntryPointsUnderTxv8AndFindsTheBaseLibraryBesideItself) {
    const std::string plugin = LoadedPlugin::path();
    std::set<std::string> exported;
    for (const std::string& line :
         linesOf(txvtest::mustRunTool({"nm", "-D", "--defined-only", plugin}).out)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) exported.insert(name);
    }
    EXPECT_EQ(exported, (std::set<std::string>{"txv8", "txvp11_Copyright@@txv8", "txvp11_SCCSInfo@@txv8",
                                               "txvp11_loaded_from@@txv8"}));

    // A unique symbol would pin the plug-in in memory after dlclose.
    EXPECT_EQ(txvtest::mustRunTool({"readelf", "--dyn-syms", "-W", plugin}).out.find(" UNIQUE "),
              std::string::npos);

    const std::string dynamic = txvtest::mustRunTool({"readelf", "-d", "-W", plugin}).out;
    const std::string runPath = between(dynamic, "path: [", "]");
    EXPECT_EQ(runPath.substr(0, runPath.find(':')), "$ORIGIN");
    std::set<std::string> needed;
    const std::string kNeeded = "Shared library: [";
    for (std::size_t at = dynamic.find(kNeeded); at != std::string::npos;
         at = dynamic.find(kNeeded, at + 1)) {
        needed.insert(between(dynamic, kNeeded, "]", at));
    }
    EXPECT_THAT(needed, Contains("libtxv8cms_64.so"));
    const std::set<std::string> runtime{"libstdc++", "libgcc_s", "libc",   "libm",
                                        "libasan",   "libubsan", "libtsan"};
    for (const std::string& library : needed) {
        EXPECT_TRUE(library == "libtxv8cms_64.so" ||
                    runtime.count(library.substr(0, library.find(".so."))) == 1)
            << library << " is neither the base library nor the language's runtime";
    }
}

TEST(Plugin, LoadingRegistersAndTracesItsPathAndUnloadingUnmapsIt) {
    const TraceCapture trace;
    const std::string real = std::filesystem::canonical(LoadedPlugin::path()).string();
    {
        LoadedPlugin plugin;
        // The key names the plug-in's own function, not the copy that this test program links.
        Dl_info owner{};
        ASSERT_NE(dladdr(reinterpret_cast<const void*>(LoadedPlugin::libraryFunction()), &owner), 0);
        EXPECT_EQ(std::filesystem::canonical(owner.dli_fname).string(), real);
        const auto loadedFrom = reinterpret_cast<char* (*)()>(plugin.symbol("txvp11_loaded_from"));
        ASSERT_NE(loadedFrom, nullptr);
        const std::unique_ptr<char, decltype(&std::free)> path(loadedFrom(), &std::free);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path.get(), real);

        const std::vector<txvtest::TraceRecord> records = trace.records();
        const std::size_t pathLine = indexOf(records, real);
        ASSERT_LT(pathLine, records.size());
        EXPECT_EQ(records[pathLine].component, 1u);
        EXPECT_EQ(records[pathLine].level, TXVTrace::kLevelInfo);
        // Registration first, the getpid verdict last.
        EXPECT_LT(indexOf(records, "init"), pathLine);
        EXPECT_GT(indexOf(records, "getpidBroken"), pathLine);
        EXPECT_LT(indexOf(records, "getpidBroken"), records.size());
        plugin.unload();
    }
    EXPECT_EQ(LoadedPlugin::libraryFunction(), nullptr);
    EXPECT_LT(indexOf(trace.records(), "fini"), trace.records().size());
    EXPECT_EQ(dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the plug-in is still mapped";
}

TEST(Plugin, LoadedFromAnswersNullWhenThePluginFileIsGone) {
    const txvtest::TempDir dir;
    const std::filesystem::path copy = dir.path() / "libtxv8p11_64.so";
    std::filesystem::copy_file(LoadedPlugin::path(), copy);
    LoadedPlugin plugin(copy.string());
    const auto loadedFrom = reinterpret_cast<char* (*)()>(plugin.symbol("txvp11_loaded_from"));
    ASSERT_NE(loadedFrom, nullptr);
    std::filesystem::remove(copy);
    EXPECT_EQ(loadedFrom(), nullptr) << "realpath cannot resolve a removed file";
}

TEST(Plugin, NoticeAndWhatStringsNameTheProject) {
    LoadedPlugin plugin;
    const auto* notice = static_cast<const char*>(plugin.symbol("txvp11_Copyright"));
    const auto* what = static_cast<const char*>(plugin.symbol("txvp11_SCCSInfo"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(what, nullptr);

    const std::string text(notice);
    EXPECT_EQ(text.size(), 230u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("libtxv8p11_64"), std::string::npos);

    const std::string info(what);
    EXPECT_EQ(info.back(), '\n');
    const std::vector<std::string> fields{"CompanyName",      "LegalTrademarks", "FileDescription",
                                          "FileVersion",      "InternalName",    "LegalCopyright",
                                          "OriginalFilename", "ProductName",     "ProductVersion"};
    constexpr std::size_t kValueColumn = 22;  // column 23, counted from 1
    std::vector<std::string> seen;
    std::size_t continuation = 0;
    for (const std::string& line : linesOf(info)) {
        if (line.rfind("@(#)", 0) != 0) {
            EXPECT_EQ(seen.back(), "LegalCopyright") << line;
            EXPECT_TRUE(line.rfind("    ", 0) == 0 && line[4] != ' ') << line;
            ++continuation;
            continue;
        }
        seen.push_back(line.substr(4, line.find(':') - 4));
        ASSERT_GT(line.size(), kValueColumn) << line;
        EXPECT_EQ(line.find_first_not_of(' ', line.find(':') + 1), kValueColumn) << line;
        EXPECT_EQ(line.find(':') + 1 < kValueColumn, true) << line;
    }
    EXPECT_EQ(seen, fields);
    EXPECT_EQ(continuation, 4u);
    EXPECT_NE(info.find("libtxv8p11_64"), std::string::npos);
}

TEST(LibraryFunction, RefusesANullOrForeignArgument) {
    LoadedPlugin plugin;
    const TXVLibFunction function = LoadedPlugin::libraryFunction();
    ASSERT_NE(function, nullptr);
    ForeignInfo foreign(TXVString("/any/module.so"));
    const std::pair<void*, const char*> cases[] = {{nullptr, "args cannot be NULL"},
                                                   {&foreign, "args is invalid"}};
    for (const auto& [argument, message] : cases) {
        void* const given = argument;  // clang 14 cannot capture a structured binding
        const TXVPKCS11Exception e = thrownBy([&] { function(given); });
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
        EXPECT_EQ(e.getMessage(), TXVString(message));
    }
}

TEST(LibraryFunction, AnswersWhatPkcs11ToolSeesOnSoftHsm) {
    const txvtest::SoftHsmToken token;
    LoadedPlugin plugin;
    const std::string module = token.modulePath().string();
    std::unique_ptr<TXVPKCS11Manager> manager = LoadedPlugin::connect(module);
    EXPECT_TRUE(manager->isKindOf("PKCS11Manager"));
    EXPECT_EQ(manager->getDLLName(), TXVString(module));

    const std::string shown = txvtest::mustRunTool({"pkcs11-tool", "--module", module, "--show-info"}).out;
    // "Library  <description> (ver <major>.<minor>)"
    const std::string library = field(shown, "Library");
    EXPECT_EQ(manager->getVersion(), TXVString("Cryptoki version: " + field(shown, "Cryptoki version") +
                                               "  Library version: " + between(library, "(ver ", ")")));
    EXPECT_EQ(manager->getManufacturer(), TXVString(field(shown, "Manufacturer")));
    EXPECT_EQ(manager->getLibraryDescription(), TXVString(library.substr(0, library.rfind(" (ver"))));

    const std::string listed = txvtest::mustRunTool({"pkcs11-tool", "--module", module, "--list-slots"}).out;
    const std::vector<std::string> lines = linesOf(listed);
    const auto slots = std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("Slot ", 0) == 0; });
    std::vector<unsigned long> ids;
    manager->getSlotIds(&ids);
    EXPECT_EQ(static_cast<long>(ids.size()), slots);
    EXPECT_EQ(manager->getSlotCount(), ids.size());
    EXPECT_THAT(ids, Contains(token.slotId()));

    const std::unique_ptr<TXVSlotManager> slot(
        manager->getSlotManager(token.slotId(), TXVSlotManager::kReadWriteSessions, false, false));
    EXPECT_EQ(slot->getLabel(), TXVString(token.label()));
}

// A host that ends without deleting its objects: the plug-in's static objects go first, the host's
// holders after them, and nothing may crash or leak.
TEST(LibraryFunctionDeathTest, EndingTheProcessWithLiveManagersIsClean) {
    const txvtest::SoftHsmToken token;
    EXPECT_EXIT(
        {
            struct Held {
                std::unique_ptr<TXVPKCS11Manager> manager;
                std::unique_ptr<TXVSlotManager> slot;
            };
            static Held held;  // registered before the plug-in's objects, so destroyed after them
            TXVLibraryManager::loadLibrary(LoadedPlugin::path());
            held.manager = LoadedPlugin::connect(token.modulePath().string());
            held.slot.reset(held.manager->getSlotManager(token.slotId(), TXVSlotManager::kReadWriteSessions,
                                                         false, false));
            held.slot->login(pinOf(token.userPin()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// A host's handler may outlive the plug-in that threw: the exception is then destroyed after the
// unloading, which must not need the plug-in's code.
TEST(PluginDeathTest, AnExceptionItThrewOutlivesItsUnloading) {
    EXPECT_EXIT(
        {
            int code = 0;
            try {
                const LoadedPlugin plugin;
                LoadedPlugin::connect("/nonexistent/module.so");
            } catch (const TXVPKCS11Exception& e) {
                code = e.getError();
            }
            std::exit(code == TXVError::NotConnected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Items and their container, read through the plug-in, are the host's to keep after it unloaded the
// plug-in: using and deleting them needs only the base library.
TEST(PluginDeathTest, ItemsItReadOutliveItsUnloading) {
    const txvtest::SoftHsmToken token;
    const txvtest::TempDir dir;
    const std::string certificate = (dir.path() / "certificate.der").string();
    txvtest::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-subj", "/CN=Outlives", "-days", "1", "-keyout", (dir.path() / "key.pem").string(),
                      "-outform", "DER", "-out", certificate});
    txvtest::pkcs11Tool(token, {"--login", "--pin", token.userPin(), "--write-object", certificate, "--type",
                                "cert", "--label", "outlives", "--id", "01"});
    EXPECT_EXIT(
        {
            std::unique_ptr<TXVCertItemContainer> listed;
            std::unique_ptr<TXVCertItem> first;
            {
                const LoadedPlugin plugin;
                const std::unique_ptr<TXVPKCS11Manager> manager =
                    LoadedPlugin::connect(token.modulePath().string());
                const std::unique_ptr<TXVSlotManager> slot(manager->getSlotManager(
                    token.slotId(), TXVSlotManager::kReadWriteSessions, false, false));
                listed.reset(slot->getItems(CertMultiIndex::All, TXVASNNull(), false));
                first.reset(listed->pop_front());
            }
            const bool kept = first && first->isKindOf(TXVString("TXVStoreItem")) &&
                              first->getName() == TXVString("TXVCertItem") && listed->empty();
            first.reset();
            listed.reset();
            std::exit(kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
