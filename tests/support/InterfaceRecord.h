#ifndef KQ_TESTS_SUPPORT_INTERFACERECORD_H
#define KQ_TESTS_SUPPORT_INTERFACERECORD_H

// The fixed values of the fake machines of the terminal-information tests
// on Linux and Windows: an interface record (name, flags, hardware address
// and an optional first IPv4 address), the usual interfaces and the clock.

#include "userapi_se/terminal/IMachineInfo.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace kqtest {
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

// Loopback first (never used), then two usable adapters: 192.168.1.20 with
// 0A1B2C3D4E5F and 10.0.0.5 with A0B1C2D3E4F5.
inline std::vector<CNetInterfaceRecord> UsualInterfaces()
{
    return {InterfaceRecord("lo", kInterfaceLoopback | kInterfaceUp, {0, 0, 0, 0, 0, 0}, "127.0.0.1"),
            InterfaceRecord("eth0", kInterfaceUp, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, "192.168.1.20"),
            InterfaceRecord("wlan0", kInterfaceUp, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, "10.0.0.5")};
}

// The local time 2024-09-10 15:16:27.
inline struct tm UsualLocalTime()
{
    struct tm time;
    std::memset(&time, 0, sizeof(time));
    time.tm_year = 2024 - 1900;
    time.tm_mon = 8;
    time.tm_mday = 10;
    time.tm_hour = 15;
    time.tm_min = 16;
    time.tm_sec = 27;
    return time;
}
} // namespace kqtest

#endif
