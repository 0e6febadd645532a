// What the tests need from the world around them: external tools run without a shell, private
// temporary folders and a SoftHSM token of their own. A missing tool or module throws, which fails
// the test that asked for it; the tools belong to the test environment and are never skipped.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace txvtest {

// The build's library folder, the source tree and the root of temporary folders, as CTest sets them
// (TXV_TEST_LIB_DIR, TXV_TEST_SOURCE_DIR, TXV_TEST_TMP); the build's own paths, or the system's
// temporary folder, when a test binary runs by hand.
std::filesystem::path libDir();
std::filesystem::path sourceDir();
std::filesystem::path tmpRoot();

struct ToolResult {
    int exitCode = -1;  // the tool's exit status, or 128 plus the signal that ended it
    std::string out;
    std::string err;
};

// Runs argv[0], found on PATH, with the rest as its arguments and `input` as its standard input
// (empty when absent), and waits for it. Throws std::runtime_error when it cannot be started.
ToolResult runTool(const std::vector<std::string>& argv,
                   const std::optional<std::string>& input = std::nullopt);

// runTool for a step that must succeed: throws std::runtime_error with the command line and the
// tool's output when it exits non-zero.
ToolResult mustRunTool(const std::vector<std::string>& argv,
                       const std::optional<std::string>& input = std::nullopt);

// The full path of a program on PATH; throws std::runtime_error naming it when there is none.
std::filesystem::path requireTool(const std::string& name);

// openssl with these arguments and input; its standard output. Throws like mustRunTool when it
// fails.
std::string openssl(const std::vector<std::string>& args,
                    const std::optional<std::string>& input = std::nullopt);

// The text without the blanks and line ends around it.
std::string trimmed(std::string_view text);
// The text in lower case (ASCII letters only).
std::string lowered(std::string text);

// A fresh folder under tmpRoot(), named after the running test, removed with all its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The SoftHSM module of this machine; TXV_SOFTHSM_MODULE names another one.
std::filesystem::path softHsmModulePath();

struct TokenOptions {
    std::string label = "txv-test";
    std::string soPin = "12345678";
    std::string userPin = "1234";
};

// An initialised SoftHSM token in a folder of its own. Points SOFTHSM2_CONF of this process, and
// so of every tool it starts, at that folder until destruction, when the previous value returns.
// SoftHSM reads the setting in C_Initialize, so a process holds one such token at a time.
class SoftHsmToken {
public:
    explicit SoftHsmToken(TokenOptions options = {});
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    const std::filesystem::path& modulePath() const { return module_; }
    const std::filesystem::path& configPath() const { return config_; }
    unsigned long slotId() const { return slotId_; }
    const std::string& label() const { return options_.label; }
    const std::string& soPin() const { return options_.soPin; }
    const std::string& userPin() const { return options_.userPin; }

private:
    TokenOptions options_;
    std::filesystem::path module_;
    TempDir dir_;
    std::filesystem::path config_;
    std::optional<std::string> previousConfig_;
    unsigned long slotId_ = 0;
};

// pkcs11-tool on the token's module with these arguments, as runTool runs it.
ToolResult runPkcs11Tool(const SoftHsmToken& token, const std::vector<std::string>& args);

enum class Login { None, User };
// pkcs11-tool on the token's slot, logged in with the token's user PIN when asked; its standard
// output. Throws like mustRunTool when it fails.
std::string pkcs11Tool(const SoftHsmToken& token, const std::vector<std::string>& args,
                       Login login = Login::User);

// One object as pkcs11-tool --list-objects shows it; a field it does not show stays empty.
struct ListedObject {
    std::string kind;  // "Private Key Object", "Public Key Object", "Certificate Object", ...
    std::string label;
    std::string id;  // lower-case hexadecimal
    std::string subject;
    std::string access;
    std::string ecPoint;  // lower-case hexadecimal, as the token gives it
    std::string ecParameters;
};
// The token's objects as pkcs11-tool lists them after a login of its own.
std::vector<ListedObject> listObjects(const SoftHsmToken& token);

// Names the cases of a parameterised test after their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& each) const {
        return each.param.name;
    }
};

}  // namespace txvtest
