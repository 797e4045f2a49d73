#ifndef KQ_PLATFORM_PATHSEPARATOR_H
#define KQ_PLATFORM_PATHSEPARATOR_H

// The separator flow and log paths are written with.
#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

#endif
