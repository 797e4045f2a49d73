#ifndef KQ_TESTS_SUPPORT_INTERFACERECORD_H
#define KQ_TESTS_SUPPORT_INTERFACERECORD_H

// A network interface record of a fake machine (the terminal-information
// tests on Linux and Windows): name, flags, hardware address and an
// optional first IPv4 address.

#include "userapi_se/IMachineInfo.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kqtest
{
inline CNetInterfaceRecord InterfaceRecord(const std::string& name, unsigned flags, std::vector<unsigned char> mac,
                                           const std::string& ip)
{
    CNetInterfaceRecord r;
    r.Name = name;
    r.Flags = flags;
    const size_t length = std::min(mac.size(), sizeof(r.HardwareAddress));
    std::copy(mac.begin(), mac.begin() + static_cast<long>(length), r.HardwareAddress);
    r.HardwareAddressLength = static_cast<int>(length);
    if (!ip.empty())
        r.IPv4Addresses.push_back(ip);
    return r;
}
} // namespace kqtest

#endif
