#ifndef KQ_TESTS_SUPPORT_UNUSABLEFLOWPATHS_H
#define KQ_TESTS_SUPPORT_UNUSABLEFLOWPATHS_H

// Test kit: flow paths under which an API object cannot keep its files, and
// what the process holds around a factory call.
//   UnusableFlowPaths(dir) - the cases, laid out under the directory (a
//                            CTempDir prefix): a directory that does not
//                            exist; a "directory" that is a regular file
//                            (tests run as root, who may write into any
//                            read-only directory); a name too long; and a
//                            path whose first two files open but whose
//                            TradingDay file is a directory. Each with the
//                            message expected on standard error.
//   TProcessHoldings       - the process's open descriptors and threads.
//   StandardErrorOf(fn)    - runs fn with standard error sent to a file and
//                            answers what was written there.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kqtest {

struct TUnusableFlowPath
{
    std::string name;
    std::string prefix;
    std::string message;
};

inline std::string CannotOpen(const std::string& file, int error)
{
    return "can not open CFlow file " + file + ": " + std::strerror(error) + "\n";
}

inline std::vector<TUnusableFlowPath> UnusableFlowPaths(const std::string& dir)
{
    std::vector<TUnusableFlowPath> cases;
    cases.push_back({"MissingDirectory", dir + "missing/dir/", CannotOpen(dir + "missing/dir/DialogRsp.con", ENOENT)});

    std::string plain = dir + "plain";
    if (FILE* f = fopen(plain.c_str(), "w"))
        fclose(f);
    cases.push_back({"UnderARegularFile", plain + "/", CannotOpen(plain + "/DialogRsp.con", ENOTDIR)});

    std::string longPrefix = dir + std::string(200, 'p');
    cases.push_back({"NameTooLong", longPrefix, CannotOpen(longPrefix + "DialogRsp.con", ENAMETOOLONG)});

    std::string late = dir + "late/";
    mkdir(late.c_str(), 0700);
    mkdir((late + "TradingDay.con").c_str(), 0700);
    cases.push_back({"LastFileIsADirectory", late, CannotOpen(late + "TradingDay.con", EISDIR)});
    return cases;
}

struct TProcessHoldings
{
    int descriptors;
    int threads;

    static TProcessHoldings Now() { return TProcessHoldings{Entries("/proc/self/fd"), Entries("/proc/self/task")}; }
    bool operator==(const TProcessHoldings& other) const
    {
        return descriptors == other.descriptors && threads == other.threads;
    }

private:
    static int Entries(const char* path)
    {
        int n = 0;
        if (DIR* d = opendir(path)) {
            while (struct dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    n++;
            closedir(d);
        }
        return n;
    }
};

inline std::string StandardErrorOf(const std::function<void()>& fn)
{
    fflush(stderr);
    FILE* capture = tmpfile();
    if (capture == nullptr)
        return "(no capture file)";
    int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    fn();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(capture);
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), capture)) > 0)
        text.append(buffer, got);
    fclose(capture);
    return text;
}

} // namespace kqtest

#endif
