/*
 * Joins an IPv4 multicast group that the front announces, trying one local interface after
 * another, and turns datagrams from the announced source into market-data callbacks. SetGroupInfo
 * runs on the owner's thread: it stores the group and the TCP connection's local address under
 * m_groupMutex and posts START, or posts STOP. HandleEvent runs on the reactor thread: it puts
 * that address first in the interface list and walks the list through NEXT_INTERFACE events, and
 * each JoinOnInterface opens a fresh socket and arms the join timer. When the timer fires before
 * any datagram has come, the next interface is tried, and after the last one the cycle pauses for
 * the retry wait and starts again. HandleInput checks each sender against m_ExpectedSource and
 * passes the data to HandleSourceDatagram.
 */
#include "userapi_se/md/CMulticastMDUserApiImplBase.h"

#include "platform/FatalError.h"
#include "platform/CMutexGuard.h"
#include "event/CSelectReactor.h"
#include "network/CChannel.h"
#include "network/SocketUtil.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/netif/NetInterfaceWalk.h"

#include "platform/NetworkInterfaces.h"
#include "platform/SocketApi.h"

#include <cerrno>
#include <climits>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* const kMulticastSourceFile = "..\\..\\source\\userapi_se\\MulticastMDUserApiImplBase";

// The text of a zero-terminated member of at most width - 1 characters.
template <size_t N>
std::string MemberText(const char (&member)[N])
{
    // strnlen stops at N - 1, so a member with no terminator still gives at most N - 1 characters:
    // a 16-byte array holding no zero yields 15, and nothing past the array is read.
    return std::string(member, strnlen(member, N - 1));
}

bool ParseIPv4(const char* text, struct in_addr* address)
{
    // inet_pton returns 1 only for valid dotted-quad text; 0 (malformed) and -1 (bad family) both
    // count as failure here.
    return inet_pton(AF_INET, text, address) == 1;
}

} // namespace

// A socket of -1 means none. The two waits keep their defaults unless SetJoinWaits changes them.
CMulticastMDUserApiImplBase::CMulticastMDUserApiImplBase(CSelectReactor* reactor, CMarketDataOwner* owner)
    : CEventHandler(reactor), m_pSelectReactor(reactor), m_pOwner(owner), m_nSocket(-1), m_nPosition(0),
      m_bFirstDatagram(false), m_bInterfacesSet(false), m_nJoinWaitMs(MCAST_JOIN_WAIT_MS),
      m_nRetryPauseMs(MCAST_RETRY_PAUSE_MS), m_nGeneration(0), m_nTimerGeneration(0), m_nJoins(0)
{
    std::memset(&m_ExpectedSource, 0, sizeof(m_ExpectedSource));
    std::memset(&m_GroupInfo, 0, sizeof(m_GroupInfo));
    std::memset(m_ReceiveBuffer, 0, sizeof(m_ReceiveBuffer));
}

CMulticastMDUserApiImplBase::~CMulticastMDUserApiImplBase()
{
    CloseSocket();
}

void CMulticastMDUserApiImplBase::SetInterfaces(const std::vector<std::string>& interfaces)
{
    m_Interfaces = interfaces;
    // Once set, Init does not load the machine's interfaces, even when the given list is empty.
    m_bInterfacesSet = true;
}

void CMulticastMDUserApiImplBase::SetJoinWaits(int joinWaitMs, int retryPauseMs)
{
    m_nJoinWaitMs = joinWaitMs;
    m_nRetryPauseMs = retryPauseMs;
}

void CMulticastMDUserApiImplBase::LoadInterfaces()
{
    std::vector<std::string> seen;
    // Only IPv4 entries that are up and not loopback count, and only the first entry of each
    // interface name. The name is marked as seen before its address is checked, so an entry with
    // no address still hides later entries of that name.
    WalkNetInterfaces([this, &seen](const TNetInterfaceEntry& e) {
        if (e.family != AF_INET || (e.flags & IFF_LOOPBACK) != 0 || (e.flags & IFF_UP) == 0)
            return true;
        std::string name(e.name);
        bool known = false;
        for (const std::string& s : seen)
            known = known || s == name;
        if (known)
            return true;
        seen.push_back(name);
        if (e.address != nullptr)
            m_Interfaces.push_back(e.address);
        return true;
    });
}

void CMulticastMDUserApiImplBase::Init()
{
    if (!m_bInterfacesSet)
        LoadInterfaces();
    // Registered before the thread starts: the reactor's handler list is
    // its own thread's once it runs.
    m_pSelectReactor->RegisterIO(this);
    m_pSelectReactor->Create();
}

int CMulticastMDUserApiImplBase::Join()
{
    // Blocks until the reactor thread ends; the result is always 0.
    m_pSelectReactor->Join();
    return 0;
}

bool CMulticastMDUserApiImplBase::IsReceiverThread() const
{
    return m_pSelectReactor->IsCurrentThread();
}

void CMulticastMDUserApiImplBase::Release()
{
    // The reactor pointer is copied first because the member goes with this object. Stop and Join
    // end the thread before the handler is deleted, so nothing calls into it afterwards.
    CSelectReactor* reactor = m_pSelectReactor;
    reactor->Stop(255);
    reactor->Join();
    delete this;
    delete reactor;
}

void CMulticastMDUserApiImplBase::GetIds(int* readId, int* writeId)
{
    // 0 stands for "no descriptor"; the socket is never below 3.
    *readId = m_nSocket >= 0 ? m_nSocket : 0;
    *writeId = 0;
}

void CMulticastMDUserApiImplBase::SetGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo, CChannel* pChannel)
{
    if (pGroupInfo == nullptr) {
        // The session's subscriptions end with it, here and now: the owner
        // calls this inside the request mutex, before a next session can
        // take a subscription, so a subscription of the next one always
        // comes after and keeps its entries. Left to the receiver's thread,
        // the switch could land after it.
        SwitchFiltersOff();
        PostEvent(EVENT_MCAST_STOP, 0, nullptr);
        return;
    }
    struct in_addr address;
    // The whole record is checked before it replaces the stored group, so a bad record leaves the
    // previous group in place. Only the parse result matters: address is overwritten and not kept.
    if (pGroupInfo->GroupPort < 1 || pGroupInfo->GroupPort > 65535 ||
        !ParseIPv4(MemberText(pGroupInfo->GroupIP).c_str(), &address) ||
        !ParseIPv4(MemberText(pGroupInfo->SourceIP).c_str(), &address))
        return;
    // The local address of the TCP connection, read now while it exists.
    std::string local;
    int fd = pChannel != nullptr ? pChannel->GetId() : -1;
    if (fd > 0) {
        struct sockaddr_in name;
        socklen_t length = sizeof(name);
        std::memset(&name, 0, sizeof(name));
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&name), &length) == 0 && name.sin_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            local = inet_ntop(AF_INET, &name.sin_addr, text, sizeof(text)) != nullptr ? text : "";
        } else {
            local = "0.0.0.0";
        }
    } else {
        local = "0.0.0.0";
    }
    {
        // The reactor thread reads both values in PrepareInterfaces and JoinOnInterface, so they
        // change together under the lock.
        std::lock_guard<std::mutex> guard(m_groupMutex);
        std::memset(&m_GroupInfo, 0, sizeof(m_GroupInfo));
        CopyMarketText(m_GroupInfo.GroupIP, pGroupInfo->GroupIP);
        CopyMarketText(m_GroupInfo.SourceIP, pGroupInfo->SourceIP);
        m_GroupInfo.GroupPort = pGroupInfo->GroupPort;
        m_LocalAddress = local;
    }
    // Posted after the store, so the reactor thread handles START with the new group already in
    // place.
    PostEvent(EVENT_MCAST_START, 0, nullptr);
}

int CMulticastMDUserApiImplBase::HandleEvent(int eventId, int dwParam, void* pParam)
{
    (void)pParam;
    switch (eventId) {
    case EVENT_MCAST_START:
        // The generation is advanced first, so NEXT_INTERFACE events and a join timer from the old
        // cycle lapse. The old socket is then closed before the list is rebuilt.
        NewGeneration();
        StopReceiving();
        PrepareInterfaces();
        break;
    case EVENT_MCAST_STOP:
        // The hook runs before the generation changes and the socket closes.
        m_BeforeReceivingStops.Run();
        NewGeneration();
        StopReceiving();
        break;
    case EVENT_MCAST_NEXT_INTERFACE:
        // Posted before the last START or STOP: that cycle has ended.
        if (dwParam == m_nGeneration)
            NextInterface();
        break;
    default:
        break;
    }
    return 0;
}

void CMulticastMDUserApiImplBase::NewGeneration()
{
    // Wraps after 2^31 announcements; an event that old is long handled.
    m_nGeneration = m_nGeneration == INT_MAX ? 0 : m_nGeneration + 1;
}

void CMulticastMDUserApiImplBase::PostNextInterface()
{
    // The event carries the generation it was posted in. HandleEvent drops it if a START or STOP
    // has come since.
    PostEvent(EVENT_MCAST_NEXT_INTERFACE, m_nGeneration, nullptr);
}

void CMulticastMDUserApiImplBase::SetJoinTimer(int ms)
{
    // OnTimer compares against this, so a timer armed in an earlier cycle does nothing.
    m_nTimerGeneration = m_nGeneration;
    SetTimer(TIMER_MCAST_JOIN, ms);
}

void CMulticastMDUserApiImplBase::PrepareInterfaces()
{
    std::string preferred;
    {
        std::lock_guard<std::mutex> guard(m_groupMutex);
        preferred = m_LocalAddress;
    }
    for (auto it = m_Interfaces.begin(); it != m_Interfaces.end(); ++it) {
        if (*it == preferred) {
            m_Interfaces.erase(it);
            break;
        }
    }
    m_Interfaces.insert(m_Interfaces.begin(), preferred);
    m_nPosition = 0;
    PostNextInterface();
}

void CMulticastMDUserApiImplBase::NextInterface()
{
    // Once past the end, the position resets and the retry pause is armed. When that pause ends
    // with no datagram, OnTimer posts the next event and the walk restarts at the first interface.
    if (m_nPosition >= m_Interfaces.size()) {
        m_nPosition = 0;
        m_bFirstDatagram = false;
        SetJoinTimer(m_nRetryPauseMs);
        return;
    }
    std::string address = m_Interfaces[m_nPosition];
    JoinOnInterface(address);
    // A failed join posts its event from inside JoinOnInterface, but the event is only queued. The
    // position has already advanced by the time it is handled.
    m_nPosition++;
}

void CMulticastMDUserApiImplBase::CloseSocket()
{
    if (m_nSocket >= 0) {
        ::CloseSocket(m_nSocket);
        m_nSocket = -1;
    }
}

void CMulticastMDUserApiImplBase::JoinOnInterface(const std::string& address)
{
    {
        std::lock_guard<std::mutex> guard(m_observeMutex);
        // Every attempt is recorded, including ones whose addresses do not parse.
        m_JoinAttempts.push_back(address);
    }
    m_bFirstDatagram = false;
    // The previous timer and socket go first, so at most one socket and one join timer exist.
    KillTimer(TIMER_MCAST_JOIN);
    CloseSocket();

    CZEBMulticastGroupInfoField group;
    {
        std::lock_guard<std::mutex> guard(m_groupMutex);
        // The group is copied under the lock and then used without it.
        group = m_GroupInfo;
    }
    struct in_addr groupAddress, interfaceAddress, sourceAddress;
    bool usable = ParseIPv4(group.GroupIP, &groupAddress) && ParseIPv4(group.SourceIP, &sourceAddress) &&
                  ParseIPv4(address.c_str(), &interfaceAddress);
    if (!usable) {
        PostNextInterface();
        return;
    }

    int fd = CreateSocket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        ReportRuntimeErrorAt("Create Socket Failed", 262, kMulticastSourceFile);
    int on = 1;
    SocketSetOption(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int bufferSize = 0x100000;
    // Asks for a 1 MiB receive buffer; the result is not checked.
    SocketSetOption(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    bool nonBlocking;
    do {
        nonBlocking = SetSocketNonBlocking(fd);
    } while (!nonBlocking && SocketLastError() == EINTR);
    if (!nonBlocking)
        ReportRuntimeErrorAt("Can not set FIONBIO for socket", 291, kMulticastSourceFile);

    // On Linux a socket bound to a unicast address receives no multicast:
    // it is bound to the group's address and port, and joins the group on
    // the interface.
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(group.GroupPort));
    local.sin_addr = MulticastBindAddress(groupAddress);
    struct ip_mreq membership;
    membership.imr_multiaddr = groupAddress;
    membership.imr_interface = interfaceAddress;
    // A port or group this host cannot take is the front's input: the
    // interface is passed over like a failed join.
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0 ||
        SocketSetOption(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        ::CloseSocket(fd);
        PostNextInterface();
        return;
    }
    // A datagram counts only if it comes from the announced source address and from a port equal
    // to the group port.
    std::memset(&m_ExpectedSource, 0, sizeof(m_ExpectedSource));
    m_ExpectedSource.sin_family = AF_INET;
    m_ExpectedSource.sin_port = htons(static_cast<uint16_t>(group.GroupPort));
    m_ExpectedSource.sin_addr = sourceAddress;
    // The socket is stored only after a successful join, so HandleInput and GetIds see no socket
    // after a failure. The timer then waits m_nJoinWaitMs for the first datagram.
    m_nSocket = fd;
    SetJoinTimer(m_nJoinWaitMs);
    m_nJoins.fetch_add(1);
}

void CMulticastMDUserApiImplBase::OnTimer(int timerId)
{
    if (timerId != TIMER_MCAST_JOIN)
        return;
    // The timer is killed so it fires once. This covers both the join wait and the retry pause.
    KillTimer(TIMER_MCAST_JOIN);
    if (m_nTimerGeneration == m_nGeneration && !m_bFirstDatagram)
        PostNextInterface();
}

void CMulticastMDUserApiImplBase::StopReceiving()
{
    // The interface list is kept; the next START sets the position again.
    m_bFirstDatagram = false;
    KillTimer(TIMER_MCAST_JOIN);
    CloseSocket();
}

void CMulticastMDUserApiImplBase::SwitchFiltersOff()
{
    std::lock_guard<std::mutex> guard(m_filterMutex);
    // Entries stay but read as off, and PassesFilter treats them like absent ones.
    for (auto& entry : m_InstrumentFilter)
        entry.second = false;
    for (auto& entry : m_ExchangeFilter)
        entry.second = false;
}

int CMulticastMDUserApiImplBase::HandleInput()
{
    // Every path returns 0.
    if (m_nSocket < 0)
        return 0;
    struct sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    ssize_t n = SocketRecvFrom(m_nSocket, m_ReceiveBuffer, sizeof(m_ReceiveBuffer), 0,
                               reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (n <= 0)
        return 0;
    // A failed or empty read, a short address, or any other sender is dropped silently. For
    // example, with a group port of 30001, a datagram from the right address but port 30002 is
    // ignored.
    if (fromLength < static_cast<socklen_t>(sizeof(from)) || from.sin_family != m_ExpectedSource.sin_family ||
        from.sin_port != m_ExpectedSource.sin_port || from.sin_addr.s_addr != m_ExpectedSource.sin_addr.s_addr)
        return 0;
    HandleSourceDatagram(m_ReceiveBuffer, static_cast<size_t>(n));
    return 0;
}

void CMulticastMDUserApiImplBase::HandleSourceDatagram(const char* data, size_t length)
{
    if (length == 0)
        return;
    // The clamp mirrors the read. The copy is made only when the data was fed from outside the
    // buffer.
    if (length > sizeof(m_ReceiveBuffer))
        length = sizeof(m_ReceiveBuffer);
    if (data != m_ReceiveBuffer)
        std::memcpy(m_ReceiveBuffer, data, length);
    // The first datagram is not parsed. It only sets the flag that stops OnTimer from moving on,
    // and reports the group to the owner.
    if (!m_bFirstDatagram) {
        m_bFirstDatagram = true;
        CZEBMulticastGroupInfoField group;
        {
            std::lock_guard<std::mutex> guard(m_groupMutex);
            group = m_GroupInfo;
        }
        if (m_pOwner != nullptr)
            m_pOwner->ReqMulticastGroupInfo(&group);
        return;
    }
    if (length == 2)
        return;
    // The length is at most MCAST_RECEIVE_BUFFER, so the cast to int cannot overflow.
    m_TextPackage.SetData(m_ReceiveBuffer, static_cast<int>(length));
    switch (m_TextPackage.GetPackageType()) {
    case UDPMD_DEPTH_MARKET_DATA:
        HandleDepthMarketData();
        break;
    case UDPMD_FOR_QUOTE:
        HandleForQuote();
        break;
    default:
        break;
    }
}

bool CMulticastMDUserApiImplBase::PassesFilter(const char* exchangeId, const char* instrumentId)
{
    // The widths 8 and 30 match the ones SetExchanges and SetInstruments use for their keys, so
    // both sides compare alike.
    std::string exchange(exchangeId, strnlen(exchangeId, 8));
    std::string instrument(instrumentId, strnlen(instrumentId, 30));
    std::lock_guard<std::mutex> guard(m_filterMutex);
    auto e = m_ExchangeFilter.find(exchange);
    // The exchange is checked first: a subscribed exchange passes all of its instruments, even one
    // switched off.
    if (e != m_ExchangeFilter.end() && e->second)
        return true;
    auto i = m_InstrumentFilter.find(instrument);
    return i != m_InstrumentFilter.end() && i->second;
}

void CMulticastMDUserApiImplBase::HandleDepthMarketData()
{
    CZEBDepthMarketDataField incoming;
    std::memset(&incoming, 0, sizeof(incoming));
    int number = 0;
    m_TextPackage.ReadDepthMarketData(&number, &incoming);
    if (m_pOwner == nullptr)
        return;
    // A record the book hands to the callback is delivered only when an SPI is set and the filter
    // passes.
    m_pOwner->GetDepthMarketDataBook()->MergeText(incoming, [this](CZEBDepthMarketDataField& record) {
        CQuarnWevoUserSpi* spi = m_pOwner->GetMarketDataSpi();
        if (spi != nullptr && PassesFilter(record.ExchangeID, record.InstrumentID))
            spi->OnRtnDepthMarketData(&record);
    });
}

void CMulticastMDUserApiImplBase::HandleForQuote()
{
    CZEBForQuoteRspField notice;
    std::memset(&notice, 0, sizeof(notice));
    m_TextPackage.ReadForQuote(&notice);
    if (m_pOwner == nullptr)
        return;
    m_pOwner->GetDepthMarketDataBook()->Notify([this, &notice]() {
        CQuarnWevoUserSpi* spi = m_pOwner->GetMarketDataSpi();
        // Quote requests go through the same exchange-then-instrument filter as depth records.
        if (spi != nullptr && PassesFilter(notice.ExchangeID, notice.InstrumentID))
            spi->OnRtnForQuoteRsp(&notice);
    });
}

void CMulticastMDUserApiImplBase::SetInstruments(char* ppInstrumentID[], int nCount, bool on)
{
    if (ppInstrumentID == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_filterMutex);
    // A count of zero or less does nothing. A null entry is keyed as the empty text, and ids are
    // cut to 30 characters. An id given twice keeps the last value, and unsubscribing leaves its
    // entry in place, set off.
    for (int i = 0; i < nCount; i++) {
        const char* id = ppInstrumentID[i];
        m_InstrumentFilter[id != nullptr ? std::string(id, strnlen(id, 30)) : std::string()] = on;
    }
}

void CMulticastMDUserApiImplBase::SetExchanges(const CZEBExchangeField* pExchanges, int nCount, bool on)
{
    if (pExchanges == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_filterMutex);
    for (int i = 0; i < nCount; i++)
        m_ExchangeFilter[MemberText(pExchanges[i].ExchangeID).substr(0, 8)] = on;
}

void CMulticastMDUserApiImplBase::SubscribeInstruments(char* ppInstrumentID[], int nCount)
{
    SetInstruments(ppInstrumentID, nCount, true);
}

void CMulticastMDUserApiImplBase::UnsubscribeInstruments(char* ppInstrumentID[], int nCount)
{
    SetInstruments(ppInstrumentID, nCount, false);
}

void CMulticastMDUserApiImplBase::SubscribeExchanges(const CZEBExchangeField* pExchanges, int nCount)
{
    SetExchanges(pExchanges, nCount, true);
}

void CMulticastMDUserApiImplBase::UnsubscribeExchanges(const CZEBExchangeField* pExchanges, int nCount)
{
    SetExchanges(pExchanges, nCount, false);
}

std::vector<std::string> CMulticastMDUserApiImplBase::GetJoinAttempts()
{
    std::lock_guard<std::mutex> guard(m_observeMutex);
    // Returns a copy, so the caller reads it without the lock.
    return m_JoinAttempts;
}
