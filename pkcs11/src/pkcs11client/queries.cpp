#include <algorithm>

#include "dumps.h"
#include "frame.h"
#include "pkcs11names.h"

using namespace p11call;

namespace {

// A query that fills one structure: its call line (head, then "pInfo)" or "NULL)"), the call, and the
// return line with the dump of what the module wrote when it answered CKR_OK. A failure throws,
// unless it is the tolerated value, which is returned (CKR_OK tolerates nothing more).
template <typename Call, typename Head, typename Info, typename... Args>
int describe(Call& call, const Head& head, Info* info, void (*dump)(std::ostream&, const Info&),
             CK_RV tolerated, Args... args) {
    call.line(head, ", ", info != nullptr ? "pInfo)" : "NULL)");
    call.call(args..., info);
    call.returnLine([&call, info, dump](std::ostream& out) {
        if (call.rv() != CKR_OK) return;
        if (info == nullptr) {
            out << "\npInfo is NULL\n";
        } else {
            dump(out, *info);
        }
    });
    return call.accept(tolerated);
}

// The two-call protocol of the list queries: count, then fetch into a buffer of that count. `head`
// writes the start of the call line, `query` makes the module call, `putItem` prints one entry.
template <typename Call, typename Item, typename Head, typename Query, typename PutItem>
void fetchList(Call& call, const Head& head, Query query, PutItem putItem, std::vector<Item>& out) {
    CK_ULONG count = 0;
    call.line(head, ", NULL, &count)");
    query(nullptr, &count);
    call.returnLine([&](std::ostream& text) {
        if (call.rv() == CKR_OK) text << " count = " << count;
    });
    if (call.rv() != CKR_OK) call.fail();
    call.template checkAnnounced<Item>(count);

    // Never a NULL list, so that a count of 0 is not taken for a second count query.
    std::vector<Item> buffer(std::max<CK_ULONG>(count, 1));
    const CK_ULONG capacity = count;
    call.line(head, ", &list, &count)");
    query(buffer.data(), &count);
    call.returnLine([&](std::ostream& text) {
        if (call.rv() != CKR_OK) return;
        text << " count = " << count << " [";
        for (CK_ULONG i = 0; i < std::min(count, capacity); ++i) {
            if (i != 0) text << ", ";
            putItem(text, buffer[i]);
        }
        text << "]";
    });
    if (call.rv() != CKR_OK) call.fail();
    call.checkLength(count, capacity);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// C_GetMechanismInfo, the one road of both mechanism queries.
int queryMechanismInfo(PKCS11Client& client, CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info,
                       CK_RV tolerated) {
    ModuleCall call(client, fn::GetMechanismInfo, nullptr, kSlotRoad);
    const auto head = [slot, type](std::ostream& out) {
        out << "C_GetMechanismInfo(" << slot << ", " << type << ' ' << P11Util::mechanismName(type);
    };
    return describe(call, head, info, dumpMechanismInfo, tolerated, slot, type);
}

}  // namespace

int PKCS11Client::getInfo(CK_INFO* info) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getInfo");
    ModuleCall call(*this, fn::GetInfo, nullptr, kSlotRoad);
    call.line("C_GetInfo()");
    call.call(info);
    call.returnLine([&call, info](std::ostream& out) {
        if (call.rv() == CKR_OK && info != nullptr) dumpInfo(out, *info);
    });
    return call.accept();
}

int PKCS11Client::getSlotList(std::vector<CK_SLOT_ID>& slots, bool tokenPresent) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getSlotList");
    ModuleCall call(*this, fn::GetSlotList, nullptr, kSlotRoad);
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    fetchList(
        call,
        [&](std::ostream& out) { out << "C_GetSlotList(tokpres=" << (tokenPresent ? "true" : "false"); },
        [&](CK_SLOT_ID_PTR list, CK_ULONG_PTR count) { call.call(present, list, count); },
        [](std::ostream& out, CK_SLOT_ID slot) { out << slot; }, slots);
    return CKR_OK;
}

int PKCS11Client::getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getSlotInfo");
    ModuleCall call(*this, fn::GetSlotInfo, nullptr, kSlotRoad);
    return describe(
        call, [slot](std::ostream& out) { out << "C_GetSlotInfo(" << slot; }, info, dumpSlotInfo, CKR_OK,
        slot);
}

int PKCS11Client::getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getTokenInfo");
    ModuleCall call(*this, fn::GetTokenInfo, nullptr, kSlotRoad);
    return describe(
        call, [slot](std::ostream& out) { out << "C_GetTokenInfo(" << slot; }, info, dumpTokenInfo, CKR_OK,
        slot);
}

int PKCS11Client::getMechanismList(CK_SLOT_ID slot, std::vector<CK_MECHANISM_TYPE>& types) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getMechanismList");
    ModuleCall call(*this, fn::GetMechanismList, nullptr, kSlotRoad);
    fetchList(
        call, [&](std::ostream& out) { out << "C_GetMechanismList(" << slot; },
        [&](CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) { call.call(slot, list, count); },
        [](std::ostream& out, CK_MECHANISM_TYPE type) { out << type << ' ' << P11Util::mechanismName(type); },
        types);
    return CKR_OK;
}

int PKCS11Client::getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getMechanismInfo");
    return queryMechanismInfo(*this, slot, type, info, CKR_OK);
}

int PKCS11Client::findMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    // Its records are those of getMechanismInfo, so that the trace reads the same either way.
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getMechanismInfo");
    return queryMechanismInfo(*this, slot, type, info, CKR_MECHANISM_INVALID);
}

int PKCS11Client::getSessionInfo(CK_SESSION_HANDLE* session, CK_SESSION_INFO* info) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getSessionInfo");
    ModuleCall call(*this, fn::GetSessionInfo, session);
    const CK_SESSION_HANDLE handle = call.handle();
    return describe(
        call, [handle](std::ostream& out) { out << "C_GetSessionInfo(" << handle; }, info, dumpSessionInfo,
        CKR_OK, handle);
}
