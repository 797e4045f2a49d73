#ifndef KQ_USERAPI_SE_COPYTEXT_H
#define KQ_USERAPI_SE_COPYTEXT_H

#include <cstddef>
#include <cstring>

// Copies at most n characters of source and terminates: destination must
// hold n + 1 bytes. Reads no further than n bytes of the source.
inline void CopyText(char* destination, const char* source, size_t n)
{
    size_t length = strnlen(source, n);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

#endif
