#ifndef KQ_TESTS_SUPPORT_TESTKEYS_H
#define KQ_TESTS_SUPPORT_TESTKEYS_H

#include "tools/testfront/CRsaPrivateKey.h"

#include <memory>
#include <string>
#include <vector>

// The private halves of the project's own RSA keys, kept for tests and the
// test front only (tools/testfront/keys): "handshake" (1024 bits) and
// "sysinfo" (2048 bits). The library ships only the public halves.
namespace kqtest {
using TestBytes = std::vector<unsigned char>;

// Loads tools/testfront/keys/<name>_private.pem; null when it cannot.
std::unique_ptr<CRsaPrivateKey> LoadTestPrivateKey(const std::string& name);
// The key's modulus, big-endian.
TestBytes RsaModulus(const CRsaPrivateKey* pKey);
// PKCS#1 v1.5 block type 1 under the private key (what a front sends as
// handshake data). Empty on failure.
TestBytes RsaPrivateEncrypt(const CRsaPrivateKey* pKey, const TestBytes& data);
// PKCS#1 v1.5 block type 2 decryption under the private key. false on failure.
bool RsaPrivateDecrypt(const CRsaPrivateKey* pKey, const unsigned char* pData, size_t length, TestBytes& plain);
// "0a1b" -> {0x0a, 0x1b}
TestBytes BytesFromHex(const std::string& hex);
} // namespace kqtest

#endif
