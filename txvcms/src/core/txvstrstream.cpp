/*
 * Hands out the stream's text as a null-terminated copy that the buffer owns and rebuilds once
 * copyCurrent is unset.
 */
#include "txvstrstream.h"

#include <new>
#include <string>

#include "txvplatform.h"

namespace txvstrstream {

strstreambuf::~strstreambuf() { txv_free(textCopy, nullptr); }

const char* strstreambuf::textCopyOf() {
    if (!copyCurrent) {
        txv_free(textCopy, nullptr);
        // Cleared at once, so that a throw below leaves no freed pointer for the destructor.
        textCopy = nullptr;
        const std::string written = pbase() != nullptr ? std::string(pbase(), pptr()) : std::string();
        textCopy = txv_strdup(written.c_str(), nullptr);
        if (textCopy == nullptr) throw std::bad_alloc();
        copyCurrent = true;
    }
    return textCopy;
}

}  // namespace txvstrstream
