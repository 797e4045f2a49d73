/*
 * Implements IMachineInfo on Linux with POSIX calls: time and localtime_r, the interface walk,
 * uname, open and read, opendir and statvfs. Each method clears or fills its outputs on every call
 * and keeps no state between calls. The Windows-only methods keep the interface's defaults, which
 * report nothing.
 */
#include "userapi_se/terminal/CMachineInfo.h"
#include "userapi_se/netif/NetInterfaceWalk.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The records carry the kernel's interface flags as they are.
static_assert(IFF_UP == kInterfaceUp && IFF_LOOPBACK == kInterfaceLoopback, "interface flags");

bool CMachineInfo::GetLocalTime(struct tm* pTime)
{
    const time_t now = time(nullptr);
    // localtime_r writes into the caller's struct, so concurrent callers do not share one static
    // result.
    return now != static_cast<time_t>(-1) && localtime_r(&now, pTime) != nullptr;
}

int CMachineInfo::GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces)
{
    interfaces.clear();
    // The walk may yield several entries for one interface. They are merged into one record by
    // name, and records stay in the order their names first appear.
    bool read = WalkNetInterfaces([&interfaces](const TNetInterfaceEntry& e) {
        CNetInterfaceRecord* pRecord = nullptr;
        for (CNetInterfaceRecord& r : interfaces)
            if (r.Name == e.name)
                pRecord = &r;
        if (pRecord == nullptr) {
            interfaces.emplace_back();
            pRecord = &interfaces.back();
            pRecord->Name = e.name;
        }
        // Each entry overwrites the flags, so the last entry for an interface decides them.
        pRecord->Flags = e.flags;
        // Only the first hardware address is kept. An entry whose address arrives after that falls
        // through to the family checks below.
        if (e.hardwareAddress != nullptr && pRecord->HardwareAddressLength == 0) {
            int length = e.hardwareAddressLength;
            // The address is capped at the record's 8 bytes, so a longer address is cut.
            if (length > static_cast<int>(sizeof(pRecord->HardwareAddress)))
                length = static_cast<int>(sizeof(pRecord->HardwareAddress));
            std::memcpy(pRecord->HardwareAddress, e.hardwareAddress, static_cast<size_t>(length));
            pRecord->HardwareAddressLength = length;
        } else if (e.family == AF_INET && e.address != nullptr)
            pRecord->IPv4Addresses.push_back(e.address);
        else if (e.family == AF_INET6 && e.address != nullptr)
            pRecord->IPv6Addresses.push_back(e.address);
        return true;
    });
    return read ? 0 : -1;
}

int CMachineInfo::GetSystemName(std::string& hostName, std::string& release)
{
    struct utsname name;
    if (uname(&name) != 0)
        return -1;
    // strnlen bounds the copy if the field has no terminator.
    hostName.assign(name.nodename, strnlen(name.nodename, sizeof(name.nodename)));
    release.assign(name.release, strnlen(name.release, sizeof(name.release)));
    return 0;
}

bool CMachineInfo::ReadFile(const std::string& path, std::string& content, size_t nMaxBytes)
{
    content.clear();
    // O_NONBLOCK keeps a FIFO or device from blocking the open, and O_CLOEXEC keeps the descriptor
    // out of child processes.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[512];
    bool ok = true;
    // Reads in chunks of at most 512 bytes until nMaxBytes or end of file: nMaxBytes of 256 needs
    // a single read of up to 256 bytes.
    while (content.size() < nMaxBytes) {
        size_t want = nMaxBytes - content.size();
        if (want > sizeof(buffer))
            want = sizeof(buffer);
        const ssize_t got = read(fd, buffer, want);
        if (got < 0) {
            // An interrupted read is retried rather than treated as an error.
            if (errno == EINTR)
                continue;
            // On a read error the result is false, but content keeps what was already read.
            ok = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ok;
}

bool CMachineInfo::ListDirectory(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    DIR* pDir = opendir(path.c_str());
    if (pDir == nullptr)
        return false;
    // readdir gives no particular order, so callers that need a stable choice sort the names.
    while (struct dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    return true;
}

bool CMachineInfo::StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId)
{
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0)
        return false;
    *pTotalBytes = static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_frsize);
    *pFileSystemId = static_cast<uint64_t>(info.f_fsid);
    return true;
}
