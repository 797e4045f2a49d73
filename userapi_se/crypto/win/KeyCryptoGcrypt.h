#ifndef KQ_USERAPI_SE_WIN_KEYCRYPTOGCRYPT_H
#define KQ_USERAPI_SE_WIN_KEYCRYPTOGCRYPT_H

#include "userapi_se/crypto/KeyCrypto.h"

// The libgcrypt backend of KeyCrypto.h (Windows; libgcrypt linked
// statically). Windows' own CNG offers no raw RSA public operation on every
// system the library runs on, which the handshake's public-key decryption
// needs, so both RSA and AES come from libgcrypt. Random bytes (and the
// random padding of an encryption) come from the system's generator
// (BCryptGenRandom): libgcrypt's own generator is never drawn on.

// Starts libgcrypt once for the process (any thread may call, every
// operation calls it first). false when the linked libgcrypt is older than
// the one built against.
bool StartGcrypt();

#endif
