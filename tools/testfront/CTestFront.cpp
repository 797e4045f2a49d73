#include "tools/testfront/CTestFront.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "platform/CWakeUpSignal.h"
#include "platform/SocketApi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
// Bytes queued for one connection before the front stops generating more.
const size_t kOutHighWater = 256 * 1024;
// How long accepting is held back after an accept failed for want of
// descriptors (unless a connection closes first).
const int64_t kAcceptPauseMs = 100;
// How long the front rests after a failed wait before it waits again.
const int kWaitFailurePauseMs = 10;

size_t SegmentBytes(const std::shared_ptr<const std::string>& wevo)
{
    return wevo ? wevo->size() : 0;
}

// Ends the sending direction only: the peer reads the end, the front can
// still read.
void ShutdownWrite(int fd)
{
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(static_cast<unsigned int>(fd)), SD_SEND);
#else
    shutdown(fd, SHUT_WR);
#endif
}
// The system's text of the calling thread's last socket error.
std::string SocketErrorText()
{
    char buffer[256];
    return SystemErrorText(SocketLastError(), buffer, sizeof(buffer));
}
} // namespace

CTestFront::CTestFront(const TTestFrontOptions& options) : m_options(options)
{
}

CTestFront::~CTestFront()
{
    Stop();
}

int64_t CTestFront::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CTestFront::Start()
{
    if (m_running)
        return true;
    int family = m_options.ipv6 ? AF_INET6 : AF_INET;
    int fd = SocketOpen(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_startError = SocketErrorText();
        return false;
    }
    int one = 1;
    SocketSetOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    int rc;
    if (m_options.ipv6) {
        sockaddr_in6 addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<uint16_t>(m_options.port));
        rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } else {
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_options.port));
        rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    if (rc != 0 || listen(fd, 64) != 0) {
        m_startError = SocketErrorText();
        CloseSocket(fd);
        return false;
    }
    sockaddr_storage bound;
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    m_port = m_options.ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    SocketSetNonBlocking(fd);
    m_listenFd = fd;
    m_wake.reset(new CWakeUpSignal);
    m_stop = false;
    // Under the lock: the front's thread reads m_thread (Wake) under it.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_threadId = CPlatformThread::NewId();
    if (!CPlatformThread::Start(&CTestFront::RunThread, this, &m_thread)) {
        m_startError = "cannot start the front's thread";
        CloseSocket(m_listenFd);
        m_listenFd = -1;
        m_wake.reset();
        return false;
    }
    m_running = true;
    return true;
}

void* CTestFront::RunThread(void* front)
{
    CTestFront* self = static_cast<CTestFront*>(front);
    CPlatformThread::AdoptId(self->m_threadId);
    self->Run();
    return nullptr;
}

void CTestFront::Stop()
{
    if (!m_running)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_stop = true;
        Wake();
    }
    CPlatformThread::Join(m_thread);
    m_running = false;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        if (conn->fd >= 0)
            CloseSocket(conn->fd);
    m_connections.clear();
    if (m_listenFd >= 0)
        CloseSocket(m_listenFd);
    m_listenFd = -1;
    m_wake.reset();
    m_changed.notify_all();
}

std::string CTestFront::GetAddress() const
{
    return (m_options.ipv6 ? "tcp6://::1:" : "tcp://127.0.0.1:") + std::to_string(m_port);
}

void CTestFront::Wake()
{
    // The front's own thread looks at everything again before it waits.
    if (m_running && CPlatformThread::CurrentId() == m_threadId)
        return;
    if (m_wake)
        m_wake->Signal();
}

void CTestFront::Changed()
{
    m_changed.notify_all();
}

void CTestFront::SetScript(uint32_t requestTid, const std::vector<TTestPackage>& replies)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_scripts[requestTid] = replies;
}

void CTestFront::SetRequestHook(RequestHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_hook = std::move(hook);
}

void CTestFront::SetAcceptHook(AcceptHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_acceptHook = std::move(hook);
}

void CTestFront::SetCloseHook(CloseHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_closeHook = std::move(hook);
}

void CTestFront::SetAnswerHook(AnswerHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_answerHook = std::move(hook);
}

void CTestFront::SetCutOffHook(CutOffHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_cutOffHook = std::move(hook);
}

void CTestFront::SetWriteHook(WriteHook hook)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_writeHook = std::move(hook);
}

CTestFront::TConnection* CTestFront::FindConnection(int connection)
{
    for (auto& conn : m_connections)
        if (conn->id == connection && conn->fd >= 0)
            return conn.get();
    return nullptr;
}

void CTestFront::SendTo(int connection, const TTestPackage& package)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    if (conn == nullptr)
        return;
    TTestPackage p = package;
    p.series = 0;
    p.seq = 0;
    Queue(conn, MakeUnit(CTestFrontCodec::EncodeWevo(p)));
    Wake();
}

void CTestFront::CloseAfterWrite(int connection)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    if (conn == nullptr || conn->fd < 0)
        return;
    conn->closing = true;
    Wake();
}

void CTestFront::Follow(int connection, uint16_t topic, uint32_t next, uint32_t instance)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    if (conn == nullptr)
        return;
    // What waits on an instance of its own goes with it.
    if (KeyOf(conn, topic).second != instance)
        DropWaiting(conn, topic);
    conn->next[topic] = next;
    if (instance != 0)
        conn->instance[topic] = instance;
    else
        conn->instance.erase(topic);
    conn->own.erase(topic);
    Wake();
}

void CTestFront::FollowOwn(int connection, uint16_t topic, uint32_t next, uint32_t instance)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Follow(connection, topic, next, instance);
    TConnection* conn = FindConnection(connection);
    if (conn != nullptr)
        conn->own.insert(topic);
}

void CTestFront::Unfollow(int connection, uint16_t topic)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    if (conn != nullptr) {
        DropWaiting(conn, topic);
        conn->next.erase(topic);
        conn->instance.erase(topic);
        conn->own.erase(topic);
    }
}

CTestFront::TTopicKey CTestFront::KeyOf(const TConnection* conn, uint16_t series)
{
    auto it = conn->instance.find(series);
    return TTopicKey(series, it == conn->instance.end() ? 0 : it->second);
}

void CTestFront::AppendSegment(const TTopicKey& key, const std::shared_ptr<const std::string>& wevo, uint32_t count)
{
    if (count == 0)
        return;
    TTopic& t = m_topics[key];
    t.total += uint64_t(count) * SegmentBytes(wevo);
    if (!t.segments.empty() && t.segments.back().wevo == wevo && wevo && t.segments.back().last == t.last) {
        t.segments.back().last += count;
        t.segments.back().end = t.total;
    } else {
        t.segments.push_back(TSegment{t.last + 1, t.last + count, wevo, t.total});
        t.bytes += SegmentBytes(wevo);
    }
    t.last += count;
    TrimTopic(key, &t);
}

uint64_t CTestFront::BytesFrom(const TTopic& topic, uint32_t next)
{
    if (next > topic.last || topic.segments.empty())
        return 0;
    // Packages no longer held go out from the oldest one held (Pump).
    next = std::max(next, topic.segments.front().first);
    auto seg = std::upper_bound(topic.segments.begin(), topic.segments.end(), next,
                                [](uint32_t v, const TSegment& s) { return v < s.first; });
    const TSegment& s = *(seg - 1);
    return topic.total - s.end + uint64_t(s.last - next + 1) * SegmentBytes(s.wevo);
}

uint64_t CTestFront::Unsent(const TConnection* conn) const
{
    uint64_t unsent = conn->out.size() - conn->outPos + conn->waiting.Bytes();
    for (const auto& n : conn->next) {
        auto it = m_topics.find(KeyOf(conn, n.first));
        if (it != m_topics.end())
            unsent += BytesFrom(it->second, n.second);
    }
    return unsent;
}

bool CTestFront::HeldBack(const TConnection* conn) const
{
    const size_t bound = ReadBound(m_options.maxQueuedBytes);
    return bound > 0 && (conn->waiting.AnswersToMake() > kMaxAnswersToMake || Unsent(conn) > bound);
}

bool CTestFront::Owes(const TConnection* conn) const
{
    return m_options.maxQueuedBytes > 0 && (conn->waiting.AnswersToMake() > 0 || HeldBack(conn));
}

bool CTestFront::TakesNothing(TConnection* conn, int64_t now)
{
    const long long inSocket = m_options.unreadCutOffMs > 0 && Owes(conn) ? SocketUnsentBytes(conn->fd) : -1;
    if (inSocket < 0) {
        // Owes nothing, or no count to judge by: never cut off for this.
        conn->quietSinceMs = 0;
        return false;
    }
    const uint64_t taken = conn->written - static_cast<uint64_t>(inSocket);
    if (conn->quietSinceMs == 0 || taken != conn->takenSeen) {
        conn->takenSeen = taken;
        conn->quietSinceMs = now;
        return false;
    }
    return now - conn->quietSinceMs >= m_options.unreadCutOffMs;
}

void CTestFront::CutOff(TConnection* conn, ECutOff why, uint64_t held, int64_t now)
{
    if (m_cutOffHook) {
        TCutOff c;
        c.why = why;
        c.held = held;
        c.inSocket = SocketUnsentBytes(conn->fd);
        c.taken = conn->written - (c.inSocket > 0 ? static_cast<uint64_t>(c.inSocket) : 0);
        c.connectedMs = now - conn->acceptedMs;
        c.quietMs = why == CUT_OFF_UNREAD ? now - conn->quietSinceMs : 0;
        c.maxQueuedBytes = m_options.maxQueuedBytes;
        c.unreadCutOffMs = m_options.unreadCutOffMs;
        m_cutOffHook(this, conn->id, c);
    }
    CloseConnection(conn);
}

std::string CTestFront::TCutOff::Text() const
{
    char took[160];
    if (inSocket >= 0)
        std::snprintf(took, sizeof(took), "it took %llu bytes in %lld s since it connected",
                      static_cast<unsigned long long>(taken), static_cast<long long>(connectedMs / 1000));
    else
        std::snprintf(took, sizeof(took), "its socket was written %llu bytes in %lld s since it connected",
                      static_cast<unsigned long long>(taken), static_cast<long long>(connectedMs / 1000));
    char text[400];
    if (why == CUT_OFF_CAP)
        std::snprintf(text, sizeof(text), "it leaves %llu bytes of answers unread, more than the cap of %zu; %s",
                      static_cast<unsigned long long>(held), maxQueuedBytes, took);
    else
        std::snprintf(text, sizeof(text),
                      "it has taken none of its answers for %lld s (%llu bytes wait at the front, %lld in its "
                      "socket); %s",
                      static_cast<long long>(quietMs / 1000), static_cast<unsigned long long>(held), inSocket, took);
    return text;
}

CTestFront::TConnection* CTestFront::WaitingOn(const TTopicKey& key)
{
    // Only a connection's own instance (never the shared one) has answers
    // made as they are taken.
    if (key.second == 0)
        return nullptr;
    for (auto& conn : m_connections)
        if (conn->fd >= 0 && conn->waiting.Has(key.first) && KeyOf(conn.get(), key.first) == key)
            return conn.get();
    return nullptr;
}

void CTestFront::DropWaiting(TConnection* conn, uint16_t series)
{
    conn->waiting.Drop(series);
}

void CTestFront::TrimTopic(const TTopicKey& key, TTopic* topic)
{
    const uint32_t keep = m_options.topicHistory;
    if (keep == 0 || topic->segments.size() < 2 * static_cast<size_t>(keep))
        return;
    // Every segment holds one package at least: the last `keep` segments
    // hold the last `keep` packages at least. Trimmed in batches, so that a
    // long run reuses the same memory. What an open connection has still to
    // send stays.
    auto end = topic->segments.end() - keep;
    for (auto& conn : m_connections) {
        if (conn->fd < 0)
            continue;
        auto n = conn->next.find(key.first);
        if (n == conn->next.end() || KeyOf(conn.get(), key.first) != key)
            continue;
        auto first = std::upper_bound(topic->segments.begin(), end, n->second,
                                      [](uint32_t v, const TSegment& s) { return v <= s.last; });
        end = std::min(end, first);
    }
    EraseSegments(topic, static_cast<size_t>(end - topic->segments.begin()));
}

void CTestFront::EraseSegments(TTopic* topic, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        topic->bytes -= SegmentBytes(topic->segments[i].wevo);
    topic->segments.erase(topic->segments.begin(), topic->segments.begin() + static_cast<std::ptrdiff_t>(count));
}

size_t CTestFront::TrimOwn(TConnection* conn)
{
    // What waits behind an answer still to make counts; what is still to
    // make of it does not.
    size_t queued = conn->out.size() - conn->outPos + conn->waiting.Bytes();
    for (uint16_t series : conn->own) {
        auto n = conn->next.find(series);
        auto it = m_topics.find(KeyOf(conn, series));
        if (n == conn->next.end() || it == m_topics.end())
            continue;
        TTopic& t = it->second;
        size_t sent = 0;
        while (sent < t.segments.size() && t.segments[sent].last < n->second)
            ++sent;
        if (sent > 0)
            EraseSegments(&t, sent);
        queued += t.bytes;
    }
    return queued;
}

bool CTestFront::Accepting(int64_t now) const
{
    return m_acceptPausedUntil == 0 || now >= m_acceptPausedUntil;
}

void CTestFront::Publish(uint16_t topic, const TTestPackage& package, uint32_t instance)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TTestPackage p = package;
    p.series = topic;
    p.seq = 0;
    std::shared_ptr<const std::string> wevo = std::make_shared<const std::string>(CTestFrontCodec::EncodeWevo(p));
    const TTopicKey key(topic, instance);
    // After the last package of an answer still to make on the instance.
    TConnection* owner = WaitingOn(key);
    if (owner != nullptr) {
        owner->waiting.AddPackage(topic, wevo);
    } else
        AppendSegment(key, wevo, 1);
    Wake();
    Changed();
}

void CTestFront::Reply(int connection, uint16_t topic, const TTestPackage& package)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    Publish(topic, package, conn != nullptr ? KeyOf(conn, topic).second : 0);
}

void CTestFront::ReplyFrom(int connection, uint16_t topic, AnswerSource source)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TConnection* conn = FindConnection(connection);
    if (conn == nullptr)
        return;
    if (conn->own.count(topic) == 0) {
        // On an instance others may follow: made whole at once.
        const uint32_t instance = KeyOf(conn, topic).second;
        bool more = true;
        while (more) {
            TTestPackage p;
            more = source(&p);
            Publish(topic, p, instance);
        }
        return;
    }
    conn->waiting.AddAnswer(topic, std::move(source));
    Wake();
    Changed();
}

void CTestFront::DropTopic(uint16_t topic, uint32_t instance)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (instance == 0)
        return;
    const TTopicKey key(topic, instance);
    m_topics.erase(key);
    for (auto& conn : m_connections)
        if (KeyOf(conn.get(), topic) == key) {
            DropWaiting(conn.get(), topic);
            conn->next.erase(topic);
            conn->instance.erase(topic);
        }
}

void CTestFront::StartPush(uint16_t topic, const TTestPackage& templ, double ratePerSecond, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TTestPackage p = templ;
    p.series = topic;
    p.seq = 0;
    TPush push;
    push.topic = topic;
    push.wevo = std::make_shared<const std::string>(CTestFrontCodec::EncodeWevo(p));
    push.rate = ratePerSecond;
    push.count = count;
    push.produced = 0;
    push.startMs = NowMs();
    m_pushes.erase(
        std::remove_if(m_pushes.begin(), m_pushes.end(), [topic](const TPush& x) { return x.topic == topic; }),
        m_pushes.end());
    m_pushes.push_back(push);
    Wake();
}

void CTestFront::StopPush()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_pushes.clear();
}

void CTestFront::SendToAll(const TTestPackage& package)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    TTestPackage p = package;
    p.series = 0;
    p.seq = 0;
    std::string unit = MakeUnit(CTestFrontCodec::EncodeWevo(p));
    for (auto& conn : m_connections)
        Queue(conn.get(), unit);
    Wake();
}

void CTestFront::SendRawToAll(const std::string& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        Queue(conn.get(), bytes);
    Wake();
}

void CTestFront::Queue(TConnection* conn, const std::string& bytes)
{
    if (conn->fd < 0 || conn->closing || conn->quieting)
        return;
    conn->out += bytes;
}

std::string CTestFront::MakeUnit(const std::string& wevo)
{
    int method = CTestFrontCodec::METHOD_PLAIN;
    if (m_options.compress == TTestFrontOptions::COMPRESS_ZERORUN)
        method = CTestFrontCodec::METHOD_ZERORUN;
    else if (m_options.compress == TTestFrontOptions::COMPRESS_ALTERNATE)
        method = (m_unitCounter++ % 2 == 0) ? CTestFrontCodec::METHOD_ZERORUN : CTestFrontCodec::METHOD_PLAIN;
    std::string unit = CTestFrontCodec::EncodeDataUnit(wevo, method);
    CountUnit(unit);
    return unit;
}

void CTestFront::CountUnit(const std::string& unit)
{
    // XMP header (4 bytes, no extension), then active id and method.
    if (unit.size() > CTestFrontCodec::kXmpHeaderSize + 1 &&
        unit[CTestFrontCodec::kXmpHeaderSize + 1] == CTestFrontCodec::METHOD_ZERORUN)
        ++m_zeroRunUnits;
    else
        ++m_plainUnits;
}

std::string CTestFront::Malformed(EMisbehaviour kind)
{
    TTestPackage p;
    p.tid = kGarbledTid;
    p.Add(kGarbledFid, std::string(8, 'x'));
    std::string wevo = CTestFrontCodec::EncodeWevo(p);
    switch (kind) {
    case BAD_XMP_CONTENT_LENGTH:
        return std::string("\x02\x00\x10\x01", 4);
    case BAD_XMP_EXTENSION_LENGTH:
        return std::string("\x02\x01\x00\x00", 4);
    case WEVO_LENGTH_BEYOND_UNIT:
        CTestFrontCodec::PutU16(&wevo[14], static_cast<uint16_t>(wevo.size() - 20 + 10));
        return CTestFrontCodec::EncodeDataUnit(wevo, CTestFrontCodec::METHOD_PLAIN);
    case WEVO_LENGTH_SHORT:
        CTestFrontCodec::PutU16(&wevo[14], static_cast<uint16_t>(wevo.size() - 20 - 1));
        return CTestFrontCodec::EncodeDataUnit(wevo, CTestFrontCodec::METHOD_PLAIN);
    case FIELD_BEYOND_PACKAGE: {
        // A consistent header, then a field announcing 100 bytes of which 10 follow.
        std::string extra("\x00\x11\x00\x64", 4);
        extra += std::string(10, 'y');
        wevo += extra;
        CTestFrontCodec::PutU16(&wevo[12], 2);
        CTestFrontCodec::PutU16(&wevo[14], static_cast<uint16_t>(wevo.size() - 20));
        return CTestFrontCodec::EncodeDataUnit(wevo, CTestFrontCodec::METHOD_PLAIN);
    }
    case SHORT_COMPRESS_UNIT:
        return CTestFrontCodec::EncodeXmpUnit(2, std::string("\x01", 1));
    case SHORT_WEVO_UNIT:
        return CTestFrontCodec::EncodeXmpUnit(2, std::string("\x01\x00", 2) + wevo.substr(0, 19));
    case BAD_ZERORUN:
        // Runs of 15 zeros that decode far beyond any buffer: the decoder
        // must stop at its output area, the package length then mismatches.
        return CTestFrontCodec::EncodeXmpUnit(2, std::string("\x01\x03", 2) + std::string(4094, '\xEF'));
    default:
        return std::string();
    }
}

void CTestFront::SilenceAfter(const TTestPackage& last)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    SendToAll(last);
    for (auto& conn : m_connections)
        conn->quieting = true;
}

void CTestFront::Misbehave(EMisbehaviour kind, uint16_t topic)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    switch (kind) {
    case DROP:
        for (auto& conn : m_connections)
            if (conn->fd >= 0) {
                SocketShutdown(conn->fd);
                conn->closing = true;
                conn->out.clear();
                conn->outPos = 0;
            }
        break;
    case DROP_MID_UNIT: {
        TTestPackage p;
        p.tid = kGarbledTid;
        p.Add(kGarbledFid, std::string(64, 'z'));
        std::string unit = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), 0);
        for (auto& conn : m_connections) {
            Queue(conn.get(), unit.substr(0, unit.size() / 2));
            conn->closing = true;
        }
        break;
    }
    case SILENCE:
        for (auto& conn : m_connections)
            conn->silent = true;
        break;
    case REPEAT_SEQUENCE: {
        for (auto& conn : m_connections) {
            auto n = conn->next.find(topic);
            auto it = m_topics.find(KeyOf(conn.get(), topic));
            if (n == conn->next.end() || n->second <= 1 || it == m_topics.end())
                continue;
            uint32_t seq = n->second - 1;
            for (const TSegment& s : it->second.segments)
                if (seq >= s.first && seq <= s.last && s.wevo) {
                    std::string wevo = *s.wevo;
                    CTestFrontCodec::PutU32(&wevo[8], seq);
                    Queue(conn.get(), MakeUnit(wevo));
                }
        }
        break;
    }
    case SKIP_SEQUENCE:
        for (auto& conn : m_connections)
            if (conn->next.count(topic) != 0)
                ++conn->skip[topic];
        break;
    default: {
        std::string bytes = Malformed(kind);
        for (auto& conn : m_connections)
            Queue(conn.get(), bytes);
        break;
    }
    }
    Wake();
}

void CTestFront::StopReading()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        conn->paused = true;
    Wake();
}

void CTestFront::ResumeReading()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        conn->paused = false;
    Wake();
}

void CTestFront::EndWriting()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        if (conn->fd >= 0) {
            ShutdownWrite(conn->fd);
            conn->silent = true;
            conn->out.clear();
            conn->outPos = 0;
        }
    Wake();
}

std::vector<TTestFrontRequest> CTestFront::GetRequests() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_requests;
}

size_t CTestFront::GetRequestCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_requestCount;
}

int CTestFront::GetAcceptCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_accepts;
}

int CTestFront::GetOpenConnectionCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    int n = 0;
    for (auto& conn : m_connections)
        if (conn->fd >= 0 && !conn->closing)
            ++n;
    return n;
}

bool CTestFront::IsConnected(int connection) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& conn : m_connections)
        if (conn->id == connection)
            return conn->fd >= 0 && !conn->closing;
    return false;
}

int CTestFront::GetKeepAliveCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_keepAlives;
}

uint32_t CTestFront::GetClientInterval() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_clientInterval;
}

uint32_t CTestFront::GetTopicCount(uint16_t topic, uint32_t instance) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_topics.find(TTopicKey(topic, instance));
    return it == m_topics.end() ? 0 : it->second.last;
}

int CTestFront::GetProtocolErrorCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_protocolErrors;
}

int CTestFront::GetZeroRunUnitCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_zeroRunUnits;
}

int CTestFront::GetPlainUnitCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_plainUnits;
}

void CTestFront::RunLocked(const std::function<void()>& body)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    body();
}

bool CTestFront::WaitFor(const std::function<bool()>& pred, int timeoutMs) const
{
    std::unique_lock<std::recursive_mutex> guard(m_mutex);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), pred);
}

bool CTestFront::WaitForRequests(size_t count, int timeoutMs) const
{
    return WaitFor([&] { return m_requestCount >= count; }, timeoutMs);
}

bool CTestFront::WaitForAccepts(int count, int timeoutMs) const
{
    return WaitFor([&] { return m_accepts >= count; }, timeoutMs);
}

// ---- front thread ----

int CTestFront::PollTimeout(int64_t now)
{
    int64_t due = now + 100;
    for (const TPush& p : m_pushes) {
        if (p.rate <= 0)
            return 0;
        int64_t next = p.startMs + static_cast<int64_t>((p.produced + 1) * 1000.0 / p.rate);
        due = std::min(due, next);
    }
    for (auto& conn : m_connections) {
        if (conn->fd < 0 || conn->silent)
            continue;
        int64_t interval = m_options.keepAliveMs;
        if (conn->clientInterval > 0)
            interval = std::min<int64_t>(interval, int64_t(conn->clientInterval) * 1000);
        // A keep-alive goes out only when nothing else waits (a socket that
        // takes nothing must not make the wait end at once, again and again).
        if (conn->out.size() == conn->outPos)
            due = std::min(due, conn->lastWriteMs + interval);
        if (conn->quietSinceMs != 0)
            due = std::min(due, conn->quietSinceMs + m_options.unreadCutOffMs);
        if (m_options.clientTimeoutMs > 0)
            due = std::min(due, conn->lastReadMs + m_options.clientTimeoutMs + 1);
        // Requests read and held back, that may be handled now.
        if (conn->held && !HeldBack(conn.get()))
            return 0;
    }
    if (m_acceptPausedUntil != 0)
        due = std::min(due, m_acceptPausedUntil);
    return static_cast<int>(std::max<int64_t>(0, due - now));
}

void CTestFront::Run()
{
    std::vector<TSocketWait> fds;
    std::vector<TConnection*> polled;
    for (;;) {
        int timeout;
        bool accepting;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            if (m_stop)
                break;
            int64_t now = NowMs();
            timeout = PollTimeout(now);
            fds.clear();
            polled.clear();
            fds.push_back(TSocketWait{m_wake->ReadId(), kSocketReadable, 0});
            // While accepting is held back the listener is left out (it
            // would be found readable again and again); the wait ends in
            // time to take it up again.
            accepting = Accepting(now);
            if (accepting) {
                m_acceptPausedUntil = 0;
                fds.push_back(TSocketWait{m_listenFd, kSocketReadable, 0});
            }
            for (auto& conn : m_connections) {
                if (conn->fd < 0)
                    continue;
                // Held back: its requests wait in the socket.
                const bool reading = !conn->paused && !conn->held && !HeldBack(conn.get());
                short events = reading ? kSocketReadable : 0;
                if (!conn->silent && (conn->out.size() > conn->outPos || HasPending(conn.get())))
                    events |= kSocketWritable;
                // A paused connection with nothing to write is left out: an
                // end or error on it would only wake the poll again and again.
                if (events == 0)
                    continue;
                fds.push_back(TSocketWait{conn->fd, events, 0});
                polled.push_back(conn.get());
            }
        }
        if (SocketWait(fds.data(), fds.size(), timeout) < 0) {
            // Nothing found is known: after a pause, the loop looks at
            // everything again (a failing wait must not spin).
            for (TSocketWait& w : fds)
                w.revents = 0;
            if (SocketLastError() != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitFailurePauseMs));
        }
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_stop)
            break;
        int64_t now = NowMs();
        if (fds[0].revents & kSocketReadable)
            m_wake->Drain();
        const size_t first = accepting ? 2 : 1;
        if (accepting && (fds[1].revents & kSocketReadable))
            AcceptAll(now);
        for (size_t i = 0; i < polled.size(); ++i)
            if ((fds[i + first].revents & (kSocketReadable | kSocketFailed)) && !polled[i]->paused)
                ReadFrom(polled[i], now);
        RunPushes(now);
        const size_t share = StreamShare();
        for (auto& conn : m_connections) {
            TConnection* c = conn.get();
            if (c->fd < 0)
                continue;
            if (m_options.clientTimeoutMs > 0 && now - c->lastReadMs > m_options.clientTimeoutMs) {
                CloseConnection(c);
                continue;
            }
            if (c->closing && (c->silent || c->out.size() == c->outPos)) {
                CloseConnection(c);
                continue;
            }
            const size_t queued = TrimOwn(c);
            if (m_options.maxQueuedBytes > 0 && queued > m_options.maxQueuedBytes) {
                CutOff(c, CUT_OFF_CAP, queued, now);
                continue;
            }
            if (c->held && !HeldBack(c))
                HandleInput(c, false);
            if (c->fd < 0)
                continue;
            // Held back or owed an answer still to make, and its client
            // took nothing for that long: one that leaves its answers unread.
            if (TakesNothing(c, now)) {
                CutOff(c, CUT_OFF_UNREAD, Unsent(c), now);
                continue;
            }
            if (c->silent)
                continue;
            int64_t interval = m_options.keepAliveMs;
            if (c->clientInterval > 0)
                interval = std::min<int64_t>(interval, int64_t(c->clientInterval) * 1000);
            if (now - c->lastWriteMs >= interval && c->out.size() == c->outPos && !c->closing)
                Queue(c, CTestFrontCodec::EncodeKeepAlive());
            Serve(c, share, now);
        }
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const std::unique_ptr<TConnection>& c) { return c->fd < 0; }),
                            m_connections.end());
        Changed();
    }
}

void CTestFront::AcceptAll(int64_t now)
{
    for (;;) {
        int fd = SocketAccept(m_listenFd, nullptr, nullptr);
        if (fd < 0) {
            const int error = SocketLastError();
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // Anything but "none waiting" (no descriptor left, no memory):
            // the connections waiting stay queued at the listener until a
            // connection closes or the pause ends.
            if (!IsSocketRetry(error))
                m_acceptPausedUntil = now + kAcceptPauseMs;
            return;
        }
#ifdef _WIN32
        if (std::count_if(m_connections.begin(), m_connections.end(),
                          [](const std::unique_ptr<TConnection>& c) { return c->fd >= 0; }) >= kMaxConnections) {
            // Beyond what one wait takes: closed at once, so that it does
            // not wait unserved.
            CloseSocket(fd);
            continue;
        }
#endif
        SocketSetNonBlocking(fd);
        int one = 1;
        SocketSetOption(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::unique_ptr<TConnection> conn(new TConnection);
        conn->id = m_nextConnectionId++;
        conn->fd = fd;
        conn->lastWriteMs = now;
        conn->lastReadMs = now;
        conn->acceptedMs = now;
        if (m_options.announceInterval > 0)
            conn->out = CTestFrontCodec::EncodeHeartbeatInterval(m_options.announceInterval);
        int id = conn->id;
        m_connections.push_back(std::move(conn));
        ++m_accepts;
        if (m_acceptHook)
            m_acceptHook(this, id);
    }
}

void CTestFront::CloseConnection(TConnection* conn)
{
    if (conn->fd >= 0)
        CloseSocket(conn->fd);
    conn->fd = -1;
    // A descriptor is free again.
    m_acceptPausedUntil = 0;
    // What only this connection held back can go now.
    for (auto& topic : m_topics)
        TrimTopic(topic.first, &topic.second);
    if (m_closeHook)
        m_closeHook(this, conn->id);
}

void CTestFront::ReadFrom(TConnection* conn, int64_t now)
{
    char buffer[65536];
    bool ended = false;
    for (int i = 0; i < 16 && conn->fd >= 0; ++i) {
        ssize_t n = SocketRecv(conn->fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            conn->in.append(buffer, static_cast<size_t>(n));
            conn->lastReadMs = now;
            // A short read took all the socket held: another would only
            // say so. Bytes that come later wake the poll again.
            if (static_cast<size_t>(n) < sizeof(buffer))
                break;
            continue;
        }
        if (n < 0 && IsSocketRetry(SocketLastError()))
            break;
        // The units read before the end are handled first.
        ended = true;
        break;
    }
    // A client that ended its side has every request it sent handled.
    HandleInput(conn, ended);
    if (ended && conn->fd >= 0)
        CloseConnection(conn);
}

void CTestFront::HandleInput(TConnection* conn, bool all)
{
    size_t pos = 0;
    TTestXmpUnit unit;
    conn->held = false;
    while (conn->fd >= 0) {
        int r = CTestFrontCodec::DecodeXmpUnit(conn->in.data() + pos, conn->in.size() - pos, &unit);
        if (r == 0)
            break;
        if (r < 0) {
            ++m_protocolErrors;
            CloseConnection(conn);
            return;
        }
        if (!all && HeldBack(conn)) {
            conn->held = true;
            break;
        }
        pos += static_cast<size_t>(r);
        HandleUnit(conn, unit);
    }
    if (conn->fd >= 0)
        conn->in.erase(0, pos);
}

void CTestFront::HandleUnit(TConnection* conn, const TTestXmpUnit& unit)
{
    if (unit.type == 0) {
        if (unit.tag == CTestFrontCodec::TAG_KEEPALIVE)
            ++m_keepAlives;
        else if (unit.tag == CTestFrontCodec::TAG_HEARTBEAT_INTERVAL && unit.extData.size() == 4) {
            conn->clientInterval = CTestFrontCodec::GetU32(unit.extData.data());
            m_clientInterval = conn->clientInterval;
        }
        return;
    }
    if (unit.type != 2)
        return;
    std::string wevo;
    TTestPackage request;
    if (!CTestFrontCodec::DecodeCompressUnit(unit.content, &wevo) || !CTestFrontCodec::DecodeWevo(wevo, &request)) {
        ++m_protocolErrors;
        CloseConnection(conn);
        return;
    }
    HandleRequest(conn, request);
}

void CTestFront::HandleRequest(TConnection* conn, const TTestPackage& request)
{
    // Trimmed in batches, so that a long run reuses the same memory.
    const size_t keep = m_options.requestHistory;
    if (keep > 0 && m_requests.size() >= 2 * keep)
        m_requests.erase(m_requests.begin(), m_requests.end() - static_cast<std::ptrdiff_t>(keep - 1));
    m_requests.push_back(TTestFrontRequest{conn->id, request});
    ++m_requestCount;
    for (const TTestField& f : request.fields) {
        if (f.fid != FID_CZEBDisseminationField || f.data.size() < 6)
            continue;
        uint16_t series = CTestFrontCodec::GetU16(f.data.data());
        int32_t number = static_cast<int32_t>(CTestFrontCodec::GetU32(f.data.data() + 2));
        uint32_t next = number < 0 ? m_topics[KeyOf(conn, series)].last + 1 : static_cast<uint32_t>(number) + 1;
        conn->next[series] = next;
    }
    if (m_hook && m_hook(this, conn->id, request))
        return;
    auto script = m_scripts.find(request.tid);
    std::vector<TTestPackage> replies;
    if (script != m_scripts.end())
        replies = script->second;
    else if (m_options.echoUnscripted) {
        TTestPackage echo = request;
        echo.tid = request.tid + 1;
        echo.chain = 'L';
        echo.seq = 0;
        replies.push_back(echo);
    }
    for (TTestPackage& reply : replies) {
        reply.requestId = request.requestId;
        if (reply.series == 0) {
            reply.seq = 0;
            Queue(conn, MakeUnit(CTestFrontCodec::EncodeWevo(reply)));
        } else
            Publish(reply.series, reply, KeyOf(conn, reply.series).second);
        if (m_answerHook)
            m_answerHook(this, conn->id, reply);
    }
}

void CTestFront::RunPushes(int64_t now)
{
    for (TPush& p : m_pushes) {
        uint32_t due = p.count;
        if (p.rate > 0) {
            double d = double(now - p.startMs) * p.rate / 1000.0;
            if (d < double(p.count))
                due = static_cast<uint32_t>(d);
        }
        if (due > p.produced) {
            AppendSegment(TTopicKey(p.topic, 0), p.wevo, due - p.produced);
            p.produced = due;
        }
    }
    m_pushes.erase(
        std::remove_if(m_pushes.begin(), m_pushes.end(), [](const TPush& x) { return x.produced >= x.count; }),
        m_pushes.end());
}

bool CTestFront::HasPending(const TConnection* conn) const
{
    for (const auto& n : conn->next) {
        auto it = m_topics.find(KeyOf(conn, n.first));
        const uint32_t last = it != m_topics.end() ? it->second.last : 0;
        if (n.second <= last && it != m_topics.end())
            return true;
        // The next package of an answer still to make, which Pump makes.
        if (n.second == last + 1 && conn->waiting.Has(n.first))
            return true;
    }
    return false;
}

bool CTestFront::MakeNext(TConnection* conn, uint16_t series)
{
    auto n = conn->next.find(series);
    if (!conn->waiting.Has(series) || n == conn->next.end())
        return false;
    const TTopicKey key = KeyOf(conn, series);
    auto it = m_topics.find(key);
    // Made only for a connection at the instance's end: one that counts
    // packages beyond it (a dissemination field of its own) would never be
    // sent them, and the answer would be made whole for nothing.
    if (n->second != (it != m_topics.end() ? it->second.last : 0) + 1)
        return false;
    AppendSegment(key, conn->waiting.TakeNext(series), 1);
    return true;
}

size_t CTestFront::StreamShare() const
{
    size_t streaming = 0;
    for (const auto& conn : m_connections)
        if (conn->fd >= 0 && !conn->silent && (conn->out.size() > conn->outPos || HasPending(conn.get())))
            ++streaming;
    return streaming > 1 ? std::max<size_t>(kTurnStreamBytes / streaming, 1) : kTurnStreamBytes;
}

void CTestFront::Serve(TConnection* conn, size_t share, int64_t now)
{
    // What is queued goes first (the answers to the requests just read
    // among it), then the streams while the share lasts and the socket
    // takes what is queued.
    size_t written = 0;
    while (conn->fd >= 0) {
        Pump(conn, std::min(kOutHighWater, share - written));
        const size_t queued = conn->out.size() - conn->outPos;
        Flush(conn, now);
        const size_t left = conn->out.size() - conn->outPos;
        if (queued > left && m_writeHook)
            m_writeHook(this, conn->id, queued - left);
        written += queued - left;
        if (conn->fd < 0 || left != 0 || written >= share || !HasPending(conn))
            break;
    }
}

void CTestFront::Pump(TConnection* conn, size_t bound)
{
    if (conn->silent || conn->quieting || conn->closing || conn->fd < 0)
        return;
    for (auto& n : conn->next) {
        for (;;) {
            auto it = m_topics.find(KeyOf(conn, n.first));
            if (it != m_topics.end())
                Stream(conn, n.first, &n.second, it->second, bound);
            // Every package of the topic queued, and room for more: the
            // next package of an answer still to make, made now.
            if (conn->out.size() - conn->outPos >= bound || !MakeNext(conn, n.first))
                break;
        }
    }
}

void CTestFront::Stream(TConnection* conn, uint16_t series, uint32_t* nextPackage, const TTopic& t, size_t bound)
{
    uint32_t& next = *nextPackage;
    while (next <= t.last && conn->out.size() - conn->outPos < bound) {
        // A point the front no longer holds (a resume from before the
        // history kept, or a login that names a package of its own
        // topic already sent and forgotten): the stream goes on from
        // the oldest package still held, or after the last one when
        // none is; the connection's other topics go on as well.
        if (t.segments.empty()) {
            next = t.last + 1;
            break;
        }
        if (next < t.segments.front().first)
            next = t.segments.front().first;
        auto seg = std::upper_bound(t.segments.begin(), t.segments.end(), next,
                                    [](uint32_t v, const TSegment& s) { return v < s.first; });
        const TSegment& s = *(seg - 1);
        for (; next <= s.last && conn->out.size() - conn->outPos < bound; ++next) {
            if (!s.wevo)
                continue;
            if (!conn->skip.empty()) {
                auto sk = conn->skip.find(series);
                if (sk != conn->skip.end() && sk->second > 0) {
                    --sk->second;
                    continue;
                }
            }
            bool plain = m_options.compress == TTestFrontOptions::COMPRESS_PLAIN ||
                         (m_options.compress == TTestFrontOptions::COMPRESS_ALTERNATE && (m_unitCounter++ % 2) == 1);
            const int method = CTestFrontCodec::AppendDataUnit(
                &conn->out, *s.wevo, next, plain ? CTestFrontCodec::METHOD_PLAIN : CTestFrontCodec::METHOD_ZERORUN);
            ++(method == CTestFrontCodec::METHOD_ZERORUN ? m_zeroRunUnits : m_plainUnits);
        }
    }
}

void CTestFront::Flush(TConnection* conn, int64_t now)
{
    while (conn->fd >= 0 && conn->out.size() > conn->outPos && !conn->silent) {
        ssize_t n = SocketSend(conn->fd, conn->out.data() + conn->outPos, conn->out.size() - conn->outPos, 0);
        if (n > 0) {
            conn->outPos += static_cast<size_t>(n);
            conn->written += static_cast<uint64_t>(n);
            conn->lastWriteMs = now;
            continue;
        }
        // A full socket says nothing of whether its client reads: what it
        // took is followed apart (TakesNothing).
        if (n < 0 && IsSocketRetry(SocketLastError()))
            break;
        CloseConnection(conn);
        return;
    }
    if (conn->outPos == conn->out.size()) {
        conn->out.clear();
        conn->outPos = 0;
        if (conn->quieting)
            conn->silent = true;
        if (conn->closing)
            CloseConnection(conn);
    } else if (conn->outPos > kOutHighWater) {
        conn->out.erase(0, conn->outPos);
        conn->outPos = 0;
    }
}
