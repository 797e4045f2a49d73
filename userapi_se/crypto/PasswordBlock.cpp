/*
 * Protects a 40-byte password area by encrypting its first 16 bytes as one AES-128 ECB block
 * through KeyCrypto; bytes 16 to 39 are copied unchanged. ProtectPasswordMember does this in place
 * by going through a zeroed scratch buffer.
 */
#include "userapi_se/crypto/PasswordBlock.h"

#include "userapi_se/crypto/KeyCrypto.h"

#include "datastruct/SecureWipe.h"

#include <cstring>

int EncryptPasswordBlock(const char* pSource, char* pDest, const unsigned char* pKey)
{
    if (pSource == nullptr || pDest == nullptr || pKey == nullptr)
        return -1;
    unsigned char block[16];
    if (Aes128EcbBlock(pKey, reinterpret_cast<const unsigned char*>(pSource), block, true) != 0)
        return -1;
    // memmove, since pSource and pDest may be the same buffer.
    std::memmove(pDest, pSource, 40);
    std::memcpy(pDest, block, 16);
    SecureWipe(block, sizeof(block));
    return 0;
}

void ProtectPasswordMember(char* pMember, const unsigned char* pKey)
{
    if (pMember == nullptr)
        return;
    char scratch[81];
    std::memset(scratch, 0, sizeof(scratch));
    EncryptPasswordBlock(pMember, scratch, pKey);
    std::memcpy(pMember, scratch, 40);
    SecureWipe(scratch, sizeof(scratch));
}
