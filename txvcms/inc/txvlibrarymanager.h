// Loads plug-ins and finds their entry functions by key. A plug-in registers its key from its own
// static initialisation (addLibEntry) and removes it when it is unloaded (removeLibEntries).
#pragma once

#include "txvstring.h"

// A plug-in's library function: one untyped argument in, a new object that the caller owns out.
using TXVLibFunction = void* (*)(void* args);

class TXVLibraryManager {
public:
    // Registers key; a later registration of the same key replaces the earlier. Returns 0.
    static int addLibEntry(const TXVString& key, TXVLibFunction function);
    // Removes every registration bound to function; returns how many there were.
    static int removeLibEntries(TXVLibFunction function);
    // Null when no plug-in has registered key.
    static TXVLibFunction getLibFunction(const TXVString& key);

    // Loads a plug-in file; throws TXVException 571002 (with the loader's reason) when it cannot.
    static void* loadLibrary(const TXVString& path);
    // Unloads a plug-in loaded by loadLibrary; null is ignored.
    static void unloadLibrary(void* handle);
};

// Counted guard of the base library's process-wide state: the first guard sets it up, the last
// one to go tears it down. Each plug-in holds one for as long as it is loaded.
class TXVCMSGlobal {
public:
    TXVCMSGlobal();
    TXVCMSGlobal(const TXVCMSGlobal&) = delete;
    TXVCMSGlobal& operator=(const TXVCMSGlobal&) = delete;
    ~TXVCMSGlobal();
};
