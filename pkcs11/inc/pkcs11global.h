// The plug-in's entry. The base library loads the plug-in; its static initialisation registers the
// library function under kLibraryKey with the base library's library manager and builds the module
// table. The host then reaches the plug-in only through that function and the objects it returns.
#pragma once

#include <cstdint>

// Exported, version "txv8": the absolute path of the plug-in file in a malloc'ed buffer that the
// caller frees, or null when it cannot be found; the legal notice; the version what-strings.
extern "C" {
char* txvp11_loaded_from();
extern const char txvp11_Copyright[];
extern const char txvp11_SCCSInfo[];
}

// Exactly one instance exists, made by the static initialisation. The count is plain: load and
// unload run on one thread under the dynamic loader.
class PKCS11Global {
public:
    static constexpr const char* kLibraryKey = "txv8p11";

    PKCS11Global();
    ~PKCS11Global();
    PKCS11Global(const PKCS11Global&) = delete;
    PKCS11Global& operator=(const PKCS11Global&) = delete;

    // args: the host's TXVPKCS11ConnectInfo. Returns a new PKCS11Manager as TXVPKCS11Manager*, owned
    // by the caller. Throws TXVPKCS11Exception 571002 for a null or foreign argument.
    static void* libraryFunction(void* args);

private:
    static void init();
    static void fini();

    static std::int64_t s_count;
};
