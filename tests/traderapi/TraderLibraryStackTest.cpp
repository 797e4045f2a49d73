// The trader library loaded as an application loads it, in a process of its
// own (a fresh load, a process-wide thread default of its own):
//   - with a default thread stack smaller than the library needs (16 KiB,
//     20 KiB), a password change through the simulated front, whose answer
//     ends in the stack wipe, leaves the process running;
//   - loaded with lazy binding asked for (as the dynamic linker loads a
//     library an application links, without LD_BIND_NOW), neither the
//     proxy's password nor the login password is left on the application
//     thread's stack below its calls or on the library's thread stacks
//     once the object is released.

#if defined(__linux__) && defined(KQ_TRADER_LIBRARY_PATH)

#include "CQuarnWevoTraderApi.h"
#include "tools/simfront/CSimTradingFront.h"

#include "support/CSocksServerProcess.h"
#include "support/CTempDir.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SecretRuns.h"
#include "support/StackResidue.h"
#include "support/ThreadStack.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const char kCreateName[] = "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc";

struct CSpi : zrn_kavi::CQuarnWevoTraderSpi
{
    std::atomic<bool> connected{false}, loggedIn{false}, passwordChanged{false};
    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* info, int, bool) override
    {
        loggedIn = info == nullptr || info->ErrorID == 0;
    }
    void OnRspUserPasswordUpdate(CZEBUserPasswordUpdateField*, CZEBRspInfoField*, int, bool) override
    {
        passwordChanged = true;
    }
};

TSimFrontOptions FrontOptions()
{
    TSimFrontOptions options;
    options.users["trader01"] = "Lg4-protected16b-W3x9c7v-tail";
    options.strict = false; // a login without broker or authentication
    options.appType = '4';
    return options;
}

// Runs a check in the child process of a death test, which ends with its
// verdict: exit code 0 when the check found nothing (its text on standard
// error otherwise, shown by the failing expectation).
[[noreturn]] void EndWith(const std::string& fault)
{
    if (!fault.empty())
        fprintf(stderr, "fault: %s\n", fault.c_str());
    fflush(stderr);
    _exit(fault.empty() ? 0 : 1);
}

// Sets the process's default stack size for new threads; false when the
// system refuses the size.
bool SetDefaultThreadStack(size_t size)
{
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0)
        return false;
    const bool set = pthread_attr_setstacksize(&attr, size) == 0 && pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
    return set;
}

// Whether the system takes a default thread stack of this size (the test
// process's own default is put back).
bool SystemTakesDefaultThreadStack(size_t size)
{
    pthread_attr_t saved;
    if (pthread_getattr_default_np(&saved) != 0)
        return false;
    const bool taken = SetDefaultThreadStack(size);
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&saved);
    return taken;
}

zrn_kavi::CQuarnWevoTraderApi* CreateApi(void* library, const std::string& prefix)
{
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    TCreate create = reinterpret_cast<TCreate>(dlsym(library, kCreateName));
    return create != nullptr ? create(prefix.c_str()) : nullptr;
}

CZEBReqUserLoginField LoginField(const std::string& password)
{
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "trader01");
    strcpy(login.Password, password.c_str());
    return login;
}

// The password change, in a process whose default thread stack is
// stackSize: the front's threads start before the default changes, the
// library's after it. Empty when the process came through it.
std::string ChangePasswordOnSmallDefaultStacks(size_t stackSize)
{
    CSimTradingFront front(FrontOptions(), nullptr);
    if (!front.Start())
        return "the simulated front does not start";
    if (!SetDefaultThreadStack(stackSize))
        return "the default thread stack is not taken";
    void* library = dlopen(KQ_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::string("the library does not load: ") + dlerror();
    CTempDir dir;
    CSpi spi;
    zrn_kavi::CQuarnWevoTraderApi* api = CreateApi(library, dir.Prefix());
    if (api == nullptr)
        return "no API object";
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->Init();
    std::string fault;
    if (!kqtest::WaitUntil([&] { return spi.connected.load(); }))
        fault = "not connected";
    CZEBReqUserLoginField login = LoginField("Lg4-protected16b-W3x9c7v-tail");
    if (fault.empty() && (api->ReqUserLogin(&login, 1) != 0 || !kqtest::WaitUntil([&] { return spi.loggedIn.load(); })))
        fault = "not logged in";
    CZEBUserPasswordUpdateField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.UserID, "trader01");
    strcpy(update.OldPassword, "Lg4-protected16b-W3x9c7v-tail");
    strcpy(update.NewPassword, "Nw5-protected16b-K8m2p4d-tail");
    if (fault.empty() && (api->ReqUserPasswordUpdate(&update, 2) != 0 ||
                          !kqtest::WaitUntil([&] { return spi.passwordChanged.load(); })))
        fault = "no answer to the password change";
    api->Release();
    front.Stop();
    return fault;
}

// The stacks of the process's threads other than the first: a writable
// private mapping right above an inaccessible one (its guard page), as the
// system's thread library maps them.
std::vector<kqtest::TMemoryRange> ThreadStacks()
{
    std::vector<kqtest::TMemoryRange> stacks;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t guardEnd = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields, path);
        const size_t dash = range.find('-');
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        const bool anonymous = inode == "0" && path.find_first_not_of(' ') == std::string::npos;
        if (anonymous && perms == "rw-p" && start == guardEnd)
            stacks.push_back(kqtest::TMemoryRange{start, static_cast<size_t>(end - start)});
        guardEnd = anonymous && perms == "---p" ? end : 0;
    }
    return stacks;
}

// Where a run of the secret lies in the bytes, as text; empty when none.
std::string Holds(const std::string& bytes, const std::string& secret, const std::string& where)
{
    return kqtest::HoldsSecretRun(bytes.data(), bytes.size(), secret, 8) ? where + " holds a piece of " + secret + "; "
                                                                            : "";
}

// A session through a SOCKS5 proxy with a user and password, the library
// loaded with lazy binding asked for: the application thread's stack below
// each call that took a secret, and after Release every thread stack,
// searched for runs of 8 bytes of either password. Empty when none.
std::string ScanAfterReleaseWithLazyBinding()
{
    const std::string proxyPassword = std::string("Px9-proxy16bytes") + "-Q7r2m8k-tail";
    const std::string loginPassword = std::string("Lg4-protected16b") + "-W3x9c7v-tail";
    std::string found;
    {
        kqtest::CSocksServerProcess proxy;
        if (!proxy.StartMicrosocks("proxyuser", proxyPassword))
            return "the proxy does not start: " + proxy.GetError();
        CSimTradingFront front(FrontOptions(), nullptr);
        if (!front.Start())
            return "the simulated front does not start";
        // How the dynamic linker loads a library that a program links,
        // unless LD_BIND_NOW is set: each function bound at its first call,
        // unless the library itself asks to be bound at load.
        void* library = dlopen(KQ_TRADER_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return std::string("the library does not load: ") + dlerror();
        CTempDir dir;
        CSpi spi;
        zrn_kavi::CQuarnWevoTraderApi* api = CreateApi(library, dir.Prefix());
        if (api == nullptr)
            return "no API object";
        api->RegisterSpi(&spi);
        const std::string frontAddress = front.GetAddress(); // tcp://127.0.0.1:port
        const std::string frontHostPort = frontAddress.substr(frontAddress.find("://") + 3);
        std::string address = "socks5://" + frontHostPort + "/proxyuser:" + proxyPassword +
                              "@127.0.0.1:" + std::to_string(proxy.Port());
        std::string stack = kqtest::StackAfterCall([&] {
            api->RegisterFront(&address[0]);
            api->Init();
        });
        found += Holds(stack, proxyPassword, "the application's stack below RegisterFront and Init");
        std::fill(address.begin(), address.end(), '\0');
        if (!kqtest::WaitUntil([&] { return spi.connected.load(); }))
            found += "not connected through the proxy; ";
        CZEBReqUserLoginField login = LoginField(loginPassword);
        int rc = -1;
        stack = kqtest::StackAfterCall([&] { rc = api->ReqUserLogin(&login, 1); });
        memset(&login, 0, sizeof(login));
        if (rc != 0)
            found += "the login is refused; ";
        found += Holds(stack, loginPassword.substr(16), "the application's stack below ReqUserLogin");
        found += Holds(stack, proxyPassword, "the application's stack below ReqUserLogin");
        if (!kqtest::WaitUntil([&] { return spi.loggedIn.load(); }))
            found += "not logged in; ";
        stack = kqtest::StackAfterCall([&] { api->Release(); });
        found += Holds(stack, loginPassword.substr(16), "the application's stack below Release");
        found += Holds(stack, proxyPassword, "the application's stack below Release");

        // The library's threads have ended; their stacks stay mapped for
        // later threads. The front's threads, which read the login, never
        // saw the proxy's password.
        const std::vector<kqtest::TMemoryRange> stacks = ThreadStacks();
        if (stacks.empty())
            found += "no thread stack found; ";
        for (const kqtest::TMemoryRange& range : stacks) {
            const std::string bytes = kqtest::ReadMemory(range);
            char where[96];
            snprintf(where, sizeof(where), "the thread stack at %#lx", static_cast<unsigned long>(range.address));
            found += Holds(bytes, proxyPassword, where);
        }
        front.Stop();
    }
    return found;
}

} // namespace

// The library's threads get a stack it chooses, whatever the process's
// default; the stack wipe after the password answer stays within it.
TEST(TraderLibraryStackDeathTest, APasswordChangeOnSmallDefaultThreadStacksLeavesTheProcessRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t size : {size_t(16 * 1024), size_t(20 * 1024)}) {
        SCOPED_TRACE(size);
        if (!SystemTakesDefaultThreadStack(size)) {
            GTEST_SKIP() << "the system takes no default thread stack of " << size << " bytes";
        }
        EXPECT_EXIT(EndWith(ChangePasswordOnSmallDefaultStacks(size)), ::testing::ExitedWithCode(0), "");
    }
}

// A library bound lazily saves the vector registers of each first call on
// the calling thread's stack: pieces of the passwords copied through them
// stayed there. Both libraries are bound at load instead.
TEST(TraderLibraryStackDeathTest, NoPasswordIsLeftOnAnyStackAfterReleaseWithLazyBindingAsked)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build links the libraries to the shared C++ runtime, which binds lazily";
#endif
    if (kqtest::CSocksServerProcess::FindMicrosocks().empty())
        GTEST_SKIP() << "microsocks (Debian package microsocks) is not installed";
    // The child runs without LD_BIND_NOW, which would bind the library at
    // load whatever it asks, whatever the test's own environment.
    const kqtest::CScopedEnvironmentVariable lazy("LD_BIND_NOW", nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWith(ScanAfterReleaseWithLazyBinding()), ::testing::ExitedWithCode(0), "");
}

#endif
