// The benchmark's SoftHSM tokens, made afresh in a folder of their own for each run: a small one
// with an RSA-2048 and a P-256 key pair and two certificates, and a large one with 200
// certificates. SOFTHSM2_CONF of this process points at that folder from then on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct TokenKey {
    std::vector<unsigned char> id;  // CKA_ID of both halves
    unsigned long bits;
};

struct Tokens {
    std::string module;  // the SoftHSM library
    std::string smallLabel = "bench-small";
    std::string largeLabel = "bench-large";
    std::string userPin = "bench-user";
    TokenKey rsa{{0x01}, 2048};
    TokenKey ec{{0x02}, 256};
    std::size_t smallCertificates = 2;
    std::size_t largeCertificates = 200;
};

// The SoftHSM module of this machine; TXV_SOFTHSM_MODULE names another one.
std::string softHsmModule();

// Initialises both tokens under folder (removed first) with softhsm2-util, then puts the keys and
// certificates on them through the module.
Tokens makeTokens(const std::filesystem::path& folder);

}  // namespace bench
