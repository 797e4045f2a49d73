#ifndef KQ_DATASTRUCT_PATHUTIL_H
#define KQ_DATASTRUCT_PATHUTIL_H

#include <cstdio>

// Longest path that the path helpers accept, in the unit the system
// measures names in (PathLength: bytes on Linux, UTF-16 characters on
// Windows): with the longest suffix a flow file's replacement adds, the
// name stays within what the system takes.
const int kMaxNormalizedPath = 200;
// The bytes such a path may take: a character is at most 3 bytes in any
// code page (UTF-8's most; 4 bytes are two UTF-16 characters).
const int kMaxNormalizedPathBytes = 3 * kMaxNormalizedPath;

// Copies in into out turning '\\', '/' and '$' into the platform's
// separator ('/' on Linux, '\\' on Windows), zero-terminated; out must hold
// kMaxNormalizedPathBytes + 1 bytes. Returns false, with out empty, when in
// is longer than kMaxNormalizedPath (PathLength) or kMaxNormalizedPathBytes
// (a path is never cut short).
bool NormalizePathSeparators(char* out, const char* in);

// Normalises path and opens it with fopen in the given mode; null when the
// path is too long or the file cannot be opened.
FILE* OpenFileNormalized(const char* path, const char* mode);

#endif
