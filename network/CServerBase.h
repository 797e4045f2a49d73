#ifndef KQ_NETWORK_CSERVERBASE_H
#define KQ_NETWORK_CSERVERBASE_H

class CChannel;
class CServiceName;

// The listening counterpart of a client.
// Thread: as the implementation says.
class CServerBase
{
public:
    explicit CServerBase(CServiceName* name) : m_pServiceName(name) {}
    virtual ~CServerBase() {}
    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    // A channel on the next waiting connection, or null.
    virtual CChannel* Accept() = 0;
    // The listening socket.
    virtual int GetId() = 0;

protected:
    CServiceName* m_pServiceName; // not owned
};

#endif
