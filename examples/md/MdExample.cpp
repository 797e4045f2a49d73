// An example market-data application: logs in to a front, subscribes
// instruments, prints the depth records it receives and stops after a given
// number of updates. Uses only the library's public header (C++11).
//
// A front sends an instrument's full record when it is subscribed, then
// updates of what changed; the library merges each update into the last
// record, so every callback carries the whole record. The example prints an
// instrument's first record as its full record (prices of the day, limits,
// and the book as it stands, which may still be empty: the simulated front's
// is until its first update) and each later one as an update (time, last
// price, volume, best bid and ask). Each request is printed before it is
// sent and again with its return code when the call returns.
//
//   md_example --front tcp://HOST:PORT [--user ID] [--broker ID]
//              [--instruments A,B,...] [--updates N] [--flow-path PREFIX]
//              [--udp] [--multicast]
//
// The password, if the front wants one, comes from KAVIQUARN_PASSWORD.
// Exit status 0 when N updates arrived, 1 otherwise (30 seconds at most);
// the last line says which, once the library has stopped calling back:
// "done: M updates received" (M the updates printed, N or a few more) or
// "failed".

#include "CQuarnWevoMdApi.h"
#include "ExampleWords.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

class CExampleSpi : public zrn_kavi::CQuarnWevoMdSpi
{
public:
    explicit CExampleSpi(int wanted) : m_wanted(wanted), m_updates(0), m_connected(false), m_loggedIn(false) {}

    void OnFrontConnected() override
    {
        std::printf("front connected\n");
        Set(m_connected);
    }
    void OnFrontDisconnected(int nReason) override
    {
        std::printf("front disconnected, reason 0x%X (%s); the library reconnects by itself\n", nReason,
                    kqexample::DisconnectReasonText(nReason));
    }
    void OnRspUserLogin(CZEBRspUserLoginField* pLogin, CZEBRspInfoField* pInfo, int nRequestID, bool) override
    {
        if (pInfo != nullptr && pInfo->ErrorID != 0) {
            std::printf("login refused (request %d): error %d: %s\n", nRequestID, pInfo->ErrorID, pInfo->ErrorMsg);
            return;
        }
        std::printf("logged in (request %d), trading day %s\n", nRequestID,
                    pLogin != nullptr ? pLogin->TradingDay : "?");
        Set(m_loggedIn);
    }
    void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pInstrument, CZEBRspInfoField* pInfo, int, bool) override
    {
        const char* id = pInstrument != nullptr ? pInstrument->InstrumentID : "?";
        if (pInfo != nullptr && pInfo->ErrorID != 0)
            std::printf("not subscribed %s: error %d: %s\n", id, pInfo->ErrorID, pInfo->ErrorMsg);
        else
            std::printf("subscribed %s\n", id);
    }
    void OnRtnDepthMarketData(CZEBDepthMarketDataField* p) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const int seen = m_records[p->InstrumentID]++;
        guard.unlock();
        if (seen == 0) {
            std::printf("%-13s full record: trading day %s, time %s.%03d, last %.3f, pre-settlement %.3f, "
                        "limits %.3f to %.3f, volume %d, %s\n",
                        p->InstrumentID, p->TradingDay, p->UpdateTime, p->UpdateMillisec, p->LastPrice,
                        p->PreSettlementPrice, p->LowerLimitPrice, p->UpperLimitPrice, p->Volume, Book(p).c_str());
            return;
        }
        std::printf("%-13s update %d: time %s.%03d, last %.3f, volume %d, %s\n", p->InstrumentID, seen, p->UpdateTime,
                    p->UpdateMillisec, p->LastPrice, p->Volume, Book(p).c_str());
        guard.lock();
        ++m_updates;
        m_changed.notify_all();
    }

    // The updates received so far.
    int Updates()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_updates;
    }
    bool WaitConnected() { return Wait(m_connected); }
    bool WaitLoggedIn() { return Wait(m_loggedIn); }
    bool WaitUpdates()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [this] { return m_updates >= m_wanted; });
    }

private:
    // The best bid and ask, or that a side is empty.
    static std::string Book(const CZEBDepthMarketDataField* p)
    {
        char text[96];
        char bid[40] = "no bid";
        char ask[40] = "no ask";
        if (p->BidVolume1 > 0)
            std::snprintf(bid, sizeof(bid), "bid %.3f x %d", p->BidPrice1, p->BidVolume1);
        if (p->AskVolume1 > 0)
            std::snprintf(ask, sizeof(ask), "ask %.3f x %d", p->AskPrice1, p->AskVolume1);
        std::snprintf(text, sizeof(text), "%s, %s", bid, ask);
        return text;
    }

    void Set(bool& flag)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    bool Wait(bool& flag)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [&flag] { return flag; });
    }

    int m_wanted;
    int m_updates;
    // Records received per instrument: its first is its full record.
    std::map<std::string, int> m_records;
    bool m_connected;
    bool m_loggedIn;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start)
            out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void CopyText(char* to, size_t width, const std::string& from)
{
    std::strncpy(to, from.c_str(), width - 1);
    to[width - 1] = '\0';
}

} // namespace

int main(int argc, char** argv)
{
    std::string front, user = "demo", broker = "9999", instruments = "IO2409-C-3600,IO2409-P-3600";
    std::string flowPath;
    int updates = 10;
    bool udp = false, multicast = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--front" && more)
            front = argv[++i];
        else if (a == "--user" && more)
            user = argv[++i];
        else if (a == "--broker" && more)
            broker = argv[++i];
        else if (a == "--instruments" && more)
            instruments = argv[++i];
        else if (a == "--updates" && more)
            updates = std::atoi(argv[++i]);
        else if (a == "--flow-path" && more)
            flowPath = argv[++i];
        else if (a == "--udp")
            udp = true;
        else if (a == "--multicast")
            multicast = true;
        else {
            std::fprintf(stderr, "usage: md_example --front tcp://HOST:PORT [--user ID] [--broker ID]\n"
                                 "       [--instruments A,B,...] [--updates N] [--flow-path PREFIX]"
                                 " [--udp] [--multicast]\n");
            return 2;
        }
    }
    if (front.empty()) {
        std::fprintf(stderr, "md_example: --front is required\n");
        return 2;
    }

    std::printf("market-data library %s\n", zrn_kavi::CQuarnWevoMdApi::GetApiVersion());
    CExampleSpi spi(updates);
    zrn_kavi::CQuarnWevoMdApi* api = zrn_kavi::CQuarnWevoMdApi::CreateWevoMdApi(flowPath.c_str(), udp, multicast);
    if (api == nullptr) {
        std::fprintf(stderr, "md_example: cannot create the API object\n");
        return 1;
    }
    api->RegisterSpi(&spi);
    std::vector<char> address(front.begin(), front.end());
    address.push_back('\0');
    api->RegisterFront(&address[0]);
    api->Init();

    int status = 1;
    if (spi.WaitConnected()) {
        CZEBReqUserLoginField login;
        std::memset(&login, 0, sizeof(login));
        CopyText(login.BrokerID, sizeof(login.BrokerID), broker);
        CopyText(login.UserID, sizeof(login.UserID), user);
        const char* password = std::getenv("KAVIQUARN_PASSWORD");
        if (password != nullptr)
            CopyText(login.Password, sizeof(login.Password), password);
        std::printf("ReqUserLogin request=1 broker=%s user=%s\n", broker.c_str(), user.c_str());
        std::fflush(stdout);
        int loginResult = api->ReqUserLogin(&login, 1);
        std::memset(login.Password, 0, sizeof(login.Password));
        std::printf("ReqUserLogin request=1 -> %d (%s)\n", loginResult, kqexample::RequestResultText(loginResult));
        std::fflush(stdout);
        if (loginResult == 0 && spi.WaitLoggedIn()) {
            std::vector<std::string> ids = Split(instruments);
            std::vector<char*> list;
            for (size_t i = 0; i < ids.size(); ++i)
                list.push_back(&ids[i][0]);
            std::printf("SubscribeMarketData %s\n", instruments.c_str());
            std::fflush(stdout);
            int rc = api->SubscribeMarketData(list.empty() ? nullptr : &list[0], static_cast<int>(list.size()));
            std::printf("SubscribeMarketData -> %d (%s)\n", rc, kqexample::RequestResultText(rc));
            std::fflush(stdout);
            if (rc == 0 && spi.WaitUpdates())
                status = 0;
            else if (rc == 0)
                std::printf("fewer than %d updates within 30 seconds\n", updates);
        } else {
            std::printf("not logged in\n");
        }
    } else {
        std::printf("no front connected\n");
    }
    std::memset(&address[0], 0, address.size());
    api->Release();
    if (status == 0)
        std::printf("done: %d updates received\n", spi.Updates());
    else
        std::printf("failed\n");
    return status;
}
