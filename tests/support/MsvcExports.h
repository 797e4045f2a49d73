#ifndef KQ_TESTS_SUPPORT_MSVCEXPORTS_H
#define KQ_TESTS_SUPPORT_MSVCEXPORTS_H

// Test kit (Windows builds): the Microsoft C++ names a DLL exports beside
// MinGW's, as the build wrote them from the toolchain.
//   MsvcNames(file)  - the names of a Microsoft import library's definition
//                      file (<library>.lib.def of the build), or none when it
//                      cannot be read.
//   CheckMsvcSpecialMembers(library, names)
//                    - calls the DLL's Microsoft-form special members, found
//                      by their names (loaded by path), on an object of the
//                      API class's size, and checks the Microsoft behaviour:
//                      each constructor returns its object and stores the
//                      address that the exported table symbol names, which
//                      is the first virtual slot of MinGW's table (its
//                      address plus two pointers); the assignment operator
//                      returns its left side.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "support/SharedLibrary.h"

namespace kqtest {

inline std::set<std::string> MsvcNames(const char* pszDefinitionFile)
{
    std::set<std::string> names;
    std::ifstream in(pszDefinitionFile);
    std::string line;
    bool exports = false;
    while (std::getline(in, line)) {
        std::string word;
        std::istringstream(line.substr(0, line.find(';'))) >> word;
        if (word == "EXPORTS")
            exports = true;
        else if (exports && !word.empty())
            names.insert(word);
    }
    return names;
}

#if defined(_WIN32)

#if defined(__i386__)
#define KQ_TEST_MEMBER_CALL __attribute__((thiscall))
#else
#define KQ_TEST_MEMBER_CALL
#endif

// The names that start with prefix.
inline std::set<std::string> NamesStarting(const std::set<std::string>& names, const std::string& prefix)
{
    std::set<std::string> found;
    for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.insert(name);
    return found;
}

inline void CheckMsvcSpecialMembers(const char* pszLibrary, const std::set<std::string>& names, size_t objectSize,
                                    const char* pszItaniumTable)
{
    typedef void*(KQ_TEST_MEMBER_CALL * TConstruct)(void*);
    typedef void*(KQ_TEST_MEMBER_CALL * TCopy)(void*, const void*);
    typedef void(KQ_TEST_MEMBER_CALL * TDestroy)(void*);
    // Two constructors: the one without parameters ends "@XZ" (void), the
    // other is the copy constructor.
    const std::set<std::string> constructors = NamesStarting(names, "??0");
    const std::set<std::string> destructors = NamesStarting(names, "??1"), assignments = NamesStarting(names, "??4");
    const std::set<std::string> tables = NamesStarting(names, "??_7");
    ASSERT_EQ(constructors.size(), 2u);
    ASSERT_EQ(destructors.size(), 1u);
    ASSERT_EQ(assignments.size(), 1u);
    ASSERT_EQ(tables.size(), 1u);
    std::string construct = *constructors.begin(), copy = *constructors.rbegin();
    if (copy.size() >= 3 && copy.compare(copy.size() - 3, 3, "@XZ") == 0)
        std::swap(construct, copy);
    ASSERT_EQ(construct.compare(construct.size() - 3, 3, "@XZ"), 0) << construct;
    const std::string destroy = *destructors.begin(), assign = *assignments.begin(), table = *tables.begin();

    void* library = OpenLibrary(pszLibrary);
    ASSERT_NE(library, nullptr) << LibraryError();
    TConstruct pConstruct = reinterpret_cast<TConstruct>(LibrarySymbol(library, construct.c_str()));
    TCopy pCopy = reinterpret_cast<TCopy>(LibrarySymbol(library, copy.c_str()));
    TDestroy pDestroy = reinterpret_cast<TDestroy>(LibrarySymbol(library, destroy.c_str()));
    TCopy pAssign = reinterpret_cast<TCopy>(LibrarySymbol(library, assign.c_str()));
    const char* pTable = static_cast<const char*>(LibrarySymbol(library, table.c_str()));
    const char* pItaniumTable = static_cast<const char*>(LibrarySymbol(library, pszItaniumTable));
    ASSERT_TRUE(pConstruct != nullptr && pCopy != nullptr && pDestroy != nullptr && pAssign != nullptr);
    ASSERT_TRUE(pTable != nullptr && pItaniumTable != nullptr);
    EXPECT_EQ(pTable, pItaniumTable + 2 * sizeof(void*)) << table << " is not the first slot of " << pszItaniumTable;

    // Two objects of the class's size, filled with a pattern that no table
    // address has.
    alignas(void*) unsigned char first[64], second[64];
    ASSERT_LE(objectSize, sizeof(first));
    for (size_t i = 0; i < sizeof(first); ++i)
        first[i] = second[i] = 0xA5;
    const void* stored = nullptr;
    EXPECT_EQ(pConstruct(first), static_cast<void*>(first)) << construct << " does not return its object";
    memcpy(&stored, first, sizeof(stored));
    EXPECT_EQ(stored, static_cast<const void*>(pTable)) << construct;
    EXPECT_EQ(pCopy(second, first), static_cast<void*>(second)) << copy << " does not return its object";
    memcpy(&stored, second, sizeof(stored));
    EXPECT_EQ(stored, static_cast<const void*>(pTable)) << copy;
    EXPECT_EQ(pAssign(second, first), static_cast<void*>(second)) << assign << " does not return its left side";
    pDestroy(second);
    pDestroy(first);
    EXPECT_EQ(CloseLibrary(library), 0);
}

#endif

} // namespace kqtest

#endif
