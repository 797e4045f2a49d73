#ifndef KQ_TESTS_SUPPORT_RELEASEWHILEJOINED_H
#define KQ_TESTS_SUPPORT_RELEASEWHILEJOINED_H

// Test kit: the application's usual shutdown of an API object.
//   ReleaseWhileAnotherThreadJoins(api) - after Init, Join runs on a thread
//       of its own (the application's main thread, which waits there) and
//       Release is called from this thread once that Join waits. Answers
//       Join's result; -2 when Join returned before Release (it did not
//       wait for the object's threads).
//   CanSeeJoinWait() - whether this system lets the kit see that Join
//       waits (BlockingCall reads the thread's scheduler state on Linux).
//       Windows has no such state to read (Wine reports every thread as
//       running), and a Release before Join would free what Join uses: the
//       tests skip there.

#ifndef _WIN32
#include "support/BlockingCall.h"
#endif

namespace kqtest {

inline bool CanSeeJoinWait()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

#ifndef _WIN32
template <class TApi>
int ReleaseWhileAnotherThreadJoins(TApi* api)
{
    int joined = -3;
    BlockingCall join([&] { joined = api->Join(); });
    bool waited = join.WaitUntilBlocked();
    api->Release();
    join.Join();
    return waited ? joined : -2;
}
#endif

} // namespace kqtest

#endif
