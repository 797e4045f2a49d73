// The global operator delete of a binary that scans freed blocks
// (support/FreedBlockScan.h): each form searches the block while a scan
// runs, then hands it to the form it replaces (the C++ runtime's, or a
// sanitizer's), found once through the dynamic linker.

#include "support/FreedBlockScan.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <mutex>
#include <new>

namespace {

const size_t kMaxSecret = 255;

std::atomic<bool> g_bScanning(false);
std::atomic<int> g_nFound(0);
std::atomic<int> g_nScanned(0);
// The secret, written only while no scan runs.
std::mutex g_mutex;
char g_secret[kMaxSecret];
size_t g_nSecret = 0;
size_t g_nRun = 0;

// Searches the block without allocating (this runs inside operator delete).
void Inspect(const void* block, size_t size)
{
    if (block == nullptr || !g_bScanning.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_bScanning.load(std::memory_order_relaxed))
        return;
    g_nScanned.fetch_add(1);
    for (size_t start = 0; start + g_nRun <= g_nSecret; start++) {
        if (memmem(block, size, g_secret + start, g_nRun) != nullptr) {
            g_nFound.fetch_add(1);
            return;
        }
    }
}

// The replaced form of the given mangled name.
template <typename F>
F Next(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr)
        abort();
    return reinterpret_cast<F>(found);
}

using FPlain = void (*)(void*);
using FSized = void (*)(void*, size_t);
using FNothrow = void (*)(void*, const std::nothrow_t&);

} // namespace

void operator delete(void* block) noexcept
{
    static const FPlain next = Next<FPlain>("_ZdlPv");
    Inspect(block, block != nullptr ? malloc_usable_size(block) : 0);
    next(block);
}

void operator delete[](void* block) noexcept
{
    static const FPlain next = Next<FPlain>("_ZdaPv");
    Inspect(block, block != nullptr ? malloc_usable_size(block) : 0);
    next(block);
}

void operator delete(void* block, size_t size) noexcept
{
    static const FSized next = Next<FSized>("_ZdlPvm");
    Inspect(block, size);
    next(block, size);
}

void operator delete[](void* block, size_t size) noexcept
{
    static const FSized next = Next<FSized>("_ZdaPvm");
    Inspect(block, size);
    next(block, size);
}

void operator delete(void* block, const std::nothrow_t& tag) noexcept
{
    static const FNothrow next = Next<FNothrow>("_ZdlPvRKSt9nothrow_t");
    Inspect(block, block != nullptr ? malloc_usable_size(block) : 0);
    next(block, tag);
}

void operator delete[](void* block, const std::nothrow_t& tag) noexcept
{
    static const FNothrow next = Next<FNothrow>("_ZdaPvRKSt9nothrow_t");
    Inspect(block, block != nullptr ? malloc_usable_size(block) : 0);
    next(block, tag);
}

namespace kqtest {

CFreedBlockScan::CFreedBlockScan(const std::string& secret, size_t run)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_bScanning.load() || secret.empty() || secret.size() > kMaxSecret)
        abort();
    memcpy(g_secret, secret.data(), secret.size());
    g_nSecret = secret.size();
    g_nRun = run < secret.size() ? run : secret.size();
    g_nFound.store(0);
    g_nScanned.store(0);
    g_bScanning.store(true, std::memory_order_release);
}

CFreedBlockScan::~CFreedBlockScan()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_bScanning.store(false);
    memset(g_secret, 0, sizeof(g_secret));
    g_nSecret = 0;
}

int CFreedBlockScan::Found() const
{
    return g_nFound.load();
}

int CFreedBlockScan::Scanned() const
{
    return g_nScanned.load();
}

} // namespace kqtest
