#include "txvpkcs11host.h"

#include "kry/txvclassname.h"

TXV_DEFINE_CLASS_NAME(TXVPKCS11ConnectInfo)
TXV_DEFINE_CLASS_NAME(TXVPKCS11Manager)
TXV_DEFINE_CLASS_NAME(TXVSlotManager)
TXV_DEFINE_CLASS_NAME(TXVSlotManager::Iterator)
