// The trader facade's flow files against the trading test front on
// loopback. While an object runs, its counts in memory are the truth: flow
// files another process cuts, empties, deletes, replaces with a directory or
// a hard link, or writes in place are written again (or made again, or
// replaced by a file of the library's own) from them, nothing is written
// through a link, the session goes on, and every
// return comes exactly once, then and after a restart on the same flow path.
// A process killed at any moment receives again at its next start at most
// the returns of one read of its connection.

#include "traderapi/CRecordingTraderSpi.h"
#include "traderapi/CWevoTraderApiImpl.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "tools/testfront/CTestTradingFront.h"
#include "userapi_se/CreateWevoUserApi.h"
#include "userapi_se/UserMessageTids.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "datastruct/DayNumber.h"
#include "xmpprotocol/CXMPSession.h"

#include "support/CTempDir.h"
#include "support/DeathText.h"
#include "support/FlowFileBytes.h"
#include "support/OutputCapture.h"
#include "support/UnusableFlowPaths.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace traderflowfile {

const char* const kFlowNames[] = {"DialogRsp", "QueryRsp", "Private", "TradingDay"};

std::string Text(const char* chars, size_t size)
{
    return std::string(chars, strnlen(chars, size));
}

// The count a flow file holds, or -1 while it holds no whole header.
long long CountIn(const std::string& path)
{
    std::string bytes = ReadFile(path);
    if (bytes.size() < 6)
        return -1;
    return (static_cast<long long>(static_cast<unsigned char>(bytes[2])) << 24) |
           (static_cast<unsigned char>(bytes[3]) << 16) | (static_cast<unsigned char>(bytes[4]) << 8) |
           static_cast<unsigned char>(bytes[5]);
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One trader API object on a flow path, following the private topic from
// its count, logged in to the front.
class CTraderOnPath
{
public:
    CTraderOnPath(const std::string& flowPath, const std::string& frontAddress)
    {
        m_api = CWevoTraderApiImpl::Create(flowPath.c_str(), &CreateWevoUserApi);
        if (m_api == nullptr)
            return;
        m_api->RegisterSpi(&m_spi);
        std::string address = frontAddress;
        m_api->RegisterFront(&address[0]);
        m_api->SubscribePrivateTopic(1);
        m_api->Init();
    }
    ~CTraderOnPath()
    {
        if (m_api != nullptr)
            m_api->Release();
    }
    bool Login()
    {
        if (m_api == nullptr || !kqtest::WaitUntil([&] { return Count("OnFrontConnected") == 1; }))
            return false;
        CZEBReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "trader01");
        strcpy(login.Password, "secret-pw");
        return m_api->ReqUserLogin(&login, 1) == 0 && kqtest::WaitUntil([&] { return Count("OnRspUserLogin") == 1; });
    }
    // An order (answered on the dialog topic) and a query (on the query
    // topic, taken once the throttle admits it).
    bool OrderAndQuery(int requestId)
    {
        CZEBInputOrderField order;
        memset(&order, 0, sizeof(order));
        snprintf(order.OrderRef, sizeof(order.OrderRef), "order-%d", requestId);
        if (m_api->ReqInputOrder(&order, requestId) != 0)
            return false;
        CZEBQryMaxOrderVolumeField query;
        memset(&query, 0, sizeof(query));
        snprintf(query.InstrumentID, sizeof(query.InstrumentID), "query-%d", requestId);
        return kqtest::WaitUntil([&] { return m_api->ReqQryMaxOrderVolume(&query, requestId) == 0; });
    }
    int Count(const char* callback) const { return static_cast<int>(m_spi.Named(callback).size()); }
    std::vector<std::string> Returns() const
    {
        std::vector<std::string> refs;
        for (const TRecordedFacadeCall& call : m_spi.Named("OnRtnOrder")) {
            CZEBOrderField order = call.FieldAs<CZEBOrderField>();
            refs.push_back(Text(order.OrderRef, sizeof(order.OrderRef)));
        }
        return refs;
    }
    bool Made() const { return m_api != nullptr; }

private:
    CRecordingTraderSpi m_spi;
    CWevoTraderApiImpl* m_api = nullptr;
};

std::vector<std::string> Refs(int first, int last)
{
    std::vector<std::string> refs;
    for (int i = first; i <= last; ++i)
        refs.push_back("r" + std::to_string(i));
    return refs;
}

void PublishReturns(CTestTradingFront* front, int first, int last)
{
    for (int i = first; i <= last; ++i)
        front->PublishOrderReturn(2, "r" + std::to_string(i));
}

// Where the private topic resumed at the front's login number i.
int32_t PrivateResumePoint(const CTestTradingFront& front, size_t i)
{
    std::vector<TTradingFrontLogin> logins = front.GetLogins();
    if (i < logins.size())
        for (const std::pair<int16_t, int32_t>& entry : logins[i].entries)
            if (entry.first == 2)
                return entry.second;
    return -100;
}

struct TFlowFileChange
{
    const char* name;
    // Done to a flow file while the object has it open; false when the
    // system refuses it (Windows keeps an open flow file from being deleted
    // or renamed).
    std::function<bool(const std::string& path)> apply;
    const char* found; // what the library's line says it found
    bool refusedOnWindows;
    // Nothing can be written while the change stands: it is taken away
    // (the path removed) before the file is made again.
    bool away = false;
};

// What a file elsewhere holds that a hard link puts in a flow file's place.
const char kElsewhere[] = "a file elsewhere";

void PrintTo(const TFlowFileChange& change, std::ostream* out)
{
    *out << change.name;
}

class TraderApiFlowFile : public ::testing::TestWithParam<TFlowFileChange>
{
};

// Every flow file of a running object at once: the returns, order answers
// and query answers before and after come exactly once and the session goes
// on; each file is said once and holds its count again; a directory in a
// file's place keeps the count in memory until it goes. A restart on the
// same flow path resumes from the counts: nothing comes twice.
TEST_P(TraderApiFlowFile, ChangedWhileRunningIsWrittenAgainFromTheCountInMemory)
{
    const TFlowFileChange& change = GetParam();
    CTempDir dir;
    CTestTradingFront front;
    ASSERT_TRUE(front.Start());
    PublishReturns(&front, 1, 30);
    std::vector<std::string> seen;
    {
        CTraderOnPath trader(dir.Prefix(), front.GetAddress());
        ASSERT_TRUE(trader.Made());
        ASSERT_TRUE(trader.Login());
        ASSERT_TRUE(trader.OrderAndQuery(1));
        ASSERT_TRUE(kqtest::WaitUntil([&] {
            return trader.Returns().size() == 30 && trader.Count("OnRspInputOrder") == 1 &&
                   trader.Count("OnRspQryMaxOrderVolume") == 1;
        }));
        // Every file holds its count before it is changed: a save still
        // under way (it looked at the file, then writes) would put the
        // header back before anything noticed the change, and say nothing.
        ASSERT_TRUE(kqtest::WaitUntil([&] {
            return CountIn(dir.File("Private.con")) == 30 && CountIn(dir.File("TradingDay.con")) == 0 &&
                   CountIn(dir.File("DialogRsp.con")) > 0 && CountIn(dir.File("QueryRsp.con")) > 0;
        }));

        kqtest::COutputCapture printed(stdout);
        bool applied = true;
        for (const char* name : kFlowNames)
            applied = change.apply(dir.File(std::string(name) + ".con")) && applied;
#ifdef _WIN32
        EXPECT_EQ(applied, !change.refusedOnWindows);
#else
        EXPECT_TRUE(applied);
#endif
        PublishReturns(&front, 31, 60);
        EXPECT_TRUE(trader.OrderAndQuery(2));
        EXPECT_TRUE(kqtest::WaitUntil([&] {
            return trader.Returns().size() == 60 && trader.Count("OnRspInputOrder") == 2 &&
                   trader.Count("OnRspQryMaxOrderVolume") == 2;
        }));
        // Each file said once (the trading day's, which counts nothing, at
        // the look every second).
        auto said = [&](const std::string& what) {
            std::string text = printed.Text();
            for (const char* name : kFlowNames)
                if (Occurrences(text, FlowPathText(dir.File(std::string(name) + ".con")) + " " + what) != 1)
                    return false;
            return true;
        };
        if (applied) {
            EXPECT_TRUE(kqtest::WaitUntil([&] { return said(change.found); })) << printed.Text();
        }
        // A directory in a file's place: the count waits in memory until it
        // goes, then the file is made again.
        if (change.away && applied) {
            for (const char* name : kFlowNames)
                std::filesystem::remove(dir.File(std::string(name) + ".con"));
            EXPECT_TRUE(kqtest::WaitUntil([&] { return said("can be written again: made again"); }))
                << printed.Text();
        }
        EXPECT_TRUE(kqtest::WaitUntil([&] {
            return CountIn(dir.File("Private.con")) == 60 && CountIn(dir.File("TradingDay.con")) == 0 &&
                   CountIn(dir.File("DialogRsp.con")) > 0 && CountIn(dir.File("QueryRsp.con")) > 0;
        }));
        EXPECT_EQ(trader.Count("OnFrontDisconnected"), 0);
        EXPECT_TRUE(said(change.found) || !applied) << printed.Text();
        seen = trader.Returns();
    }
    // Nothing was written through a link.
    for (const char* name : kFlowNames) {
        std::string elsewhere = dir.File(std::string(name) + ".elsewhere");
        if (std::filesystem::exists(elsewhere)) {
            EXPECT_EQ(ReadFile(elsewhere), kElsewhere) << name;
        }
    }

    // The next object on the path resumes where the first one ended.
    CTraderOnPath again(dir.Prefix(), front.GetAddress());
    ASSERT_TRUE(again.Made());
    ASSERT_TRUE(again.Login());
    PublishReturns(&front, 61, 61);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return again.Returns().size() >= 1; }));
    std::vector<std::string> after = again.Returns();
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(seen, Refs(1, 61));
    EXPECT_EQ(PrivateResumePoint(front, 1), 60);
}

bool CutTo3(const std::string& path)
{
    std::error_code error;
    std::filesystem::resize_file(path, 3, error);
    return !error;
}

bool Emptied(const std::string& path)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    return true;
}

bool Deleted(const std::string& path)
{
    std::error_code error;
    return std::filesystem::remove(path, error);
}

bool ReplacedByADirectory(const std::string& path)
{
    std::error_code error;
    return std::filesystem::remove(path, error) && std::filesystem::create_directory(path, error);
}

bool ReplacedByAHardLink(const std::string& path)
{
    WriteFile(path + ".elsewhere", kElsewhere);
    std::error_code error;
    if (!std::filesystem::remove(path, error))
        return false;
    std::filesystem::create_hard_link(path + ".elsewhere", path, error);
    return !error;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TraderApiFlowFile,
    ::testing::Values(
        TFlowFileChange{"Cut", CutTo3, "was cut to 3 bytes: written again from the count in memory", false},
        TFlowFileChange{"Emptied", Emptied, "was cut to 0 bytes: written again from the count in memory", false},
        TFlowFileChange{"Deleted", Deleted, "was deleted: made again from the count in memory", true},
        TFlowFileChange{"ReplacedByADirectory", ReplacedByADirectory, "was replaced by what cannot be a flow file",
                        true, true},
        TFlowFileChange{"ReplacedByAHardLink", ReplacedByAHardLink,
                        "was replaced by a file with another name (a hard link): replaced by a file of its own", true}),
    [](const ::testing::TestParamInfo<TFlowFileChange>& info) { return std::string(info.param.name); });

// A flow folder whose files already have another name (a backup that links
// files, made while no object ran): the factory makes the object, reading
// each file's header, and puts a file of its own in each one's place; the
// other names keep their bytes, and the login resumes from the counts read.
TEST(TraderApiFlowFilePath, FilesWithAnotherNameAreReadAndReplacedByTheFactory)
{
    CTempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("flow")));
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("backup")));
    const std::string flowPath = dir.File("flow/");
    // The front's trading day: the count kept is this day's.
    const uint16_t day = static_cast<uint16_t>(DateToDayNumber(TTradingFrontOptions().tradingDay.c_str()));
    for (const char* name : kFlowNames) {
        const std::string outside = dir.File(std::string("backup/") + name + ".con");
        WriteFile(outside, Header(day, std::string(name) == "Private" ? 25 : 7) + kElsewhere);
        std::error_code made;
        std::filesystem::create_hard_link(outside, flowPath + name + ".con", made);
        if (made)
            GTEST_SKIP() << "no hard links here: " << made.message();
    }
    CTestTradingFront front;
    ASSERT_TRUE(front.Start());
    PublishReturns(&front, 1, 30);
    {
        std::unique_ptr<CTraderOnPath> made;
        std::string printed;
        {
            kqtest::COutputCapture capture(stdout);
            made = std::make_unique<CTraderOnPath>(flowPath, front.GetAddress());
            printed = capture.Text();
        }
        CTraderOnPath& trader = *made;
        ASSERT_TRUE(trader.Made());
        for (const char* name : kFlowNames) {
            SCOPED_TRACE(name);
            const std::string path = flowPath + name + ".con";
            EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
            // The files kept say the count they were written from; DialogRsp
            // and QueryRsp restart at 0, and say what they held.
            const uint32_t held = std::string(name) == "Private" ? 25 : 7;
            const bool reset = std::string(name) == "DialogRsp" || std::string(name) == "QueryRsp";
            const std::string line =
                "CQuarnUserFlow: " + FlowPathText(path) + " had another name (a hard link)" +
                (reset ? " and held day number " + std::to_string(day) + ", count " + std::to_string(held) +
                             ": replaced by a file of its own, restarted at 0 (day number 0, count 0)\n"
                       : ": replaced by a file of its own, written from the count it held (day number " +
                             std::to_string(day) + ", count " + std::to_string(held) + ")\n");
            EXPECT_EQ(Occurrences(printed, line), 1u) << printed;
        }
        ASSERT_TRUE(trader.Login());
        EXPECT_EQ(PrivateResumePoint(front, 0), 25);
        ASSERT_TRUE(kqtest::WaitUntil([&] { return trader.Returns().size() == 5; }));
        EXPECT_EQ(trader.Returns(), Refs(26, 30));
    }
    for (const char* name : kFlowNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(dir.File(std::string("backup/") + name + ".con")),
                  Header(day, std::string(name) == "Private" ? 25 : 7) + kElsewhere);
    }
    EXPECT_EQ(CountIn(flowPath + "Private.con"), 30);
}

// When the count written in place is met: the object goes at once
// (Release), the look every second finds it first, or the session is lost
// first.
struct TInPlace
{
    const char* name;
    uint32_t written; // the count another process writes in place
    enum
    {
        RELEASED_AT_ONCE,
        LOOKED_AT,
        SESSION_LOST,
    } then;
};

void PrintTo(const TInPlace& inPlace, std::ostream* out)
{
    *out << inPlace.name;
}

class TraderApiFlowFileInPlace : public ::testing::TestWithParam<TInPlace>
{
};

// Another process writes a count into the private topic's flow file in
// place (same file, same 6 bytes), higher or lower than what was received.
// The count in memory stays the truth: the look writes it over (said once),
// and a lost session and Release write every count; the next start resumes
// from what was received, and every return comes once.
TEST_P(TraderApiFlowFileInPlace, ACountWrittenInPlaceNeverOutlivesTheObject)
{
    const TInPlace& inPlace = GetParam();
    CTempDir dir;
    const std::string path = dir.File("Private.con");
    std::vector<std::string> seen;
    {
        CTestTradingFront front;
        ASSERT_TRUE(front.Start());
        PublishReturns(&front, 1, 30);
        CTraderOnPath trader(dir.Prefix(), front.GetAddress());
        ASSERT_TRUE(trader.Made());
        ASSERT_TRUE(trader.Login());
        ASSERT_TRUE(kqtest::WaitUntil([&] { return trader.Returns().size() == 30; }));
        ASSERT_TRUE(kqtest::WaitUntil([&] { return CountIn(path) == 30; }));

        kqtest::COutputCapture printed(stdout);
        const std::string header = ReadFile(path).substr(0, 6);
        const uint16_t phase = static_cast<uint16_t>(static_cast<unsigned char>(header[0]) << 8 |
                                                     static_cast<unsigned char>(header[1]));
        {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file << Header(phase, inPlace.written);
        }
        ASSERT_EQ(CountIn(path), inPlace.written);
        if (inPlace.then == TInPlace::LOOKED_AT) {
            const std::string line = FlowPathText(path) + " was written over in place (it held day number " +
                                     std::to_string(phase) + ", count " + std::to_string(inPlace.written) +
                                     "): written again from the count in memory";
            EXPECT_TRUE(kqtest::WaitUntil([&] { return Occurrences(printed.Text(), line) == 1; })) << printed.Text();
            EXPECT_TRUE(kqtest::WaitUntil([&] { return CountIn(path) == 30; }));
        } else if (inPlace.then == TInPlace::SESSION_LOST) {
            front.Stop();
            ASSERT_TRUE(kqtest::WaitUntil([&] { return trader.Count("OnFrontDisconnected") >= 1; }));
            EXPECT_EQ(CountIn(path), 30);
        }
        seen = trader.Returns();
    }
    EXPECT_EQ(CountIn(path), 30);

    // The next start, at a front that has the same returns and more.
    CTestTradingFront front;
    ASSERT_TRUE(front.Start());
    PublishReturns(&front, 1, 40);
    CTraderOnPath again(dir.Prefix(), front.GetAddress());
    ASSERT_TRUE(again.Made());
    ASSERT_TRUE(again.Login());
    EXPECT_TRUE(kqtest::WaitUntil([&] { return again.Returns().size() >= 10; }));
    std::vector<std::string> after = again.Returns();
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(seen, Refs(1, 40));
    EXPECT_EQ(PrivateResumePoint(front, 0), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TraderApiFlowFileInPlace,
    ::testing::Values(TInPlace{"HigherThenReleased", 100, TInPlace::RELEASED_AT_ONCE},
                      TInPlace{"LowerThenReleased", 5, TInPlace::RELEASED_AT_ONCE},
                      TInPlace{"HigherThenLookedAt", 100, TInPlace::LOOKED_AT},
                      TInPlace{"LowerThenLookedAt", 5, TInPlace::LOOKED_AT},
                      TInPlace{"HigherThenSessionLost", 100, TInPlace::SESSION_LOST},
                      TInPlace{"LowerThenSessionLost", 5, TInPlace::SESSION_LOST}),
    [](const ::testing::TestParamInfo<TInPlace>& info) { return std::string(info.param.name); });

// A topic's flow file that cannot be used when the topic is subscribed
// ends the process (the object has no way to refuse there), after one line
// on standard error naming the file and the reason, as the factory's
// refusals of the other flow files say it.
TEST(TraderApiFlowFileDeathTest, ATopicFlowFileThatCannotBeUsedEndsTheProcessNamingTheFileAndTheReason)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    CTempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("Private.con")));
#ifdef _WIN32
    const std::string reason = "not a regular file";
#else
    const std::string reason = strerror(EISDIR);
#endif
    CWevoTraderApiImpl* api = CWevoTraderApiImpl::Create(dir.Prefix().c_str(), &CreateWevoUserApi);
    ASSERT_NE(api, nullptr);
    EXPECT_EXIT(
        {
            kqtest::StdoutToStderr();
            api->SubscribePrivateTopic(1);
        },
        ::testing::ExitedWithCode(1),
        kqtest::FatalFlowFileRefusal(dir.File("Private.con"), reason));
    api->Release();
}

#ifndef _WIN32
// The returns one read of the connection can bring: the read buffer over the
// unit of an order return as the front sends it (plain).
size_t ReturnsPerRead()
{
    CZEBOrderField order;
    memset(&order, 0, sizeof(order));
    TTestPackage p;
    p.tid = TID_RtnOrder;
    p.series = 2;
    p.Add(g_CZEBOrderFieldDescribe.GetFieldID(),
          std::string(static_cast<size_t>(g_CZEBOrderFieldDescribe.GetStreamSize()), '\0'));
    size_t unit = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(p), CTestFrontCodec::METHOD_PLAIN).size();
    return XMP_SESSION_READ_BUFFER / unit;
}

// A trader that notes every order return it is handed (one write each, so
// that a process killed right after still has it noted) and is killed in
// the callback of return number killAt, or from another thread once that
// many were handed, while the front streams flat out.
class CNotingSpi : public zrn_kavi::CQuarnWevoTraderSpi
{
public:
    CNotingSpi(int fd, int killAt, bool inCallback) : m_nFd(fd), m_nKillAt(killAt), m_bInCallback(inCallback) {}
    // At return number linkAt, the flow file gets another name, outside
    // (a backup that links files), whose bytes then are noted in outsideThen.
    void LinkAt(int linkAt, const std::string& flowFile, const std::string& outside, const std::string& outsideThen)
    {
        m_nLinkAt = linkAt;
        m_FlowFile = flowFile;
        m_Outside = outside;
        m_OutsideThen = outsideThen;
    }
    void OnFrontConnected() override { m_connected = true; }
    void OnRspUserLogin(CZEBRspUserLoginField*, CZEBRspInfoField*, int, bool) override { m_loggedIn = true; }
    void OnRtnOrder(CZEBOrderField* order) override
    {
        std::string line = Text(order->OrderRef, sizeof(order->OrderRef)) + "\n";
        if (write(m_nFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(3);
        if (m_returns + 1 == m_nLinkAt) {
            if (link(m_FlowFile.c_str(), m_Outside.c_str()) != 0)
                _exit(6);
            WriteFile(m_OutsideThen, ReadFile(m_Outside));
        }
        if (++m_returns == m_nKillAt && m_bInCallback)
            kill(getpid(), SIGKILL);
    }
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_loggedIn{false};
    std::atomic<int> m_returns{0};

private:
    int m_nFd;
    int m_nKillAt;
    bool m_bInCallback;
    int m_nLinkAt = 0;
    std::string m_FlowFile;
    std::string m_Outside;
    std::string m_OutsideThen;
};

[[noreturn]] void StreamUntilKilled(const std::string& flowPath, const std::string& notes, int returns, int killAt,
                                    bool inCallback, int linkAt, const std::string& outside)
{
    TTestFrontOptions plain;
    plain.compress = TTestFrontOptions::COMPRESS_PLAIN;
    CTestTradingFront front(TTradingFrontOptions(), plain);
    if (!front.Start())
        _exit(2);
    PublishReturns(&front, 1, returns);
    int fd = open(notes.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    CNotingSpi spi(fd, killAt, inCallback);
    spi.LinkAt(linkAt, flowPath + "Private.con", outside, outside + ".then");
    CWevoTraderApiImpl* api = CWevoTraderApiImpl::Create(flowPath.c_str(), &CreateWevoUserApi);
    api->RegisterSpi(&spi);
    std::string address = front.GetAddress();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(1);
    api->Init();
    if (!kqtest::WaitUntil([&] { return spi.m_connected.load(); }))
        _exit(4);
    CZEBReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "trader01");
    api->ReqUserLogin(&login, 1);
    kqtest::WaitUntil([&] { return spi.m_returns.load() >= killAt; });
    kill(getpid(), SIGKILL);
    _exit(5);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A process killed with SIGKILL while returns stream in - in a callback
// (after the returns before it in the same read were handed over), or from
// another thread at any point of the reactor's work - has every count in
// its file but those of the read under way: the next start on the flow path
// receives again at most the returns of one read, and loses none.
TEST(TraderApiFlowFileDeathTest, AProcessKilledMidStreamReceivesAgainAtMostOneReadOfReturns)
{
    KQ_FAST_DEATH_TESTS_WHILE_ALONE(); // the child shares the test's directory
    const int kReturns = 4000;
    struct TCase
    {
        const char* what;
        int killAt;
        bool inCallback;
        int linkAt; // 0: no other name
    };
    const TCase cases[] = {
        {"killed in the callback of the first return", 1, true, 0},
        {"killed in a callback amid the stream", 2500, true, 0},
        {"killed from another thread amid the stream", 2500, false, 0},
        {"the flow file linked from outside its folder, then killed in a callback", 2500, true, 1000},
        {"the flow file linked from outside its folder, then killed from another thread", 2500, false, 1000},
    };
    const size_t bound = ReturnsPerRead();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        const std::string notes = dir.File("handed-over");
        ASSERT_TRUE(std::filesystem::create_directory(dir.File("flow")));
        ASSERT_TRUE(std::filesystem::create_directory(dir.File("backup")));
        const std::string flowPath = dir.File("flow/");
        const std::string outside = dir.File("backup/Private.con");
        EXPECT_EXIT(StreamUntilKilled(flowPath, notes, kReturns, c.killAt, c.inCallback, c.linkAt, outside),
                    ::testing::KilledBySignal(SIGKILL), "");
        std::vector<std::string> before = Lines(ReadFile(notes));
        ASSERT_GE(before.size(), static_cast<size_t>(c.killAt));
        ASSERT_EQ(before, Refs(1, static_cast<int>(before.size())));
        if (c.linkAt != 0) {
            // The outside name was never written: it holds what it held
            // when it was made.
            ASSERT_TRUE(std::filesystem::exists(outside + ".then"));
            EXPECT_EQ(ReadFile(outside), ReadFile(outside + ".then"));
            EXPECT_EQ(std::filesystem::hard_link_count(dir.File("flow/Private.con")), 1u);
        }
        const long long kept = CountIn(dir.File("flow/Private.con"));
        // Never more than was handed over (that would lose returns), and
        // behind it by at most one read.
        ASSERT_GE(kept, 0);
        EXPECT_LE(kept, static_cast<long long>(before.size()));
        EXPECT_LE(before.size() - static_cast<size_t>(kept), bound) << kept << " of " << before.size();

        // The next start: every return from the kept count on, none lost.
        TTestFrontOptions plain;
        plain.compress = TTestFrontOptions::COMPRESS_PLAIN;
        CTestTradingFront front(TTradingFrontOptions(), plain);
        ASSERT_TRUE(front.Start());
        PublishReturns(&front, 1, kReturns);
        CTraderOnPath again(flowPath, front.GetAddress());
        ASSERT_TRUE(again.Made());
        ASSERT_TRUE(again.Login());
        ASSERT_TRUE(kqtest::WaitUntil([&] { return again.Returns().size() >= static_cast<size_t>(kReturns - kept); }));
        EXPECT_EQ(again.Returns(), Refs(static_cast<int>(kept) + 1, kReturns));
        EXPECT_EQ(PrivateResumePoint(front, 0), kept);
    }
}
#endif

} // namespace traderflowfile
