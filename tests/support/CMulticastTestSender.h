#ifndef KQ_TESTS_SUPPORT_CMULTICASTTESTSENDER_H
#define KQ_TESTS_SUPPORT_CMULTICASTTESTSENDER_H

// A multicast market-data sender for the tests, on loopback only: datagrams
// to a group in 239.255.0.0/16 go out on 127.0.0.1 (IP_MULTICAST_IF) from
// 127.0.0.1:<port>, and the group's port is that same port, so a receiver
// that joins the group on 127.0.0.1 sees the announced source. A second
// socket on another port sends the same group datagrams as a foreign sender.

#include <string>

struct CZEBDepthMarketDataField;
struct CZEBForQuoteRspField;
struct CZEBMulticastGroupInfoField;

class CMulticastTestSender
{
public:
    CMulticastTestSender();
    ~CMulticastTestSender();
    CMulticastTestSender(const CMulticastTestSender&) = delete;
    CMulticastTestSender& operator=(const CMulticastTestSender&) = delete;

    const std::string& GroupIP() const { return m_GroupIP; }
    int Port() const { return m_nPort; }
    // The group record a front announces for this sender.
    void FillGroupInfo(CZEBMulticastGroupInfoField* info) const;

    bool Send(const std::string& bytes);
    bool SendFromForeignPort(const std::string& bytes);
    bool SendDepthMarketData(const CZEBDepthMarketDataField& field);
    bool SendForQuote(const CZEBForQuoteRspField& field);

private:
    bool SendOn(int socket, const std::string& bytes);

    int m_nSocket;
    int m_nForeignSocket;
    int m_nPort;
    std::string m_GroupIP;
};

#endif
