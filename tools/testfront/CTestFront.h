#ifndef KQ_TESTFRONT_CTESTFRONT_H
#define KQ_TESTFRONT_CTESTFRONT_H

// A small front of our own for tests, benchmarks and the example program.
// It listens on 127.0.0.1 or ::1, runs on its own thread (poll), speaks the
// server side of XMP (heartbeat interval, keep-alives), of the compression
// layer (plain and zero-run coded units) and of WEVO, keeps a log per topic
// and streams it to the connections that subscribed the topic, answers
// requests with scripted packages, pushes packages at a given rate and
// misbehaves on request.
//
// Subscribing: a package that carries dissemination fields (FID 0x1001:
// 16-bit series, 32-bit number) subscribes its connection to each series:
// number 0 from the first package, n > 0 from package n + 1, a negative
// number from the next new package.
//
// Connections: as many as the descriptors allow on Linux; on Windows at
// most kMaxConnections at a time (what one wait takes): a connection beyond
// that is closed as soon as it is accepted. When an accept fails for want
// of descriptors, the front stops accepting until a connection closes or a
// moment has passed, and goes on serving the others.
//
// Instances: a topic (a series on the wire) has a shared instance, 0, and
// may have more, each numbered from 1 on its own (the answers of one
// connection, the returns of one user). A connection follows at most one
// instance of a series, the shared one unless Follow names another; a
// subscription through dissemination fields keeps the instance followed.
//
// Thread: every public method on any thread; the front itself runs on a
// thread of its own.

#include "platform/CPlatformThread.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CWaitingAnswers.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CWakeUpSignal;

struct TTestFrontOptions
{
    // How long a client that takes nothing is held (unreadCutOffMs).
    static constexpr int kUnreadCutOffMs = 300000;

    enum ECompress
    {
        COMPRESS_PLAIN,
        COMPRESS_ZERORUN,
        COMPRESS_ALTERNATE
    };

    bool ipv6 = false;
    // 0: an ephemeral port.
    int port = 0;
    // Method of the data units sent: all plain, all zero-run coded (when
    // shorter and fitting) or alternating, starting with a coded one.
    ECompress compress = COMPRESS_ALTERNATE;
    // Requests without a script are answered with TID + 1 on the request's
    // series (echoing the fields) when this is set.
    bool echoUnscripted = true;
    // Sent as a heartbeat-interval unit right after accepting; 0: none.
    uint32_t announceInterval = 0;
    // A keep-alive goes out when nothing was written for this long (or for
    // the interval the client asked for, when that is shorter).
    int keepAliveMs = 1000;
    // A connection from which nothing arrived for this long is closed; 0 off.
    int clientTimeoutMs = 0;
    // History kept for a long run (0: all of it). Requests: GetRequests()
    // returns at least the last requestHistory of them; GetRequestCount()
    // still counts every one. Topics: at least the last topicHistory
    // packages of each topic stay, and every package an open connection
    // has still to send. A connection that resumes from before them goes
    // on from the oldest one kept (which its client sees as a gap).
    size_t requestHistory = 0;
    uint32_t topicHistory = 0;
    // What the front holds for a connection that does not read: the bytes
    // queued to it plus the packages of the instances it follows as its own
    // (FollowOwn) not yet queued, those waiting behind an answer still to
    // make (ReplyFrom) among them; what the front has not yet made of such
    // an answer does not count. Past this, the connection is cut off (the
    // cut-off hook says so first, CUT_OFF_CAP). 0: no cap.
    //
    // With a cap, a connection is also held back: while what the front has
    // still to send it (the bytes queued and the packages of every topic it
    // follows not yet queued, made ones waiting behind an answer among
    // them) is more than ReadBound(maxQueuedBytes), or more than
    // kMaxAnswersToMake answers wait to be made for it, the front handles
    // no more of its requests and reads none (they wait in the socket, and
    // in the client's own queues), so that a client that sends faster than
    // the front answers waits for its answers instead of piling them up
    // here. One held back, or with an answer still to make, whose client
    // has taken none of the bytes written to its socket for unreadCutOffMs
    // leaves its answers unread: it is cut off (the cut-off hook says so
    // first, CUT_OFF_UNREAD; 0: never for that).
    //
    // What a client took is the count of bytes its system acknowledged
    // (the bytes written to the socket less SocketUnsentBytes), never
    // whether the front's last write went through. That count moves in
    // steps of tens of KB on loopback (as the client's system makes room
    // in its receive buffer), so a client that reads slowly shows no
    // progress for as long as it takes to read one step: at 1 KB/s, over
    // two minutes. kUnreadCutOffMs leaves that twice over. Where the system
    // gives no count (Windows), no connection is cut off for this: the cap
    // and the bound on what the front makes of an answer bound what it
    // holds for one that reads nothing.
    size_t maxQueuedBytes = 0;
    int unreadCutOffMs = kUnreadCutOffMs;
};

// A request as received, with the connection it came from.
struct TTestFrontRequest
{
    int connection;
    TTestPackage package;
};

class CTestFront
{
public:
    // The TID and field id of the packages the misbehaviours cut or garble:
    // no schema names them, so the client can read nothing into them.
    static constexpr uint32_t kGarbledTid = 0x1234;
    static constexpr uint16_t kGarbledFid = 0x7FF0;

    // What the front may have still to send a connection before it stops
    // reading it (TTestFrontOptions::maxQueuedBytes): a quarter of the cap,
    // at most 1 MiB; no bound without a cap.
    static constexpr size_t ReadBound(size_t maxQueuedBytes)
    {
        return maxQueuedBytes / 4 < (size_t(1) << 20) ? maxQueuedBytes / 4 : (size_t(1) << 20);
    }
    // Answers still to make (ReplyFrom) for a connection before it is held
    // back as one with too much unsent is (TTestFrontOptions::maxQueuedBytes).
    static constexpr size_t kMaxAnswersToMake = 64;
    // What the front writes of its streams (the packages of the topics its
    // connections follow, answers made as taken among them) in one turn of
    // its thread, over all connections: each connection that has some to
    // send gets an even share of it (a package at least), after what is
    // already queued for it. A turn reads every request that has come
    // first, and answers queued then go out in the same turn, so a request
    // waits behind at most about this much of the others' streams, however
    // many connections stream.
    static constexpr size_t kTurnStreamBytes = size_t(1) << 20;

    enum EMisbehaviour
    {
        BAD_XMP_CONTENT_LENGTH,   // XMP header announcing 4097 content bytes
        BAD_XMP_EXTENSION_LENGTH, // XMP extension length 1
        WEVO_LENGTH_BEYOND_UNIT,  // WEVO content length above what the unit holds
        WEVO_LENGTH_SHORT,        // WEVO content length below what the unit holds
        FIELD_BEYOND_PACKAGE,     // unsequenced package whose last field runs past its end
        SHORT_COMPRESS_UNIT,      // compression unit of 1 byte (dropped by the client)
        SHORT_WEVO_UNIT,          // WEVO unit of 19 bytes (dropped by the client)
        BAD_ZERORUN,              // coded unit whose decoded length mismatches its header
        DROP,                     // close every connection
        DROP_MID_UNIT,            // half a data unit, then close
        SILENCE,                  // current connections get nothing more, no keep-alive
        REPEAT_SEQUENCE,          // the last package of the topic once more
        SKIP_SEQUENCE             // the next package of the topic is left out of each
                                  // current connection's stream (a gap of one there;
                                  // a resuming connection gets it)
    };

    // Runs on the front thread for every request; true: handled, no script
    // or echo. It may call the front's methods.
    typedef std::function<bool(CTestFront* front, int connection, const TTestPackage& request)> RequestHook;

    // Runs on the front thread for every accepted connection, before any
    // byte of it is read. It may call the front's methods.
    typedef std::function<void(CTestFront* front, int connection)> AcceptHook;

    // Runs on the front thread for every connection that closes (not for
    // those Stop closes). It may call the front's methods.
    typedef std::function<void(CTestFront* front, int connection)> CloseHook;

    // Runs on the front thread for every answer the front sends itself to
    // a request (scripted or echoed), once it is queued. It may call the
    // front's methods.
    typedef std::function<void(CTestFront* front, int connection, const TTestPackage& answer)> AnswerHook;

    // Why a connection is cut off (TTestFrontOptions::maxQueuedBytes).
    enum ECutOff
    {
        CUT_OFF_CAP,   // the front held more than maxQueuedBytes for it
        CUT_OFF_UNREAD // its client took nothing for unreadCutOffMs while
                       // it was held back or had an answer still to make
    };

    // A connection cut off: why, what waits for it, what its client took.
    struct TCutOff
    {
        ECutOff why;
        // What the front held for it: the bytes counted against the cap
        // (CUT_OFF_CAP), or what it had still to send (CUT_OFF_UNREAD).
        uint64_t held;
        // Written to its socket and not taken by the client; -1 where the
        // system gives no count.
        long long inSocket;
        // Bytes its client took since the connection was accepted (when
        // the system gives no count: the bytes written to its socket), over
        // connectedMs.
        uint64_t taken;
        int64_t connectedMs;
        // How long its client took nothing while the front had more for
        // it (CUT_OFF_UNREAD).
        int64_t quietMs;
        // The front's own limits (TTestFrontOptions).
        size_t maxQueuedBytes;
        int unreadCutOffMs;

        // What a log says after "cut off conn=N: ".
        std::string Text() const;
    };

    // Runs on the front thread for a connection cut off (before it closes).
    typedef std::function<void(CTestFront* front, int connection, const TCutOff& cutOff)> CutOffHook;

    // Runs on the front thread each time bytes are written to a connection,
    // with how many (for tests that count what goes out, and to whom). It
    // may call the front's methods.
    typedef std::function<void(CTestFront* front, int connection, size_t bytes)> WriteHook;

    // Makes the packages of one answer as its connection takes them
    // (ReplyFrom): sets *package to the next one (the front sets its series
    // and sequence number) and returns whether another follows (false:
    // that was the last). Runs under the front's lock, on the front thread
    // (on ReplyFrom's caller's when the answer is made whole at once); it
    // must not call the front.
    typedef std::function<bool(TTestPackage* package)> AnswerSource;

#ifdef _WIN32
    // Connections open at a time: a wait takes 65 sockets, the front's
    // wake-up signal and its listener among them.
    static constexpr int kMaxConnections = 63;
#endif

    explicit CTestFront(const TTestFrontOptions& options = TTestFrontOptions());
    ~CTestFront();
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    // Binds, listens and starts the thread (with at least the libraries'
    // stack floor, CPlatformThread::kMinStackSize, whatever the process's
    // stack limit); false when the port is taken or the thread cannot be
    // started (GetStartError says why).
    bool Start();
    // The system's reason of the last Start that failed.
    std::string GetStartError() const { return m_startError; }
    // Closes every connection and the listener and joins the thread.
    void Stop();
    bool IsRunning() const { return m_running; }

    int GetPort() const { return m_port; }
    // "tcp://127.0.0.1:PORT" or "tcp6://::1:PORT".
    std::string GetAddress() const;

    // Answers to a request TID, in order. A reply with series 0 goes to the
    // requester alone, unsequenced; any other series is appended to that
    // topic. Replies carry the request's request identifier.
    void SetScript(uint32_t requestTid, const std::vector<TTestPackage>& replies);
    void SetRequestHook(RequestHook hook);
    void SetAcceptHook(AcceptHook hook);
    void SetCloseHook(CloseHook hook);
    void SetAnswerHook(AnswerHook hook);
    void SetCutOffHook(CutOffHook hook);
    void SetWriteHook(WriteHook hook);
    // An unsequenced package (series 0) to one connection.
    void SendTo(int connection, const TTestPackage& package);
    // Streams an instance of the topic to one connection from package
    // number next on (in place of any instance of it followed before).
    void Follow(int connection, uint16_t topic, uint32_t next, uint32_t instance = 0);
    // Follow for an instance that carries this connection's answers alone:
    // what of it is sent is forgotten at once, and what is not counts
    // toward the connection's maxQueuedBytes. A resume from a package
    // forgotten (a login that names the count before an answer already
    // sent) goes on from the oldest package still held.
    void FollowOwn(int connection, uint16_t topic, uint32_t next, uint32_t instance);
    // Stops streaming the topic to one connection.
    void Unfollow(int connection, uint16_t topic);
    // Closes one connection once what is queued for it has been written.
    void CloseAfterWrite(int connection);

    // Appends a package to an instance of a topic (series and sequence
    // number are set); to a connection's own instance (FollowOwn) that has
    // an answer still to make (ReplyFrom), after that answer's last package.
    void Publish(uint16_t topic, const TTestPackage& package, uint32_t instance = 0);
    // Appends a package to the instance of the topic that the connection
    // follows (the shared one when it follows none or is closed).
    void Reply(int connection, uint16_t topic, const TTestPackage& package);
    // Appends an answer to the connection's own instance of the topic
    // (FollowOwn), made as the connection takes it: the source is asked for
    // the next package only once the connection has been sent every package
    // of the instance and has less than a bound queued (its share of the
    // turn, kTurnStreamBytes, at most 256 KiB), so that
    // the front holds a few packages of the answer at a time, whatever its
    // size. What is appended to the instance meanwhile (Reply, Publish, the
    // answers of later requests) comes after its last package, in order.
    // What is still to make of an answer is dropped when the connection
    // closes or stops following the instance. On a topic the connection
    // does not follow as its own, the answer is made whole at once; for a
    // connection that is not open, not at all.
    void ReplyFrom(int connection, uint16_t topic, AnswerSource source);
    // Forgets an instance of a topic other than the shared one: its
    // packages, and its stream to the connections that follow it.
    void DropTopic(uint16_t topic, uint32_t instance);
    // Appends count packages of this template to the topic, ratePerSecond
    // of them per second (flat out when <= 0: paced only by the sockets).
    // A push in progress on the same topic is replaced.
    void StartPush(uint16_t topic, const TTestPackage& templ, double ratePerSecond, uint32_t count);
    void StopPush();
    // An unsequenced package (series 0) to every connection.
    void SendToAll(const TTestPackage& package);
    // Raw bytes to every connection.
    void SendRawToAll(const std::string& bytes);

    void Misbehave(EMisbehaviour kind, uint16_t topic = 0);
    // Sends this unsequenced package to every connection, then nothing more
    // (no reply, stream data or keep-alive) once it is written: when the
    // peer reports the package, it has read every byte this front wrote
    // and nothing follows (a silence with a known end).
    void SilenceAfter(const TTestPackage& last);

    // The current connections are no longer read (their bytes wait in the
    // sockets, so the client's writes back up) until ResumeReading.
    void StopReading();
    void ResumeReading();
    // Ends the writing side of every current connection: the client reads
    // the end of the stream, and nothing more is written to it. The front
    // goes on reading (unless stopped) until the client closes its end, so
    // it receives every byte the client wrote before that.
    void EndWriting();

    // Observations.
    std::vector<TTestFrontRequest> GetRequests() const;
    size_t GetRequestCount() const;
    int GetAcceptCount() const;
    int GetOpenConnectionCount() const;
    // Whether the connection of this number is open.
    bool IsConnected(int connection) const;
    // Keep-alive units received, over all connections.
    int GetKeepAliveCount() const;
    // The heartbeat interval the last connection asked for (0 none yet).
    uint32_t GetClientInterval() const;
    uint32_t GetTopicCount(uint16_t topic, uint32_t instance = 0) const;
    // Connections closed because their bytes could not form a unit.
    int GetProtocolErrorCount() const;
    // Data units sent zero-run coded (method 3), and sent plain, so far.
    int GetZeroRunUnitCount() const;
    int GetPlainUnitCount() const;

    // Runs body under the front's lock: no request, hook or other call of
    // the front runs meanwhile (the front's thread waits). body may call
    // the front's methods; a lock it takes comes after the front's, as in
    // the hooks.
    void RunLocked(const std::function<void()>& body);

    // Waits until pred() holds (checked under the front's lock whenever the
    // front's state changes); false after timeoutMs.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    bool WaitForAccepts(int count, int timeoutMs) const;

private:
    // Packages first to last, all of one content (its sequence number set
    // as each goes out).
    struct TSegment
    {
        uint32_t first;
        uint32_t last;
        std::shared_ptr<const std::string> wevo; // null: a hole
        // The bytes of the topic's packages from the first one on, through
        // this segment's last.
        uint64_t end;
    };
    struct TTopic
    {
        uint32_t last = 0;
        std::vector<TSegment> segments;
        // Bytes the segments hold (one copy of each content).
        size_t bytes = 0;
        // The bytes of the topic's packages from the first one on.
        uint64_t total = 0;
    };
    // A topic's series and instance.
    typedef std::pair<uint16_t, uint32_t> TTopicKey;
    struct TPush
    {
        uint16_t topic;
        std::shared_ptr<const std::string> wevo;
        double rate;
        uint32_t count;
        uint32_t produced;
        int64_t startMs;
    };
    struct TConnection
    {
        int id;
        int fd;
        std::string in;
        std::string out;
        size_t outPos = 0;
        // By series: the next package to send, and the instance followed
        // (absent: the shared one).
        std::map<uint16_t, uint32_t> next;
        std::map<uint16_t, uint32_t> instance;
        // Series whose followed instance is the connection's own (FollowOwn).
        std::set<uint16_t> own;
        // Packages of a topic to leave out of this connection's stream.
        std::map<uint16_t, int> skip;
        int64_t lastWriteMs;
        int64_t lastReadMs;
        uint32_t clientInterval = 0;
        bool silent = false;
        // Not read (StopReading).
        bool paused = false;
        // Requests read and not handled wait in `in` (held back).
        bool held = false;
        int64_t acceptedMs = 0;
        // Bytes written to the socket since it was accepted.
        uint64_t written = 0;
        // What its client had taken (written less what its socket holds
        // unsent) when last seen to move, and since when it has not moved
        // while the front owes it more (0: it owes nothing, or the system
        // gives no count).
        uint64_t takenSeen = 0;
        int64_t quietSinceMs = 0;
        // By series of its own instances: what waits to be appended to the
        // instance once an answer still to make (ReplyFrom) is made, that
        // answer first, in order.
        CWaitingAnswers waiting;
        // Writes what is queued, queues nothing more, then goes silent.
        bool quieting = false;
        bool closing = false;
    };

    void Run();
    void Wake();
    void Changed();
    static int64_t NowMs();
    int PollTimeout(int64_t now);
    void AcceptAll(int64_t now);
    void ReadFrom(TConnection* conn, int64_t now);
    void HandleUnit(TConnection* conn, const TTestXmpUnit& unit);
    void HandleRequest(TConnection* conn, const TTestPackage& request);
    // The topic instance a connection follows of a series (or would).
    static TTopicKey KeyOf(const TConnection* conn, uint16_t series);
    // Drops the oldest segments of a topic beyond the history kept.
    void TrimTopic(const TTopicKey& key, TTopic* topic);
    // Drops segments [0, count) of a topic.
    static void EraseSegments(TTopic* topic, size_t count);
    // Forgets what was sent of a connection's own instances; the bytes it
    // holds queued and unsent then.
    size_t TrimOwn(TConnection* conn);
    // The listener is waited on (not while accepting is held back).
    bool Accepting(int64_t now) const;
    void AppendSegment(const TTopicKey& key, const std::shared_ptr<const std::string>& wevo, uint32_t count);
    // The bytes of a topic's packages from number next on.
    static uint64_t BytesFrom(const TTopic& topic, uint32_t next);
    // What the front has still to send a connection: the bytes queued and
    // the packages of the topics it follows not yet queued.
    uint64_t Unsent(const TConnection* conn) const;
    // Whether the connection is held back (ReadBound, kMaxAnswersToMake).
    bool HeldBack(const TConnection* conn) const;
    // Whether the front, with a cap, has more for the connection than its
    // socket took: it is held back, or has an answer still to make.
    bool Owes(const TConnection* conn) const;
    // Whether the connection's client has taken none of the bytes written
    // to its socket for unreadCutOffMs while the front owed it more;
    // follows what it took.
    bool TakesNothing(TConnection* conn, int64_t now);
    // Calls the cut-off hook, then closes the connection.
    void CutOff(TConnection* conn, ECutOff why, uint64_t held, int64_t now);
    // The open connection whose own instance this is, when something waits
    // on it behind an answer still to make; null otherwise.
    TConnection* WaitingOn(const TTopicKey& key);
    // Appends the next package of what waits on the connection's instance
    // of the series (made first when it is an answer's); false when
    // nothing waits, or the connection is not at the instance's end.
    bool MakeNext(TConnection* conn, uint16_t series);
    // Forgets what waits on the connection's instance of the series.
    static void DropWaiting(TConnection* conn, uint16_t series);
    // Queues the packages of a topic the connection has still to be sent,
    // while it has less than bound queued.
    void Stream(TConnection* conn, uint16_t series, uint32_t* next, const TTopic& topic, size_t bound);
    // Handles the requests read from the connection: all of them, or
    // while it is not held back (the rest wait, `held`).
    void HandleInput(TConnection* conn, bool all);
    std::string MakeUnit(const std::string& wevo);
    // Counts a data unit that goes out.
    void CountUnit(const std::string& unit);
    // Queues what the connection's topics have for it (made first, for an
    // answer made as taken) while it has less than bound queued.
    void Pump(TConnection* conn, size_t bound);
    // Each streaming connection's share of this turn (kTurnStreamBytes).
    size_t StreamShare() const;
    // The connection's turn: writes what is queued, and what its streams
    // have for it while the share lasts and its socket takes it all.
    void Serve(TConnection* conn, size_t share, int64_t now);
    bool HasPending(const TConnection* conn) const;
    void Flush(TConnection* conn, int64_t now);
    void Queue(TConnection* conn, const std::string& bytes);
    TConnection* FindConnection(int connection);
    void RunPushes(int64_t now);
    void CloseConnection(TConnection* conn);
    std::string Malformed(EMisbehaviour kind);

    TTestFrontOptions m_options;
    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    static void* RunThread(void* front);

    CPlatformThread::THandle m_thread = 0;
    bool m_running = false;
    uint64_t m_threadId = 0;
    std::string m_startError;
    bool m_stop = false;
    int m_listenFd = -1;
    // Ends the front thread's wait (Wake).
    std::unique_ptr<CWakeUpSignal> m_wake;
    int m_port = 0;
    int m_nextConnectionId = 1;
    unsigned m_unitCounter = 0;
    std::vector<std::unique_ptr<TConnection>> m_connections;
    std::map<TTopicKey, TTopic> m_topics;
    std::map<uint32_t, std::vector<TTestPackage>> m_scripts;
    std::vector<TPush> m_pushes;
    RequestHook m_hook;
    AcceptHook m_acceptHook;
    CloseHook m_closeHook;
    AnswerHook m_answerHook;
    CutOffHook m_cutOffHook;
    WriteHook m_writeHook;
    // Accepting is held back until then (an accept failed for want of
    // descriptors); 0: not held back.
    int64_t m_acceptPausedUntil = 0;
    std::vector<TTestFrontRequest> m_requests;
    size_t m_requestCount = 0;
    int m_accepts = 0;
    int m_keepAlives = 0;
    int m_protocolErrors = 0;
    int m_zeroRunUnits = 0;
    int m_plainUnits = 0;
    uint32_t m_clientInterval = 0;
};

#endif
