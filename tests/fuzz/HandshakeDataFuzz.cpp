// The front's handshake data as the engine takes it from the handshake
// answer: a 32-bit length and 301 bytes, recovered into the 32-byte session
// secret. Whatever the length and the bytes, nothing is written past the
// secret and a refused block writes nothing at all.
//
// Random bytes almost never carry a valid padding under the built-in key,
// so most inputs are first signed with the test front's private key, as a
// front does: the first byte chooses how the rest is used.
//   even: the rest (at most 117 bytes) is the secret the front sends; its
//         block goes out under the length chosen by the first byte's bits
//         1-2 (the block's own, one less, one more, or the whole 301).
//         A secret of 1 to 32 bytes comes back as it was sent and can be
//         encrypted again for the answer; a longer one is refused.
//   odd:  the rest is the handshake answer as it arrives: a 32-bit length
//         and the data bytes.

#include "support/TestKeys.h"
#include "userapi_se/crypto/HandshakeRsa.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
std::unique_ptr<CRsaPrivateKey> g_pFrontKey;
const size_t kHandshakeDataSize = 301;
const size_t kSecretSize = 32;
const char* const kKeyVersion = "XYX_71753069_B5";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_pFrontKey = kqtest::LoadTestPrivateKey("handshake");
    if (g_pFrontKey == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    unsigned char handshakeData[kHandshakeDataSize];
    std::memset(handshakeData, 0, sizeof(handshakeData));
    int32_t length = 0;
    kqtest::TestBytes sent;
    const bool signedByFront = (mode & 1) == 0;
    if (signedByFront) {
        sent.assign(data, data + (size < 117 ? size : 117));
        const kqtest::TestBytes block = kqtest::RsaPrivateEncrypt(g_pFrontKey.get(), sent);
        if (block.size() != static_cast<size_t>(kHandshakeModulusSize))
            return 0;
        std::memcpy(handshakeData, block.data(), block.size());
        const int32_t lengths[4] = {kHandshakeModulusSize, kHandshakeModulusSize - 1, kHandshakeModulusSize + 1,
                                    static_cast<int32_t>(kHandshakeDataSize)};
        length = lengths[(mode >> 1) & 3];
    } else {
        if (size < 4)
            return 0;
        std::memcpy(&length, data, 4);
        const size_t carried = size - 4 < sizeof(handshakeData) ? size - 4 : sizeof(handshakeData);
        std::memcpy(handshakeData, data + 4, carried);
    }

    unsigned char secret[48];
    std::memset(secret, 0xEE, sizeof(secret));
    int32_t secretLength = -7;
    const int result = HandshakeRsaDecrypt(handshakeData, length, secret, kSecretSize, &secretLength, kKeyVersion);
    for (size_t i = kSecretSize; i < sizeof(secret); ++i)
        if (secret[i] != 0xEE)
            std::abort();
    if (result == 0 ? (secretLength < 0 || secretLength > static_cast<int32_t>(kSecretSize)) : secretLength != -7)
        std::abort();
    if (result != 0) {
        for (size_t i = 0; i < kSecretSize; ++i)
            if (secret[i] != 0xEE)
                std::abort();
    }

    if (signedByFront && length == kHandshakeModulusSize) {
        // The whole block under its own length: what was sent comes back
        // exactly when it fits the secret.
        const bool fits = sent.size() <= kSecretSize;
        if ((result == 0) != fits)
            std::abort();
        if (fits && (secretLength != static_cast<int32_t>(sent.size()) ||
                     (!sent.empty() && std::memcmp(secret, sent.data(), sent.size()) != 0)))
            std::abort();
    } else if (signedByFront && result == 0) {
        std::abort(); // a cut or padded block never passes
    }

    if (result == 0 && secretLength > 0) {
        // The engine's answer: the secret under the same key, which the
        // front's private half opens again.
        unsigned char answer[kHandshakeModulusSize];
        int32_t answerLength = 0;
        if (HandshakeRsaEncrypt(secret, secretLength, answer, sizeof(answer), &answerLength, kKeyVersion) != 0 ||
            answerLength != kHandshakeModulusSize)
            std::abort();
        kqtest::TestBytes opened;
        if (!kqtest::RsaPrivateDecrypt(g_pFrontKey.get(), answer, static_cast<size_t>(answerLength), opened) ||
            opened.size() != static_cast<size_t>(secretLength) ||
            std::memcmp(opened.data(), secret, opened.size()) != 0)
            std::abort();
    }
    return 0;
}
