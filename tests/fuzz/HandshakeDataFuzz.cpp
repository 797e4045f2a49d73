// The front's handshake data as the engine takes it from the handshake
// answer: a 32-bit length and 301 bytes, recovered into the 32-byte session
// secret. Whatever the length and the bytes, nothing is written past the
// secret and a refused block writes nothing at all.
#include "userapi_se/HandshakeRsa.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    int32_t length = 0;
    std::memcpy(&length, data, 4);
    unsigned char handshakeData[301];
    std::memset(handshakeData, 0, sizeof(handshakeData));
    const size_t carried = size - 4 < sizeof(handshakeData) ? size - 4 : sizeof(handshakeData);
    std::memcpy(handshakeData, data + 4, carried);

    unsigned char secret[48];
    std::memset(secret, 0xEE, sizeof(secret));
    int32_t secretLength = -7;
    const int result = HandshakeRsaDecrypt(handshakeData, length, secret, 32, &secretLength, "XYX_71753069_B5");
    for (size_t i = 32; i < sizeof(secret); ++i)
        if (secret[i] != 0xEE)
            std::abort();
    if (result == 0 ? (secretLength < 0 || secretLength > 32) : secretLength != -7)
        std::abort();
    if (result != 0)
        for (size_t i = 0; i < 32; ++i)
            if (secret[i] != 0xEE)
                std::abort();
    return 0;
}
