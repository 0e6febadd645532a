#include "pkcs11manager.h"

#include <iomanip>

#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvexception.h"
#include "txvstrstream.h"

namespace {

using p11trace::kComponent;
constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11manager"};
constexpr bool kAllSlots = false;  // getSlotList's tokenPresent: slots without a token count too

}  // namespace

// The manager's use of its module is the row it holds: the row and its client stay valid for as
// long as the manager lives.
struct PKCS11ManagerImpl {
    TXVString dllName;
    LibraryRow row;
};

PKCS11Manager::PKCS11Manager(const TXVPKCS11ConnectInfo& info) : impl(std::make_unique<PKCS11ManagerImpl>()) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::PKCS11Manager(TXVPKCS11ConnectInfo)");
    // The name as this host gave it, also when the module was first loaded under another spelling.
    impl->dllName = info.getDLLName();
    impl->row = loadLibrary(impl->dllName);
}

PKCS11Manager::PKCS11Manager(const PKCS11Manager& other) : impl(std::make_unique<PKCS11ManagerImpl>()) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::PKCS11Manager(PKCS11Manager)");
    // Other's row itself: its name, read again, may spell another file by now (a relative path
    // after a change of the working folder).
    impl->dllName = other.getDLLName();
    impl->row = loadLibrary(other.impl->row);
}

PKCS11Manager::~PKCS11Manager() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::~PKCS11Manager()");
    unloadLibrary(impl->row);
}

TXVPKCS11Manager* PKCS11Manager::duplicate() const {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::duplicate()");
    return new PKCS11Manager(*this);
}

TXVSlotManager* PKCS11Manager::getSlotManager(CK_SLOT_ID slotId, int sessionType, bool mechDirect,
                                              bool useCachedTokenInfo) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotManager()");
    return getRealSlotManager(impl->row, slotId, sessionType, mechDirect, useCachedTokenInfo);
}

std::uint64_t PKCS11Manager::getSlotCount() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotCount()");
    std::vector<CK_SLOT_ID> ids;
    getSlotIds(&ids);
    return ids.size();
}

void PKCS11Manager::getSlotIds(std::vector<CK_SLOT_ID>* out) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotIds()");
    if (out == nullptr) kUnit.fail(TXVError::BadArgument, "out cannot be NULL");
    getClient()->getSlotList(*out, kAllSlots);
}

TXVString PKCS11Manager::getLibraryDescription() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getLibraryDescription()");
    CK_INFO info{};
    getClient()->getInfo(&info);
    return trimPaddedField(info.libraryDescription, sizeof info.libraryDescription);
}

TXVString PKCS11Manager::getManufacturer() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getManufacturer()");
    CK_INFO info{};
    getClient()->getInfo(&info);
    return trimPaddedField(info.manufacturerID, sizeof info.manufacturerID);
}

TXVString PKCS11Manager::getDLLName() const {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getDLLName()");
    return impl->dllName;
}

TXVString PKCS11Manager::getVersion() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getVersion()");
    CK_INFO info{};
    getClient()->getInfo(&info);
    txvstrstream::strstream text;
    // The Cryptoki minor version reads as the decimals of one number (2.01, 2.20); the library's as
    // a plain counter.
    text << "Cryptoki version: " << unsigned{info.cryptokiVersion.major} << "." << std::setw(2)
         << std::setfill('0') << unsigned{info.cryptokiVersion.minor} << std::setfill(' ')
         << "  Library version: " << unsigned{info.libraryVersion.major} << "."
         << unsigned{info.libraryVersion.minor};
    return TXVString(text.str());
}

PKCS11Client* PKCS11Manager::getClient() { return impl->row->getClient(); }

const TXVString& PKCS11Manager::getClassName() {
    static const TXVString name("PKCS11Manager");
    return name;
}
