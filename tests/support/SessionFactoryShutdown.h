#ifndef KQ_TESTS_SUPPORT_SESSIONFACTORYSHUTDOWN_H
#define KQ_TESTS_SUPPORT_SESSIONFACTORYSHUTDOWN_H

// Test kit: ending a session factory and its reactor in a test.
//   ShutdownSessionFactory(f, r) - ends the factory's connect thread, then
//                                  the reactor's thread, then lets the owner's
//                                  Stop disconnect what the factory holds and
//                                  runs the reactor once more so the sessions
//                                  are deleted. The factory may be null.

#include "event/CSelectReactor.h"
#include "channelprotocol/CAPISessionFactory.h"

namespace kqtest {

inline void ShutdownSessionFactory(CAPISessionFactory* factory, CSelectReactor* reactor)
{
    if (factory != nullptr) {
        factory->GetConnectReactor()->Stop(255);
        factory->GetConnectReactor()->Join();
    }
    reactor->Stop(255);
    reactor->Join();
    if (factory != nullptr)
        factory->Stop();
    reactor->Create();
    reactor->Stop(255);
    reactor->Join();
}

} // namespace kqtest

#endif
