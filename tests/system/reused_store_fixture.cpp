// The key-store tests' certificate authority and request check, compiled into this folder's program
// as well: every folder builds a program of its own.
#include "keystore/store_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
