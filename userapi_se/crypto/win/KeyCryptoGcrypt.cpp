#include "userapi_se/crypto/win/KeyCryptoGcrypt.h"

#include "datastruct/SecureWipe.h"

#include <gcrypt.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {
// Largest modulus the backend handles (4096 bits), as on every platform.
const int kMaxModulusBytes = 512;
// PKCS#1 v1.5 padding takes at least 11 bytes of the block.
const int kPkcs1Overhead = 11;
// A block of type 1 has at least 8 bytes of 0xFF padding.
const int kMinType1Padding = 8;

bool g_GcryptReady = false;

// libgcrypt's own notes (its random gatherer's advice on disk statistics,
// for one) would go to the application's standard error: a library says
// nothing there that the application did not ask for. Only what comes
// before libgcrypt ends the process (a fatal error, a failed assertion) is
// printed: the process never ends without a word.
void QuietLog(void* /*opaque*/, int level, const char* format, va_list args)
{
    if (level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG) {
        vfprintf(stderr, format, args);
        fflush(stderr);
    }
}
std::once_flag g_GcryptOnce;

// Random bytes come from the system's generator, never from libgcrypt's
// own: that one seeds itself from a poll of the machine that asks the
// window system for its desktop, clipboard and focus windows, and under
// Wine the first such call in a process waits for a desktop process to
// start (seconds on a busy machine, up to 10 s), right in a connect's
// handshake.
bool SystemRandomBytes(unsigned char* pOutput, size_t nLength)
{
    while (nLength > 0) {
        const ULONG chunk = nLength > 0x10000 ? 0x10000 : static_cast<ULONG>(nLength);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, pOutput, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        pOutput += chunk;
        nLength -= chunk;
    }
    return true;
}

// The non-zero random padding of a PKCS#1 v1.5 block of type 2.
bool NonZeroRandomBytes(unsigned char* pOutput, size_t nLength)
{
    if (!SystemRandomBytes(pOutput, nLength))
        return false;
    for (size_t i = 0; i < nLength; i++) {
        while (pOutput[i] == 0) {
            if (!SystemRandomBytes(&pOutput[i], 1))
                return false;
        }
    }
    return true;
}

// The value of an MPI big-endian over exactly nWidth bytes (leading zeros
// added), or false when it needs more (nothing written then). Read bit by
// bit: gcry_mpi_print goes through a byte buffer of its own that it frees
// unwiped, and the value may be a recovered secret.
bool WriteFixedWidth(gcry_mpi_t value, unsigned char* pOutput, int nWidth)
{
    if (nWidth < 0 || gcry_mpi_get_nbits(value) > static_cast<unsigned int>(nWidth) * 8)
        return false;
    for (int i = 0; i < nWidth; i++) {
        const unsigned int low = static_cast<unsigned int>(nWidth - 1 - i) * 8;
        unsigned char byte = 0;
        for (unsigned int bit = 0; bit < 8; bit++)
            if (gcry_mpi_test_bit(value, low + bit))
                byte = static_cast<unsigned char>(byte | (1u << bit));
        pOutput[i] = byte;
    }
    return true;
}
} // namespace

struct RsaPublicKey
{
    gcry_mpi_t n;
    gcry_mpi_t e;
    int modulusBytes;
};

bool StartGcrypt()
{
    std::call_once(g_GcryptOnce, [] {
        gcry_set_log_handler(QuietLog, nullptr);
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return;
        // No locked secure heap: the numbers of an RSA step are marked
        // secure (RsaRawPublicOperation), which has libgcrypt wipe every
        // block of them and of what it derives from them when it frees it,
        // in ordinary memory; the engine wipes its own copies.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        g_GcryptReady = true;
    });
    return g_GcryptReady;
}

RsaPublicKey* BuildRsaPublicKey(const unsigned char* pModulus, int32_t nModulusLen, const unsigned char* pExponent,
                                int32_t nExponentLen)
{
    if (pModulus == nullptr || pExponent == nullptr || nModulusLen <= 0 || nExponentLen <= 0 ||
        nModulusLen > kMaxModulusBytes || !StartGcrypt())
        return nullptr;
    gcry_mpi_t n = nullptr;
    gcry_mpi_t e = nullptr;
    if (gcry_mpi_scan(&n, GCRYMPI_FMT_USG, pModulus, static_cast<size_t>(nModulusLen), nullptr) != 0 ||
        gcry_mpi_scan(&e, GCRYMPI_FMT_USG, pExponent, static_cast<size_t>(nExponentLen), nullptr) != 0 ||
        gcry_mpi_cmp_ui(n, 0) == 0 || gcry_mpi_cmp_ui(e, 0) == 0) {
        gcry_mpi_release(n);
        gcry_mpi_release(e);
        return nullptr;
    }
    RsaPublicKey* pKey = new (std::nothrow) RsaPublicKey{n, e, static_cast<int>((gcry_mpi_get_nbits(n) + 7) / 8)};
    if (pKey == nullptr) {
        gcry_mpi_release(n);
        gcry_mpi_release(e);
    }
    return pKey;
}

void FreeRsaPublicKey(RsaPublicKey* pKey)
{
    if (pKey == nullptr)
        return;
    gcry_mpi_release(pKey->n);
    gcry_mpi_release(pKey->e);
    delete pKey;
}

int32_t RsaPublicKeyModulus(const RsaPublicKey* pKey, unsigned char* pOutput, int32_t nOutputSize)
{
    if (pKey == nullptr || pOutput == nullptr || nOutputSize < pKey->modulusBytes)
        return -1;
    return WriteFixedWidth(pKey->n, pOutput, pKey->modulusBytes) ? pKey->modulusBytes : -1;
}

int32_t RsaRawPublicOperation(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen,
                              unsigned char* pOutput, int32_t nOutputSize)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || nInputLen <= 0 ||
        nInputLen > pKey->modulusBytes || nOutputSize < pKey->modulusBytes)
        return -1;
    // Every number of the step is marked secure (the key's numbers as
    // copies), so that libgcrypt wipes each block of them and each
    // temporary it derives from them when it frees it: the block an
    // encryption raises and the block a public decryption recovers hold a
    // secret. (An unmarked temporary is freed unwiped.)
    gcry_mpi_t input = nullptr;
    if (gcry_mpi_scan(&input, GCRYMPI_FMT_USG, pInput, static_cast<size_t>(nInputLen), nullptr) != 0)
        return -1;
    // A zero holds no secret, and libgcrypt cannot mark a zero it read
    // secure (it holds limbs it does not count: an assertion, the process
    // ends). Zero raised stays zero.
    if (gcry_mpi_cmp_ui(input, 0) != 0)
        gcry_mpi_set_flag(input, GCRYMPI_FLAG_SECURE);
    gcry_mpi_t n = gcry_mpi_copy(pKey->n);
    gcry_mpi_t e = gcry_mpi_copy(pKey->e);
    gcry_mpi_set_flag(n, GCRYMPI_FLAG_SECURE);
    gcry_mpi_set_flag(e, GCRYMPI_FLAG_SECURE);
    int32_t result = -1;
    // A value at or over the modulus is no RSA block: refused, as OpenSSL does.
    if (gcry_mpi_cmp(input, n) < 0) {
        gcry_mpi_t output = gcry_mpi_snew(0);
        gcry_mpi_powm(output, input, e, n);
        if (WriteFixedWidth(output, pOutput, pKey->modulusBytes))
            result = pKey->modulusBytes;
        gcry_mpi_release(output);
    }
    gcry_mpi_release(e);
    gcry_mpi_release(n);
    gcry_mpi_release(input);
    return result;
}

int RsaPublicEncrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || pOutputLen == nullptr ||
        pKey->modulusBytes <= kPkcs1Overhead || nInputLen <= 0 || nInputLen > pKey->modulusBytes - kPkcs1Overhead ||
        nOutputSize < pKey->modulusBytes)
        return -1;
    // The PKCS#1 v1.5 block of type 2 is built here, in a buffer that is
    // wiped: 00 02, non-zero random padding, 00, the data. libgcrypt gets it
    // only as the number the raw public operation raises, whose limbs it
    // wipes when it frees them; the data never passes through its
    // S-expressions or its own padding, which it frees unwiped.
    unsigned char block[kMaxModulusBytes];
    const int size = pKey->modulusBytes;
    const int paddingLen = size - 3 - nInputLen;
    int result = -1;
    block[0] = 0x00;
    block[1] = 0x02;
    if (NonZeroRandomBytes(block + 2, static_cast<size_t>(paddingLen))) {
        block[2 + paddingLen] = 0x00;
        std::memcpy(block + 3 + paddingLen, pInput, static_cast<size_t>(nInputLen));
        if (RsaRawPublicOperation(pKey, block, size, pOutput, nOutputSize) == size) {
            *pOutputLen = size;
            result = 0;
        }
    }
    SecureWipe(block, sizeof(block));
    return result;
}

int RsaPublicDecrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || pOutputLen == nullptr ||
        pKey->modulusBytes <= kPkcs1Overhead)
        return -1;
    unsigned char block[kMaxModulusBytes];
    const int size = RsaRawPublicOperation(pKey, pInput, nInputLen, block, sizeof(block));
    int result = -1;
    // 00 01, at least eight FF, 00, then the data: anything else is refused.
    if (size > 0 && block[0] == 0x00 && block[1] == 0x01) {
        int i = 2;
        while (i < size && block[i] == 0xFF)
            ++i;
        const int dataLen = size - i - 1;
        if (i < size && block[i] == 0x00 && i - 2 >= kMinType1Padding && nOutputSize >= 0 && dataLen <= nOutputSize) {
            std::memcpy(pOutput, block + i + 1, static_cast<size_t>(dataLen));
            *pOutputLen = dataLen;
            result = 0;
        }
    }
    SecureWipe(block, sizeof(block));
    return result;
}

int Aes128EcbBlock(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput, bool bEncrypt)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || !StartGcrypt())
        return -1;
    gcry_cipher_hd_t handle = nullptr;
    unsigned char block[16];
    int result = -1;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
        gcry_cipher_setkey(handle, pKey, 16) == 0 &&
        (bEncrypt ? gcry_cipher_encrypt(handle, block, sizeof(block), pInput, 16)
                  : gcry_cipher_decrypt(handle, block, sizeof(block), pInput, 16)) == 0) {
        std::memcpy(pOutput, block, 16);
        result = 0;
    }
    gcry_cipher_close(handle);
    SecureWipe(block, sizeof(block));
    return result;
}

int CryptoRandomBytes(unsigned char* pOutput, int32_t nLength)
{
    if (pOutput == nullptr || nLength < 0)
        return -1;
    return SystemRandomBytes(pOutput, static_cast<size_t>(nLength)) ? 0 : -1;
}
