#ifndef KQ_USERAPI_SE_RSAKEYTYPE_H
#define KQ_USERAPI_SE_RSAKEYTYPE_H

// The key object is OpenSSL's on Linux; only pointers to it cross this
// interface, so its declaration is all the callers need.
typedef struct evp_pkey_st EVP_PKEY;

#endif
