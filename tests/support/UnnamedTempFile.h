#ifndef KQ_TESTS_SUPPORT_UNNAMEDTEMPFILE_H
#define KQ_TESTS_SUPPORT_UNNAMEDTEMPFILE_H

// Test kit: a temporary file that no name leads to, in the tests' temporary
// folder (support/TempFolder.h, which follows TMPDIR), for a program under
// test to log to; it goes when it is closed or the process ends, however
// that ends. (The C library's own temporary file lies in /tmp whatever
// TMPDIR says, where no run looks for what a test leaves.)
//   UnnamedTempFile(error) - the file, open for reading and writing;
//                            nullptr when none could be made, with the
//                            folder and the system's reason in *error
//                            (when error is not nullptr).

// (From the source root: the fuzz targets see no other folder.)
#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#ifdef _WIN32
#include <io.h>
#include <random>
#include <sys/stat.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace kqtest {

inline FILE* UnnamedTempFile(std::string* error = nullptr)
{
    const std::string folder = TempFolder();
    int fd = -1;
#ifdef _WIN32
    // A new name, deleted when the file is closed.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        const std::string path = folder + "/kqtest-file-" + std::to_string(random());
        fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
#else
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string pattern = folder + "/kqtest-file-XXXXXX";
        fd = mkostemp(&pattern[0], O_CLOEXEC);
        if (fd >= 0)
            unlink(pattern.c_str());
    }
#endif
    if (fd < 0) {
        if (error != nullptr)
            *error = "no temporary file made in " + folder + ": " + strerror(errno);
        return nullptr;
    }
#ifdef _WIN32
    FILE* file = _fdopen(fd, "w+b");
#else
    FILE* file = fdopen(fd, "w+");
#endif
    if (file == nullptr) {
        if (error != nullptr)
            *error = std::string("no stream on a temporary file: ") + strerror(errno);
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
    }
    return file;
}

} // namespace kqtest

#endif
