// Both libraries carry the whole catalogue: each loads with its own
// descriptors and map, side by side in one process, and unloads cleanly.

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

const char* const kLibraries[] = {KQ_TRADER_LIBRARY_PATH, KQ_MD_LIBRARY_PATH};

TEST(LibraryLoad, BothLibrariesLoadTogetherAndUnload)
{
    for (int round = 0; round < 2; round++) {
        void* handles[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; i++) {
            handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(nullptr, handles[i]) << dlerror();
        }
        // Unload in the order they were loaded: each tears down its own
        // objects, the map first, then the descriptors and the framework.
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(0, dlclose(handles[i])) << dlerror();
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(nullptr, dlopen(kLibraries[i], RTLD_NOW | RTLD_NOLOAD)) << kLibraries[i] << " still loaded";
    }
}

TEST(LibraryLoad, TheCatalogueIsNotExported)
{
    void* handle = dlopen(KQ_MD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    EXPECT_EQ(nullptr, dlsym(handle, "g_PackageDefineMap"));
    EXPECT_EQ(nullptr, dlsym(handle, "PackageDefineTable"));
    EXPECT_EQ(0, dlclose(handle));
}

} // namespace
