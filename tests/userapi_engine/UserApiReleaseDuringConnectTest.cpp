// Releasing the user API object while its connect round waits on a front
// (or name server) that never answers: Release returns at once, and the
// application hears nothing from the object.

#include "UserApiTestSupport.h"

#include "network/CAPIConnecterManager.h"
#include "support/BlockingCall.h"
#include "support/LoopbackListener.h"
#include "support/Wait.h"

#include "platform/SocketApi.h"

#include <ostream>

using kqtest::CLoopbackListener;

namespace {

// Far beyond the kit's wait cap: a Release that waited for the round would
// fail the test rather than pass late.
const int kLongRoundMs = 60000;

struct TSilentCase
{
    const char* name;
    const char* prefix; // the address without the listener's port
    bool accepts;    // the peer accepts and stays silent; else the connect is never answered
    bool nameServer; // registered as a name server rather than a front
};

// Failures name the case rather than print its bytes.
void PrintTo(const TSilentCase& c, std::ostream* os)
{
    *os << c.name;
}

class UserApiReleaseDuringConnect : public ::testing::TestWithParam<TSilentCase>
{
};

TEST_P(UserApiReleaseDuringConnect, ReleaseReturnsAtOnceWithoutCallbacks)
{
    const TSilentCase& c = GetParam();
    CLoopbackListener listener(c.accepts ? CLoopbackListener::LISTENING : CLoopbackListener::STALLED);
    CTempDir dir;
    CEventLog log;
    CRecordingSpi spi(&log);
    CSelectReactor* reactor = new CSelectReactor();
    CTestUserApi* api = new CTestUserApi(dir.Prefix().c_str(), reactor);
    api->RegisterSpi(&spi);
    api->SetConnectTimeout(kLongRoundMs);
    api->GetNameServerConnecter()->SetConnectTimeout(kLongRoundMs);
    api->SetReconnectInterval(kLongRoundMs);
    std::string address = std::string(c.prefix) + std::to_string(listener.Port());
    if (c.nameServer)
        api->RegisterNameServer(&address[0]);
    else
        api->RegisterFront(&address[0]);
    CAPIConnecterManager* connecter = c.nameServer ? api->GetNameServerConnecter() : api->GetFrontConnecter();
    api->Init();

    ASSERT_TRUE(kqtest::WaitUntil([&] { return connecter->IsConnecting(); }));
    int accepted = -1;
    if (c.accepts) {
        accepted = listener.Accept(kqtest::kWaitCapMs);
        ASSERT_NE(-1, accepted);
        // The client's first bytes: its TLS or SOCKS step is under way.
        TSocketWait wait = {accepted, kSocketReadable, 0};
        ASSERT_EQ(1, SocketWait(&wait, 1, kqtest::kWaitCapMs));
    }

    kqtest::BlockingCall release([&] { api->Release(); });
    EXPECT_TRUE(kqtest::WaitUntil([&] { return release.IsDone(); })) << "Release waited for the round";
    release.Join();
    EXPECT_EQ(0u, log.Size());
    if (accepted != -1)
        CloseSocket(accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, UserApiReleaseDuringConnect,
    ::testing::Values(TSilentCase{"TcpFrontNeverAnswers", "tcp://127.0.0.1:", false, false},
                      TSilentCase{"TlsFrontNeverAnswersTheHandshake", "ssl://127.0.0.1:", true, false},
                      TSilentCase{"ProxyNeverAnswers", "socks5://127.0.0.1:1/127.0.0.1:", true, false},
                      TSilentCase{"NameServerNeverAnswers", "tcp://127.0.0.1:", false, true}),
    [](const ::testing::TestParamInfo<TSilentCase>& info) { return std::string(info.param.name); });

} // namespace
