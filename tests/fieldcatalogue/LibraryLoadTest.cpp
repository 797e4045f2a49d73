// Both libraries carry the whole catalogue: each loads with its own
// descriptors and map, side by side in one process, and unloads cleanly
// (Windows); on Linux each stays loaded once loaded, so that loading and
// unloading them again and again keeps no memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

const char* const kLibraries[] = {KQ_TRADER_LIBRARY_PATH, KQ_MD_LIBRARY_PATH};

// The system's loader: dlopen on Linux, LoadLibrary on Windows.
#ifdef _WIN32
typedef HMODULE TLibrary;

TLibrary Load(const char* path)
{
    return LoadLibraryA(path);
}
bool Unload(TLibrary library)
{
    return FreeLibrary(library) != 0;
}
// Whether the library is still in the process (by its file name).
bool IsLoaded(const char* path)
{
    std::string name(path);
    std::string::size_type slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
}
void* Symbol(TLibrary library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
std::string LoadError()
{
    return "error " + std::to_string(GetLastError());
}
#else
typedef void* TLibrary;

TLibrary Load(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
bool Unload(TLibrary library)
{
    return dlclose(library) == 0;
}
bool IsLoaded(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}
void* Symbol(TLibrary library, const char* name)
{
    return dlsym(library, name);
}
std::string LoadError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "";
}
#endif

TEST(LibraryLoad, BothLibrariesLoadTogetherAndUnload)
{
    for (int round = 0; round < 2; round++) {
        TLibrary handles[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; i++) {
            handles[i] = Load(kLibraries[i]);
            ASSERT_NE(nullptr, handles[i]) << kLibraries[i] << ": " << LoadError();
        }
        // Unload in the order they were loaded: on Windows each tears down
        // its own objects, the map first, then the descriptors and the
        // framework. On Linux each library stays loaded once loaded (the
        // C++ runtime linked into it would keep its exception pool at each
        // load), and the second round finds both.
        for (int i = 0; i < 2; i++)
            EXPECT_TRUE(Unload(handles[i])) << LoadError();
        for (int i = 0; i < 2; i++) {
#ifdef _WIN32
            EXPECT_FALSE(IsLoaded(kLibraries[i])) << kLibraries[i] << " still loaded";
#else
            EXPECT_TRUE(IsLoaded(kLibraries[i])) << kLibraries[i] << " unloaded";
#endif
        }
    }
}

#ifndef _WIN32
// The heap in use: bytes handed out by malloc, mapped blocks included.
size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// In a child process where neither library was loaded before: the heap in
// use after 20 more load/unload cycles of both libraries, against after the
// first; exit code 0 when it grew by less than a page.
[[noreturn]] void CycleBothLibraries()
{
    size_t afterFirst = 0;
    for (int cycle = 0; cycle < 21; cycle++) {
        for (const char* path : kLibraries) {
            TLibrary library = Load(path);
            if (library == nullptr || !Unload(library)) {
                fprintf(stderr, "%s: %s\n", path, LoadError().c_str());
                _exit(2);
            }
        }
        if (cycle == 0)
            afterFirst = HeapInUse();
    }
    const size_t afterAll = HeapInUse();
    fprintf(stderr, "heap in use after the first cycle %zu bytes, after 20 more %zu bytes\n", afterFirst, afterAll);
    _exit(afterAll < afterFirst + 4096 ? 0 : 1);
}

TEST(LibraryLoadDeathTest, LoadingAndUnloadingAgainKeepsNoMemory)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CycleBothLibraries(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(LibraryLoad, TheCatalogueIsNotExported)
{
    TLibrary handle = Load(KQ_MD_LIBRARY_PATH);
    ASSERT_NE(nullptr, handle) << LoadError();
    EXPECT_EQ(nullptr, Symbol(handle, "g_PackageDefineMap"));
    EXPECT_EQ(nullptr, Symbol(handle, "PackageDefineTable"));
    EXPECT_TRUE(Unload(handle));
}

} // namespace
