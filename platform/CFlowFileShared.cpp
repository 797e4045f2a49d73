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
    static std::atomic<unsigned> made(0);
    return path + "." + std::to_string(process) + "." + std::to_string(++made) + kTemporaryEnd;
}

void CFlowFile::SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    size_t separator = path.find_last_of(kSeparators);
    size_t start = separator == std::string::npos ? 0 : separator + 1;
    *folder = path.substr(0, start);
    *name = path.substr(start);
}

bool CFlowFile::IsTemporaryName(const std::string& name, const std::string& entry)
{
    // "<name>.<digits>.<digits>.new", exactly.
    const size_t endLength = sizeof(kTemporaryEnd) - 1;
    if (entry.size() < name.size() + 1 + endLength || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - endLength, endLength, kTemporaryEnd) != 0)
        return false;
    const size_t first = name.size() + 1;
    const size_t last = entry.size() - endLength;
    const size_t dot = entry.find('.', first);
    return dot < last && AllDigits(entry, first, dot) && AllDigits(entry, dot + 1, last);
}
