#include "userapi_se/crypto/win/KeyCryptoGcrypt.h"

#include "datastruct/SecureWipe.h"

#include <gcrypt.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdarg>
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
// nothing there that the application did not ask for.
void QuietLog(void* /*opaque*/, int /*level*/, const char* /*format*/, va_list /*args*/)
{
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
// added), or false when it needs more.
bool WriteFixedWidth(gcry_mpi_t value, unsigned char* pOutput, int nWidth)
{
    unsigned char buffer[kMaxModulusBytes];
    size_t written = 0;
    if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof(buffer), &written, value) != 0 ||
        written > static_cast<size_t>(nWidth))
        return false;
    const size_t lead = static_cast<size_t>(nWidth) - written;
    std::memset(pOutput, 0, lead);
    std::memcpy(pOutput + lead, buffer, written);
    SecureWipe(buffer, sizeof(buffer));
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
        // Only public keys and short-lived AES keys pass through libgcrypt;
        // the engine wipes its own copies, so no locked secure heap is used.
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
    gcry_mpi_t input = nullptr;
    if (gcry_mpi_scan(&input, GCRYMPI_FMT_USG, pInput, static_cast<size_t>(nInputLen), nullptr) != 0)
        return -1;
    int32_t result = -1;
    // A value at or over the modulus is no RSA block: refused, as OpenSSL does.
    if (gcry_mpi_cmp(input, pKey->n) < 0) {
        gcry_mpi_t output = gcry_mpi_new(0);
        gcry_mpi_powm(output, input, pKey->e, pKey->n);
        if (WriteFixedWidth(output, pOutput, pKey->modulusBytes))
            result = pKey->modulusBytes;
        gcry_mpi_release(output);
    }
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
    gcry_sexp_t key = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t cipher = nullptr;
    gcry_sexp_t token = nullptr;
    gcry_mpi_t value = nullptr;
    int result = -1;
    // libgcrypt pads the data itself (PKCS#1 v1.5, block type 2), with the
    // non-zero random bytes given here: 00 02, the padding, 00, the data.
    unsigned char padding[kMaxModulusBytes];
    const int paddingLen = pKey->modulusBytes - 3 - nInputLen;
    if (NonZeroRandomBytes(padding, static_cast<size_t>(paddingLen)) &&
        gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %m) (e %m)))", pKey->n, pKey->e) == 0 &&
        gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (value %b) (random-override %b))",
                        static_cast<int>(nInputLen), reinterpret_cast<const char*>(pInput), paddingLen,
                        reinterpret_cast<const char*>(padding)) == 0 &&
        gcry_pk_encrypt(&cipher, data, key) == 0 && (token = gcry_sexp_find_token(cipher, "a", 0)) != nullptr &&
        (value = gcry_sexp_nth_mpi(token, 1, GCRYMPI_FMT_USG)) != nullptr &&
        WriteFixedWidth(value, pOutput, pKey->modulusBytes)) {
        *pOutputLen = pKey->modulusBytes;
        result = 0;
    }
    gcry_mpi_release(value);
    gcry_sexp_release(token);
    gcry_sexp_release(cipher);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    SecureWipe(padding, sizeof(padding));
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
