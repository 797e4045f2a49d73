/*
 * Builds the two system-information keys from build-time data only when needed. EncryptSystemInfo
 * loads the RSA public key, encrypts into a 256-byte buffer and frees the key whatever the result.
 * DecryptSystemInfoBlock assembles the 16-byte AES key with GatherBlockKey, decrypts one block in
 * place and wipes the key.
 */
#include "userapi_se/terminal/SystemInfoKeys.h"

#include "userapi_se/crypto/EmbeddedKeys.h"
#include "userapi_se/crypto/KeyCrypto.h"

#include "datastruct/SecureWipe.h"

#include <cstring>

namespace {
#include "userapi_se/SystemInfoKeyData.inc"

// These checks tie the included data to the declared sizes, so a data file of the wrong size does
// not compile.
static_assert(sizeof(kSystemInfoKeySource) == kKeySourceBlockSize, "key-source block size");
static_assert(sizeof(kSystemInfoModulusPieces) == kSystemInfoCipherSize, "system-information modulus is 2048 bits");
static_assert(sizeof(kRecordKeyPlaces) == 16, "the record header key has 16 bytes");
} // namespace

int LoadSystemInfoKey(RsaPublicKey** ppKey)
{
    return LoadScrambledRsaKey(ppKey, kSystemInfoModulusPieces, static_cast<int>(sizeof(kSystemInfoModulusPieces)),
                               kSystemInfoKeySource, kSystemInfoExponent,
                               static_cast<int>(sizeof(kSystemInfoExponent)));
}

int EncryptSystemInfo(const unsigned char* pData, int32_t nDataLen, unsigned char* pOutput, int32_t* pOutputLen)
{
    RsaPublicKey* pKey = nullptr;
    if (LoadSystemInfoKey(&pKey) != 0)
        return -1;
    int32_t outLen = 0;
    const int result = RsaPublicEncrypt(pKey, pData, nDataLen, pOutput, kSystemInfoCipherSize, &outLen);
    FreeRsaKey(pKey);
    if (result != 0 || outLen <= 0)
        return -1;
    *pOutputLen = outLen;
    return 0;
}

void GatherBlockKey(unsigned char* pKey)
{
    if (pKey == nullptr)
        return;
    // Key byte i is the byte of kRecordKeyBlock at the position that kRecordKeyPlaces lists at i.
    for (int i = 0; i < 16; ++i)
        pKey[i] = kRecordKeyBlock[kRecordKeyPlaces[i]];
}

int DecryptSystemInfoBlock(unsigned char* pBuffer)
{
    if (pBuffer == nullptr)
        return -1;
    unsigned char key[16];
    std::memset(key, 0, sizeof(key));
    GatherBlockKey(key);
    const int result = Aes128EcbBlock(key, pBuffer, pBuffer, false);
    // The key is wiped before returning, whether or not decryption succeeded.
    SecureWipe(key, sizeof(key));
    return result;
}
