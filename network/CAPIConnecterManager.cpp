#include "network/CAPIConnecterManager.h"

#include "network/AddressDiagnostic.h"
#include "network/CChannel.h"
#include "network/CConnectAbandonWatch.h"
#include "network/CNetworkFactory.h"
#include "network/SocketUtil.h"
#include "platform/CMutexGuard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include "platform/SocketApi.h"
#include <set>
#include <string>

namespace {

// Waits as SocketWait does on the sockets and, beside them, on the abandon
// signal (-1: none); *abandoned tells whether that signal is up.
int WaitOrAbandon(std::vector<TSocketWait>* sockets, int timeoutMs, int abandonId, bool* abandoned)
{
    if (abandonId != -1)
        sockets->push_back(TSocketWait{abandonId, kSocketReadable, 0});
    int ready = SocketWait(sockets->data(), sockets->size(), timeoutMs);
    if (abandonId != -1) {
        if (sockets->back().revents != 0) {
            *abandoned = true;
            ready--;
        }
        sockets->pop_back();
    }
    return ready;
}

// Waits until one of the sockets has really connected or the time-out has
// passed. A refused connect shows as writable on Linux, so writability
// alone proves nothing: a socket counts only with no pending error and a
// peer. A round whose sockets have all failed still lasts its whole wait,
// as a select on them would, so refusing fronts are not retried faster
// than the round's time-out plus the pause after a failed round. Answers the
// sockets connected when the wait ends (those that connected alongside the
// first included). Sockets whose connect failed are put in *failed with
// the cause; *timedOut tells whether the whole wait passed without any
// connection. A socket connected to itself has failed: no front listens on
// its port. The abandon signal ends the wait at once, with *abandoned set
// and nothing connected.
std::set<int> WaitForConnected(const std::vector<int>& sockets, int timeoutMs, int abandonId,
                               std::map<int, std::string>* failed, bool* timedOut, bool* abandoned)
{
    std::set<int> connected;
    std::vector<TSocketWait> pending;
    for (int s : sockets)
        pending.push_back(TSocketWait{s, kSocketWritable, 0});
    *abandoned = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pending.empty() && connected.empty()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left < 0)
            left = 0;
        int ready = WaitOrAbandon(&pending, static_cast<int>(left), abandonId, abandoned);
        if (*abandoned)
            return std::set<int>();
        if (ready < 0 && SocketLastError() == EINTR)
            continue;
        if (ready <= 0)
            break; // time-out or poll failure: the sockets still connecting fail
        std::vector<TSocketWait> still;
        for (const TSocketWait& pfd : pending) {
            if (pfd.revents == 0) {
                still.push_back(pfd);
                continue;
            }
            int error = 0;
            if (!IsSocketConnected(pfd.socket, &error))
                (*failed)[pfd.socket] = ErrorNumberText(error); // refused or failed; it drops out of the wait
            else if (IsSelfConnected(pfd.socket))
                (*failed)[pfd.socket] = kSelfConnectedCause;
            else
                connected.insert(pfd.socket);
        }
        pending.swap(still);
        for (TSocketWait& pfd : pending)
            pfd.revents = 0;
    }
    // Every socket failed: wait out the rest of the round.
    while (connected.empty() && pending.empty()) {
        auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        WaitOrAbandon(&pending, static_cast<int>((left + 999) / 1000), abandonId, abandoned);
        if (*abandoned)
            return std::set<int>();
    }
    *timedOut = connected.empty() && !pending.empty();
    // Take, too, the sockets that have connected by this moment.
    if (!connected.empty() && !pending.empty()) {
        if (SocketWait(pending.data(), pending.size(), 0) > 0) {
            for (const TSocketWait& pfd : pending) {
                if ((pfd.revents & kSocketWritable) == 0 || !IsSocketConnected(pfd.socket))
                    continue;
                if (IsSelfConnected(pfd.socket))
                    (*failed)[pfd.socket] = kSelfConnectedCause;
                else
                    connected.insert(pfd.socket);
            }
        }
    }
    return connected;
}

} // namespace

CAPIConnecterManager::CAPIConnecterManager(CReactor* reactor, CEventHandler* factory, int connectTimeoutMs)
    : CEventHandler(reactor), m_pFactory(factory), m_nConnectTimeoutMs(connectTimeoutMs), m_bSessionRefused(false),
      m_bAbandoned(false), m_bConnecting(false), m_nHandshakeWatch(-1)
{
}

CAPIConnecterManager::~CAPIConnecterManager()
{
    ClearFronts();
}

void CAPIConnecterManager::Abandon()
{
    m_bAbandoned.store(true);
    m_abandonSignal.Signal();
    // The handshake's waits watch the signal (CConnectAbandonWatch); its
    // socket, shut down, also ends a read or write under way on Linux.
    CMutexGuard guard(&m_handshakeMutex);
    if (m_nHandshakeWatch != -1)
        SocketShutdown(m_nHandshakeWatch);
}

void CAPIConnecterManager::Resume()
{
    m_abandonSignal.Drain();
    m_bAbandoned.store(false);
}

CChannel* CAPIConnecterManager::AttachAbandonable(TFrontEntry* entry, int socket)
{
    {
        CMutexGuard guard(&m_handshakeMutex);
        // Set before the flag is read: Abandon either finds the watch or
        // has set the flag seen here.
        m_nHandshakeWatch = SocketDuplicate(socket);
        if (m_bAbandoned.load() && m_nHandshakeWatch != -1)
            SocketShutdown(m_nHandshakeWatch);
    }
    // Runs the transport's handshake, if any, on this thread; each of its
    // waits also watches the abandon signal. A client that fails closes the
    // socket itself.
    CChannel* channel;
    {
        CConnectAbandonWatch watch(m_abandonSignal.ReadId());
        channel = CNetworkFactory::GetHead()->AttachSocket(&entry->serviceName, socket);
    }
    CMutexGuard guard(&m_handshakeMutex);
    if (m_nHandshakeWatch != -1)
        CloseSocket(m_nHandshakeWatch);
    m_nHandshakeWatch = -1;
    return channel;
}

void CAPIConnecterManager::AddFront(TFrontEntry* entry)
{
    CMutexGuard guard(&m_frontsMutex);
    m_fronts.emplace_back(entry);
}

void CAPIConnecterManager::ClearFronts()
{
    CMutexGuard guard(&m_frontsMutex);
    m_fronts.clear();
}

TFrontEntry* CAPIConnecterManager::FindConnectedFront()
{
    CMutexGuard guard(&m_frontsMutex);
    for (const std::unique_ptr<TFrontEntry>& entry : m_fronts)
        if (entry->pChannel != nullptr)
            return entry.get();
    return nullptr;
}

int CAPIConnecterManager::GetFrontCount()
{
    CMutexGuard guard(&m_frontsMutex);
    return static_cast<int>(m_fronts.size());
}

TFrontEntry* CAPIConnecterManager::GetFront(int index)
{
    CMutexGuard guard(&m_frontsMutex);
    if (index < 0 || index >= static_cast<int>(m_fronts.size()))
        return nullptr;
    return m_fronts[index].get();
}

void CAPIConnecterManager::RequestSessions(int count)
{
    PostEvent(EVENT_CONNECT_FRONTS, count, nullptr);
}

void CAPIConnecterManager::ForgetChannel(CChannel* channel)
{
    CMutexGuard guard(&m_frontsMutex);
    for (const std::unique_ptr<TFrontEntry>& entry : m_fronts)
        if (entry->pChannel == channel)
            entry->pChannel = nullptr;
}

void CAPIConnecterManager::OnSessionRefused(CChannel* channel)
{
    CMutexGuard guard(&m_frontsMutex);
    for (const std::unique_ptr<TFrontEntry>& entry : m_fronts)
        if (entry->pChannel == channel)
            entry->pChannel = nullptr;
    m_bSessionRefused = true;
}

void CAPIConnecterManager::OnChannelClosed(CChannel* channel, int roundDone)
{
    ForgetChannel(channel);
    m_pFactory->PostEvent(EVENT_CONNECT_ROUND_DONE, roundDone, nullptr);
}

int CAPIConnecterManager::HandleEvent(int eventId, int dwParam, void* pParam)
{
    (void)pParam;
    if (eventId != EVENT_CONNECT_FRONTS)
        return 0;
    srand(static_cast<unsigned>(time(nullptr)));
    if (GetFrontCount() > 0) {
        int remaining = dwParam;
        // Fronts with a proxy only for the sessions the direct ones did not give.
        if (ConnectRound(&remaining, false))
            return 0;
        if (ConnectRound(&remaining, true))
            return 0;
    }
    // An abandoned round says nothing: its factory is being stopped.
    if (!m_bAbandoned.load())
        m_pFactory->SendEvent(EVENT_CONNECT_ROUND_DONE, ROUND_SHORT, nullptr);
    return 0;
}

int CAPIConnecterManager::DrawStart(int n)
{
    int start = m_drawStart ? m_drawStart(n) : rand();
    start %= n;
    return start < 0 ? start + n : start;
}

bool CAPIConnecterManager::ConnectRound(int* remaining, bool proxied)
{
    std::vector<TFrontEntry*> fronts;
    {
        CMutexGuard guard(&m_frontsMutex);
        for (const std::unique_ptr<TFrontEntry>& entry : m_fronts)
            fronts.push_back(entry.get());
    }
    int n = static_cast<int>(fronts.size());
    if (n == 0 || m_bAbandoned.load())
        return false;

    int start = DrawStart(n);
    std::map<int, TFrontEntry*> sockets; // ascending descriptor order
    std::vector<int> waited;             // at most kMaxConnectSockets
    for (int i = 0; i < n; i++) {
        TFrontEntry* entry = fronts[(start + i) % n];
        {
            CMutexGuard guard(&m_frontsMutex);
            if (entry->pChannel != nullptr)
                continue;
        }
        if (entry->serviceName.HasProxy() != proxied)
            continue;
        int s = OpenSocket(entry);
        if (s < 0)
            continue;
        if (static_cast<int>(waited.size()) < kMaxConnectSockets &&
            std::find(waited.begin(), waited.end(), s) == waited.end())
            waited.push_back(s);
        sockets[s] = entry;
    }
    if (sockets.empty())
        return false;

    m_bConnecting.store(true);
    std::map<int, std::string> failed;
    bool timedOut = false;
    bool abandoned = false;
    std::set<int> connected =
        WaitForConnected(waited, m_nConnectTimeoutMs, m_abandonSignal.ReadId(), &failed, &timedOut, &abandoned);

    bool done = false;
    for (const auto& item : sockets) {
        int s = item.first;
        TFrontEntry* entry = item.second;
        // Abandoned: the sockets go without a word, nothing is handed over.
        if (abandoned || m_bAbandoned.load()) {
            abandoned = true;
            CloseSocket(s);
            continue;
        }
        if (done || connected.count(s) == 0) {
            if (connected.count(s) == 0)
                ReportNotConnected(entry, s, waited, failed, timedOut);
            CloseSocket(s);
            continue;
        }
        bool busy;
        {
            CMutexGuard guard(&m_frontsMutex);
            busy = entry->pChannel != nullptr;
        }
        if (busy) {
            CloseSocket(s);
            continue;
        }
        CChannel* channel = AttachAbandonable(entry, s);
        if (channel == nullptr)
            continue;
        if (m_bAbandoned.load()) {
            // Connected just as the round was abandoned: not handed over.
            abandoned = true;
            channel->Disconnect();
            delete channel;
            continue;
        }
        {
            CMutexGuard guard(&m_frontsMutex);
            entry->pChannel = channel;
            m_bSessionRefused = false;
        }
        m_pFactory->SendEvent(EVENT_CHANNEL_CONNECTED, 0, channel);
        // A channel on which the factory could not build a session does not
        // count. (One whose session is already lost again does: its loss
        // has asked for the next round itself.)
        bool refused;
        {
            CMutexGuard guard(&m_frontsMutex);
            refused = m_bSessionRefused;
            m_bSessionRefused = false;
        }
        if (refused)
            continue;
        if (--*remaining <= 0)
            done = true;
    }
    m_bConnecting.store(false);
    return done && !abandoned;
}

void CAPIConnecterManager::ReportNotConnected(TFrontEntry* entry, int socket, const std::vector<int>& waited,
                                              const std::map<int, std::string>& failed, bool timedOut)
{
    auto error = failed.find(socket);
    if (error != failed.end()) {
        PrintAddressDiagnostic("Can not connect to", entry->serviceName, error->second);
    } else if (std::find(waited.begin(), waited.end(), socket) == waited.end()) {
        PrintAddressDiagnostic("Can not connect to", entry->serviceName,
                               "more than " + std::to_string(kMaxConnectSockets) + " addresses in one round");
    } else if (timedOut) {
        PrintAddressDiagnostic("Can not connect to", entry->serviceName,
                               "no connection within " + std::to_string(m_nConnectTimeoutMs) + " ms");
    }
    // Otherwise still connecting when another address connected: the
    // round went on with that one, nothing failed.
}

int CAPIConnecterManager::OpenSocket(TFrontEntry* entry)
{
    CServiceName* name = &entry->serviceName;
    // Such an address still connects, as it always did (the chain's end
    // reports it then), but it is named now, while it may be unreachable.
    if (!CNetworkFactory::GetHead()->ServesScheme(name->Scheme()))
        PrintAddressDiagnostic("Unknown channel in CServiceName for", *name,
                               std::string("no transport serves the scheme '") + name->Scheme() + "' (expected " +
                                   CServiceName::ExpectedForm(name->Scheme()) + ")");
    int s = CreateSocket(name->IsIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == -1) {
        PrintAddressDiagnostic("Create Socket Failed for", *name, ErrorNumberText(SocketLastError()));
        return -1;
    }
    if (!SetSocketOptionOn(s, IPPROTO_TCP, TCP_NODELAY)) {
        PrintAddressDiagnostic("setsockopt of TCP_NODELAY error for", *name, ErrorNumberText(SocketLastError()));
        CloseSocket(s);
        return -1;
    }
    if (!SetSocketOptionOn(s, SOL_SOCKET, SO_REUSEADDR)) {
        PrintAddressDiagnostic("setsockopt of SO_REUSEADDR error for", *name, ErrorNumberText(SocketLastError()));
        CloseSocket(s);
        return -1;
    }
    if (!SetSocketNonBlocking(s)) {
        PrintAddressDiagnostic("Can not set FIONBIO for socket of", *name, ErrorNumberText(SocketLastError()));
        CloseSocket(s);
        return -1;
    }

    struct sockaddr_storage address;
    socklen_t length = 0;
    if (!ResolveConnectAddress(*name, &address, &length)) {
        CloseSocket(s);
        return -1;
    }
    // Still in progress on a non-blocking socket; the round's wait decides.
    (void)connect(s, reinterpret_cast<struct sockaddr*>(&address), length);
    return s;
}
