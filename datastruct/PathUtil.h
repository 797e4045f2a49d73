#ifndef KQ_DATASTRUCT_PATHUTIL_H
#define KQ_DATASTRUCT_PATHUTIL_H

#include <cstdio>

// Longest path (in characters) that the path helpers accept.
const int kMaxNormalizedPath = 200;

// Copies in into out turning '\\', '/' and '$' into the platform's
// separator ('/' on Linux, '\\' on Windows), zero-terminated; out must hold kMaxNormalizedPath + 1
// bytes. Returns false, with out empty, when in is longer than
// kMaxNormalizedPath characters (a path is never cut short).
bool NormalizePathSeparators(char* out, const char* in);

// Normalises path and opens it with fopen in the given mode; null when the
// path is too long or the file cannot be opened.
FILE* OpenFileNormalized(const char* path, const char* mode);

#endif
