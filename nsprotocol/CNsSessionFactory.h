#ifndef KQ_NSPROTOCOL_CNSSESSIONFACTORY_H
#define KQ_NSPROTOCOL_CNSSESSIONFACTORY_H

#include "channelprotocol/CAPISessionFactory.h"
#include "nsprotocol/CNsReplyParser.h"
#include "nsprotocol/CNsReplySink.h"
#include "nsprotocol/CNsSessionCallback.h"

#include <memory>
#include <set>
#include <string>

class CAPIConnecterManager;
class CNsSession;
struct TFrontEntry;

// Wait for (the rest of) a name server's reply.
const int TIMER_NS_TIMEOUT = 102;
const int kNsReplyTimeoutMs = 3000;
// The factory's own event: the name-server session closed on the API
// reactor's thread when the factory goes while that reactor loops.
const int EVENT_NS_CLOSE = 0x2006;
// Room for the request sent to every name server.
const int kNsRequestSize = 64;
// Most fronts taken from one reply: a connect round opens one socket per
// front, and a round waits for at most 64.
const int kMaxNsFronts = 64;

// A session factory that can fetch its fronts from name servers. With a
// name server registered it runs in two phases: in the name-server phase it
// connects to one of the name servers (a second connecter manager on the
// connect thread), sends the stored request, reads the reply, replaces the
// front list with the fronts the reply names and closes the name-server
// session; in the front phase it connects to those fronts as its base does,
// and every third connect round that ends without the wanted sessions (or
// a lost session) sends it back to the name servers, after the base's pause
// when that round was a failure. A name-server round that gives no reply -
// no name server reached, one that closes the connection (which ends the
// contact at once), one silent for the reply wait - is a failure of the
// same reconnect policy as the fronts': the next round follows after its
// pause (1, 2, 4, then 5 s by default), which a session that lasts starts
// over.
//
// Fronts that no transport of the network factory chain serves (a "udp"
// entry, TLS where the library has no TLS transport), and IPv6 and TLS
// fronts from a name server reached through a proxy (the proxied form is
// plain TCP) are left out with a line on standard error. A front named
// twice in one reply is taken once, and at most kMaxNsFronts fronts are
// taken from one reply (the rest are left out, said once).
// Thread: as its base: the API reactor's thread, the name-server session there too; the connecters on the connect
// thread.
class CNsSessionFactory : public CAPISessionFactory, public CNsSessionCallback, private CNsReplySink
{
public:
    CNsSessionFactory(CReactor* reactor, int wantedSessions);
    ~CNsSessionFactory() override;

    // Parses the address (a malformed one is fatal) and adds it as a name
    // server; the factory then starts in the name-server phase. Call before
    // Start.
    void RegisterNameServer(const char* address);
    // Keeps the bytes (at most kNsRequestSize) sent to every name server;
    // a later call replaces them. Call before Start.
    virtual void SetNameServerRequest(const void* data, int length);
    // Takes one front address learnt from a name server.
    virtual void RegisterFront(const char* address) = 0;

    void OnTimer(int timerId) override;
    int HandleEvent(int eventId, int dwParam, void* pParam) override;

    void OnNsSessionDisconnected(int reason) override;
    int OnNsPackage(CPackage* package, CNsSession* session) override;

    // Shortened reply wait for tests (default kNsReplyTimeoutMs).
    void SetNameServerTimeout(int ms) { m_nNsTimeoutMs = ms; }

    CAPIConnecterManager* GetNameServerConnecter() { return m_pNsConnecter.get(); }
    bool IsNameServerMode() const { return m_bNsMode; }
    bool IsNameServerPhase() const { return m_bNsPhase; }
    int GetNameServerRequestLength() const { return m_nRequestLength; }
    const char* GetNameServerRequest() const { return m_request; }

protected:
    // Whether a front address learnt from a name server can be served by
    // the network factory chain (its scheme has a transport).
    virtual bool IsServedFront(const char* address);
    // The name-server connecter's rounds too.
    void AbandonRounds() override;
    void ResumeRounds() override;

private:
    void OnNsReplyStarted() override;
    void OnNsFront(const TNsFront& front) override;
    // Whether the channel was obtained by the name-server connecter.
    bool IsNameServerChannel(CChannel* channel);
    void OpenNameServerSession(CChannel* channel);
    // Closes the open name-server session, without telling this factory.
    void CloseNameServerSession();
    // The name-server session is over (reply read, wait passed, or closed
    // by the server): its entry is freed and its round ends.
    void EndNameServerContact();

    // A handler of the base's connect reactor, which outlives it.
    std::unique_ptr<CAPIConnecterManager> m_pNsConnecter;
    // The open name-server session: it deletes itself on its reactor once
    // disconnected, so it is only tracked here.
    CNsSession* m_pNsSession;
    CChannel* m_pNsChannel; // only compared, never used
    bool m_bNsPhase;
    bool m_bNsMode;
    int m_nFailureCounter;
    CNsReplyParser m_parser;
    TFrontEntry* m_pNsInUse; // borrowed: an entry of m_pNsConnecter
    char m_request[kNsRequestSize];
    int m_nRequestLength;
    int m_nNsTimeoutMs;
    // The fronts taken from the reply being read, each as its scheme, host
    // and port (without the proxy part, its password among it).
    std::set<std::string> m_replyFronts;
    bool m_bReplyCapped;
};

#endif
