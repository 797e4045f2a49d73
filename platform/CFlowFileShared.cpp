// The parts of CFlowFile that are the same on every system.
#include "platform/CFlowFile.h"

#include <atomic>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

const char kTemporaryEnd[] = ".new";

// How many replacement names this process has made: each takes the next
// number.
std::atomic<unsigned> g_made(0);

// Whether text[from, to) is a number of at most 32 bits as std::to_string
// prints it (decimal digits, no sign, no leading zero but in "0" itself),
// with its value in *value.
bool IsPrintedNumber(const std::string& text, size_t from, size_t to, uint64_t* value)
{
    const size_t kMostDigits = 10; // 4294967295
    if (from >= to || to - from > kMostDigits || (text[from] == '0' && to - from > 1))
        return false;
    uint64_t read = 0;
    for (size_t at = from; at < to; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        read = read * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    *value = read;
    return read <= 0xFFFFFFFFu;
}

// Where the folder of path ends: after its last separator (0: no folder).
#ifdef _WIN32
// Windows takes either separator, and a drive's colon ("C:name"). The path
// is read letter by letter in the program's code page: in a double-byte
// one (932, 936, 949, 950) a letter's second byte may be a '\\' (0x5C, as
// in 0x95 0x5C) that ends no folder.
size_t FolderEnd(const std::string& path)
{
    const UINT codePage = GetACP();
    size_t end = 0;
    for (size_t at = 0; at < path.size(); ++at) {
        const char c = path[at];
        if (c == '\\' || c == '/' || (c == ':' && at == 1))
            end = at + 1;
        else if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(c)) && at + 1 < path.size())
            ++at;
    }
    return end;
}
#else
size_t FolderEnd(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? 0 : separator + 1;
}
#endif

} // namespace

std::string CFlowFile::TemporaryName(const std::string& path, unsigned long process)
{
    // The process and a number of its own, so that two objects (or
    // processes) never pick the same one; an exclusive create tells if
    // someone else did.
    return path + "." + std::to_string(process) + "." + std::to_string(++g_made) + kTemporaryEnd;
}

void CFlowFile::SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    const size_t start = FolderEnd(path);
    *folder = path.substr(0, start);
    *name = path.substr(start);
}

bool CFlowFile::IsTemporaryName(const std::string& name, const std::string& entry, uint64_t* process, uint64_t* number)
{
    // "<name>.<process>.<number>.new", each number as TemporaryName prints
    // it (a process id is 32 bits on every system, and so is the count).
    const size_t endLength = sizeof(kTemporaryEnd) - 1;
    if (entry.size() < name.size() + 1 + endLength || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - endLength, endLength, kTemporaryEnd) != 0)
        return false;
    const size_t first = name.size() + 1;
    const size_t last = entry.size() - endLength;
    const size_t dot = entry.find('.', first);
    return dot < last && IsPrintedNumber(entry, first, dot, process) && IsPrintedNumber(entry, dot + 1, last, number);
}

bool CFlowFile::IsLeftover(const std::string& name, const std::string& entry, unsigned long ownProcess)
{
    uint64_t process = 0;
    uint64_t number = 0;
    if (!IsTemporaryName(name, entry, &process, &number))
        return false;
    // A name with this process's own id: one it has not made yet is an
    // earlier process's that had the same id (a program restarted where it
    // always gets the same one, as the first process of a container); one
    // it made may be another flow's replacement under way.
    if (process == ownProcess)
        return number > g_made.load();
    return ProcessHasEnded(process);
}
