#ifndef KQ_PLATFORM_PATHLENGTH_H
#define KQ_PLATFORM_PATHLENGTH_H

#include <cstddef>

// A path's length in the unit the system measures names in: bytes on
// POSIX (NAME_MAX and PATH_MAX count bytes); on Windows the UTF-16
// characters of the path as the program's code page reads it (MAX_PATH
// counts those), so a letter written with several bytes counts once.
// Thread: any thread.
size_t PathLength(const char* path);

#endif
