#include "mechanisminfolist.h"

#include <algorithm>
#include <iomanip>
#include <iterator>

#include "pkcs11client.h"
#include "pkcs11names.h"
#include "slotmanager.h"
#include "txvexception.h"

namespace {

constexpr const char* kUnit = "./pkcs11/src/mechanisminfolist";

struct Range {
    CK_MECHANISM_TYPE first;
    CK_MECHANISM_TYPE last;
};

// The types that the list's own names know; each is named as the mechanism table names it, apart
// from the two below.
// clang-format off
constexpr Range kNamedRanges[] = {
    {0x0, 0x6},       {0x10, 0x12},     {0x20, 0x21},     {0x100, 0x105},   {0x110, 0x111},   {0x120, 0x125},
    {0x130, 0x136},   {0x140, 0x145},   {0x200, 0x202},   {0x210, 0x212},   {0x220, 0x222},   {0x250, 0x251},
    {0x255, 0x256},   {0x260, 0x261},   {0x270, 0x271},   {0x300, 0x305},   {0x310, 0x315},   {0x320, 0x325},
    {0x330, 0x335},   {0x340, 0x345},   {0x350, 0x350},   {0x360, 0x360},   {0x362, 0x365},   {0x370, 0x372},
    {0x380, 0x381},   {0x390, 0x392},   {0x3A0, 0x3A5},   {0x400, 0x401},   {0x1000, 0x100A}, {0x1010, 0x1011},
    {0x1020, 0x1020}, {0x1030, 0x1036}, {0x1040, 0x1046}, {0x1050, 0x1051}, {0x1060, 0x1065}, {0x1070, 0x1070},
    {0x80000000, 0x80000000},
};
// clang-format on

constexpr std::size_t namedCount() {
    std::size_t n = 0;
    for (const Range& r : kNamedRanges) n += r.last - r.first + 1;
    return n;
}
static_assert(namedCount() == 146);

// The old names of the two key-exchange types that now name ECDH.
constexpr P11Util::NameEntry kOwnNames[] = {
    {0x1050, "CKM_MAYFLY_KEY_PAIR_GEN"},
    {0x1051, "CKM_MAYFLY_KEY_DERIVE"},
};

constexpr int kHexWidth = 8;

}  // namespace

bool MechanismInfo::allows(CK_MECHANISM_TYPE asked, CK_FLAGS flag) const {
    if (asked != MechanismInfoList::ANY_MECHANISM && asked != type) return false;
    return (info.flags & flag) != 0;
}

MechanismInfoList::MechanismInfoList(SlotManager& slotManager)
    : client(slotManager.getClient()), slotId(slotManager.getSlotId()) {
    if (!slotManager.isMechDirect()) load();
}

MechanismInfoList::MechanismInfoList(PKCS11Client& slotClient, CK_SLOT_ID slot, bool mechDirect)
    : client(&slotClient), slotId(slot) {
    if (!mechDirect) load();
}

void MechanismInfoList::load() {
    std::vector<CK_MECHANISM_TYPE> types;
    client->getMechanismList(slotId, types);
    entries.reserve(types.size());
    for (CK_MECHANISM_TYPE type : types) append(type);
}

void MechanismInfoList::append(CK_MECHANISM_TYPE type) {
    // A mechanism the token cannot describe is one it does not offer, for now: nothing is
    // remembered, so a later test asks the module again. The usual refusal, an unknown mechanism,
    // comes back as a value; the rarer ones as exceptions.
    try {
        CK_MECHANISM_INFO info{};
        if (client->findMechanismInfo(slotId, type, &info) == CKR_OK) entries.emplace_back(type, info);
    } catch (const TXVPKCS11Exception&) {
    }
}

const MechanismInfo& MechanismInfoList::at(std::size_t index) const {
    if (index >= entries.size()) throw TXVException(kUnit, __LINE__, TXVError::IndexOutOfRange, TXVString());
    return entries[index];
}

CK_MECHANISM_TYPE MechanismInfoList::getType(std::size_t index) const { return at(index).type; }

void MechanismInfoList::getInfo(std::size_t index, CK_MECHANISM_INFO& out) const { out = at(index).info; }

const CK_MECHANISM_INFO* MechanismInfoList::getInfo(std::size_t index) const { return &at(index).info; }

bool MechanismInfoList::contains(CK_MECHANISM_TYPE type) const {
    return std::any_of(entries.begin(), entries.end(),
                       [type](const MechanismInfo& e) { return e.type == type; });
}

void MechanismInfoList::addMechanism(CK_MECHANISM_TYPE type) {
    if (!contains(type)) append(type);
}

bool MechanismInfoList::isSupported(CK_MECHANISM_TYPE type) {
    addMechanism(type);
    return contains(type);
}

bool MechanismInfoList::supports(CK_MECHANISM_TYPE type, Predicate predicate) {
    addMechanism(type);
    return std::any_of(entries.begin(), entries.end(),
                       [type, predicate](const MechanismInfo& e) { return (e.*predicate)(type); });
}

void MechanismInfoList::display(std::ostream& out) const {
    for (const MechanismInfo& e : entries) {
        out << std::setfill('0') << " Mechanism: 0x" << std::hex << std::setw(kHexWidth) << e.type << std::dec
            << " flags=0x" << std::hex << std::setw(kHexWidth) << e.info.flags << std::dec
            << std::setfill(' ') << "  " << mechanismName(e.type) << std::endl;
    }
}

TXVString MechanismInfoList::mechanismName(CK_MECHANISM_TYPE type) {
    const bool named = std::any_of(std::begin(kNamedRanges), std::end(kNamedRanges),
                                   [type](const Range& r) { return type >= r.first && type <= r.last; });
    if (!named) return TXVString("Unknown");
    if (const char* own = P11Util::findName(kOwnNames, std::size(kOwnNames), type)) return TXVString(own);
    return P11Util::mechanismName(type);
}
