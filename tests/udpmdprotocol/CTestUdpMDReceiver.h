#ifndef KQ_TESTS_UDPMDPROTOCOL_CTESTUDPMDRECEIVER_H
#define KQ_TESTS_UDPMDPROTOCOL_CTESTUDPMDRECEIVER_H

// The engine's side of the UDP market-data interfaces, as a test double: a
// peer-to-peer UDP session factory with room for one session, whose
// sessions are UDP market-data sessions with the heartbeat off and the
// double as callback. It writes the login text straight to the current
// session's channel, marks the login answered on a login response, and
// decodes depth-market-data and for-quote records into zeroed structures.

#include "ZEBFieldStructs.h"
#include "network/CChannel.h"
#include "ptopudpchannelprotocol/CPTOPUdpSessionFactory.h"
#include "udpmdprotocol/CUdpMDPackage.h"
#include "udpmdprotocol/CUdpMDSession.h"
#include "udpmdprotocol/CUdpMDSessionCallback.h"

#include <cstring>
#include <mutex>
#include <vector>

class CTestUdpMDReceiver : public CPTOPUdpSessionFactory, public CUdpMDSessionCallback
{
public:
    explicit CTestUdpMDReceiver(CSelectReactor* reactor)
        : CPTOPUdpSessionFactory(reactor, 1), m_pCurrent(nullptr), m_bLoggedIn(false), m_nLoginValue(0),
          m_nOtherRecords(0)
    {
        m_loginPackage.AllocateMax(1024, 0);
    }
    ~CTestUdpMDReceiver() override { Stop(); }

    CPTOPUdpSession* CreateSession(CChannel* channel, bool flag) override
    {
        (void)flag;
        CUdpMDSession* session = new CUdpMDSession(m_pReactor, channel);
        session->SetCallback(this);
        session->EnableHeartbeat(false);
        return session;
    }
    void OnSessionConnected(CPTOPUdpSession* session) override
    {
        CPTOPUdpSessionFactory::OnSessionConnected(session);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pCurrent = session;
        m_sessions.push_back(session->GetSessionID());
    }
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override
    {
        CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bLoggedIn = false;
        if (m_pCurrent == session)
            m_pCurrent = nullptr;
        m_reasons.push_back(reason);
    }

    int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) override
    {
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            switch (package->GetPackageType()) {
            case UDPMD_DEPTH_MARKET_DATA: {
                CZEBDepthMarketDataField field;
                memset(&field, 0, sizeof(field));
                int number = 0;
                package->ReadDepthMarketData(&number, &field);
                m_depth.push_back(field);
                break;
            }
            case UDPMD_LOGIN_RESPONSE:
                m_bLoggedIn = true;
                break;
            case UDPMD_FOR_QUOTE: {
                CZEBForQuoteRspField field;
                memset(&field, 0, sizeof(field));
                package->ReadForQuote(&field);
                m_forQuotes.push_back(field);
                // A notice for "DROP" makes the double end the session from
                // inside its own callback.
                drop = strcmp(field.InstrumentID, "DROP") == 0;
                break;
            }
            default:
                m_nOtherRecords++;
                break;
            }
        }
        if (drop)
            session->Disconnect(0x1006);
        return 0;
    }

    // Writes the login text straight to the current session's channel.
    bool Login(int value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nLoginValue = value;
        int length = m_loginPackage.MakeLoginRequest(&value);
        if (m_pCurrent == nullptr || length <= 0)
            return false;
        return m_pCurrent->GetChannel()->Write(length, m_loginPackage.Address()) == length;
    }

    bool HasSession()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pCurrent != nullptr;
    }
    bool IsLoggedIn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bLoggedIn;
    }
    std::vector<CZEBDepthMarketDataField> Depth()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depth;
    }
    std::vector<CZEBForQuoteRspField> ForQuotes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_forQuotes;
    }
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reasons;
    }
    std::vector<uint32_t> Sessions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sessions;
    }
    int OtherRecords()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nOtherRecords;
    }

private:
    std::mutex m_mutex;
    CUdpMDPackage m_loginPackage;
    CPTOPUdpSession* m_pCurrent;
    bool m_bLoggedIn;
    int m_nLoginValue;
    int m_nOtherRecords;
    std::vector<CZEBDepthMarketDataField> m_depth;
    std::vector<CZEBForQuoteRspField> m_forQuotes;
    std::vector<int> m_reasons;
    std::vector<uint32_t> m_sessions;
};

#endif
