// The crypto calls that return an output: single-part calls, finals and the updates with output. All
// fetch it by one output-size protocol: a size query, a fetch into an array of the reported length
// and, for the calls with input, one retry when the module could not size the output.
#include <cstdint>

#include "frame.h"

using namespace p11call;

namespace {

enum class Step { Query, Fetch, Retry };
enum class When { Before, After };

// What the retry offers beyond the input: one cipher block.
constexpr unsigned int kOneBlock = 16;

// The size protocol. `invoke(array, &length)` makes the member's module call; `narrate(step, when,
// length, array)` writes the member's own lines around each call. Returns the last call's value;
// `out` receives the output only when that value is CKR_OK.
template <typename Call, typename Invoke, typename Narrate>
CK_RV fetchOutput(Call& call, Invoke invoke, Narrate narrate, bool retry, std::size_t inputLength,
                  TXVBuffer& out) {
    CK_ULONG length = 0;
    narrate(Step::Query, When::Before, length, nullptr);
    invoke(nullptr, &length);
    narrate(Step::Query, When::After, length, nullptr);
    if (call.rv() != CKR_OK) return call.rv();
    call.checkAnnounced(length, inputLength);

    WorkArray work(length);
    CK_ULONG capacity = length;
    narrate(Step::Fetch, When::Before, length, work.data());
    invoke(work.data(), &length);
    narrate(Step::Fetch, When::After, length, work.data());
    if (retry && call.rv() == CKR_BUFFER_TOO_SMALL && length == 0) {
        // Some modules report no size for the output; offer the input length plus one block.
        length = static_cast<unsigned int>(inputLength + kOneBlock);
        work.resize(length);
        capacity = length;
        invoke(work.data(), &length);
        narrate(Step::Retry, When::After, length, work.data());
    }
    if (call.rv() == CKR_OK) {
        call.checkLength(length, capacity);
        work.handTo(out, length);
    }
    return call.rv();
}

// The module call of the members that take an input and give an output.
template <typename Call>
auto withInput(Call& call, const TXVASNCBuffer& in) {
    return [&call, &in](CK_BYTE_PTR array, CK_ULONG_PTR length) {
        const Input input(in);
        call.call(call.handle(), input.bytes, input.length, array, length);
    };
}

// Updates: a failure on an empty part is no failure.
template <typename Call>
int finishUpdate(Call& call, const TXVASNCBuffer& in) {
    if (call.rv() == CKR_OK) return CKR_OK;
    if (in.getLength() == 0) {
        call.line("ignored");
        return CKR_OK;
    }
    call.fail();
}

// "C_X(" session ", in, " length ", " what " return: " rv: the call and its answer in one line.
template <typename Call, typename What>
void callAndReturnLine(const Call& call, const TXVASNCBuffer& in, const What& what) {
    call.line(call.name(), "(", call.handle(), ", in, ", in.getLength(), ", ", what,
              " return: ", RvText{call.rv()});
}

// The single-part calls with input and output.
template <typename Call, typename Narrate>
int singlePart(Call& call, const TXVASNCBuffer& in, TXVBuffer& out, bool retry, Narrate narrate) {
    fetchOutput(call, withInput(call, in), narrate, retry, in.getLength(), out);
    return call.accept();
}

// encrypt and decrypt: each line carries the call with its answer; `fetched` names the array.
template <typename Call>
auto answeredLines(const Call& call, const TXVASNCBuffer& in, const char* fetched) {
    return [&call, &in, fetched](Step step, When when, CK_ULONG length, const void*) {
        if (when == When::Before) return;
        switch (step) {
            case Step::Query:
                callAndReturnLine(call, in, "NULL, ...)");
                break;
            case Step::Fetch:
                callAndReturnLine(call, in, [&](std::ostream& o) { o << fetched << ", " << length << ")"; });
                break;
            case Step::Retry:
                call.returnLine();
                break;
        }
    };
}

// sign and digest: a call line before the size query, a return line after every call.
template <typename Call, typename Head>
auto returnLines(const Call& call, const Head& head) {
    return [&call, head](Step step, When when, CK_ULONG, const void*) {
        if (when == When::After) {
            call.returnLine();
        } else if (step == Step::Query) {
            head();
        }
    };
}

// The finals: no input, so no retry.
template <typename Call, typename Narrate>
int finalPart(Call& call, TXVBuffer& out, Narrate narrate) {
    const auto invoke = [&call](CK_BYTE_PTR array, CK_ULONG_PTR length) {
        call.call(call.handle(), array, length);
    };
    fetchOutput(call, invoke, narrate, false, 0, out);
    return call.accept();
}

// digestFinal and signFinal name both calls; encryptFinal and decryptFinal only answer.
template <typename Call>
auto finalLines(const Call& call, bool named) {
    return [&call, named](Step step, When when, CK_ULONG length, const void*) {
        if (when == When::After) {
            call.returnLine();
        } else if (named && step == Step::Query) {
            call.line(call.name(), "(", call.handle(), ", NULL, &len)");
        } else if (named && step == Step::Fetch) {
            call.line(call.name(), "(", call.handle(), ", buf", ", ", length, ")");
        }
    };
}

// encryptUpdate and decryptUpdate.
template <typename Call, typename Narrate>
int updateWithOutput(Call& call, const TXVASNCBuffer& in, TXVBuffer& out, Narrate narrate) {
    fetchOutput(call, withInput(call, in), narrate, true, in.getLength(), out);
    return finishUpdate(call, in);
}

// The updates with input only.
template <typename Call>
int updateInput(Call& call, const TXVASNCBuffer& in) {
    const Input input(in);
    call.line(call.name(), "(", call.handle(), ", in, ", input.length, ")");
    call.call(call.handle(), input.bytes, input.length);
    call.returnLine();
    return finishUpdate(call, in);
}

}  // namespace

int PKCS11Client::encrypt(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::encrypt()");
    ModuleCall call(*this, fn::Encrypt, session);
    return singlePart(call, in, out, true, answeredLines(call, in, "buf"));
}

int PKCS11Client::decrypt(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::decrypt()");
    ModuleCall call(*this, fn::Decrypt, session);
    return singlePart(call, in, out, true, answeredLines(call, in, "out"));
}

int PKCS11Client::sign(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::sign()");
    ModuleCall call(*this, fn::Sign, session);
    const auto head = [&] { call.line("C_Sign(", call.handle(), ", in, ", in.getLength(), ", NULL, &len)"); };
    return singlePart(call, in, out, true, returnLines(call, head));
}

int PKCS11Client::digest(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::digest()");
    ModuleCall call(*this, fn::Digest, session);
    const auto head = [&] { call.line("C_Digest(", call.handle(), ", in, ", in.getLength(), ")"); };
    return singlePart(call, in, out, false, returnLines(call, head));
}

int PKCS11Client::encryptFinal(CK_SESSION_HANDLE* session, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::encryptFinal()");
    ModuleCall call(*this, fn::EncryptFinal, session);
    return finalPart(call, out, finalLines(call, false));
}

int PKCS11Client::decryptFinal(CK_SESSION_HANDLE* session, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::decryptFinal()");
    ModuleCall call(*this, fn::DecryptFinal, session);
    return finalPart(call, out, finalLines(call, false));
}

int PKCS11Client::digestFinal(CK_SESSION_HANDLE* session, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::digestFinal()");
    ModuleCall call(*this, fn::DigestFinal, session);
    return finalPart(call, out, finalLines(call, true));
}

int PKCS11Client::signFinal(CK_SESSION_HANDLE* session, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::signFinal()");
    ModuleCall call(*this, fn::SignFinal, session);
    return finalPart(call, out, finalLines(call, true));
}

int PKCS11Client::encryptUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::encryptUpdate()");
    ModuleCall call(*this, fn::EncryptUpdate, session);
    const auto narrate = [&](Step step, When when, CK_ULONG, const void* array) {
        if (when == When::Before) return;
        if (step == Step::Query) {
            callAndReturnLine(call, in, "NULL, ...)");
        } else if (step == Step::Fetch) {
            callAndReturnLine(call, in, [array](std::ostream& o) { o << array << "...)"; });
        } else {
            call.returnLine();
        }
    };
    return updateWithOutput(call, in, out, narrate);
}

int PKCS11Client::decryptUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::decryptUpdate()");
    ModuleCall call(*this, fn::DecryptUpdate, session);
    const auto narrate = [&](Step step, When when, CK_ULONG, const void*) {
        if (when == When::Before) return;
        if (step == Step::Query) {
            callAndReturnLine(call, in, "NULL, ...)");
        } else {
            call.returnLine();
        }
    };
    return updateWithOutput(call, in, out, narrate);
}

int PKCS11Client::digestUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::digestUpdate()");
    ModuleCall call(*this, fn::DigestUpdate, session);
    return updateInput(call, in);
}

int PKCS11Client::signUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::signUpdate()");
    ModuleCall call(*this, fn::SignUpdate, session);
    return updateInput(call, in);
}

int PKCS11Client::verifyUpdate(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verifyUpdate()");
    ModuleCall call(*this, fn::VerifyUpdate, session);
    return updateInput(call, in);
}
