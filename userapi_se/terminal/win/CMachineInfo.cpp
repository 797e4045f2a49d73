/*
 * Reads facts about the local Windows machine straight from system calls: the local time, the
 * network adapters with their hardware and IP addresses, the computer name and version, a volume's
 * total size, the raw SMBIOS firmware table, a physical drive's storage descriptor, the system
 * directory, and a volume's serial number and file-system name. The methods share no state and
 * need no call order. Each fills only its own output arguments and reports success as true or 0,
 * and failure as false or -1.
 */
#include "userapi_se/terminal/CMachineInfo.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <lm.h>
#include <winioctl.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace {
// The adapter list is asked with a buffer of this size first, then with the
// size the call reports, a few times at most (the list may grow between).
const ULONG kFirstAdapterBuffer = 16 * 1024;
const int kAdapterTries = 4;
// Largest storage descriptor kept.
const DWORD kDescriptorBufferSize = 4096;

// Formats an IPv4 or IPv6 socket address as text; any other family yields an empty string, which
// the caller skips.
std::string AddressText(const SOCKADDR* pAddress)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (pAddress->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pAddress)->sin_addr, text, sizeof(text));
    else if (pAddress->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pAddress)->sin6_addr, text, sizeof(text));
    return text;
}
} // namespace

bool CMachineInfo::GetLocalTime(struct tm* pTime)
{
    const time_t now = time(nullptr);
    // A failed time() is caught first, so localtime_s never converts -1; localtime_s returns 0 on
    // success.
    return now != static_cast<time_t>(-1) && localtime_s(pTime, &now) == 0;
}

int CMachineInfo::GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces)
{
    interfaces.clear();
    const ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    std::vector<unsigned char> buffer(kFirstAdapterBuffer);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into size, and the next pass
    // resizes to it. For example, 16384 bytes with 20000 reported gives a second try at 20000.
    // After kAdapterTries overflows the result stays an overflow, and the method returns -1.
    for (int i = 0; i < kAdapterTries && result == ERROR_BUFFER_OVERFLOW; ++i) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
    }
    // No adapters at all is not a failure: the list is simply left empty.
    if (result == ERROR_NO_DATA)
        return 0;
    if (result != NO_ERROR)
        return -1;
    for (const IP_ADAPTER_ADDRESSES* p = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); p != nullptr;
         p = p->Next) {
        CNetInterfaceRecord record;
        if (p->AdapterName != nullptr)
            record.Name = p->AdapterName;
        if (p->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            record.Flags |= kInterfaceLoopback;
        if (p->OperStatus == IfOperStatusUp)
            record.Flags |= kInterfaceUp;
        ULONG length = p->PhysicalAddressLength;
        // A longer physical address keeps only as many leading bytes as the record's array holds,
        // and the stored length says so.
        if (length > sizeof(record.HardwareAddress))
            length = sizeof(record.HardwareAddress);
        std::memcpy(record.HardwareAddress, p->PhysicalAddress, length);
        record.HardwareAddressLength = static_cast<int>(length);
        for (const IP_ADAPTER_UNICAST_ADDRESS* a = p->FirstUnicastAddress; a != nullptr; a = a->Next) {
            const SOCKADDR* pAddress = a->Address.lpSockaddr;
            if (pAddress == nullptr)
                continue;
            const std::string text = AddressText(pAddress);
            if (text.empty())
                continue;
            // AddressText gives non-empty text only for AF_INET and AF_INET6, so whatever reaches
            // the else branch is IPv6.
            if (pAddress->sa_family == AF_INET)
                record.IPv4Addresses.push_back(text);
            else
                record.IPv6Addresses.push_back(text);
        }
        interfaces.push_back(record);
    }
    return 0;
}

int CMachineInfo::GetSystemName(std::string& hostName, std::string& release)
{
    WKSTA_INFO_102* pInfo = nullptr;
    // Level 102 gives the computer name and the major and minor version; the call allocates the
    // buffer, which is freed below on every path.
    const NET_API_STATUS status = NetWkstaGetInfo(nullptr, 102, reinterpret_cast<LPBYTE*>(&pInfo));
    int result = -1;
    if (status == NERR_Success && pInfo != nullptr) {
        char name[256] = "";
        // The conversion writes at most 255 bytes into the zeroed array, so the last byte always
        // terminates it. A name that does not fit makes WideCharToMultiByte return 0, and the
        // method returns -1.
        const int bytes = pInfo->wki102_computername == nullptr
                              ? 0
                              : WideCharToMultiByte(CP_UTF8, 0, pInfo->wki102_computername, -1, name, sizeof(name) - 1,
                                                    nullptr, nullptr);
        if (bytes > 0) {
            hostName.assign(name, strnlen(name, sizeof(name)));
            char version[32];
            // The release is "major.minor"; for example, 10 and 0 give "10.0".
            std::snprintf(version, sizeof(version), "%lu.%lu", static_cast<unsigned long>(pInfo->wki102_ver_major),
                          static_cast<unsigned long>(pInfo->wki102_ver_minor));
            release = version;
            result = 0;
        }
    }
    if (pInfo != nullptr)
        NetApiBufferFree(pInfo);
    return result;
}

bool CMachineInfo::ReadFile(const std::string& /*path*/, std::string& content, size_t /*nMaxBytes*/)
{
    content.clear();
    return false;
}

bool CMachineInfo::ListDirectory(const std::string& /*path*/, std::vector<std::string>& names)
{
    names.clear();
    return false;
}

bool CMachineInfo::StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId)
{
    ULARGE_INTEGER total;
    // Only the total size is asked for; the file-system id is always reported as 0.
    if (!GetDiskFreeSpaceExA(path.c_str(), nullptr, &total, nullptr))
        return false;
    *pTotalBytes = total.QuadPart;
    *pFileSystemId = 0;
    return true;
}

bool CMachineInfo::GetFirmwareTable(std::string& table)
{
    table.clear();
    // The four-character provider signature is packed high byte first, the form
    // GetSystemFirmwareTable takes for the raw SMBIOS table.
    const DWORD provider = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    // A first call without a buffer returns the size needed, and the second call fills the buffer.
    // A result larger than the buffer is refused.
    const UINT size = GetSystemFirmwareTable(provider, 0, nullptr, 0);
    if (size == 0)
        return false;
    std::vector<char> buffer(size);
    const UINT got = GetSystemFirmwareTable(provider, 0, buffer.data(), size);
    if (got == 0 || got > size)
        return false;
    table.assign(buffer.data(), got);
    return true;
}

bool CMachineInfo::GetDiskDescriptor(int nDisk, std::string& descriptor)
{
    descriptor.clear();
    char path[32];
    // nDisk 0 opens \\.\PhysicalDrive0.
    std::snprintf(path, sizeof(path), "\\\\.\\PhysicalDrive%d", nDisk);
    // No access right is needed to ask a drive for its properties.
    HANDLE drive = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE)
        return false;
    STORAGE_PROPERTY_QUERY query;
    std::memset(&query, 0, sizeof(query));
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> buffer(kDescriptorBufferSize);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer.data(),
                                    kDescriptorBufferSize, &returned, nullptr);
    // The handle is closed before any result is checked, so every path releases it.
    CloseHandle(drive);
    if (!ok || returned == 0 || returned > kDescriptorBufferSize)
        return false;
    // Only the bytes the query reports as written are kept.
    descriptor.assign(buffer.data(), returned);
    return true;
}

bool CMachineInfo::GetSystemDirectoryPath(std::string& path)
{
    char buffer[MAX_PATH + 1] = "";
    // The return value excludes the terminator, or is the size needed when the buffer is too
    // small; MAX_PATH or more is therefore treated as failure.
    const UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    path.assign(buffer, length);
    return true;
}

bool CMachineInfo::GetVolumeDetails(const std::string& root, uint32_t* pSerial, std::string& fileSystemName)
{
    DWORD serial = 0;
    char name[16] = "";
    // Only the serial number and the file-system name are requested, the name into 16 bytes;
    // strnlen bounds the copy even without a terminator.
    if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, name, sizeof(name)))
        return false;
    *pSerial = serial;
    fileSystemName.assign(name, strnlen(name, sizeof(name)));
    return true;
}
