/*
 * Plays a trading front on top of CTestFront by hooking its accept, close, request and answer
 * events. It answers handshake, key verification, authentication (with an optional challenge),
 * login and system-information requests itself. Query-topic requests can be held until released,
 * and all other requests are left to the front's echo. Per-connection state (session secret,
 * challenge) lives in a map, and logins, system infos, key versions and counters are recorded for
 * tests; these and the options are guarded by m_mutex. Every report through the answer hook runs
 * with m_mutex held. A few sends into the front are made after m_mutex is released, as noted where
 * they happen.
 */
#include "tools/testfront/CTestTradingFront.h"

#include "ZEBFieldStructs.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "datastruct/SecureWipe.h"
#include "tools/testfront/CRsaPrivateKey.h"
#include "tools/testfront/FieldPacking.h"
#include "userapi_se/crypto/KeyCrypto.h"
#include "userapi_se/UserMessageTids.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#ifndef KQ_TESTFRONT_KEY_DIR
// Directory the constructor uses for the default handshake and system-information key files when
// the options name none.
#define KQ_TESTFRONT_KEY_DIR "tools/testfront/keys"
#endif

namespace {
using testfront::Pack;
using testfront::Unpack;

std::string Text(const char* member, size_t width)
{
    // Stops at the first NUL, or at width, so a member that fills its width with no terminator is
    // never read past its end.
    return std::string(member, strnlen(member, width));
}

void SetText(char* member, size_t width, const std::string& text)
{
    memset(member, 0, width);
    // Copies at most width - 1 bytes, so the member always keeps a terminating NUL. With width 9,
    // the text "IO2412-C-4000" keeps its first 8 characters.
    memcpy(member, text.data(), std::min(text.size(), width - 1));
}

std::string RspInfo(int32_t errorId, const char* message)
{
    CZEBRspInfoField info;
    // Zeroed first, so the unused bytes of the message read as NUL.
    memset(&info, 0, sizeof(info));
    info.ErrorID = errorId;
    SetText(info.ErrorMsg, sizeof(info.ErrorMsg), message);
    return Pack(g_CZEBRspInfoFieldDescribe, info);
}

// RSA with the private key: PKCS#1 v1.5 signature block over raw data.
bool PrivateEncrypt(const std::string& keyFile, const std::string& data, std::string* out)
{
    out->clear();
    // The key is loaded from the file on each call. A failed load or a failed encryption returns
    // false and leaves out empty.
    std::unique_ptr<CRsaPrivateKey> key = CRsaPrivateKey::FromPemFile(keyFile);
    CRsaPrivateKey::Bytes block;
    if (key == nullptr ||
        !key->PrivateEncrypt(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &block))
        return false;
    out->assign(block.begin(), block.end());
    return true;
}

bool PrivateDecrypt(const std::string& keyFile, const std::string& data, std::string* out)
{
    out->clear();
    std::unique_ptr<CRsaPrivateKey> key = CRsaPrivateKey::FromPemFile(keyFile);
    CRsaPrivateKey::Bytes plain;
    if (key == nullptr ||
        !key->PrivateDecrypt(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &plain))
        return false;
    out->assign(plain.begin(), plain.end());
    // The intermediate plain copy is wiped once its bytes are in out.
    SecureWipe(plain.data(), plain.size());
    return true;
}

// One AES-128-ECB block, either way.
std::string AesBlock(const std::string& key16, const char* block, bool encrypt)
{
    // Both key16 and block must provide 16 bytes; exactly 16 output bytes are returned.
    unsigned char out[16] = {};
    Aes128EcbBlock(reinterpret_cast<const unsigned char*>(key16.data()), reinterpret_cast<const unsigned char*>(block),
                   out, encrypt);
    return std::string(reinterpret_cast<char*>(out), 16);
}

void RandomBytes(void* pOutput, size_t length)
{
    // The length is narrowed to int32_t for CryptoRandomBytes.
    CryptoRandomBytes(static_cast<unsigned char*>(pOutput), static_cast<int32_t>(length));
}

std::string Key16(const std::string& source)
{
    // Takes the first 16 bytes and pads with NULs when the source is shorter: a 5-byte secret
    // gives those 5 bytes followed by 11 zero bytes.
    std::string key = source.substr(0, 16);
    key.resize(16, '\0');
    return key;
}

// The caller's text of a protected 41-byte password member.
std::string Reveal(const std::string& secret, const char* member)
{
    // Only the first 16 of the 41 bytes are one AES block. The remaining 25 are taken as they
    // stand, and the result is cut at its first NUL.
    std::string password = AesBlock(Key16(secret), member, false) + std::string(member + 16, 41 - 16);
    return Text(password.data(), password.size());
}

// Appends a record, dropping the oldest beyond at least `keep` (0: none
// dropped), in batches, so that a long run reuses the same memory.
template <class T>
void Keep(std::vector<T>* records, const T& record, size_t keep)
{
    // With keep 0, nothing is ever dropped. Otherwise, once the list reaches 2 * keep, all but the
    // newest keep - 1 are erased before the push. Example with keep 3: at 6 records, 4 are erased,
    // 2 remain, and the push leaves 3.
    if (keep > 0 && records->size() >= 2 * keep)
        records->erase(records->begin(), records->end() - static_cast<std::ptrdiff_t>(keep - 1));
    records->push_back(record);
}

std::string ExpectedAnswer(const std::string& authCode, const std::string& challenge)
{
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string key = Key16(authCode);
    std::string answer;
    // The challenge must hold 128 bytes: 8 AES blocks of 16. Each output byte maps to one of 62
    // characters, so the answer is 128 characters long.
    for (int k = 0; k < 8; ++k) {
        std::string block = AesBlock(key, challenge.data() + 16 * k, true);
        for (unsigned char c : block)
            answer += kAlphabet[c % 62];
    }
    return answer;
}
} // namespace

CTestTradingFront::CTestTradingFront(const TTradingFrontOptions& options, const TTestFrontOptions& frontOptions)
    : m_options(options), m_front(frontOptions)
{
    // Fills in the default key files, so later code can load them unconditionally.
    if (m_options.handshakeKeyFile.empty())
        m_options.handshakeKeyFile = std::string(KQ_TESTFRONT_KEY_DIR) + "/handshake_private.pem";
    if (m_options.systemInfoKeyFile.empty())
        m_options.systemInfoKeyFile = std::string(KQ_TESTFRONT_KEY_DIR) + "/sysinfo_private.pem";
    // All four hooks capture this; the destructor stops the front before the members go away.
    m_front.SetAcceptHook([this](CTestFront* front, int connection) { OnAccept(front, connection); });
    m_front.SetCloseHook([this](CTestFront* front, int connection) { OnClose(front, connection); });
    m_front.SetRequestHook([this](CTestFront* front, int connection, const TTestPackage& request) {
        return OnRequest(front, connection, request);
    });
    // The test front's own answers: the echoes of the requests left to it.
    m_front.SetAnswerHook([this](CTestFront*, int connection, const TTestPackage& answer) {
        // Reports the front's echo answers the same way this class reports its own, under m_mutex.
        std::lock_guard<std::mutex> guard(m_mutex);
        Answered(connection, answer);
    });
}

CTestTradingFront::~CTestTradingFront()
{
    m_front.Stop();
}

bool CTestTradingFront::Start()
{
    return m_front.Start();
}

void CTestTradingFront::Stop()
{
    m_front.Stop();
}

void CTestTradingFront::SetTradingDay(const std::string& day)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.tradingDay = day;
}

void CTestTradingFront::SetLoginError(int32_t errorId)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.loginErrorId = errorId;
}

void CTestTradingFront::SetHandshake(TTradingFrontOptions::EHandshake mode)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.handshake = mode;
}

void CTestTradingFront::SetQueryFreq(int32_t freq)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.queryFreq = freq;
}

void CTestTradingFront::SetFrontVersion(uint8_t version)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.frontVersion = version;
}

void CTestTradingFront::SetNextSession(int32_t sessionId)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.sessionId = sessionId;
    // Restarts the session counter, so the next login gets exactly sessionId.
    m_nextSession = 0;
}

void CTestTradingFront::SetChallenge(bool challenge, const std::string& authCode)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_options.challenge = challenge;
    m_options.authCode = authCode;
}

void CTestTradingFront::HoldQueries()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bHoldQueries = true;
}

void CTestTradingFront::ReleaseQueries()
{
    std::vector<std::pair<int, TTestPackage>> held;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The held queries are taken out under the lock and answered after it is released. Queries
        // that arrive after this point reach the front, because the hold flag is already off.
        m_bHoldQueries = false;
        held.swap(m_heldQueries);
    }
    for (auto& query : held) {
        TTestPackage& answer = query.second;
        // The answer is the held request with TID + 1 and chain 'L', sent on topic 4.
        answer.tid += 1;
        answer.chain = 'L';
        m_front.Reply(query.first, 4, answer);
        std::lock_guard<std::mutex> guard(m_mutex);
        // The lock is taken again for each answer, only to report it.
        Answered(query.first, answer);
    }
}

void CTestTradingFront::PublishOrderReturn(uint16_t topic, const std::string& orderRef)
{
    CZEBOrderField order;
    memset(&order, 0, sizeof(order));
    SetText(order.OrderRef, sizeof(order.OrderRef), orderRef);
    SetText(order.InstrumentID, sizeof(order.InstrumentID), "IO2412-C-4000");
    TTestPackage p;
    p.tid = TID_RtnOrder;
    p.Add(g_CZEBOrderFieldDescribe.GetFieldID(), Pack(g_CZEBOrderFieldDescribe, order));
    m_front.Publish(topic, p);
}

void CTestTradingFront::PublishPrivate(const std::string& userId, const TTestPackage& package)
{
    uint32_t instance;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The instance is looked up under this front's lock, which is released before publishing.
        instance = PrivateInstance(userId);
    }
    // Published without this front's lock: the front's own lock comes first.
    m_front.Publish(2, package, instance);
}

uint32_t CTestTradingFront::PrivateInstance(const std::string& userId)
{
    // Without own topics, every user shares instance 0.
    if (!m_options.ownTopics)
        return 0;
    auto it = m_privateInstances.find(userId);
    if (it != m_privateInstances.end())
        return it->second;
    // Instances are numbered from 1 in the order users are first seen: users A and B get 1 and 2,
    // and A asking again gets 1. Callers hold m_mutex.
    const uint32_t instance = static_cast<uint32_t>(m_privateInstances.size()) + 1;
    m_privateInstances[userId] = instance;
    return instance;
}

void CTestTradingFront::SetLoginCheck(LoginCheck check)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_loginCheck = check;
}

void CTestTradingFront::SetClosedHook(std::function<void(int connection)> hook)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closedHook = hook;
}

void CTestTradingFront::SetExtraRequestHook(CTestFront::RequestHook hook)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_extraHook = hook;
}

void CTestTradingFront::SetAnswerHook(AnswerHook hook)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_answerHook = hook;
}

void CTestTradingFront::Answered(int connection, const TTestPackage& answer)
{
    // Callers hold m_mutex, so the hook runs under it.
    if (m_answerHook)
        m_answerHook(connection, answer);
}

void CTestTradingFront::OnAccept(CTestFront* front, int connection)
{
    // Open the session by setting the client's counts of the dialog and
    // query topics to this front's numbering, and stream both from there:
    // answers sent before the login reach the client on every session.
    // Topics of the connection's own start at 0 (its number is their
    // instance: connection numbers are not used again). ownTopics is fixed
    // from the construction on.
    const uint32_t instance = m_options.ownTopics ? static_cast<uint32_t>(connection) : 0;
    uint32_t dialog = front->GetTopicCount(1, instance);
    uint32_t query = front->GetTopicCount(4, instance);
    TTestPackage notice;
    notice.tid = TID_RtnDissemination;
    // One entry each for series 1 and 4 carries the front's current count. The client sets its
    // counts from these before the streams start at count + 1.
    for (auto entry : {std::make_pair(1, dialog), std::make_pair(4, query)}) {
        CZEBDisseminationField field;
        memset(&field, 0, sizeof(field));
        field.SequenceSeries = static_cast<int16_t>(entry.first);
        field.SequenceNo = static_cast<int32_t>(entry.second);
        notice.Add(g_CZEBDisseminationFieldDescribe.GetFieldID(), Pack(g_CZEBDisseminationFieldDescribe, field));
    }
    front->SendTo(connection, notice);
    if (m_options.ownTopics) {
        // Following from count + 1 delivers only the packages published after the accept.
        front->FollowOwn(connection, 1, dialog + 1, instance);
        front->FollowOwn(connection, 4, query + 1, instance);
    } else {
        front->Follow(connection, 1, dialog + 1, instance);
        front->Follow(connection, 4, query + 1, instance);
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // Fresh state replaces any entry the map may hold for this number.
    m_connections[connection] = TConnectionState();
}

void CTestTradingFront::OnClose(CTestFront* front, int connection)
{
    // The answers of a closed connection reach no one.
    if (m_options.ownTopics) {
        front->DropTopic(1, static_cast<uint32_t>(connection));
        front->DropTopic(4, static_cast<uint32_t>(connection));
    }
    // Nor is its session secret of use any more (connection numbers are
    // not used again).
    std::function<void(int connection)> closed;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_connections.find(connection);
        if (it != m_connections.end()) {
            if (!it->second.secret.empty())
                SecureWipe(&it->second.secret[0], it->second.secret.size());
            m_connections.erase(it);
        }
        // The hook is copied under the lock and called after it is released, so the hook may call
        // back into setters that take m_mutex.
        closed = m_closedHook;
    }
    if (closed)
        closed(connection);
}

bool CTestTradingFront::OnRequest(CTestFront* front, int connection, const TTestPackage& request)
{
    CTestFront::RequestHook extra;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Copied under the lock and called outside it. When the extra hook returns true, it has
        // handled the request, and none of the built-in answers run.
        extra = m_extraHook;
    }
    if (extra && extra(front, connection, request))
        return true;
    switch (request.tid) {
    case TID_ReqApiHandshake:
        AnswerHandshake(front, connection, request);
        return true;
    case TID_ReqVerifyApiKey:
        AnswerVerify(front, connection, request);
        return true;
    case TID_ReqAuthenticate:
        AnswerAuthenticate(front, connection, request);
        return true;
    case TID_ReqUserLogin:
        AnswerLogin(front, connection, request);
        return true;
    case TID_SubmitUserSystemInfo:
        TakeSystemInfo(connection, request);
        return true;
    default: {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only series-4 requests are held, and only while holding is on. Returning false makes the
        // front send its echo answer.
        if (request.series == 4 && m_bHoldQueries) {
            m_heldQueries.emplace_back(connection, request);
            return true;
        }
        // Other requests: the front's echo answer on the request's topic.
        return false;
    }
    }
}

void CTestTradingFront::AnswerHandshake(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBReqApiHandshakeField asked;
    Unpack(g_CZEBReqApiHandshakeFieldDescribe, request, &asked);
    std::lock_guard<std::mutex> guard(m_mutex);
    // The key version is recorded even in silent mode. Silent mode then sends no answer at all.
    Keep(&m_keyVersions, Text(asked.CryptoKeyVersion, sizeof(asked.CryptoKeyVersion)), m_options.recordHistory);
    if (m_options.handshake == TTradingFrontOptions::HANDSHAKE_SILENT)
        return;
    // MakeHandshakeAnswer stores the connection's new secret, which is why m_mutex must be held
    // here.
    const TTestPackage reply = MakeHandshakeAnswer(connection, request.requestId);
    front->SendTo(connection, reply);
    Answered(connection, reply);
}

void CTestTradingFront::HandshakeAgain(int connection)
{
    TTestPackage reply;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Built with request id 0. The new secret replaces the connection's old one.
        reply = MakeHandshakeAnswer(connection, 0);
    }
    // Sent without this front's lock: the front's own lock comes first.
    m_front.SendTo(connection, reply);
    std::lock_guard<std::mutex> guard(m_mutex);
    Answered(connection, reply);
}

TTestPackage CTestTradingFront::MakeHandshakeAnswer(int connection, int32_t requestId)
{
    TTradingFrontOptions::EHandshake mode = m_options.handshake;
    TTestPackage reply;
    reply.tid = TID_RspApiHandshake;
    reply.requestId = requestId;
    reply.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(),
              RspInfo(mode == TTradingFrontOptions::HANDSHAKE_ERROR ? 1 : 0,
                      mode == TTradingFrontOptions::HANDSHAKE_ERROR ? "unsupported key version" : ""));
    if (mode != TTradingFrontOptions::HANDSHAKE_NO_FIELD) {
        // LONG_SECRET always uses 40 bytes; the other modes use the configured secret length.
        int length = mode == TTradingFrontOptions::HANDSHAKE_LONG_SECRET ? 40 : m_options.secretLength;
        std::string secret(static_cast<size_t>(length), '\0');
        RandomBytes(&secret[0], secret.size());
        std::string block;
        // If PrivateEncrypt fails, block stays empty and the announced data length is 0.
        PrivateEncrypt(m_options.handshakeKeyFile, secret, &block);
        if (mode == TTradingFrontOptions::HANDSHAKE_BAD_DATA) {
            // BAD_DATA replaces the block with 128 random bytes whose first two bytes mark a block
            // of another type.
            block.assign(128, '\0');
            RandomBytes(&block[0], block.size());
            block[0] = 0x00;
            block[1] = 0x02; // an encryption block, not a signature block
        }
        CZEBRspApiHandshakeField field;
        memset(&field, 0, sizeof(field));
        // The copy is capped at the member's size. BAD_LENGTH announces 200 regardless of how much
        // was copied.
        memcpy(field.FrontHandshakeData, block.data(), std::min(block.size(), sizeof(field.FrontHandshakeData)));
        field.FrontHandshakeDataLen =
            mode == TTradingFrontOptions::HANDSHAKE_BAD_LENGTH ? 200 : static_cast<int32_t>(block.size());
        reply.Add(g_CZEBRspApiHandshakeFieldDescribe.GetFieldID(), Pack(g_CZEBRspApiHandshakeFieldDescribe, field));
        // The secret is stored in every mode that sends the field, error modes included.
        // Verification and password reveal read it from here.
        m_connections[connection].secret = secret;
    }
    return reply;
}

void CTestTradingFront::AnswerVerify(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBReqVerifyApiKeyField field;
    Unpack(g_CZEBReqVerifyApiKeyFieldDescribe, request, &field);
    std::lock_guard<std::mutex> guard(m_mutex);
    std::string plain;
    bool ok = false;
    // The announced length must be in range before it is used to build the ciphertext string.
    if (field.ApiHandshakeDataLen > 0 &&
        field.ApiHandshakeDataLen <= static_cast<int32_t>(sizeof(field.ApiHandshakeData))) {
        ok =
            PrivateDecrypt(m_options.handshakeKeyFile,
                           std::string(field.ApiHandshakeData, static_cast<size_t>(field.ApiHandshakeDataLen)), &plain);
    }
    // operator[] creates an entry with an empty secret for a connection that has none. Decryption
    // must succeed and match the stored secret, unless the mode forces a verify error.
    ok = ok && plain == m_connections[connection].secret &&
         m_options.handshake != TTradingFrontOptions::HANDSHAKE_VERIFY_ERROR;
    if (ok)
        ++m_verified;
    else
        ++m_verifyFailures;
    TTestPackage reply;
    reply.tid = TID_RspVerifyApiKey;
    reply.requestId = static_cast<int32_t>(request.requestId);
    reply.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfo(ok ? 0 : 77, ok ? "" : "key verification failed"));
    front->SendTo(connection, reply);
    Answered(connection, reply);
    // The connection closes only after the verify answer has been written.
    if (m_options.dropAfterVerify)
        front->CloseAfterWrite(connection);
}

void CTestTradingFront::AnswerAuthenticate(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBAuthenticationInfoField field;
    Unpack(g_CZEBAuthenticationInfoFieldDescribe, request, &field);
    std::lock_guard<std::mutex> guard(m_mutex);
    TConnectionState& state = m_connections[connection];
    TTestPackage reply;
    reply.series = 1;
    reply.tid = TID_RspAuthenticate;
    reply.requestId = static_cast<int32_t>(request.requestId);
    // When challenges are on, the first authenticate only issues a 128-character challenge with
    // IsResult 0. The next authenticate is checked against it.
    if (m_options.challenge && !state.challenged) {
        static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        unsigned char random[128];
        RandomBytes(random, sizeof(random));
        state.challenge.clear();
        for (unsigned char c : random)
            state.challenge += kAlphabet[c % 62];
        state.challenged = true;
        // AuthInfo must hold 129 bytes: the 128-character challenge and a NUL.
        memcpy(field.AuthInfo, state.challenge.data(), 128);
        field.AuthInfo[128] = '\0';
        field.IsResult = 0;
        reply.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfo(0, ""));
        reply.Add(g_CZEBAuthenticationInfoFieldDescribe.GetFieldID(),
                  Pack(g_CZEBAuthenticationInfoFieldDescribe, field));
        front->Reply(connection, 1, reply);
        Answered(connection, reply);
        return;
    }
    // Without an outstanding challenge, authentication always succeeds.
    bool ok = true;
    if (state.challenged) {
        ok = Text(field.AuthInfo, sizeof(field.AuthInfo)) == ExpectedAnswer(m_options.authCode, state.challenge);
        ++(ok ? m_goodAnswers : m_badAnswers);
        // Cleared so that the following authenticate issues a fresh challenge.
        state.challenged = false;
    }
    // The result reply carries an empty AuthInfo and IsResult 1. AppType is replaced only when the
    // option is non-zero.
    memset(field.AuthInfo, 0, sizeof(field.AuthInfo));
    field.IsResult = 1;
    if (m_options.appType != 0)
        field.AppType = m_options.appType;
    reply.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfo(ok ? 0 : 63, ok ? "" : "authentication failed"));
    reply.Add(g_CZEBAuthenticationInfoFieldDescribe.GetFieldID(), Pack(g_CZEBAuthenticationInfoFieldDescribe, field));
    front->Reply(connection, 1, reply);
    Answered(connection, reply);
}

void CTestTradingFront::AnswerLogin(CTestFront* front, int connection, const TTestPackage& request)
{
    CZEBReqUserLoginField login;
    Unpack(g_CZEBReqUserLoginFieldDescribe, request, &login);
    std::lock_guard<std::mutex> guard(m_mutex);
    TTradingFrontLogin record;
    record.connection = connection;
    record.requestId = static_cast<uint32_t>(request.requestId);
    record.tradingDay = Text(login.TradingDay, sizeof(login.TradingDay));
    record.brokerId = Text(login.BrokerID, sizeof(login.BrokerID));
    record.userId = Text(login.UserID, sizeof(login.UserID));
    // The password is revealed with this connection's handshake secret. operator[] gives an empty
    // one if none is stored.
    record.password = Reveal(m_connections[connection].secret, login.Password);
    record.interfaceProductInfo = Text(login.InterfaceProductInfo, sizeof(login.InterfaceProductInfo));
    record.protocolInfo = Text(login.ProtocolInfo, sizeof(login.ProtocolInfo));
    record.macAddress = Text(login.MacAddress, sizeof(login.MacAddress));
    record.clientIPAddress = Text(login.ClientIPAddress, sizeof(login.ClientIPAddress));
    // Each dissemination field in the login becomes one (series, count) entry; ResumeTopics reads
    // them.
    for (const TTestField& f : request.fields)
        if (f.fid == g_CZEBDisseminationFieldDescribe.GetFieldID()) {
            CZEBDisseminationField entry;
            memset(&entry, 0, sizeof(entry));
            g_CZEBDisseminationFieldDescribe.Unpack(&entry, f.data.data(), static_cast<int>(f.data.size()));
            record.entries.emplace_back(entry.SequenceSeries, entry.SequenceNo);
        }
    // Known to the login check: the session its orders will carry. Past
    // the last number of its type every answer gives that one.
    const int64_t session = int64_t(m_options.sessionId) + m_nextSession;
    record.sessionId = session < INT32_MAX ? static_cast<int32_t>(session) : INT32_MAX;
    if (session < INT32_MAX)
        ++m_nextSession;
    Keep(&m_logins, record, m_options.recordHistory);
    // A configured error takes precedence. The login check runs only when there is none, and it
    // may rewrite the message.
    int32_t errorId = m_options.loginErrorId;
    std::string errorMessage = errorId != 0 ? "login refused" : "";
    if (errorId == 0 && m_loginCheck)
        errorId = m_loginCheck(record, &errorMessage);

    CZEBRspUserLoginField answer;
    memset(&answer, 0, sizeof(answer));
    SetText(answer.TradingDay, sizeof(answer.TradingDay), m_options.tradingDay);
    SetText(answer.LoginTime, sizeof(answer.LoginTime), "09:30:00");
    // BrokerID and UserID are copied raw from the request, full width.
    memcpy(answer.BrokerID, login.BrokerID, sizeof(answer.BrokerID));
    memcpy(answer.UserID, login.UserID, sizeof(answer.UserID));
    SetText(answer.SystemName, sizeof(answer.SystemName), "TESTFRONT");
    answer.FrontID = 1;
    answer.SessionID = record.sessionId;
    TTestPackage reply;
    reply.tid = TID_RspUserLogin;
    reply.version = m_options.frontVersion;
    reply.Add(g_CZEBRspUserLoginFieldDescribe.GetFieldID(), Pack(g_CZEBRspUserLoginFieldDescribe, answer));
    reply.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), RspInfo(errorId, errorId != 0 ? errorMessage.c_str() : ""));
    // The QueryFreq field is added only for a positive frequency.
    if (m_options.queryFreq > 0) {
        CZEBQueryFreqField freq;
        freq.QueryFreq = m_options.queryFreq;
        reply.Add(g_CZEBQueryFreqFieldDescribe.GetFieldID(), Pack(g_CZEBQueryFreqFieldDescribe, freq));
    }
    reply.requestId = static_cast<int32_t>(request.requestId);
    front->SendTo(connection, reply);
    Answered(connection, reply);
    // Topics resume only after the login answer has been sent and reported.
    ResumeTopics(front, connection, record, errorId == 0);
}

void CTestTradingFront::ResumeTopics(CTestFront* front, int connection, const TTradingFrontLogin& login, bool accepted)
{
    // The dialog and query topics follow this front's numbering from the
    // accept on; the others resume as the login asks, once it is accepted
    // (a refused login gets no returns). A count belongs to the client's
    // trading day: a client of another day gets the whole of this day's
    // topic, as it restarts its counts at 0 when the answer brings the new
    // day. A count beyond what this front holds (it was restarted on the
    // same day and lost its topics) resumes from the front's end. A notice
    // after the answer sets the client's count to where the stream resumes
    // whenever it may differ: for a client that resumes from the start (0)
    // or takes only new packages (-1), and for a count beyond the front's.
    TTestPackage notice;
    notice.tid = TID_RtnDissemination;
    const bool sameDay = login.tradingDay == m_options.tradingDay;
    for (const std::pair<int16_t, int32_t>& entry : login.entries) {
        // Series 1 and 4 are skipped because they were set up at accept; zero and negative series
        // are skipped too.
        if (entry.first == 1 || entry.first == 4 || entry.first <= 0)
            continue;
        const uint16_t topic = static_cast<uint16_t>(entry.first);
        if (!accepted) {
            // A refused login stops the connection following the topic.
            front->Unfollow(connection, topic);
            continue;
        }
        // The private topic of the user who logs in, when users have their own.
        const uint32_t instance = topic == 2 ? PrivateInstance(login.userId) : 0;
        const uint32_t last = front->GetTopicCount(topic, instance);
        uint32_t received; // the packages taken as received: the stream resumes after them
        // Examples: count -1 gives last. Another day gives 0. The same day with count 50 and last
        // 30 gives 30, and a notice is sent. The same day with count 20 and last 30 gives 20, and
        // no notice is sent.
        if (entry.second < 0)
            received = last;
        else if (!sameDay)
            received = 0;
        else
            received = std::min(static_cast<uint32_t>(entry.second), last);
        front->Follow(connection, topic, received + 1, instance);
        // The client's count is the stream's already when it resumes from
        // its count, and after a day change, which restarts it at 0.
        if (entry.second >= 0 && !sameDay)
            continue;
        // The client's count already equals the resume point, so no notice is needed.
        if (entry.second > 0 && received == static_cast<uint32_t>(entry.second))
            continue;
        CZEBDisseminationField field;
        memset(&field, 0, sizeof(field));
        field.SequenceSeries = entry.first;
        field.SequenceNo = static_cast<int32_t>(received);
        notice.Add(g_CZEBDisseminationFieldDescribe.GetFieldID(), Pack(g_CZEBDisseminationFieldDescribe, field));
    }
    // The notice is sent only when at least one entry needs one.
    if (!notice.fields.empty())
        front->SendTo(connection, notice);
}

void CTestTradingFront::TakeSystemInfo(int connection, const TTestPackage& request)
{
    CZEBUserSystemInfoField info;
    Unpack(g_CZEBUserSystemInfoFieldDescribe, request, &info);
    TTradingFrontSystemInfo record;
    record.connection = connection;
    record.requestId = static_cast<uint32_t>(request.requestId);
    record.brokerId = Text(info.BrokerID, sizeof(info.BrokerID));
    record.userId = Text(info.UserID, sizeof(info.UserID));
    record.length = info.ClientSystemInfoLen;
    // The block: an 8-byte header, then the text under the system-information key.
    if (info.ClientSystemInfoLen > 8 &&
        info.ClientSystemInfoLen <= static_cast<int32_t>(sizeof(info.ClientSystemInfo))) {
        std::string plain;
        if (PrivateDecrypt(m_options.systemInfoKeyFile,
                           std::string(info.ClientSystemInfo + 8, static_cast<size_t>(info.ClientSystemInfoLen - 8)),
                           &plain))
            record.text = plain;
    }
    // The record is built without the lock and stored under it.
    std::lock_guard<std::mutex> guard(m_mutex);
    Keep(&m_systemInfos, record, m_options.recordHistory);
}

std::vector<TTradingFrontLogin> CTestTradingFront::GetLogins() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_logins;
}

std::vector<TTradingFrontSystemInfo> CTestTradingFront::GetSystemInfos() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_systemInfos;
}

std::vector<std::string> CTestTradingFront::GetKeyVersions() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_keyVersions;
}

int CTestTradingFront::GetVerifiedCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_verified;
}

int CTestTradingFront::GetVerifyFailureCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_verifyFailures;
}

int CTestTradingFront::GetGoodAnswerCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_goodAnswers;
}

int CTestTradingFront::GetBadAnswerCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_badAnswers;
}

std::string CTestTradingFront::GetSecret(int connection) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_connections.find(connection);
    return it == m_connections.end() ? std::string() : it->second.secret;
}

std::string CTestTradingFront::RevealPassword(int connection, const char* member) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_connections.find(connection);
    // An unknown connection falls back to an empty secret.
    return Reveal(it == m_connections.end() ? std::string() : it->second.secret, member);
}

bool CTestTradingFront::WaitFor(const std::function<bool()>& pred, int timeoutMs) const
{
    // Polls pred every 2 ms without holding m_mutex, so pred may call the locking getters. It
    // returns false once the deadline passes with pred still false.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
