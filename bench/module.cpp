/*
 * Loads a PKCS#11 library at run time, fetches its function list and initialises it, then finds a
 * token by its label and opens a logged-in session on it. The constructor stores the function list
 * that the other methods call through. Slot lookup and login pass each return value through check,
 * so an unexpected one ends them with an exception.
 */
#include "module.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace bench {

void check(CK_RV rv, const char* function, std::initializer_list<CK_RV> tolerated) {
    if (rv == CKR_OK || std::find(tolerated.begin(), tolerated.end(), rv) != tolerated.end()) return;
    throw std::runtime_error(std::string(function) + " returned " + std::to_string(rv));
}

Module::Module(const std::string& path) {
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library_, "C_GetFunctionList"));
    // The destructor does not run for a constructor that throws, so each failure after dlopen
    // closes the library here.
    if (getList == nullptr || getList(&functions_) != CKR_OK || functions_ == nullptr) {
        ::dlclose(library_);
        throw std::runtime_error(path + " gives no function list");
    }
    CK_C_INITIALIZE_ARGS osLocking{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    const CK_RV rv = functions_->C_Initialize(&osLocking);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        ::dlclose(library_);
        // Neither accepted value reaches this line, so check throws.
        check(rv, "C_Initialize");
    }
    initialisedHere_ = rv == CKR_OK;
}

Module::~Module() {
    if (initialisedHere_) functions_->C_Finalize(nullptr);
    ::dlclose(library_);
}

CK_SLOT_ID Module::slotWithLabel(const std::string& label) const {
    CK_ULONG count = 0;
    // With a null buffer the call only reports how many slots hold a token; the second call fills
    // the array and sets count again.
    check(functions_->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    check(functions_->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        check(functions_->C_GetTokenInfo(slots[i], &info), "C_GetTokenInfo");
        std::string_view field(reinterpret_cast<const char*>(info.label), sizeof info.label);
        // The label field is blank-padded, without a terminator. For "bench-small" the last
        // non-blank is at index 10, so 11 characters stay; an all-blank field gives npos, and npos
        // + 1 wraps to 0, an empty label.
        field = field.substr(0, field.find_last_not_of(' ') + 1);
        if (field == label) return slots[i];
    }
    throw std::runtime_error("no token labelled " + label);
}

CK_SESSION_HANDLE Module::openUserSession(CK_SLOT_ID slot, const std::string& pin) const {
    CK_SESSION_HANDLE session = 0;
    check(functions_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
          "C_OpenSession");
    auto* bytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data()));
    // Login state belongs to the token and is shared by the application's sessions, so a second
    // session may find the user logged in.
    check(functions_->C_Login(session, CKU_USER, bytes, pin.size()), "C_Login", {CKR_USER_ALREADY_LOGGED_IN});
    return session;
}

}  // namespace bench
