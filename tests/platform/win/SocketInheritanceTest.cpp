// Sockets that threads of the process open, accept and close while another
// thread starts programs with inheritance on (as an application may, and as
// GoogleTest starts its death-test children): no program gets one of them.
// A socket made inheritable and cleared afterwards leaves a moment in which
// a program started meanwhile gets it.

#include "platform/CWakeUpSignal.h"
#include "platform/SocketApi.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The highest handle value among the sockets made so far.
std::atomic<uintptr_t> g_highestSocket{0};

// Sockets that could not be made (a round that made none tests nothing).
std::atomic<int> g_notMade{0};

void Note(int socket)
{
    if (socket < 0) {
        g_notMade++;
        return;
    }
    const uintptr_t value = static_cast<unsigned int>(socket);
    uintptr_t highest = g_highestSocket.load();
    while (value > highest && !g_highestSocket.compare_exchange_weak(highest, value)) {
    }
}

// Sockets of every kind the libraries make, opened and closed by one
// thread each until stop: stream and datagram sockets, connections
// accepted from a listener, and reactors' wake-up pairs (a listener, a
// connected socket and an accepted one).
enum TOpened
{
    MADE,
    ACCEPTED,
    WAKE_UP_PAIRS,
};

void OpenAndClose(TOpened opened, const std::atomic<bool>& stop, std::atomic<int>& rounds)
{
    kqtest::CLoopbackListener listener(kqtest::CLoopbackListener::LISTENING);
    struct sockaddr_storage address;
    const socklen_t length = kqtest::LoopbackAddress(false, listener.Port(), &address);
    while (!stop) {
        if (opened == MADE) {
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int s = SocketOpen(AF_INET, type, 0);
                Note(s);
                CloseSocket(s);
            }
        } else if (opened == ACCEPTED) {
            int client = SocketOpen(AF_INET, SOCK_STREAM, 0);
            Note(client);
            if (connect(client, reinterpret_cast<struct sockaddr*>(&address), length) == 0) {
                int accepted = listener.Accept(kqtest::kWaitCapMs);
                Note(accepted);
                CloseSocket(accepted);
            } else {
                g_notMade++;
            }
            CloseSocket(client);
        } else {
            CWakeUpSignal pair;
            Note(pair.ReadId());
        }
        rounds++;
    }
}

// A program this test starts: "<this program> --sockets-among-handles-up-to=N"
// ends as it starts, before the tests' main, with the number of sockets
// among its handles up to N (an inherited handle has the value it has in
// the parent).
const char kCountFlag[] = "--sockets-among-handles-up-to=";

// Whether a handle of this process is a socket. Under Wine, Winsock's own
// calls know only the sockets made in the process, so it goes by kind: a
// pipe to GetFileType that is no named pipe (an anonymous pipe is one), and
// not a standard handle (Wine gives those the Linux process's pipes, of
// the same kind).
bool IsSocketHandle(HANDLE handle)
{
    for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        if (handle == GetStdHandle(standard))
            return false;
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_PIPE &&
           !GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr);
}

struct TCountingProgram
{
    TCountingProgram()
    {
        const char* flag = strstr(GetCommandLineA(), kCountFlag);
        if (flag == nullptr)
            return;
        const uintptr_t last = strtoull(flag + strlen(kCountFlag), nullptr, 10);
        UINT sockets = 0;
        for (uintptr_t value = 4; value <= last; value += 4)
            if (IsSocketHandle(reinterpret_cast<HANDLE>(value)))
                sockets++;
        ExitProcess(sockets);
    }
} g_countingProgram;

// Starts this program with inheritance on, as the counting program; how
// many sockets it found (-1 when it could not start).
int SocketsInheritedByAProgram()
{
    char path[MAX_PATH];
    const DWORD pathLength = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (pathLength == 0 || pathLength >= sizeof(path))
        return -1;
    // (A few handle values more than the highest seen, for a socket made as
    // it was read.)
    std::string commandLine =
        std::string("\"") + path + "\" " + kCountFlag + std::to_string(g_highestSocket.load() + 4 * 64);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION program;
    if (!CreateProcessA(path, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &program))
        return -1;
    CloseHandle(program.hThread);
    DWORD sockets = static_cast<DWORD>(-1);
    WaitForSingleObject(program.hProcess, INFINITE);
    GetExitCodeProcess(program.hProcess, &sockets);
    CloseHandle(program.hProcess);
    return static_cast<int>(sockets);
}

TEST(SocketInheritance, ProgramsStartedWhileSocketsOpenAndCloseGetNone)
{
    // The count sees an inherited socket, and nothing else.
    EXPECT_EQ(0, SocketsInheritedByAProgram());
    int inherited = SocketOpen(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(inherited, 0);
    Note(inherited);
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned int>(inherited)));
    ASSERT_TRUE(SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_EQ(1, SocketsInheritedByAProgram());
    CloseSocket(inherited);

    // (Sockets made inheritable and the flag cleared afterwards: under Wine
    // most of these programs got one.)
    const int kPrograms = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> openers;
    for (TOpened opened : {MADE, ACCEPTED, WAKE_UP_PAIRS})
        openers.emplace_back(OpenAndClose, opened, std::cref(stop), std::ref(rounds));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return rounds >= 20; }));
    int withASocket = 0;
    for (int i = 0; i < kPrograms; i++) {
        const int sockets = SocketsInheritedByAProgram();
        EXPECT_GE(sockets, 0) << "the program did not start";
        if (sockets > 0)
            withASocket++;
    }
    stop = true;
    for (std::thread& opener : openers)
        opener.join();
    EXPECT_EQ(0, g_notMade.load());
    EXPECT_EQ(0, withASocket) << "of " << kPrograms << " programs started while " << rounds.load()
                              << " rounds of sockets opened and closed";
}

} // namespace
