/*
 * Runs external programs for the tests and builds a private SoftHSM token on top of that. Tool
 * calls end in runTool, which looks the program up, forks, serves the child's three standard
 * streams over pipes and reports how it ended; mustRunTool and the openssl and pkcs11-tool
 * wrappers only shape arguments or turn a failure into an exception. SoftHsmToken writes a
 * configuration into its TempDir and points SOFTHSM2_CONF at it, and since children inherit the
 * environment, later tools reach that token without being told. The setting belongs to the whole
 * process, so it has to be put back on every way out.
 */
#include "support/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace txvtest {
namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset, so callers fall back to their default for
// both.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Sole owner of one descriptor, with -1 for none. Copying is deleted because two owners would
// close the same number twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // May be called repeatedly. Forgetting the number matters: the system reuses closed
    // descriptors, so a second close could hit an unrelated file.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Close-on-exec keeps every pipe out of the child; dup2 clears it on the three the child uses.
std::array<int, 2> openPipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throwErrno("pipe2");
    return fds;
}

struct Pipe {
    Fd read;
    Fd write;
    // Delegates so that a single pipe2 call supplies both ends, each handed straight to its owner.
    Pipe() : Pipe(openPipe()) {}

private:
    explicit Pipe(std::array<int, 2> fds) : read(fds[0]), write(fds[1]) {}
};

// A name with a slash is checked as it stands and PATH is not searched, which lets SoftHsmToken
// pass runTool the full path it already found.
std::optional<fs::path> findOnPath(const std::string& name) {
    auto executable = [](const fs::path& candidate) {
        std::error_code ec;
        // The error_code overload makes a missing candidate answer false instead of throwing. The
        // file type is tested as well because a directory can also pass X_OK.
        return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        if (executable(name)) return fs::path(name);
        return std::nullopt;
    }
    std::istringstream path(environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    for (std::string dir; std::getline(path, dir, ':');) {
        // An empty PATH entry, as between the colons of "/bin::/usr/bin", means the current
        // directory.
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

// Reads what is there; false once the writer has closed its end.
bool drain(int fd, std::string& into) {
    // One call takes at most 65536 bytes; whatever remains makes the next poll report the
    // descriptor again.
    std::array<char, 65536> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
        into.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }
    // Zero bytes is the end of the stream. An interrupted or not-ready read keeps it open for
    // another round, and another error closes it like an end.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Gives a name fit for a single folder component: the slashes of parameterised tests become
// underscores, so "Life/Sweep.Runs/3" turns into "Life_Sweep.Runs_3". Outside a running test the
// name is "tool".
std::string sanitisedTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "tool";
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-') c = '_';
    }
    constexpr std::size_t kMaxLength = 80;
    return name.substr(0, kMaxLength);
}

// Finds the slot that holds `label` in the output of `softhsm2-util --show-slots`, which lists
// each slot as a "Slot N" line followed by indented "Label:" and other fields.
std::optional<unsigned long> slotWithLabel(const std::string& listing, const std::string& label) {
    std::istringstream lines(listing);
    std::optional<unsigned long> slot;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Slot ", 0) == 0) {
            // "Slot 7" yields 7. The number is remembered for the indented lines that follow,
            // until the next header replaces it.
            slot = std::stoul(line.substr(5));
            continue;
        }
        const auto field = trimmed(line);
        constexpr std::string_view kLabel = "Label:";
        // The whole label has to match, not just its start: a search for "txv" does not accept
        // "Label: txv-test".
        if (slot && field.rfind(kLabel, 0) == 0 && trimmed(field.substr(kLabel.size())) == label) return slot;
    }
    return std::nullopt;
}

}  // namespace

fs::path libDir() { return environment("TXV_TEST_LIB_DIR").value_or(TXV_TEST_DEFAULT_LIB_DIR); }

fs::path sourceDir() { return environment("TXV_TEST_SOURCE_DIR").value_or(TXV_TEST_DEFAULT_SOURCE_DIR); }

fs::path tmpRoot() {
    if (auto root = environment("TXV_TEST_TMP")) return *root;
    return fs::temp_directory_path();
}

fs::path requireTool(const std::string& name) {
    if (auto found = findOnPath(name)) return *found;
    throw std::runtime_error("required tool '" + name +
                             "' is not on PATH; scripts/test installs it, or install it by hand");
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text made only of blanks has no first character to keep, and substr would throw for that
    // position.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // For "  ab\n" first is 2 and last is 3, so two characters are kept.
    return std::string(text.substr(first, last - first + 1));
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ToolResult mustRunTool(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    ToolResult r = runTool(argv, input);
    if (r.exitCode != 0) {
        std::string line;
        for (const std::string& a : argv) line += a + " ";
        throw std::runtime_error(line + "failed: " + r.err + r.out);
    }
    return r;
}

std::string openssl(const std::vector<std::string>& args, const std::optional<std::string>& input) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return mustRunTool(argv, input).out;
}

// Input and both outputs are served in one poll loop. Writing all the input before reading could
// deadlock: the tool would block on a full output pipe while this process blocked on the tool's
// input.
ToolResult runTool(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    if (argv.empty()) throw std::invalid_argument("runTool: no program given");
    const fs::path program = requireTool(argv[0]);

    // Everything the child needs is prepared before fork, so that the child calls only what is
    // safe between fork and exec.
    std::vector<char*> args;
    // The extra place is for the null pointer that ends execv's argument list. The other pointers
    // refer into argv's strings, which outlive the call.
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    Pipe in;
    Pipe out;
    Pipe err;
    // Tells a failed exec from a tool that itself exits with 127. A successful exec closes the
    // write end and sends nothing; a failed one sends its errno.
    Pipe execStatus;

    // A tool that exits before reading all its input must not take the test down with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    const pid_t pid = ::fork();
    if (pid < 0) throwErrno("fork");
    if (pid == 0) {
        ::dup2(in.read.get(), STDIN_FILENO);
        ::dup2(out.write.get(), STDOUT_FILENO);
        ::dup2(err.write.get(), STDERR_FILENO);
        // An ignored signal stays ignored across exec; the tool gets the usual behaviour.
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(program.c_str(), args.data());
        // Saved at once, before another call can change errno.
        const int error = errno;
        [[maybe_unused]] auto written = ::write(execStatus.write.get(), &error, sizeof error);
        ::_exit(127);
    }

    // The parent has to give up its copies of the child's ends. A pipe reports its end only when
    // the last writer is gone, so keeping them would leave the loop below, and the later read of
    // execStatus, waiting forever.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    execStatus.write.reset();

    const std::string_view pending = input ? std::string_view(*input) : std::string_view();
    std::size_t sent = 0;
    // Without input the tool sees the end of its standard input immediately. Otherwise the pipe is
    // made non-blocking, since POLLOUT promises some room but not enough for everything pending.
    if (pending.empty()) {
        in.write.reset();
    } else {
        ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    }

    ToolResult result;
    bool outOpen = true;
    bool errOpen = true;
    // Ends when all three streams are finished, not when the tool exits, so a process that
    // inherited its output keeps the loop waiting.
    while (outOpen || errOpen || in.write.open()) {
        // poll skips negative descriptors and leaves their revents at zero, so finished streams
        // stay in the array at fixed positions.
        std::array<pollfd, 3> fds{{{outOpen ? out.read.get() : -1, POLLIN, 0},
                                   {errOpen ? err.read.get() : -1, POLLIN, 0},
                                   {in.write.open() ? in.write.get() : -1, POLLOUT, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throwErrno("poll");
        }
        // Tests for any event, not just POLLIN: a writer that closes without sending more may
        // raise only POLLHUP, and drain must still run to see the end.
        if (fds[0].revents != 0) outOpen = drain(out.read.get(), result.out);
        if (fds[1].revents != 0) errOpen = drain(err.read.get(), result.err);
        if (fds[2].revents != 0) {
            // A write may take only part. If 65536 of 100000 bytes go through, the next round
            // offers the remaining 34464.
            const ssize_t n = ::write(in.write.get(), pending.data() + sent, pending.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // A reader that went away ends the input, as it would in a pipeline.
            if (sent == pending.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.write.reset();
        }
    }

    // Waits only after the outputs are drained, because a tool stuck on a full pipe would never
    // exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throwErrno("waitpid");
    }

    int execError = 0;
    // Reads nothing when exec succeeded. The child has been reaped by now, so throwing leaves no
    // zombie.
    if (::read(execStatus.read.get(), &execError, sizeof execError) ==
        static_cast<ssize_t>(sizeof execError)) {
        throw std::runtime_error("cannot run '" + program.string() + "': " + std::strerror(execError));
    }

    // Signal 9, for example, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    const fs::path root = tmpRoot();
    fs::create_directories(root);
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // string and becomes the path afterwards.
    std::string pattern = (root / ("txv-" + sanitisedTestName() + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throwErrno("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path softHsmModulePath() {
    if (auto chosen = environment("TXV_SOFTHSM_MODULE")) {
        // A chosen module that does not exist is an error; falling back to the usual places would
        // quietly test another one.
        if (fs::exists(*chosen)) return *chosen;
        throw std::runtime_error("TXV_SOFTHSM_MODULE names " + *chosen + ", which does not exist");
    }
    const std::vector<fs::path> candidates = {
        "/usr/lib/softhsm/libsofthsm2.so",
        "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
        fs::path("/usr/lib") / TXV_TEST_MULTIARCH / "softhsm/libsofthsm2.so",
    };
    std::string searched;
    for (const auto& candidate : candidates) {
        if (fs::exists(candidate)) return candidate;
        searched += " " + candidate.string();
    }
    throw std::runtime_error("libsofthsm2.so not found (looked at" + searched + "); install softhsm2");
}

// Members are initialised in the order the class declares them, so dir_ exists before config_
// derives its path from it.
SoftHsmToken::SoftHsmToken(TokenOptions options)
    : options_(std::move(options)), module_(softHsmModulePath()), config_(dir_.path() / "softhsm2.conf") {
    const fs::path util = requireTool("softhsm2-util");
    const fs::path tokens = dir_.path() / "tokens";
    fs::create_directory(tokens);
    {
        std::ofstream config(config_);
        config << "directories.tokendir = " << tokens.string() << "\n"
               << "objectstore.backend = file\n"
               << "log.level = ERROR\n"
               << "slots.removable = false\n"
               // A forked child starts SoftHSM afresh instead of sharing the parent's state.
               << "library.reset_on_fork = true\n";
        // Catches a failed open as well as a failed write. The enclosing block then closes the
        // file before any tool reads it.
        if (!config.flush()) throw std::runtime_error("cannot write " + config_.string());
    }

    // Taken before the variable is overwritten, for both the catch block and the destructor.
    previousConfig_ = environment("SOFTHSM2_CONF");
    ::setenv("SOFTHSM2_CONF", config_.c_str(), 1);
    try {
        const auto init = runTool({util.string(), "--init-token", "--free", "--label", options_.label,
                                   "--so-pin", options_.soPin, "--pin", options_.userPin});
        if (init.exitCode != 0) {
            throw std::runtime_error("softhsm2-util --init-token failed (exit " +
                                     std::to_string(init.exitCode) + "): " + init.err + init.out);
        }
        // SoftHSM gives a token a new slot number when it is initialised, so the slot is looked up
        // by label afterwards.
        const auto slots = runTool({util.string(), "--show-slots"});
        const auto slot = slotWithLabel(slots.out, options_.label);
        if (slots.exitCode != 0 || !slot) {
            throw std::runtime_error("softhsm2-util --show-slots does not list token '" + options_.label +
                                     "': " + slots.err + slots.out);
        }
        slotId_ = *slot;
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the environment is
        // put back here; dir_ still removes its folder.
        restore("SOFTHSM2_CONF", previousConfig_);
        throw;
    }
}

// Runs before dir_ is destroyed, so the variable stops naming the folder before it disappears.
SoftHsmToken::~SoftHsmToken() { restore("SOFTHSM2_CONF", previousConfig_); }

// Adds neither slot nor login and returns failures as results, for callers that expect the tool to
// fail.
ToolResult runPkcs11Tool(const SoftHsmToken& token, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pkcs11-tool", "--module", token.modulePath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
}

std::string pkcs11Tool(const SoftHsmToken& token, const std::vector<std::string>& args, Login login) {
    std::vector<std::string> argv{"pkcs11-tool", "--module", token.modulePath().string(), "--slot",
                                  std::to_string(token.slotId())};
    if (login == Login::User) argv.insert(argv.end(), {"--login", "--pin", token.userPin()});
    argv.insert(argv.end(), args.begin(), args.end());
    return mustRunTool(argv).out;
}

// pkcs11-tool starts each object with an unindented line that names its kind ("Public Key Object;
// RSA 2048 bits") and follows it with indented "field: value" lines.
std::vector<ListedObject> listObjects(const SoftHsmToken& token) {
    std::vector<ListedObject> objects;
    // Uses the default login as the user, without which private objects would not be listed.
    std::istringstream lines(pkcs11Tool(token, {"--list-objects"}));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ' && line.find("Object") != std::string::npos) {
            // "Public Key Object; RSA 2048 bits" gives the kind "Public Key Object"; a header
            // without a semicolon is kept whole.
            objects.push_back({trimmed(line.substr(0, line.find(';'))), {}, {}, {}, {}, {}, {}});
            continue;
        }
        const std::size_t colon = line.find(':');
        // Skips text ahead of the first object and lines that are not fields. Only the first colon
        // separates, so a value may contain more.
        if (objects.empty() || colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        ListedObject& object = objects.back();
        if (key == "label") object.label = value;
        if (key == "ID") object.id = lowered(value);
        if (key == "subject") object.subject = value;
        if (key == "Access") object.access = value;
        if (key == "EC_POINT") object.ecPoint = lowered(value);
        if (key == "EC_PARAMS") object.ecParameters = lowered(value);
    }
    return objects;
}

}  // namespace txvtest
