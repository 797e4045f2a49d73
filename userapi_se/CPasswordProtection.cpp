/*
 * Holds a session secret and an authentication code, and runs every use of them under m_mutex. The
 * secret enters only through TakeSecret's RSA decryption. It leaves encrypted through
 * EncryptSecret, or serves as the key of Protect. The code set by SetAuthCode keys the AES answers
 * of AnswerChallenge.
 */
#include "userapi_se/CPasswordProtection.h"

#include "datastruct/SecureWipe.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/CopyText.h"
#include "userapi_se/crypto/CKAES.h"
#include "userapi_se/crypto/HandshakeRsa.h"
#include "userapi_se/crypto/PasswordBlock.h"

#include <cstring>

namespace {

// Matches the size of m_Secret, which is the decryption's output capacity.
const int kMaxSecretLength = 32;
const int kMaxHandshakeDataLength = 128;

} // namespace

CPasswordProtection::CPasswordProtection() : m_nSecretLen(0)
{
    memset(m_szAuthCode, 0, sizeof(m_szAuthCode));
    memset(m_Secret, 0, sizeof(m_Secret));
}

CPasswordProtection::~CPasswordProtection()
{
    Wipe();
}

bool CPasswordProtection::TakeSecret(const unsigned char* data, int length, const char* keyVersion)
{
    CMutexGuard guard(&m_mutex);
    // Cleared before decrypting, so a refused take leaves nothing of the previous secret.
    memset(m_Secret, 0, sizeof(m_Secret));
    m_nSecretLen = 0;
    // Only a secret of at most 32 bytes is taken, decrypted straight into
    // its buffer; a longer one is refused by the decryption.
    int32_t secretLength = 0;
    // The input length is checked before decryption and the reported length after it, so
    // m_nSecretLen stays within 0 to 32.
    if (length >= 1 && length <= kMaxHandshakeDataLength &&
        HandshakeRsaDecrypt(data, length, m_Secret, kMaxSecretLength, &secretLength, keyVersion) == 0 &&
        secretLength >= 0 && secretLength <= kMaxSecretLength) {
        m_nSecretLen = secretLength;
        return true;
    }
    // Wiped again because a failed decryption may have written part of its output.
    memset(m_Secret, 0, sizeof(m_Secret));
    return false;
}

bool CPasswordProtection::EncryptSecret(unsigned char* out, int32_t capacity, int32_t* outLength,
                                        const char* keyVersion)
{
    CMutexGuard guard(&m_mutex);
    int32_t cipherLength = 0;
    // On failure *outLength is left untouched.
    if (HandshakeRsaEncrypt(m_Secret, m_nSecretLen, out, capacity, &cipherLength, keyVersion) == 0 &&
        cipherLength > 0 && cipherLength <= capacity) {
        *outLength = cipherLength;
        return true;
    }
    return false;
}

void CPasswordProtection::Protect(char* member)
{
    CMutexGuard guard(&m_mutex);
    ProtectPasswordMember(member, m_Secret);
}

void CPasswordProtection::SetAuthCode(const char* code)
{
    CMutexGuard guard(&m_mutex);
    memset(m_szAuthCode, 0, sizeof(m_szAuthCode));
    // At most 16 characters are copied, so the 17th byte stays zero as the terminator.
    CopyText(m_szAuthCode, code, 16);
}

void CPasswordProtection::AnswerChallenge(const unsigned char* challenge, char* answer)
{
    // 129 bytes: 8 blocks of 16 characters each, plus the terminator left by this memset.
    memset(answer, 0, 129);
    unsigned char key[16];
    {
        CMutexGuard guard(&m_mutex);
        // The key is copied under the lock and encryption runs outside it; a code shorter than 16
        // characters contributes its zero padding to the key.
        memcpy(key, m_szAuthCode, sizeof(key));
    }
    CKAES aes(16, key);
    for (int k = 0; k < 8; ++k) {
        char text[17];
        // Block k covers challenge bytes 16k to 16k+15, so k = 7 covers 112 to 127. Only the first
        // 16 of the 17 characters are copied.
        aes.EncryptToText(challenge + 16 * k, text);
        memcpy(answer + 16 * k, text, 16);
    }
    SecureWipe(key, sizeof(key));
}

void CPasswordProtection::Wipe()
{
    CMutexGuard guard(&m_mutex);
    // The destructor calls this, so both buffers are cleared at release.
    SecureWipe(m_Secret, sizeof(m_Secret));
    SecureWipe(m_szAuthCode, sizeof(m_szAuthCode));
    m_nSecretLen = 0;
}
