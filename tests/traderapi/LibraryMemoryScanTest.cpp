// Both libraries loaded as an application loads them: a trader session
// through a SOCKS5 proxy with a user and password, logged in with a password
// and a one-time password, and a market-data session logged in the same
// way, then both objects released. After Release every readable mapping of
// the process (stacks, heap, the libraries' data, everything) is read and
// searched for runs of 8 bytes of each secret. Once in a process bound at
// load (LD_BIND_NOW=1, as docs/api.md tells a process that must leave no
// secret behind), once bound lazily (the dynamic linker's default), where
// the application's first calls of functions save the vector registers on
// its stack: the libraries wipe them when their calls return (x86-64).
//
// The fronts and the proxy run in a process of their own, forked before
// either library is loaded, so that their copies of the secrets are not in
// the process searched. The test keeps the secrets masked (each byte XOR
// kMask, made at compile time) and unmasks them only into the fields and
// the address it hands to the libraries, which it wipes after the call; the
// search compares masked bytes, so it never makes a copy of a secret itself.

#if defined(__linux__) && defined(KQ_TRADER_LIBRARY_PATH) && defined(KQ_MD_LIBRARY_PATH)

#include "CQuarnWevoMdApi.h"
#include "CQuarnWevoTraderApi.h"
#include "tools/simfront/CSimTradingFront.h"
#include "tools/testfront/CTestMdFront.h"

#include "support/CSocksServerProcess.h"
#include "support/CTempDir.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SharedLibrary.h"
#include "support/ThreadStack.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kMask = 0x5a;
const size_t kRun = 8;

// A secret as the test keeps it: every byte XOR kMask.
template <size_t N>
struct TMasked
{
    char bytes[N - 1];
    constexpr explicit TMasked(const char (&text)[N]) : bytes{}
    {
        for (size_t i = 0; i + 1 < N; i++)
            bytes[i] = static_cast<char>(text[i] ^ kMask);
    }
    static constexpr size_t Size() { return N - 1; }
};

constexpr TMasked<29> kTraderPassword("Tx7-scanlogin-16-R4w8q2z-end");
constexpr TMasked<27> kTraderOneTime("Ot3-scanonetime-Z9k4m1-end");
constexpr TMasked<29> kProxyPassword("Pz5-scanproxy-16-H2j7v3c-end");
constexpr TMasked<27> kMdPassword("Md8-scanmdlogin-B6n1x5-end");
constexpr TMasked<28> kMdOneTime("Mo2-scanmdotp-16-F3g8s4-end");

struct TSecret
{
    const char* name;
    const char* masked;
    size_t size;
};

template <size_t N>
TSecret Secret(const char* name, const TMasked<N>& masked)
{
    return TSecret{name, masked.bytes, masked.Size()};
}

// Unmasks a secret into the field (which has room for it and its end).
template <size_t N>
void Unmask(const TMasked<N>& masked, char* field)
{
    volatile char* out = field;
    for (size_t i = 0; i < masked.Size(); i++)
        out[i] = static_cast<char>(masked.bytes[i] ^ kMask);
    out[masked.Size()] = '\0';
}

void Wipe(void* data, size_t size)
{
    volatile char* bytes = static_cast<volatile char*>(data);
    for (size_t i = 0; i < size; i++)
        bytes[i] = 0;
}

// Where each run of kRun bytes of the secret starts in it, by the run's
// first byte (bit s for the run at s): the table holds no byte of the
// secret in its order.
struct TRunStarts
{
    uint64_t byFirstByte[256] = {};
};

TRunStarts RunStarts(const TSecret& secret)
{
    TRunStarts starts;
    for (size_t s = 0; s + kRun <= secret.size && s < 64; s++)
        starts.byFirstByte[static_cast<unsigned char>(secret.masked[s] ^ kMask)] |= uint64_t(1) << s;
    return starts;
}

// The first offset in the bytes where a run of the secret lies; npos when none.
size_t FindRun(const std::string& bytes, const TSecret& secret, const TRunStarts& starts)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i + kRun <= bytes.size(); i++) {
        uint64_t candidates = starts.byFirstByte[data[i]];
        while (candidates != 0) {
            const int s = __builtin_ctzll(candidates);
            candidates &= candidates - 1;
            size_t k = 1;
            while (k < kRun && static_cast<char>(data[i + k] ^ kMask) == secret.masked[s + k])
                k++;
            if (k == kRun)
                return i;
        }
    }
    return std::string::npos;
}

struct TMapping
{
    kqtest::TMemoryRange range;
    std::string line;
};

// Every readable mapping of the process, as /proc/self/maps lists them
// (the kernel's own pages aside).
std::vector<TMapping> ReadableMappings()
{
    std::vector<TMapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        const size_t dash = range.find('-');
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        mappings.push_back(TMapping{kqtest::TMemoryRange{start, static_cast<size_t>(end - start)}, line});
    }
    return mappings;
}

// Every readable mapping searched for each secret; empty when none holds
// a run of one.
std::string ScanProcess(const std::vector<TSecret>& secrets)
{
    std::vector<TRunStarts> starts;
    for (const TSecret& secret : secrets)
        starts.push_back(RunStarts(secret));
    std::string found;
    size_t scanned = 0;
    for (const TMapping& mapping : ReadableMappings()) {
        size_t readable = 0;
        const std::string bytes = kqtest::ReadMemory(mapping.range, &readable);
        scanned += readable;
        for (size_t i = 0; i < secrets.size(); i++) {
            const size_t at = FindRun(bytes, secrets[i], starts[i]);
            if (at != std::string::npos) {
                char where[64];
                snprintf(where, sizeof(where), " at %#lx", static_cast<unsigned long>(mapping.range.address + at));
                found += std::string("a piece of the ") + secrets[i].name + where + " in " + mapping.line + "; ";
            }
        }
    }
    if (scanned == 0)
        found += "no memory read; ";
    return found;
}

// The peers, in a process of their own: the simulated trading front (its
// user's password the trader's), the market-data test front and, where
// microsocks is installed, a SOCKS5 proxy with a user and password. Their
// ports come back on a pipe; they run until the test closes its end of the
// other pipe.
struct TPeers
{
    pid_t pid = -1;
    int stop = -1;
    int trader = 0, md = 0, proxy = 0;
};

[[noreturn]] void RunPeers(int report, int stop, bool withProxy)
{
    int ports[3] = {0, 0, 0};
    {
        TSimFrontOptions options;
        char password[64];
        Unmask(kTraderPassword, password);
        options.users["scanner"] = password;
        Wipe(password, sizeof(password));
        options.strict = false; // a login without broker or authentication
        options.appType = '4';
        CSimTradingFront front(options, nullptr);
        CTestMdFront mdFront;
        kqtest::CSocksServerProcess proxy;
        if (front.Start() && mdFront.Start()) {
            std::string proxyPassword(kProxyPassword.Size(), '\0');
            Unmask(kProxyPassword, &proxyPassword[0]);
            if (!withProxy || proxy.StartMicrosocks("proxyuser", proxyPassword)) {
                const std::string trader = front.GetAddress(), md = mdFront.GetAddress();
                ports[0] = atoi(trader.substr(trader.rfind(':') + 1).c_str());
                ports[1] = atoi(md.substr(md.rfind(':') + 1).c_str());
                ports[2] = withProxy ? proxy.Port() : 0;
            }
        }
        if (write(report, ports, sizeof(ports)) != static_cast<ssize_t>(sizeof(ports)))
            _exit(1);
        char byte;
        while (read(stop, &byte, 1) > 0) {
        }
        mdFront.Stop();
        front.Stop();
    }
    _exit(0);
}

bool StartPeers(bool withProxy, TPeers* peers)
{
    int report[2], stop[2];
    if (pipe(report) != 0 || pipe(stop) != 0)
        return false;
    peers->pid = fork();
    if (peers->pid == 0) {
        close(report[0]);
        close(stop[1]);
        RunPeers(report[1], stop[0], withProxy);
    }
    close(report[1]);
    close(stop[0]);
    peers->stop = stop[1];
    int ports[3] = {0, 0, 0};
    const bool read = peers->pid > 0 && ::read(report[0], ports, sizeof(ports)) == static_cast<ssize_t>(sizeof(ports));
    close(report[0]);
    peers->trader = ports[0];
    peers->md = ports[1];
    peers->proxy = ports[2];
    return read && ports[0] > 0 && ports[1] > 0 && (!withProxy || ports[2] > 0);
}

void StopPeers(TPeers* peers)
{
    if (peers->stop >= 0)
        close(peers->stop);
    if (peers->pid > 0)
        waitpid(peers->pid, nullptr, 0);
}

// A callback object of either library that records the connection and
// the login.
template <class TBase>
struct CLoginSpi : TBase
{
    std::atomic<bool> connected{false}, loggedIn{false};
    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField* info, int, bool) override
    {
        loggedIn = info == nullptr || info->ErrorID == 0;
    }
};

// Connects the API object to the address (wiped once taken), logs in with
// the password and one-time password (wiped once sent) and releases the
// object. Empty when it went through the login.
template <class TSpiBase, class TApi, size_t P, size_t O>
std::string LogInAndRelease(TApi* api, char* address, size_t addressSize, const char* user, const TMasked<P>& password,
                            const TMasked<O>& oneTime, const std::string& what)
{
    CLoginSpi<TSpiBase> spi;
    api->RegisterSpi(&spi);
    api->RegisterFront(address);
    api->Init();
    Wipe(address, addressSize);
    std::string fault;
    if (!kqtest::WaitUntil([&] { return spi.connected.load(); }))
        fault += "the " + what + " session does not connect; ";
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, user);
    Unmask(password, login.Password);
    Unmask(oneTime, login.OneTimePassword);
    const int rc = fault.empty() ? api->ReqUserLogin(&login, 1) : -1;
    Wipe(&login, sizeof(login));
    if (fault.empty() && (rc != 0 || !kqtest::WaitUntil([&] { return spi.loggedIn.load(); })))
        fault += "the " + what + " session does not log in; ";
    api->Release();
    return fault;
}

// The trader session, through the proxy when it runs.
std::string TraderSession(const TPeers& peers, const std::string& prefix)
{
    void* library = kqtest::OpenLibrary(KQ_TRADER_LIBRARY_PATH);
    if (library == nullptr)
        return "the trader library does not load: " + kqtest::LibraryError();
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    TCreate create = reinterpret_cast<TCreate>(
        kqtest::LibrarySymbol(library, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    zrn_kavi::CQuarnWevoTraderApi* api = create != nullptr ? create(prefix.c_str()) : nullptr;
    if (api == nullptr)
        return "no trader API object; ";
    // socks5://127.0.0.1:FRONT/proxyuser:PASSWORD@127.0.0.1:PROXY, the
    // password unmasked in place.
    char address[160];
    if (peers.proxy > 0) {
        int at = snprintf(address, sizeof(address), "socks5://127.0.0.1:%d/proxyuser:", peers.trader);
        Unmask(kProxyPassword, address + at);
        at += static_cast<int>(kProxyPassword.Size());
        snprintf(address + at, sizeof(address) - static_cast<size_t>(at), "@127.0.0.1:%d", peers.proxy);
    } else {
        snprintf(address, sizeof(address), "tcp://127.0.0.1:%d", peers.trader);
    }
    return LogInAndRelease<zrn_kavi::CQuarnWevoTraderSpi>(api, address, sizeof(address), "scanner", kTraderPassword,
                                                          kTraderOneTime, "trader");
}

// The market-data session.
std::string MdSession(const TPeers& peers, const std::string& prefix)
{
    void* library = kqtest::OpenLibrary(KQ_MD_LIBRARY_PATH);
    if (library == nullptr)
        return "the market-data library does not load: " + kqtest::LibraryError();
    typedef zrn_kavi::CQuarnWevoMdApi* (*TCreate)(const char*, bool, bool);
    TCreate create = reinterpret_cast<TCreate>(
        kqtest::LibrarySymbol(library, "_ZN8zrn_kavi15CQuarnWevoMdApi15CreateWevoMdApiEPKcbb"));
    zrn_kavi::CQuarnWevoMdApi* api = create != nullptr ? create(prefix.c_str(), false, false) : nullptr;
    if (api == nullptr)
        return "no market-data API object; ";
    char address[64];
    snprintf(address, sizeof(address), "tcp://127.0.0.1:%d", peers.md);
    return LogInAndRelease<zrn_kavi::CQuarnWevoMdSpi>(api, address, sizeof(address), "md01", kMdPassword, kMdOneTime,
                                                      "market-data");
}

// Runs in the death test's child; exit code 0 when the sessions ran and
// no mapping holds a piece of a secret (what was found on standard error
// otherwise).
[[noreturn]] void RunSessionsAndScan(bool withProxy, bool boundAtLoad)
{
    std::string fault;
    const char* bindNow = getenv("LD_BIND_NOW");
    if (boundAtLoad != (bindNow != nullptr && *bindNow != '\0'))
        fault = boundAtLoad ? "the process is not bound at load (LD_BIND_NOW); " : "LD_BIND_NOW is set; ";
    TPeers peers;
    if (fault.empty() && !StartPeers(withProxy, &peers))
        fault += "the fronts or the proxy do not start; ";
    if (fault.empty()) {
        CTempDir dir;
        fault += TraderSession(peers, dir.Prefix() + "trader-");
        fault += MdSession(peers, dir.Prefix() + "md-");
    }
    StopPeers(&peers);
    if (fault.empty()) {
        std::vector<TSecret> secrets = {
            Secret("market-data login password", kMdPassword), Secret("market-data one-time password", kMdOneTime),
            Secret("trader login password", kTraderPassword), Secret("trader one-time password", kTraderOneTime)};
        if (withProxy)
            secrets.push_back(Secret("proxy password", kProxyPassword));
        fault = ScanProcess(secrets);
    }
    if (!fault.empty())
        fprintf(stderr, "fault: %s\n", fault.c_str());
    fflush(stderr);
    _exit(fault.empty() ? 0 : 1);
}

// Runs the sessions and the scan in a child process started again from
// the program (the dynamic linker reads LD_BIND_NOW as it starts it),
// bound at load or lazily.
void ExpectNoSecretLeft(bool boundAtLoad)
{
    const bool withProxy = !kqtest::CSocksServerProcess::FindMicrosocks().empty();
    if (!withProxy)
        printf("microsocks (Debian package microsocks) is not installed: the trader session goes direct\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const kqtest::CScopedEnvironmentVariable bindNow("LD_BIND_NOW", boundAtLoad ? "1" : nullptr);
    EXPECT_EXIT(RunSessionsAndScan(withProxy, boundAtLoad), ::testing::ExitedWithCode(0), "");
}

} // namespace

// A process bound at load keeps no piece of a password or one-time password
// anywhere in its memory once both libraries' objects are released.
TEST(LibraryMemoryScanDeathTest, NoSecretIsLeftInAnyMappingAfterReleaseBoundAtLoad)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory and its own records of the calls";
#endif
    ExpectNoSecretLeft(true);
}

// Bound lazily, the application's own first calls of functions after a
// call of the library save the vector registers on its stack: the library
// wiped them when its call returned, so nothing of the secrets is saved.
TEST(LibraryMemoryScanDeathTest, NoSecretIsLeftInAnyMappingAfterReleaseBoundLazily)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory and its own records of the calls";
#endif
#if !defined(__x86_64__)
    GTEST_SKIP() << "the libraries wipe the vector registers on x86-64 only";
#endif
    ExpectNoSecretLeft(false);
}

#endif
