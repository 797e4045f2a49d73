// Both libraries carry the whole catalogue: each loads with its own
// descriptors and map, side by side in one process, and unloads cleanly.

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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
        // Unload in the order they were loaded: each tears down its own
        // objects, the map first, then the descriptors and the framework.
        for (int i = 0; i < 2; i++)
            EXPECT_TRUE(Unload(handles[i])) << LoadError();
        for (int i = 0; i < 2; i++)
            EXPECT_FALSE(IsLoaded(kLibraries[i])) << kLibraries[i] << " still loaded";
    }
}

TEST(LibraryLoad, TheCatalogueIsNotExported)
{
    TLibrary handle = Load(KQ_MD_LIBRARY_PATH);
    ASSERT_NE(nullptr, handle) << LoadError();
    EXPECT_EQ(nullptr, Symbol(handle, "g_PackageDefineMap"));
    EXPECT_EQ(nullptr, Symbol(handle, "PackageDefineTable"));
    EXPECT_TRUE(Unload(handle));
}

} // namespace
