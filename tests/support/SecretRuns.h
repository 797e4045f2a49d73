#ifndef KQ_TESTS_SUPPORT_SECRETRUNS_H
#define KQ_TESTS_SUPPORT_SECRETRUNS_H

// Test kit: whether bytes left in a buffer still give a secret away.
//   HoldsSecretRun(data, size, secret [, run]) - true when any run of `run`
//       consecutive bytes of the secret (4 by default; the whole secret when
//       shorter) appears in the bytes.
//   CacheHoldsSecretRun(cache, secret [, run]) - the same over the whole
//       storage of every block of a cache list, written bytes included.
//   RawBytes(data, size) - a copy of live memory as a memory scan reads it:
//       byte by byte, out of the sanitizers' sight (other threads may own
//       some of the bytes, such as a whole object's other members).

#include "datastruct/CCacheList.h"

#include <algorithm>
#include <cstddef>
#include <string>

#if defined(__GNUC__)
#define KQ_SCAN_NO_SANITIZE __attribute__((noinline, no_sanitize_address, no_sanitize("thread")))
#else
#define KQ_SCAN_NO_SANITIZE
#endif

namespace kqtest {

KQ_SCAN_NO_SANITIZE inline std::string RawBytes(const void* data, size_t size)
{
    std::string copy(size, '\0');
    const volatile char* from = static_cast<const volatile char*>(data);
    for (size_t i = 0; i < size; i++)
        copy[i] = from[i];
    return copy;
}

inline bool HoldsSecretRun(const char* data, size_t size, const std::string& secret, size_t run = 4)
{
    if (data == nullptr || secret.empty())
        return false;
    run = std::min(run, secret.size());
    const std::string bytes(data, size);
    for (size_t start = 0; start + run <= secret.size(); start++)
        if (bytes.find(secret.substr(start, run)) != std::string::npos)
            return true;
    return false;
}

inline bool CacheHoldsSecretRun(const CCacheList* cache, const std::string& secret, size_t run = 4)
{
    for (int i = 0; i < cache->GetBlockCount(); i++) {
        int capacity = 0;
        const char* storage = cache->GetBlockStorage(i, &capacity);
        if (HoldsSecretRun(storage, static_cast<size_t>(capacity), secret, run))
            return true;
    }
    return false;
}

} // namespace kqtest

#endif
