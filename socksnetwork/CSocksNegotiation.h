#ifndef KQ_SOCKSNETWORK_CSOCKSNEGOTIATION_H
#define KQ_SOCKSNETWORK_CSOCKSNEGOTIATION_H

#include "socksnetwork/SocksNegotiation.h"

#include <string>
#include <vector>

// One SOCKS4, SOCKS4a or SOCKS5 CONNECT negotiation on a connected
// non-blocking socket, run a step at a time: its driver waits for what
// Waits() names, at most WaitTimeoutMs() each time, and hands every wait's
// outcome to Step until IsOver. A step only sends or reads what the socket
// takes or holds at once, so one thread can drive several negotiations side
// by side (the connect round does); Socks4Connect and Socks5Connect drive one
// with blocking waits. The socket stays the caller's. The user name,
// password and host are borrowed until the negotiation is over.
// Thread: one thread at a time, the one that drives it.
class CSocksNegotiation
{
public:
    explicit CSocksNegotiation(int socket, int waitTimeoutMs = kSocksWaitTimeoutMs);
    ~CSocksNegotiation();
    CSocksNegotiation(const CSocksNegotiation&) = delete;
    CSocksNegotiation& operator=(const CSocksNegotiation&) = delete;

    // Checks what the request carries and makes its first message; a
    // request that can not be sent is over at once (nothing sent).
    void StartSocks4(const char* userId, const char* host, int port, bool socks4a);
    void StartSocks5(const char* user, const char* password, const char* host, int port);

    bool IsOver() const { return m_nResult != kInProgress; }
    // SOCKS_OK or the failure's result code, once over.
    int Result() const { return m_nResult; }
    // SOCKS_READY_READ or SOCKS_READY_WRITE: what the next step waits for.
    int Waits() const;
    int WaitTimeoutMs() const { return m_nWaitTimeoutMs; }
    // Runs the next step on a wait's outcome, as SocksWaitReady answers it:
    // the SOCKS_READY_* bits, 0 when the wait ran out, -1 when it failed
    // (error: why).
    void Step(int ready, int error);

    // The socket error and the message the negotiation left (the last
    // error and message of Socks4Connect and Socks5Connect); each counts
    // only when its Has... says it was set.
    bool HasError() const { return m_bHasError; }
    int Error() const { return m_nError; }
    bool HasMessage() const { return m_bHasMessage; }
    const char* Message() const { return m_message.c_str(); }

private:
    static const int kInProgress = -1;

    enum TStage
    {
        SOCKS4_REQUEST,       // send: the request (in one or two pieces)
        SOCKS4_REPLY,         // read: the 8-byte reply
        SOCKS5_GREETING,      // send: the methods offered
        SOCKS5_METHOD_WAIT,   // wait: the first byte of the method reply
        SOCKS5_METHOD,        // read: the method chosen
        SOCKS5_AUTH,          // send: user name and password
        SOCKS5_AUTH_REPLY,    // read: the sub-negotiation's status
        SOCKS5_REQUEST,       // send: the CONNECT request
        SOCKS5_REPLY,         // read: the reply up to its first address bytes
        SOCKS5_REPLY_ADDRESS, // read: the rest of the bound address
    };

    // Whether the request can carry the port; else over, nothing sent.
    bool IsDestinationPort(int port);
    bool IsSendStage() const;
    void Send();
    // Reads what the socket holds towards m_nReadEnd.
    void Read(int ready, int error);
    // The stage's message and result when its read failed.
    void ReadFailed(bool timedOut);
    // The stage's read is complete.
    void ReadDone();
    void ExpectRead(TStage stage, int end);
    void QueueSend(TStage stage, const std::string& bytes);
    void SendSocks5Request();
    void Finish(int result);
    void SetMessage(const char* format, ...);
    void SetError(int error);
    void WipePieces();

    int m_nSocket;
    int m_nWaitTimeoutMs;
    int m_nResult;
    TStage m_stage;
    bool m_bSocks4a;
    const char* m_pUser;     // borrowed
    const char* m_pPassword; // borrowed
    const char* m_pHost;     // borrowed
    int m_nPort;
    // The messages still to send, each in one send call.
    std::vector<std::string> m_pieces;
    // The reply read so far: [0, m_nReadAt) of [0, m_nReadEnd).
    unsigned char m_reply[4 + 1 + 255 + 2];
    int m_nReadAt;
    int m_nReadEnd;
    bool m_bHasError;
    int m_nError;
    bool m_bHasMessage;
    std::string m_message;
};

#endif
