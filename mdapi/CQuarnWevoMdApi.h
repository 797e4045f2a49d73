// The exported market-data API and the callback interface an application
// implements. Both are fixed by the order of their virtual methods: an
// application built against this header calls and is called by slot.
// Usable from C++11 on; it needs only ZEBFieldStructs.h and
// KaviquarnExport.h. docs/api.md of the source tree tells more: threads,
// reconnection, flow files and every line the library prints. (This header
// is written by hand, notes included; the trader library's is generated.)

#ifndef KAVIQUARN_CQUARNWEVOMDAPI_H
#define KAVIQUARN_CQUARNWEVOMDAPI_H

#include "KaviquarnExport.h"
#include "ZEBFieldStructs.h"

namespace zrn_kavi
{

// Callbacks, called on a thread of the library: the API object's reactor
// thread, and in UDP and multicast modes also the receiver's thread for
// OnRtnDepthMarketData and OnRtnForQuoteRsp (so they may come from two
// threads). Every method has an empty default body; override those you
// need. A structure passed in lives only for the call.
class CQuarnWevoMdSpi
{
public:
    // A front completed the handshake: log in now (again after every
    // reconnection), then subscribe.
    virtual void OnFrontConnected() {} // 0
    // The session is lost (0x1001 read failure, 0x1002 write failure, 0x2001
    // heartbeat time-out, 0x2002 heartbeat send failure, 0x2003 malformed
    // frame, 0xA001 malformed package, 0xA002 sequence gap on a topic, 0
    // closed by the library). The stored depth records are dropped; the
    // library reconnects by itself and OnFrontConnected follows.
    virtual void OnFrontDisconnected(int nReason) { (void)nReason; } // 1
    // Nothing came from the front for the given number of seconds.
    virtual void OnHeartBeatWarning(int nTimeLapse) { (void)nTimeLapse; } // 2
    virtual void OnRspUserLogin(CZEBRspUserLoginField* pRspUserLogin, CZEBRspInfoField* pRspInfo, int nRequestID,
                                bool bIsLast)
    {
        (void)pRspUserLogin, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 3
    virtual void OnRspUserLogout(CZEBUserLogoutField* pUserLogout, CZEBRspInfoField* pRspInfo, int nRequestID,
                                 bool bIsLast)
    {
        (void)pUserLogout, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 4
    // An error answer to a request, or a failed handshake (error 4040, or
    // the front's own error).
    virtual void OnRspError(CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 5
    virtual void OnRspSubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                          CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 6
    virtual void OnRspUnsubscribeMarketData(CZEBSpecificInstrumentField* pSpecificInstrument,
                                            CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 7
    virtual void OnRspSubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                  CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 8
    virtual void OnRspUnsubscribeSpecificInstrument(CZEBSpecificInstrumentField* pSpecificInstrument,
                                                    CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast)
    {
        (void)pSpecificInstrument, (void)pRspInfo, (void)nRequestID, (void)bIsLast;
    } // 9
    // A depth update, merged into the last record of its instrument and
    // exchange: the whole record as it now stands.
    virtual void OnRtnDepthMarketData(CZEBDepthMarketDataField* pDepthMarketData) { (void)pDepthMarketData; } // 10
    virtual void OnRtnForQuoteRsp(CZEBForQuoteRspField* pForQuoteRsp) { (void)pForQuoteRsp; } // 11

protected:
    ~CQuarnWevoMdSpi() {}
};

// The API object. Made by CreateWevoMdApi, ended only by Release (slot 0);
// the destructor is protected and not virtual.
class KAVIQUARN_API CQuarnWevoMdApi
{
public:
    // A new API object whose flow files start with pszFlowPath, receiving
    // depth market data over TCP, over UDP (bIsUsingUdp) or over multicast
    // (both flags; the multicast flag alone has no effect); null when it
    // cannot be made.
    static CQuarnWevoMdApi* CreateWevoMdApi(const char* pszFlowPath = "", const bool bIsUsingUdp = false,
                                            const bool bIsMulticast = false);
    // The version text of the library.
    static const char* GetApiVersion();

    CQuarnWevoMdApi();
    CQuarnWevoMdApi(const CQuarnWevoMdApi&);
    CQuarnWevoMdApi& operator=(const CQuarnWevoMdApi&);

    // Ends the object: stops and joins the library's threads, drops the
    // session without calling OnFrontDisconnected and frees the object; the
    // callback object is not touched. Never call it from a callback (the
    // process ends with a DesignError).
    virtual void Release() = 0; // 0
    // Starts the library's threads and the connection to the registered
    // fronts (or name servers), and the UDP or multicast receiver; then
    // OnFrontConnected once a front has completed the handshake. Call it
    // once, after RegisterSpi and RegisterFront; a second call does nothing.
    virtual void Init() = 0; // 1
    // Waits until the library's reactor thread ends (only Release ends it);
    // returns 0 then, or 1 at once when Init was not called. Never call it
    // from a callback (the process ends with a DesignError).
    virtual int Join() = 0; // 2
    // The local trading day, eight digits, kept in the TradingDay flow file:
    // "19800100" on a new flow path until a login response brings the
    // front's trading day. Callable at any time; the text lives as long as
    // the object.
    virtual const char* GetTradingDay() = 0; // 3
    // Adds a front: tcp://HOST:PORT, tcp6://ADDRESS:PORT, or through a SOCKS
    // proxy socks4|socks4a|socks5://HOST:PORT/[USER:PASSWORD@]PROXYHOST:PROXYPORT
    // (no TLS in this library: an ssl front ends the process once it
    // connects). In UDP mode the datagrams come from the same host and port,
    // over IPv4 only: a tcp6 front, or one without a port, ends the process
    // soon after Init. Call before Init; a null address is ignored. An empty
    // one, one without :// after the scheme, a tcp6 one without a port,
    // another socks scheme or a proxy without a port ends the process with a
    // fatal error; a missing port or a host that does not resolve is said on
    // standard error at each connect attempt.
    virtual void RegisterFront(char* pszFrontAddress) = 0; // 4
    // Adds a name server (tcp://HOST:PORT, or any address form RegisterFront
    // takes, checked the same way) that hands out the fronts to connect to;
    // its reply replaces the registered fronts. Call before Init.
    virtual void RegisterNameServer(char* pszNsAddress) = 0; // 5
    // Sets the broker and user the name servers are asked for; sets LoginMode
    // of the given structure to '0' before passing it on. Call before Init.
    virtual void RegisterFensUserInfo(CZEBFensUserInfoField* pFensUserInfo) = 0; // 6
    // Sets the callback object (null stops the callbacks); keep it alive
    // until Release returns.
    virtual void RegisterSpi(CQuarnWevoMdSpi* pSpi) = 0; // 7
    // Subscribes depth market data of nCount instruments (TID 0x4401),
    // written straight to the session with request identifier 0 (a long
    // list in several packages); answers come to OnRspSubscribeMarketData.
    // In multicast mode only subscribed instruments are delivered. The
    // library does not send subscriptions again after a reconnection:
    // subscribe again after each login. Returns 0 when sent, -1 when not (no
    // session, or a null list with nCount above 0).
    virtual int SubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 8
    // Ends the subscriptions of nCount instruments (TID 0x4403); answers
    // come to OnRspUnsubscribeMarketData. Returns as SubscribeMarketData.
    virtual int UnsubscribeMarketData(char* ppInstrumentID[], int nCount) = 0; // 9
    // Subscribes nCount specific instruments (TID 0x4409), a subscription
    // of its own beside SubscribeMarketData's; answers come to
    // OnRspSubscribeSpecificInstrument. Returns as SubscribeMarketData.
    virtual int SubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 10
    // Ends those subscriptions (TID 0x440B); answers come to
    // OnRspUnsubscribeSpecificInstrument. Returns as SubscribeMarketData.
    virtual int UnsubscribeSpecificInstrument(char* ppInstrumentID[], int nCount) = 0; // 11
    // Logs in (TID 0x3000), written straight to the session with the
    // password encrypted under the session's key. The answer comes to
    // OnRspUserLogin. Returns 0 when sent; -1 when not: a null structure, no
    // session, or this session's key not yet verified by the front (wait
    // for OnFrontConnected).
    virtual int ReqUserLogin(CZEBReqUserLoginField* pReqUserLogin, int nRequestID) = 0; // 12
    // Sends the request (TID 0x3002) on the dialog flow; the answer comes to
    // OnRspUserLogout. Returns 0 when queued, -1 when not (no session, a null
    // structure, or 10000 requests waiting).
    virtual int ReqUserLogout(CZEBUserLogoutField* pUserLogout, int nRequestID) = 0; // 13

protected:
    ~CQuarnWevoMdApi();
};

} // namespace zrn_kavi

#endif
