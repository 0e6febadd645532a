// The key-store tests' OpenSSL keys and token listing, compiled into this folder's program as well:
// every folder builds a program of its own.
#include "keystore/objecttest.cpp"  // NOLINT(bugprone-suspicious-include)
