// The parts of CFlowFile that are the same on every system.
#include "platform/CFlowFile.h"

#include <atomic>

namespace {

// Whether text[from, to) is one or more decimal digits.
bool AllDigits(const std::string& text, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t at = from; at < to; ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

const char kTemporaryEnd[] = ".new";

// How many replacement names this process has made: each takes the next
// number.
std::atomic<unsigned> g_made(0);

// text[from, to), all digits, as a number; one beyond 32 bits (no process
// id, nor a number of TemporaryName) reads as 2^32.
uint64_t ReadNumber(const std::string& text, size_t from, size_t to)
{
    uint64_t value = 0;
    for (size_t at = from; at < to && value <= 0xFFFFFFFFu; ++at)
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    return value <= 0xFFFFFFFFu ? value : 0x100000000u;
}

// What ends a path's folder: Windows takes either separator.
#ifdef _WIN32
const char kSeparators[] = "\\/";
#else
const char kSeparators[] = "/";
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
    size_t separator = path.find_last_of(kSeparators);
    size_t start = separator == std::string::npos ? 0 : separator + 1;
    *folder = path.substr(0, start);
    *name = path.substr(start);
}

bool CFlowFile::IsTemporaryName(const std::string& name, const std::string& entry, uint64_t* process, uint64_t* number)
{
    // "<name>.<digits>.<digits>.new", exactly.
    const size_t endLength = sizeof(kTemporaryEnd) - 1;
    if (entry.size() < name.size() + 1 + endLength || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - endLength, endLength, kTemporaryEnd) != 0)
        return false;
    const size_t first = name.size() + 1;
    const size_t last = entry.size() - endLength;
    const size_t dot = entry.find('.', first);
    if (dot >= last || !AllDigits(entry, first, dot) || !AllDigits(entry, dot + 1, last))
        return false;
    *process = ReadNumber(entry, first, dot);
    *number = ReadNumber(entry, dot + 1, last);
    return true;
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
