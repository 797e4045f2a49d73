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
#include <cstdlib>
#include <ctime>
#include <map>
#include "platform/SocketApi.h"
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
    std::vector<TRoundSocket> round;
    for (const auto& item : sockets) {
        TRoundSocket slot;
        slot.socket = item.first;
        slot.entry = item.second;
        bool isWaited = std::find(waited.begin(), waited.end(), slot.socket) != waited.end();
        slot.state = isWaited ? TRoundSocket::CONNECTING : TRoundSocket::NOT_WAITED;
        round.push_back(std::move(slot));
    }
    bool abandoned = false;
    std::string failure;
    bool done = RunRound(&round, remaining, &abandoned, &failure);
    abandoned = abandoned || m_bAbandoned.load();

    // What the round leaves: abandoned, every socket goes without a word;
    // else a socket still connecting when the round made its sessions goes
    // without one too, and a negotiation still under way then is cut off
    // with its line.
    for (TRoundSocket& slot : round) {
        switch (slot.state) {
        case TRoundSocket::NEGOTIATING:
            if (!abandoned)
                slot.negotiation->Cancel(done ? std::string("the negotiation was not finished when another front "
                                                            "connected")
                                              : failure);
            slot.negotiation.reset();
            break;
        case TRoundSocket::CONNECTING:
            if (!abandoned && !done)
                PrintAddressDiagnostic("Can not connect to", slot.entry->serviceName, failure);
            CloseSocket(slot.socket);
            break;
        case TRoundSocket::NOT_WAITED:
            if (!abandoned)
                PrintAddressDiagnostic("Can not connect to", slot.entry->serviceName,
                                       "more than " + std::to_string(kMaxConnectSockets) + " addresses in one round");
            CloseSocket(slot.socket);
            break;
        default:
            break;
        }
        slot.state = TRoundSocket::OVER;
    }
    m_bConnecting.store(false);
    return done && !abandoned;
}

bool CAPIConnecterManager::RunRound(std::vector<TRoundSocket>* round, int* remaining, bool* abandoned,
                                    std::string* failure)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point connectDeadline = Clock::now() + std::chrono::milliseconds(m_nConnectTimeoutMs);
    const std::string timedOut = "no connection within " + std::to_string(m_nConnectTimeoutMs) + " ms";
    *failure = timedOut;
    bool anyConnected = false;
    bool done = false;
    std::vector<TSocketWait> waits;
    std::vector<TRoundSocket*> waiting;
    while (!done) {
        Clock::time_point now = Clock::now();
        Clock::time_point until = Clock::time_point::max();
        waits.clear();
        waiting.clear();
        for (TRoundSocket& slot : *round) {
            if (slot.state == TRoundSocket::CONNECTING) {
                waits.push_back(TSocketWait{slot.socket, kSocketWritable, 0});
                until = std::min(until, connectDeadline);
            } else if (slot.state == TRoundSocket::NEGOTIATING) {
                waits.push_back(TSocketWait{slot.socket, slot.negotiation->Events(), 0});
                until = std::min(until, slot.stepDeadline);
            } else {
                continue;
            }
            waiting.push_back(&slot);
        }
        if (waits.empty()) {
            // Every socket failed before one connected: the round still
            // lasts its whole wait, as a select on them would, so refusing
            // fronts are not retried faster than the round's wait plus the
            // pause after a failed round.
            if (anyConnected || now >= connectDeadline)
                break;
            until = connectDeadline;
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
        int waitMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        int ready = WaitOrAbandon(&waits, waitMs, m_abandonSignal.ReadId(), abandoned);
        if (*abandoned)
            return false;
        if (ready < 0) {
            if (SocketLastError() == EINTR)
                continue;
            // The wait itself failed: what is still under way fails with it.
            *failure = ErrorNumberText(SocketLastError());
            break;
        }
        now = Clock::now();
        for (size_t i = 0; i < waiting.size() && !done; i++) {
            TRoundSocket* slot = waiting[i];
            short revents = waits[i].revents;
            if (slot->state == TRoundSocket::CONNECTING) {
                if (revents == 0) {
                    if (now >= connectDeadline) {
                        PrintAddressDiagnostic("Can not connect to", slot->entry->serviceName, timedOut);
                        CloseSocket(slot->socket);
                        slot->state = TRoundSocket::OVER;
                    }
                    continue;
                }
                // A refused connect shows as writable on Linux, so
                // writability alone proves nothing: a socket counts only
                // with no pending error and a peer. One connected to itself
                // has failed: no front listens on its port.
                int error = 0;
                std::string cause;
                if (!IsSocketConnected(slot->socket, &error))
                    cause = ErrorNumberText(error);
                else if (IsSelfConnected(slot->socket))
                    cause = kSelfConnectedCause;
                if (!cause.empty()) {
                    PrintAddressDiagnostic("Can not connect to", slot->entry->serviceName, cause);
                    CloseSocket(slot->socket);
                    slot->state = TRoundSocket::OVER;
                    continue;
                }
                anyConnected = true;
                done = Attach(slot, remaining, abandoned);
            } else {
                if (revents == 0 && now < slot->stepDeadline)
                    continue;
                slot->negotiation->Step(revents);
                if (slot->negotiation->IsOver())
                    done = Negotiated(slot, remaining, abandoned);
                else
                    slot->stepDeadline = now + std::chrono::milliseconds(slot->negotiation->WaitTimeoutMs());
            }
            if (*abandoned)
                return false;
        }
    }
    return done;
}

bool CAPIConnecterManager::Attach(TRoundSocket* slot, int* remaining, bool* abandoned)
{
    TFrontEntry* entry = slot->entry;
    bool busy;
    {
        CMutexGuard guard(&m_frontsMutex);
        busy = entry->pChannel != nullptr;
    }
    if (busy) {
        CloseSocket(slot->socket);
        slot->state = TRoundSocket::OVER;
        return false;
    }
    // A transport that negotiates on the socket (a proxy) does so beside the
    // round's other sockets; any other wraps it at once (a TLS handshake
    // runs here, each of its waits watching the abandon signal).
    std::unique_ptr<CAttachNegotiation> negotiation =
        CNetworkFactory::GetHead()->StartAttach(&entry->serviceName, slot->socket);
    if (negotiation != nullptr) {
        slot->state = TRoundSocket::NEGOTIATING;
        slot->negotiation = std::move(negotiation);
        slot->stepDeadline = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(slot->negotiation->WaitTimeoutMs());
        return slot->negotiation->IsOver() && Negotiated(slot, remaining, abandoned);
    }
    slot->state = TRoundSocket::OVER;
    return HandOver(entry, AttachAbandonable(entry, slot->socket), remaining, abandoned);
}

bool CAPIConnecterManager::Negotiated(TRoundSocket* slot, int* remaining, bool* abandoned)
{
    CChannel* channel = slot->negotiation->TakeChannel();
    slot->negotiation.reset();
    slot->state = TRoundSocket::OVER;
    return HandOver(slot->entry, channel, remaining, abandoned);
}

bool CAPIConnecterManager::HandOver(TFrontEntry* entry, CChannel* channel, int* remaining, bool* abandoned)
{
    if (channel == nullptr)
        return false;
    if (m_bAbandoned.load()) {
        // Connected just as the round was abandoned: not handed over.
        *abandoned = true;
        channel->Disconnect();
        delete channel;
        return false;
    }
    {
        CMutexGuard guard(&m_frontsMutex);
        entry->pChannel = channel;
        m_bSessionRefused = false;
    }
    m_pFactory->SendEvent(EVENT_CHANNEL_CONNECTED, 0, channel);
    // A channel on which the factory could not build a session does not
    // count. (One whose session is already lost again does: its loss has
    // asked for the next round itself.)
    bool refused;
    {
        CMutexGuard guard(&m_frontsMutex);
        refused = m_bSessionRefused;
        m_bSessionRefused = false;
    }
    if (refused)
        return false;
    return --*remaining <= 0;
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
