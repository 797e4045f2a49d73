#ifndef KQ_USERAPI_SE_PASSWORDBLOCK_H
#define KQ_USERAPI_SE_PASSWORDBLOCK_H

// Protection of a 41-byte password member: bytes 0 to 39 of pSource are
// copied to pDest (at least 40 bytes), then bytes 0 to 15 are replaced by
// their AES-128 ECB encryption under the 16-byte pKey (the first 16 bytes of
// the session secret). 0, or -1 when the cipher cannot be set up (nothing is
// written then).
int EncryptPasswordBlock(const char* pSource, char* pDest, const unsigned char* pKey);

// Protects a 41-byte password member where it stands: bytes 0 to 39 become
// what EncryptPasswordBlock writes into a zero-filled scratch buffer, byte 40
// keeps its value. When the cipher cannot be set up, bytes 0 to 39 become
// zero: a password is never sent in clear.
void ProtectPasswordMember(char* pMember, const unsigned char* pKey);

#endif
