#ifndef KQ_TESTFRONT_CTESTTRADINGFRONT_H
#define KQ_TESTFRONT_CTESTTRADINGFRONT_H

// The test front playing a trading front for the user API engine: the API
// handshake under its private handshake key, key verification, client
// authentication with or without a challenge, login (trading day, session
// id, front version as the package's version byte, query rate) with the
// password block decrypted under the session secret, answers on topics 1
// and 4, private and public returns on topics 2 and 3 resumed from the
// login's dissemination entries (by the rules of ResumeTopics, so that a
// client gets every return once across a restart of this front with a new
// trading day), and the system-information submission.
// Every connection is opened with a dissemination notice (TID 0xF102)
// that sets the client's counts of topics 1 and 4 to the front's numbering.
// The topics are shared by every connection, or kept apart as a front keeps
// them (TTradingFrontOptions::ownTopics).
//
// Thread: every public method on any thread; the answers on the front's
// own thread.

#include "tools/testfront/CTestFront.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TTradingFrontOptions
{
    enum EHandshake
    {
        HANDSHAKE_OK,
        HANDSHAKE_ERROR,        // the answer carries ErrorID 1 (and the structure)
        HANDSHAKE_NO_FIELD,     // ErrorID 0, no handshake structure
        HANDSHAKE_BAD_DATA,     // 128 bytes that are no valid signature block
        HANDSHAKE_BAD_LENGTH,   // a data length outside 1-128
        HANDSHAKE_LONG_SECRET,  // a valid block holding a 40-byte secret
        HANDSHAKE_VERIFY_ERROR, // the verification is answered with an error
        HANDSHAKE_SILENT        // no answer at all
    };

    // PEM files of the private keys (handshake RSA-1024, system information
    // RSA-2048); the defaults are the fixtures of the test front.
    std::string handshakeKeyFile;
    std::string systemInfoKeyFile;
    EHandshake handshake = HANDSHAKE_OK;
    // Close every connection once its key verification is answered (a
    // broken front that drops sessions right after the handshake).
    bool dropAfterVerify = false;
    int secretLength = 16;
    // Authentication: answer the first request of a connection with a
    // challenge, checked against the code.
    bool challenge = false;
    std::string authCode;
    // Login answer.
    std::string tradingDay = "20240910";
    // The SessionID of the first login's answer; each answer gives the next
    // (up to INT32_MAX, which every answer after it gives again).
    int32_t sessionId = 1;
    uint8_t frontVersion = 17;
    int32_t queryFreq = 0; // 0: no query-rate field
    int32_t loginErrorId = 0;
    // AppType of a successful authentication answer (0: the one the client sent).
    char appType = 0;
    // Each connection has dialog and query topics of its own (numbered
    // from 1 for it alone, forgotten when it closes), and each user a
    // private topic of its own, numbered for that user alone and followed
    // by every session the user logs in. Off: every connection follows the
    // same dialog, query and private topics.
    bool ownTopics = false;
    // Logins, system-information submissions and key versions kept for
    // GetLogins and the like (0: all): at least the last recordHistory
    // of each.
    size_t recordHistory = 0;
};

struct TTradingFrontLogin
{
    int connection;
    uint32_t requestId;
    std::string tradingDay;
    std::string brokerId;
    std::string userId;
    std::string password; // decrypted under the connection's secret
    std::string interfaceProductInfo;
    std::string protocolInfo;
    std::string macAddress;
    std::string clientIPAddress;
    std::vector<std::pair<int16_t, int32_t>> entries; // dissemination
    // The SessionID the login's answer gives (the connection's session
    // from then on, when the login is taken).
    int32_t sessionId = 0;
};

struct TTradingFrontSystemInfo
{
    int connection;
    uint32_t requestId;
    std::string brokerId;
    std::string userId;
    int32_t length;
    std::string text; // decrypted block text, empty when it cannot be read
};

class CTestTradingFront
{
public:
    explicit CTestTradingFront(const TTradingFrontOptions& options = TTradingFrontOptions(),
                               const TTestFrontOptions& frontOptions = TTestFrontOptions());
    ~CTestTradingFront();

    bool Start();
    void Stop();
    std::string GetAddress() const { return m_front.GetAddress(); }
    CTestFront* GetFront() { return &m_front; }

    // Changes of the script while running.
    void SetTradingDay(const std::string& day);
    void SetLoginError(int32_t errorId);
    void SetHandshake(TTradingFrontOptions::EHandshake mode);
    void SetQueryFreq(int32_t freq);
    void SetFrontVersion(uint8_t version);
    // The SessionID the next login's answer gives (the ones after count on
    // from it).
    void SetNextSession(int32_t sessionId);
    void SetChallenge(bool challenge, const std::string& authCode);
    // A handshake answer with a new session secret, sent unasked to one
    // connection (a front that changes a session's key).
    void HandshakeAgain(int connection);
    // Queries (topic 4) are kept unanswered while held; releasing answers
    // the kept ones in order.
    void HoldQueries();
    void ReleaseQueries();
    // Checks every login before it is answered (on the front thread, under
    // the front's lock: it must not call the front). A non-zero result is
    // the answer's ErrorID, with the message it wrote.
    typedef std::function<int32_t(const TTradingFrontLogin& login, std::string* message)> LoginCheck;
    void SetLoginCheck(LoginCheck check);
    // Runs first for every request (front thread); true: handled here.
    void SetExtraRequestHook(CTestFront::RequestHook hook);
    // Runs for every connection that closes, once this front has forgotten
    // it (front thread, under the test front's lock, not this front's).
    void SetClosedHook(std::function<void(int connection)> hook);
    // Runs for every answer this front sends: the handshake answer (also
    // one HandshakeAgain sends), the key verification, authentication and
    // login answers, the answers of released queries and the echo of any
    // other request; not for what the extra request hook sends itself. On
    // the thread that sends it, under this front's lock: it must not call
    // the front.
    typedef std::function<void(int connection, const TTestPackage& answer)> AnswerHook;
    void SetAnswerHook(AnswerHook hook);

    // An order return (TID 0xF001, CZEBOrderField) whose OrderRef is the
    // given text (at most 12 characters), on topic 2 (private) or 3 (public).
    void PublishOrderReturn(uint16_t topic, const std::string& orderRef);
    // Appends a return to a user's private topic (with ownTopics; else to
    // the private topic every connection follows).
    void PublishPrivate(const std::string& userId, const TTestPackage& package);

    std::vector<TTradingFrontLogin> GetLogins() const;
    std::vector<TTradingFrontSystemInfo> GetSystemInfos() const;
    std::vector<std::string> GetKeyVersions() const;
    int GetVerifiedCount() const;
    int GetVerifyFailureCount() const;
    // Challenge answers that matched / did not match.
    int GetGoodAnswerCount() const;
    int GetBadAnswerCount() const;
    // The session secret of a connection (tests compare what the client used).
    std::string GetSecret(int connection) const;
    // A 41-byte password member as the connection's client protected it,
    // turned back into the caller's text (its first 16 bytes decrypted
    // under the connection's secret).
    std::string RevealPassword(int connection, const char* member) const;
    // Polls pred every 2 ms; false after timeoutMs.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;

private:
    struct TConnectionState
    {
        std::string secret;
        bool challenged = false;
        std::string challenge;
    };

    void OnAccept(CTestFront* front, int connection);
    void OnClose(CTestFront* front, int connection);
    // The instance of a user's private topic (m_mutex held): 0 without
    // ownTopics, else the user's own, made on first use.
    uint32_t PrivateInstance(const std::string& userId);
    bool OnRequest(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerHandshake(CTestFront* front, int connection, const TTestPackage& request);
    // The handshake answer in the configured mode, with a new secret for
    // the connection (m_mutex held).
    TTestPackage MakeHandshakeAnswer(int connection, int32_t requestId);
    void AnswerVerify(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerAuthenticate(CTestFront* front, int connection, const TTestPackage& request);
    void AnswerLogin(CTestFront* front, int connection, const TTestPackage& request);
    // Streams the topics a login names (other than dialog and query) from
    // where the client resumes, after the login's answer.
    void ResumeTopics(CTestFront* front, int connection, const TTradingFrontLogin& login, bool accepted);
    void TakeSystemInfo(int connection, const TTestPackage& request);
    // Tells the answer hook of an answer sent (m_mutex held).
    void Answered(int connection, const TTestPackage& answer);

    TTradingFrontOptions m_options;
    CTestFront m_front;
    LoginCheck m_loginCheck;
    CTestFront::RequestHook m_extraHook;
    std::function<void(int connection)> m_closedHook;
    AnswerHook m_answerHook;
    mutable std::mutex m_mutex;
    std::map<int, TConnectionState> m_connections;
    std::vector<TTradingFrontLogin> m_logins;
    std::vector<TTradingFrontSystemInfo> m_systemInfos;
    std::vector<std::string> m_keyVersions;
    bool m_bHoldQueries = false;
    std::vector<std::pair<int, TTestPackage>> m_heldQueries; // connection, query
    std::map<std::string, uint32_t> m_privateInstances;      // user -> instance
    int m_verified = 0;
    int m_verifyFailures = 0;
    int m_goodAnswers = 0;
    int m_badAnswers = 0;
    int m_nextSession = 0;
};

#endif
