// A PKCS#11 module reached directly through its function list, as a program that uses no plug-in
// would: the benchmark's hand-made calls, and the setup of its tokens. Every failure throws
// std::runtime_error naming the function and its return value.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "txvpkcs11.h"

namespace bench {

// Throws unless rv is CKR_OK or one of the tolerated values.
void check(CK_RV rv, const char* function, std::initializer_list<CK_RV> tolerated = {});

class Module {
public:
    // Loads the module and initialises it for threads that lock on their own. A module that is
    // initialised already (by the plug-in in this process) is used as it is and left so.
    explicit Module(const std::string& path);
    // Finalises the module only when this object initialised it.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const CK_FUNCTION_LIST& operator*() const { return *functions_; }
    const CK_FUNCTION_LIST* operator->() const { return functions_; }

    // The slot whose token carries this label; throws when there is none.
    CK_SLOT_ID slotWithLabel(const std::string& label) const;
    // A new read-write session; the user is logged in with pin unless that is so already.
    CK_SESSION_HANDLE openUserSession(CK_SLOT_ID slot, const std::string& pin) const;

private:
    void* library_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initialisedHere_ = false;
};

// An attribute pointing at a value that outlives the call it is passed to.
template <typename T>
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const T& value) {
    return {type, const_cast<T*>(&value), sizeof value};
}
inline CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& bytes) {
    return {type, const_cast<unsigned char*>(bytes.data()), static_cast<CK_ULONG>(bytes.size())};
}
inline CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return {type, const_cast<char*>(text.data()), static_cast<CK_ULONG>(text.size())};
}

inline constexpr CK_BBOOL kTrue = CK_TRUE;
inline constexpr CK_BBOOL kFalse = CK_FALSE;

}  // namespace bench
