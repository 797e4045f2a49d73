// The parts of CFlowFile that are the same on every system.
#include "platform/CFlowFile.h"

#include <atomic>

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
