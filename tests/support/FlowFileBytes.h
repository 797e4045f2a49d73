#ifndef KQ_TESTS_SUPPORT_FLOWFILEBYTES_H
#define KQ_TESTS_SUPPORT_FLOWFILEBYTES_H

// Test kit: flow files as bytes: read, written and the 6-byte header
// expected; a flow file's path as the library names it; what a folder holds;
// the id of a process that has ended.

#include "platform/PathSeparator.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The path with the system's separator, as the flow's diagnostics print it.
inline std::string FlowPathText(std::string path)
{
    std::replace(path.begin(), path.end(), '/', kPathSeparator);
    return path;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The id of no process, as a replacement's leftover names it: above the
// largest Linux gives (2^22), and far above Windows' (multiples of 4), yet
// a process id's width on both. Its process has ended.
inline const std::string kEndedProcess = "99999996";

// Phase (big-endian 16 bits), then count (big-endian 32 bits).
inline std::string Header(uint16_t phase, uint32_t count)
{
    const char bytes[6] = {char(phase >> 8),  char(phase),      char(count >> 24),
                           char(count >> 16), char(count >> 8), char(count)};
    return std::string(bytes, 6);
}

#endif
