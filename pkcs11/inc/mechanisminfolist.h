// The capability list of one token slot: the mechanisms the token offers, each with its
// CK_MECHANISM_INFO, and tests of whether it offers one with a given capability. The crypto provider
// builds one on the stack whenever it decides whether the token can do a job.
//
// The list only grows: entries are appended in the order the module reports them (or asked for, in
// mechanism-direct mode) and never change. It borrows the slot's client, which must outlive it, and
// belongs to the one thread that built it.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "txvpkcs11.h"
#include "txvstring.h"

class PKCS11Client;
class SlotManager;

struct MechanismInfo {
    MechanismInfo(CK_MECHANISM_TYPE mechanismType, const CK_MECHANISM_INFO& mechanismInfo)
        : type(mechanismType), info(mechanismInfo) {}

    // Whether the entry carries the flag for asked, which is either its own type or ANY_MECHANISM.
    bool allows(CK_MECHANISM_TYPE asked, CK_FLAGS flag) const;

    bool allowsEncrypt(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_ENCRYPT); }
    bool allowsDecrypt(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_DECRYPT); }
    bool allowsDigest(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_DIGEST); }
    bool allowsSign(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_SIGN); }
    bool allowsVerify(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_VERIFY); }
    bool allowsGenerate(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_GENERATE); }
    bool allowsGenerateKeyPair(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_GENERATE_KEY_PAIR); }
    bool allowsWrap(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_WRAP); }
    bool allowsUnwrap(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_UNWRAP); }
    bool allowsDerive(CK_MECHANISM_TYPE asked) const { return allows(asked, CKF_DERIVE); }

    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

class MechanismInfoList {
public:
    // Asked as the type of a capability test, matches every entry. Only the low 32 bits are set.
    static constexpr CK_MECHANISM_TYPE ANY_MECHANISM = 0x00000000FFFFFFFF;

    // Fills the list from the slot's token, unless the slot manager is in mechanism-direct mode:
    // then it starts empty and each mechanism asked for is looked up when first asked. Failures of
    // the mechanism list query propagate; a mechanism whose information cannot be read is left out.
    explicit MechanismInfoList(SlotManager& slotManager);
    // The same from the slot's client and id directly.
    MechanismInfoList(PKCS11Client& client, CK_SLOT_ID slotId, bool mechDirect);
    MechanismInfoList(const MechanismInfoList&) = delete;
    MechanismInfoList& operator=(const MechanismInfoList&) = delete;

    // Kept for the class's published shape; nothing here calls them.
    CK_SLOT_ID getSlotID() const { return slotId; }
    std::size_t size() const { return entries.size(); }
    // Index past the end: TXVException 571003 with an empty message.
    CK_MECHANISM_TYPE getType(std::size_t index) const;
    void getInfo(std::size_t index, CK_MECHANISM_INFO& out) const;
    // Points into the list; valid until the next insertion.
    const CK_MECHANISM_INFO* getInfo(std::size_t index) const;

    // An entry of exactly this type; ANY_MECHANISM is no wildcard here.
    bool contains(CK_MECHANISM_TYPE type) const;
    // Asks the module for a type not yet in the list. A module that does not know it adds nothing,
    // and the next call asks again.
    void addMechanism(CK_MECHANISM_TYPE type);
    bool isSupported(CK_MECHANISM_TYPE type);

    // Each adds the type if needed, then answers whether an entry allows the capability.
    bool supportsEncrypt(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsEncrypt); }
    bool supportsDecrypt(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsDecrypt); }
    bool supportsDigest(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsDigest); }
    bool supportsSign(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsSign); }
    bool supportsGenerateKeyPair(CK_MECHANISM_TYPE type) {
        return supports(type, &MechanismInfo::allowsGenerateKeyPair);
    }
    // Kept for the class's published shape; nothing here calls them.
    bool supportsVerify(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsVerify); }
    bool supportsGenerate(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsGenerate); }
    bool supportsWrap(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsWrap); }
    bool supportsUnwrap(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsUnwrap); }
    bool supportsDerive(CK_MECHANISM_TYPE type) { return supports(type, &MechanismInfo::allowsDerive); }

    // Kept for the class's published shape; nothing here calls it.
    // One line per entry: type and flags in eight-digit hexadecimal, then the name.
    void display(std::ostream& out) const;

    // The mechanism list's own names: the CKM_ name of a fixed set of types, else "Unknown".
    static TXVString mechanismName(CK_MECHANISM_TYPE type);

private:
    using Predicate = bool (MechanismInfo::*)(CK_MECHANISM_TYPE) const;

    void load();
    // Asks the module for the type and appends it, unless the module cannot describe it.
    void append(CK_MECHANISM_TYPE type);
    bool supports(CK_MECHANISM_TYPE type, Predicate predicate);
    const MechanismInfo& at(std::size_t index) const;

    std::vector<MechanismInfo> entries;
    PKCS11Client* client;
    CK_SLOT_ID slotId;
};
