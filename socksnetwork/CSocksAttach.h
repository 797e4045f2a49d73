#ifndef KQ_SOCKSNETWORK_CSOCKSATTACH_H
#define KQ_SOCKSNETWORK_CSOCKSATTACH_H

#include "network/CAttachNegotiation.h"
#include "socksnetwork/CSocksNegotiation.h"

#include <string>

class CServiceName;

// The negotiation a proxied address's type names ("socks4", "socks4a",
// "socks5") for its front, on a socket connected to the proxy, run a step
// at a time by the connect round. Granted, the socket goes into a plain TCP
// channel; refused or failed, it is closed and the failure said as
// CSocksClient says it.
// Thread: the connect thread that runs the round.
class CSocksAttach : public CAttachNegotiation
{
public:
    // name: borrowed, for as long as the negotiation lasts.
    CSocksAttach(CServiceName* name, int socket, int waitTimeoutMs);
    ~CSocksAttach() override;

    bool IsOver() const override { return m_negotiation.IsOver(); }
    short Events() const override;
    int WaitTimeoutMs() const override { return m_negotiation.WaitTimeoutMs(); }
    void Step(short revents) override;
    CChannel* TakeChannel() override;
    void Cancel(const std::string& cause) override;

    // Starts the negotiation the name's proxy type names for its front.
    static void Start(CSocksNegotiation* negotiation, CServiceName* name);
    // Why a negotiation failed, from its result, error and message, with
    // the front named as the printed address shows it.
    static std::string FailureCause(int result, int error, const char* message, const CServiceName& name);

private:
    // Once over: closes the socket and says why after a failure.
    void Ended();

    CServiceName* m_pName; // borrowed: the front's address
    int m_nSocket;         // -1 once closed or handed over
    CSocksNegotiation m_negotiation;
};

#endif
