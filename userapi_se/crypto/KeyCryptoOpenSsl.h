#ifndef KQ_USERAPI_SE_KEYCRYPTOOPENSSL_H
#define KQ_USERAPI_SE_KEYCRYPTOOPENSSL_H

#include "userapi_se/crypto/KeyCrypto.h"

#include <openssl/types.h>

// The OpenSSL backend of KeyCrypto.h (Linux). Only tests look inside a key.

// The OpenSSL key a RsaPublicKey wraps (null for null); still owned by it.
EVP_PKEY* OpenSslKeyOf(const RsaPublicKey* pKey);

#endif
