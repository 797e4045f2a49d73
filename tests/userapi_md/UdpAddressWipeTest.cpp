// The UDP receiver's peer is made from the front's address: the proxy part
// behind it, password included, is never copied.

#include "support/FreedBlockScan.h"
#include "userapi_se/md/CUdpMDUserApiImplBase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UdpAddressWipe, TheUdpPeerOfAProxiedFrontCopiesNoPassword)
{
    std::string udp;
    kqtest::CFreedBlockScan scan("S3cretPw");
    udp = CUdpMDUserApiImplBase::MakeUdpAddress("socks5://10.0.0.1:17001/user:S3cretPw@10.0.0.2:1080");
    EXPECT_EQ("udpp://10.0.0.1:17001", udp);
    EXPECT_GT(scan.Scanned(), 0);
    EXPECT_EQ(0, scan.Found());
}

} // namespace
