// The crypto tests' token keys and OpenSSL judges, compiled into this folder's program as well:
// every folder builds a program of its own.
#include "crypto/cryptotest.cpp"  // NOLINT(bugprone-suspicious-include)
