#ifndef KQ_TESTFRONT_CTESTMDFRONT_H
#define KQ_TESTFRONT_CTESTMDFRONT_H

// The test front playing a market-data front: the trading test front's
// handshake and login, subscription requests answered with their entries
// (TID + 1), and, on every connection, full depth market data (TID 0xF101),
// incremental updates (TID 0xF103) and the multicast group announcement
// (TID 0x3012). Its UDP and multicast peers are separate senders on the
// same loopback port (the tests' CUdpTestSender and CMulticastTestSender).
//
// Thread: every public method on any thread; the answers on the front's
// own thread.

#include "ZEBFieldStructs.h"
#include "tools/testfront/CTestTradingFront.h"

#include <string>
#include <utility>
#include <vector>

class CFieldDescribe;

class CTestMdFront
{
public:
    // port 0: an ephemeral port.
    explicit CTestMdFront(int port = 0, const TTradingFrontOptions& options = TTradingFrontOptions());
    // The listener as the front options say (port, ::1 with ipv6).
    CTestMdFront(const TTestFrontOptions& frontOptions, const TTradingFrontOptions& options);

    bool Start() { return m_front.Start(); }
    void Stop() { m_front.Stop(); }
    std::string GetAddress() const { return m_front.GetAddress(); }
    CTestTradingFront* GetTradingFront() { return &m_front; }
    CTestFront* GetFront() { return m_front.GetFront(); }

    // A field of an incremental update: its descriptor and native structure.
    typedef std::pair<const CFieldDescribe*, const void*> TUpdateGroup;

    static TTestPackage DepthMarketDataPackage(const CZEBDepthMarketDataField& field);
    static TTestPackage DepthUpdatePackage(const CZEBMarketDataUpdateTimeField& time,
                                           const std::vector<TUpdateGroup>& groups);

    void SendDepthMarketData(const CZEBDepthMarketDataField& field);
    void SendDepthUpdate(const CZEBMarketDataUpdateTimeField& time, const std::vector<TUpdateGroup>& groups);
    void AnnounceMulticastGroup(const CZEBMulticastGroupInfoField& group);

    // The requests received with this TID (subscriptions 0x4401..., the
    // multicast group report 0x3013).
    std::vector<TTestPackage> GetRequests(uint32_t tid);

private:
    CTestTradingFront m_front;
};

#endif
