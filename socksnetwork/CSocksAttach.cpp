/*
 * Wraps a CSocksNegotiation so that a connect round can drive it by socket readiness. Events says
 * whether the next step waits to write or to read, Step turns the poll result into the
 * negotiation's ready bits and advances it, and TakeChannel hands the socket over once the result
 * is SOCKS_OK. Ended runs once the negotiation is over and, after a failure, closes the socket and
 * prints why; Cancel does the same for a cause given from outside. m_nSocket at -1 marks a socket
 * already closed or handed over, so the destructor closes only a socket still held.
 */
#include "socksnetwork/CSocksAttach.h"

#include "network/AddressDiagnostic.h"
#include "network/CServiceName.h"
#include "platform/SocketApi.h"
#include "tcpnetwork/CTcpChannel.h"

#include <cerrno>
#include <cstring>

CSocksAttach::CSocksAttach(CServiceName* name, int socket, int waitTimeoutMs)
    : m_pName(name), m_nSocket(socket), m_negotiation(socket, waitTimeoutMs)
{
    // A start that fails at once (a bad port, a long user id, an unresolved SOCKS4 host) is
    // already over, and Step returns without calling Ended for a finished negotiation, so Ended
    // must run here.
    Start(&m_negotiation, name);
    if (m_negotiation.IsOver())
        Ended();
}

CSocksAttach::~CSocksAttach()
{
    if (m_nSocket != -1)
        CloseSocket(m_nSocket);
}

void CSocksAttach::Start(CSocksNegotiation* negotiation, CServiceName* name)
{
    // Any proxy type other than the two SOCKS4 names falls to SOCKS5; with socks4a the host name
    // itself is sent, for the proxy to resolve.
    if (strcmp(name->ProxyType(), "socks4") == 0)
        negotiation->StartSocks4(name->ProxyUser(), name->Host(), name->Port(), false);
    else if (strcmp(name->ProxyType(), "socks4a") == 0)
        negotiation->StartSocks4(name->ProxyUser(), name->Host(), name->Port(), true);
    else
        negotiation->StartSocks5(name->ProxyUser(), name->ProxyPassword(), name->Host(), name->Port());
}

short CSocksAttach::Events() const
{
    // Urgent data is watched in both directions, so an exceptional condition on the socket also
    // wakes the step.
    if (m_negotiation.Waits() == SOCKS_READY_WRITE)
        return static_cast<short>(kSocketWritable | kSocketUrgent);
    return static_cast<short>(kSocketReadable | kSocketUrgent);
}

void CSocksAttach::Step(short revents)
{
    if (m_negotiation.IsOver())
        return;
    bool read = m_negotiation.Waits() == SOCKS_READY_READ;
    // revents 0 means the wait ran out and is passed on as 0, which the negotiation takes as a
    // timeout; otherwise the bits are mapped for the one direction the current stage waits on.
    m_negotiation.Step(revents == 0 ? 0 : SocksReadyBits(revents, read, !read), 0);
    if (m_negotiation.IsOver())
        Ended();
}

void CSocksAttach::Ended()
{
    // After SOCKS_OK the socket stays open for TakeChannel; the -1 check keeps a second call from
    // closing it twice.
    if (m_negotiation.Result() == SOCKS_OK || m_nSocket == -1)
        return;
    CloseSocket(m_nSocket);
    m_nSocket = -1;
    PrintAddressDiagnostic("Proxy connect failed for", *m_pName,
                           FailureCause(m_negotiation.Result(), m_negotiation.HasError() ? m_negotiation.Error() : 0,
                                        m_negotiation.HasMessage() ? m_negotiation.Message() : "", *m_pName));
}

CChannel* CSocksAttach::TakeChannel()
{
    if (!m_negotiation.IsOver() || m_negotiation.Result() != SOCKS_OK || m_nSocket == -1)
        return nullptr;
    CChannel* channel = new CTcpChannel(m_nSocket);
    // The channel now holds the socket; -1 keeps the destructor from closing it.
    m_nSocket = -1;
    return channel;
}

void CSocksAttach::Cancel(const std::string& cause)
{
    if (m_nSocket == -1)
        return;
    CloseSocket(m_nSocket);
    m_nSocket = -1;
    PrintAddressDiagnostic("Proxy connect failed for", *m_pName, cause);
}

std::string CSocksAttach::FailureCause(int result, int error, const char* message, const CServiceName& name)
{
    const char* host = name.Host();
    std::string cause = message;
    // Trailing newlines are dropped, so a message stored with one ends cleanly inside the printed
    // line.
    while (!cause.empty() && cause.back() == '\n')
        cause.pop_back();
    // A refusal names the front asked for, its port as a number (":1" for
    // a port written ":01"), where the printed address shows the front;
    // where it does not (the front of an address that does not pass whole
    // may have been read from a user part), as "the front".
    const std::string front = std::string(host) + ":" + std::to_string(name.Port());
    const std::string shown = std::string(name.Scheme()) + "://" + host + ":" + name.PortText();
    const size_t at = cause.find(front);
    if (at != std::string::npos && name.PrintableLocation().compare(0, shown.size(), shown) != 0)
        cause.replace(at, front.size(), "the front");
    // An unresolved host replaces any message, and its error number is not appended below.
    if (result == SOCKS_UNRESOLVED)
        cause = std::string("the destination host '") + host + "' does not resolve";
    // Example: the message "x" with an error gives "x (error text)"; with no message the cause is
    // the error text alone.
    if (error != 0 && result != SOCKS_UNRESOLVED)
        cause += (cause.empty() ? "" : " (") + ErrorNumberText(error) + (cause.empty() ? "" : ")");
    // Neither a message nor an error: the proxy gave nothing to explain the failure.
    if (cause.empty())
        cause = "the proxy closed the connection or answered out of protocol";
    return cause;
}
