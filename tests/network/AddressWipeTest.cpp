// A front address may hold a proxy's user and password: no copy of it that
// the library makes (the parsed address, its working copies, the fronts a
// connecter keeps, the lines printed about it) gives the password back to a
// scan of the memory once freed.

#include "event/CSelectReactor.h"
#include "network/CAPIConnecterManager.h"
#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "network/TFrontEntry.h"
#include "support/FreedBlockScan.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const char kPassword[] = "S3cretPw";

// Every form of an address with a password: the proxied form, the URL
// forms (refused, but printed in the refusal), and the form a name server
// reached through a proxy makes for the fronts it names.
const char* const kLocations[] = {
    "socks5://10.0.0.1:17001/user:S3cretPw@10.0.0.2:1080",
    "socks4a://front.example:17001/user:S3cretPw@proxy.example:1080/",
    "socks5://10.0.0.1:17001/user:S3cretPw@10.0.0.2:1080x",
    "socks5://user:S3cretPw@proxy.example:1080/",
    "socks5://user:S3cretPw@proxy.example:1080/10.0.0.1:17001",
    "socks4://user:S3cretPw@10.0.0.2:1080/10.0.0.1:17001",
    "tcp://user:S3cretPw@10.0.0.1:17001/",
    "tcp6://user:S3cretPw@::1:17001",
    // A password of digits and a '/': the text also reads as a front
    // "user:2024" with the proxy user "S3cretPw".
    "socks5://user:2024/S3cretPw@proxy.example:1080/10.0.0.1:17001",
    "tcp://user:17001/S3cretPw@10.0.0.1:17001/",
};

class AddressWipe : public ::testing::TestWithParam<const char*>
{
};

// Parsed, judged and printed, then freed: the address's copies and the
// texts made from it held the password, if at all, only until freed.
TEST_P(AddressWipe, NothingFreedHoldsThePassword)
{
    CNetworkFactory* chain = CNetworkFactory::GetHead();
    std::string refusal;
    std::string problem;
    std::string printable;
    kqtest::CFreedBlockScan scan(kPassword);
    {
        refusal = CServiceName::FrontRefusal(GetParam(), chain);
        problem = CServiceName::FrontProblem(GetParam(), chain);
        printable = CServiceName::PrintableLocation(GetParam());
    }
    EXPECT_GT(scan.Scanned(), 0);
    EXPECT_EQ(0, scan.Found());
    EXPECT_EQ(std::string::npos, refusal.find(kPassword)) << refusal;
    EXPECT_EQ(std::string::npos, printable.find(kPassword)) << printable;
}

INSTANTIATE_TEST_SUITE_P(Forms, AddressWipe, ::testing::ValuesIn(kLocations));

// A parsed proxied address: its location, its working copy and the parsed
// proxy user and password all go when it is freed.
TEST(AddressWipe, AParsedProxyPasswordIsWipedWhenFreed)
{
    kqtest::CFreedBlockScan scan(kPassword);
    {
        CServiceName name("socks5://10.0.0.1:17001/user:S3cretPw@10.0.0.2:1080");
        ASSERT_STREQ(kPassword, name.ProxyPassword());
    }
    EXPECT_GT(scan.Scanned(), 0);
    EXPECT_EQ(0, scan.Found());
}

// The fronts a connecter keeps, once a round has tried them (and said why
// each failed): freed with the connecter, nothing of the password left.
TEST(AddressWipe, AConnectersFrontsLeaveNoPasswordWhenFreed)
{
    kqtest::CLoopbackListener closed(kqtest::CLoopbackListener::CLOSED);
    char proxied[128];
    snprintf(proxied, sizeof(proxied), "socks5://127.0.0.1:17001/user:S3cretPw@127.0.0.1:%d", closed.Port());
    std::string said;
    kqtest::CFreedBlockScan scan(kPassword);
    {
        CSelectReactor reactor;
        CAPIConnecterManager* manager = new CAPIConnecterManager(&reactor, nullptr, 100);
        manager->AddFront(new TFrontEntry(proxied));
        manager->AddFront(new TFrontEntry("tcp://user:S3cretPw@127.0.0.1:17001/"));
        kqtest::CStderrCapture capture;
        int remaining = 1;
        EXPECT_FALSE(manager->ConnectRound(&remaining, true));
        EXPECT_FALSE(manager->ConnectRound(&remaining, false));
        said = capture.Text();
        delete manager;
    }
    EXPECT_GT(scan.Scanned(), 0);
    EXPECT_EQ(0, scan.Found());
    EXPECT_NE(std::string::npos, said.find("Can not connect to socks5://127.0.0.1:17001/***@")) << said;
    EXPECT_NE(std::string::npos, said.find("Invalid port in tcp://: port 0")) << said;
    EXPECT_EQ(std::string::npos, said.find(kPassword)) << said;
}

} // namespace
