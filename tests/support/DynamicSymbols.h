#ifndef KQ_TESTS_SUPPORT_DYNAMICSYMBOLS_H
#define KQ_TESTS_SUPPORT_DYNAMICSYMBOLS_H

// Test kit: what a built shared library holds by name.
//   DynamicSymbols(path) - the names it exports: its defined dynamic symbols
//                          (as nm -D --defined-only lists them), on Windows
//                          the names of the DLL's export table.
//   LinkedSymbols(path)  - every name of its symbol table, demangled (as nm
//                          -C lists them), on Windows the DLL's COFF symbol
//                          table (kept in a build with debug information).
// On Windows both read the file itself (no tool runs under Wine).

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/CChildProcess.h"
#else
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>
#endif

namespace kqtest {

#ifndef _WIN32

namespace detail {
// The lines nm prints with these options about the library (run without a
// shell: the library's path may hold any character); its complaints go to
// the test's standard error.
inline std::vector<std::string> NmLines(const std::vector<std::string>& options, const char* pszLibrary)
{
    std::vector<std::string> argv{CChildProcess::Find("nm", {"/usr/bin/nm"})};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(pszLibrary);
    std::string text;
    if (RunProgram(argv, &text) != 0)
        fprintf(stderr, "nm did not list the symbols of %s\n", pszLibrary);
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}
} // namespace detail

inline std::set<std::string> DynamicSymbols(const char* pszLibrary)
{
    std::set<std::string> names;
    for (const std::string& line : detail::NmLines({"-D", "--defined-only"}, pszLibrary)) {
        char address[64], type[8], name[900];
        if (sscanf(line.c_str(), "%63s %7s %899s", address, type, name) == 3)
            names.insert(name);
    }
    return names;
}

inline std::vector<std::string> LinkedSymbols(const char* pszLibrary)
{
    std::vector<std::string> names;
    for (std::string line : detail::NmLines({"-C"}, pszLibrary)) {
        // "<address or blanks> <type> <name>": the name starts at column 19.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.size() > 19)
            names.push_back(line.substr(19));
    }
    return names;
}

#else

namespace detail {

// The DLL's bytes and the headers that say where its parts lie; every
// offset is checked against the file's length before use.
class CPeFile
{
public:
    explicit CPeFile(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        uint32_t pe = 0;
        if (!Read32(0x3c, &pe) || !Has(pe, 24) || std::memcmp(&m_bytes[pe], "PE\0\0", 4) != 0)
            return;
        m_nCoff = pe + 4;
        uint16_t optionalSize = 0;
        Read16(m_nCoff + 2, &m_nSections);
        Read16(m_nCoff + 16, &optionalSize);
        m_nOptional = m_nCoff + 20;
        m_nSectionTable = m_nOptional + optionalSize;
        m_bValid = true;
    }

    bool Valid() const { return m_bValid; }
    size_t Coff() const { return m_nCoff; }
    size_t Optional() const { return m_nOptional; }

    bool Has(size_t offset, size_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    bool Read16(size_t offset, uint16_t* value) const
    {
        if (!Has(offset, 2))
            return false;
        std::memcpy(value, &m_bytes[offset], 2);
        return true;
    }
    bool Read32(size_t offset, uint32_t* value) const
    {
        if (!Has(offset, 4))
            return false;
        std::memcpy(value, &m_bytes[offset], 4);
        return true;
    }
    // The text at offset up to its terminator (or the file's end).
    std::string Text(size_t offset, size_t maxLength = 4096) const
    {
        std::string text;
        for (size_t i = offset; i < m_bytes.size() && text.size() < maxLength && m_bytes[i] != '\0'; i++)
            text += m_bytes[i];
        return text;
    }
    // The file offset of a relative virtual address, or 0 when no section
    // holds it.
    size_t FileOffset(uint32_t rva) const
    {
        for (uint16_t i = 0; i < m_nSections; i++) {
            size_t section = m_nSectionTable + 40u * i;
            uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0;
            if (!Read32(section + 8, &virtualSize) || !Read32(section + 12, &virtualAddress) ||
                !Read32(section + 16, &rawSize) || !Read32(section + 20, &rawOffset))
                return 0;
            uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
            if (rva >= virtualAddress && rva - virtualAddress < extent)
                return rawOffset + (rva - virtualAddress);
        }
        return 0;
    }

private:
    std::vector<char> m_bytes;
    bool m_bValid = false;
    size_t m_nCoff = 0;
    size_t m_nOptional = 0;
    size_t m_nSectionTable = 0;
    uint16_t m_nSections = 0;
};

inline std::string Demangled(const std::string& name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (text == nullptr)
        return name;
    std::string result = text;
    std::free(text);
    return result;
}

} // namespace detail

inline std::set<std::string> DynamicSymbols(const char* pszLibrary)
{
    std::set<std::string> names;
    detail::CPeFile file(pszLibrary);
    uint16_t magic = 0;
    if (!file.Valid() || !file.Read16(file.Optional(), &magic))
        return names;
    // The export directory is the first data directory (PE32+ and PE32 lay
    // the optional header out differently before it).
    size_t directories = file.Optional() + (magic == 0x20b ? 112 : 96);
    uint32_t exportRva = 0, nameCount = 0, namesRva = 0;
    if (!file.Read32(directories, &exportRva) || exportRva == 0)
        return names;
    size_t exports = file.FileOffset(exportRva);
    if (exports == 0 || !file.Read32(exports + 24, &nameCount) || !file.Read32(exports + 32, &namesRva))
        return names;
    size_t table = file.FileOffset(namesRva);
    for (uint32_t i = 0; table != 0 && i < nameCount; i++) {
        uint32_t nameRva = 0;
        if (!file.Read32(table + 4u * i, &nameRva))
            break;
        if (size_t name = file.FileOffset(nameRva))
            names.insert(file.Text(name));
    }
    return names;
}

inline std::vector<std::string> LinkedSymbols(const char* pszLibrary)
{
    std::vector<std::string> names;
    detail::CPeFile file(pszLibrary);
    uint32_t symbols = 0, count = 0;
    if (!file.Valid() || !file.Read32(file.Coff() + 8, &symbols) || !file.Read32(file.Coff() + 12, &count) ||
        symbols == 0)
        return names;
    // 18-byte records, the string table right after them; a name is inline
    // (8 bytes) or, when its first 4 bytes are zero, an offset into it.
    size_t strings = symbols + 18u * static_cast<size_t>(count);
    for (uint32_t i = 0; i < count; i++) {
        size_t record = symbols + 18u * i;
        uint32_t zero = 0, offset = 0;
        if (!file.Has(record, 18) || !file.Read32(record, &zero) || !file.Read32(record + 4, &offset))
            break;
        std::string name = zero != 0 ? file.Text(record, 8) : file.Text(strings + offset);
        names.push_back(detail::Demangled(name));
        // Its storage class, then the count of auxiliary records that follow
        // (they carry no name).
        uint16_t classAndAux = 0;
        file.Read16(record + 16, &classAndAux);
        i += classAndAux >> 8;
    }
    return names;
}

#endif

} // namespace kqtest

#endif
