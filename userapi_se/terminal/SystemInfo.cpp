/*
 * Builds the terminal's system-information text from items read through an IMachineInfo, then
 * encrypts it behind an 8-byte plain header. BuildSystemInfoText calls the adapter, name, disk,
 * processor, BIOS and drive readers in a fixed order, each filling a terminated buffer that
 * AppendItem cuts to its limit and joins with '@'. CollectSystemInfo runs the builder, encrypts
 * the text, wipes the plain copies and writes the header and ciphertext. The overloads without a
 * machine pass LocalMachineInfo.
 */
#include "userapi_se/terminal/SystemInfo.h"

#include "userapi_se/terminal/CMachineInfo.h"
#include "userapi_se/terminal/IMachineInfo.h"
#include "userapi_se/terminal/SystemInfoKeys.h"

#include "datastruct/SecureWipe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// At most this many adapters are examined.
const int kMaxAdapters = 16;
// Item limits, in characters (bytes for the host name).
const size_t kTimeLimit = 19;
const size_t kIpLimit = 39;
const size_t kMacLimit = 12;
const size_t kNameLimit = 9;
const size_t kVersionLimit = 5;
const size_t kDiskSerialLimit = 16;
const size_t kCpuIdLimit = 16;
const size_t kBiosSerialLimit = 10;
const size_t kDriveLimit = 24;
const size_t kHostNameBytes = 59;

// pDest must hold limit + 1 bytes; a 70-byte host name with limit 59 keeps 59 bytes and puts the
// terminator at index 59.
void CopyText(char* pDest, const std::string& value, size_t limit)
{
    const size_t n = std::min(value.size(), limit);
    std::memcpy(pDest, value.data(), n);
    pDest[n] = '\0';
}

// strnlen bounds the item by limit even when its buffer holds more: an 8-byte hardware address
// gives 16 hex characters, and the MAC limit keeps the first 12. Every item but the last is
// followed by '@'.
void AppendItem(std::string& text, const char* pItem, size_t limit, bool last = false)
{
    text.append(pItem, strnlen(pItem, limit));
    if (!last)
        text.push_back('@');
}

} // namespace

IMachineInfo& LocalMachineInfo()
{
    return *CMachineInfo::Instance();
}

// Trailing text after the first word is dropped: "  AB12 XYZ\n" gives "AB12".
void PickSystemInfoValue(const std::string& raw, char* pDest, size_t limit)
{
    size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r' || raw[i] == '\n'))
        ++i;
    size_t n = 0;
    while (i < raw.size() && n < limit) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c <= 0x20 || c >= 0x7F)
            break;
        pDest[n++] = static_cast<char>(c);
        ++i;
    }
    pDest[n] = '\0';
}

int GetAdapterAddresses(IMachineInfo& machine, char* pMac1, char* pMac2, char* pIp1, char* pIp2)
{
    // Cleared first so every destination is terminated even when the list cannot be read.
    pMac1[0] = pMac2[0] = pIp1[0] = pIp2[0] = '\0';
    std::vector<CNetInterfaceRecord> interfaces;
    if (machine.GetInterfaces(interfaces) != 0)
        return -1;
    int examined = 0;
    int found = 0;
    for (const CNetInterfaceRecord& adapter : interfaces) {
        // Loopback adapters are skipped before counting, so they never use up one of the 16
        // places.
        if (adapter.Flags & kInterfaceLoopback)
            continue;
        // Adapters without a usable IPv4 address still count, so the 17th non-loopback adapter
        // ends the scan.
        if (++examined > kMaxAdapters)
            break;
        const std::string ip = adapter.IPv4Addresses.empty() ? std::string("0.0.0.0") : adapter.IPv4Addresses.front();
        if (ip == "0.0.0.0")
            continue;
        std::string mac;
        // One "%02X" pair per byte, at most 8 bytes: a 6-byte address gives 12 characters, which
        // fit the 40-byte destination.
        for (int i = 0; i < adapter.HardwareAddressLength && i < 8; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof(byte), "%02X", adapter.HardwareAddress[i]);
            mac += byte;
        }
        // found selects the pair: the first qualifying adapter fills MAC 1 and IP 1, the second
        // fills MAC 2 and IP 2, then the scan stops.
        CopyText(found == 0 ? pMac1 : pMac2, mac, kIpLimit);
        CopyText(found == 0 ? pIp1 : pIp2, ip, kIpLimit);
        if (++found == 2)
            break;
    }
    return 0;
}

int GetComputerNameAndOsVersion(IMachineInfo& machine, char* pName, char* pVersion)
{
    pName[0] = pVersion[0] = '\0';
    std::string host, release;
    if (machine.GetSystemName(host, release) != 0)
        return -1;
    CopyText(pName, host, kHostNameBytes);
    int major = 0, minor = 0;
    // A release of "5.15.0-91-generic" gives "5.15". A release without two leading numbers leaves
    // the version empty, but the return is still 0.
    if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) == 2)
        std::snprintf(pVersion, 24, "%d.%d", major, minor);
    return 0;
}

void GetCpuId(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    uint32_t regs[4] = {};
    // Leaf 0's eax is the highest basic leaf; below 1 means leaf 1 cannot be read.
    if (!machine.CpuId(0, regs) || regs[0] < 1)
        return;
    if (!machine.CpuId(1, regs))
        return;
    // edx and then eax, 8 hex digits each, giving exactly kCpuIdLimit characters.
    std::snprintf(pDest, kCpuIdLimit + 1, "%08X%08X", regs[3], regs[0]);
}

int GetDiskSizeGiB(IMachineInfo& machine, const char* pszPath)
{
    uint64_t totalBytes = 0, fileSystemId = 0;
    if (pszPath == nullptr || !machine.StatFileSystem(pszPath, &totalBytes, &fileSystemId))
        return 0;
    // Shifting by 30 rounds down to whole GiB: 500107862016 bytes gives 465. A larger value is
    // capped at INT_MAX.
    const uint64_t gib = totalBytes >> 30;
    return gib > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(gib);
}

int BuildSystemInfoText(IMachineInfo& machine, char* pText, int32_t* pTextLen)
{
    std::string text = "1@";

    // Empty when the clock cannot be read; with a four-digit year the format gives exactly
    // kTimeLimit characters.
    char localTime[64] = "";
    struct tm now;
    std::memset(&now, 0, sizeof(now));
    if (machine.GetLocalTime(&now))
        std::snprintf(localTime, sizeof(localTime), "%d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    AppendItem(text, localTime, kTimeLimit);

    char mac1[40], mac2[40], ip1[40], ip2[40];
    // The return value is ignored: a failed read leaves empty items, which the required-item check
    // below turns into -1.
    GetAdapterAddresses(machine, mac1, mac2, ip1, ip2);
    AppendItem(text, ip1, kIpLimit);
    AppendItem(text, ip2, kIpLimit);
    AppendItem(text, mac1, kMacLimit);
    AppendItem(text, mac2, kMacLimit);

    char name[64], version[24];
    GetComputerNameAndOsVersion(machine, name, version);
    AppendItem(text, name, kNameLimit);
    AppendItem(text, version, kVersionLimit);

    char disk[24], cpu[24], bios[24];
    GetDiskSerial(machine, disk);
    AppendItem(text, disk, kDiskSerialLimit);
    GetCpuId(machine, cpu);
    AppendItem(text, cpu, kCpuIdLimit);
    GetBiosSerial(machine, bios);
    AppendItem(text, bios, kBiosSerialLimit);

    char drive[64];
    GetSystemDriveInfo(machine, drive);
    AppendItem(text, drive, kDriveLimit, true);

    // The text is cut to 255 characters so the terminator fits in kSystemInfoTextSize.
    const size_t length = std::min(text.size(), static_cast<size_t>(kSystemInfoTextSize - 1));
    std::memcpy(pText, text.data(), length);
    pText[length] = '\0';
    *pTextLen = static_cast<int32_t>(length);
    SecureWipe(&text[0], text.size());

    // IP 2 and MAC 2 are not required. The text is written even when the function returns -1.
    const char* required[] = {localTime, ip1, mac1, name, version, disk, cpu, bios, drive};
    for (const char* pItem : required)
        if (pItem[0] == '\0')
            return -1;
    return 0;
}

int BuildSystemInfoText(char* pText, int32_t* pTextLen)
{
    return BuildSystemInfoText(LocalMachineInfo(), pText, pTextLen);
}

int CollectSystemInfo(IMachineInfo& machine, char* pBlock, int32_t* pBlockLen)
{
    if (pBlock == nullptr || pBlockLen == nullptr)
        return -1;
    char text[kSystemInfoTextSize];
    int32_t textLen = 0;
    const int collected = BuildSystemInfoText(machine, text, &textLen);

    unsigned char cipher[kSystemInfoCipherSize];
    int32_t cipherLen = 0;
    const int encrypted = EncryptSystemInfo(reinterpret_cast<const unsigned char*>(text), textLen, cipher, &cipherLen);
    // The plain text is wiped whether or not the encryption succeeded.
    SecureWipe(text, sizeof(text));
    // Any result other than a full 256-byte ciphertext returns before pBlock or pBlockLen is
    // written.
    if (encrypted != 0 || cipherLen != kSystemInfoCipherSize)
        return -1;

    // The header's time is read again, after the encryption; all zero when
    // the clock cannot be read.
    unsigned char header[kSystemInfoHeaderSize] = {};
    header[0] = 0x01;
    // '0' marks a complete text and '3' marks one with a required item missing.
    header[1] = collected == 0 ? '0' : '3';
    struct tm now;
    std::memset(&now, 0, sizeof(now));
    if (machine.GetLocalTime(&now)) {
        // The year is stored as a one-byte offset from 2000.
        header[2] = static_cast<unsigned char>(now.tm_year + 1900 - 2000);
        header[3] = static_cast<unsigned char>(now.tm_mon + 1);
        header[4] = static_cast<unsigned char>(now.tm_mday);
        header[5] = static_cast<unsigned char>(now.tm_hour);
        header[6] = static_cast<unsigned char>(now.tm_min);
        header[7] = static_cast<unsigned char>(now.tm_sec);
    }
    std::memcpy(pBlock, header, sizeof(header));
    std::memcpy(pBlock + kSystemInfoHeaderSize, cipher, static_cast<size_t>(cipherLen));
    *pBlockLen = cipherLen + kSystemInfoHeaderSize;
    // The block is written even when collection returns -1, so callers must read the header's
    // second byte.
    return collected;
}

int CollectSystemInfo(char* pBlock, int32_t* pBlockLen)
{
    return CollectSystemInfo(LocalMachineInfo(), pBlock, pBlockLen);
}
