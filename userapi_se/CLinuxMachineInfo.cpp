/*
 * Gathers facts about the Linux machine through one process-wide instance: local time, network
 * interfaces with their link-layer and IP addresses, host name and kernel release, CPU
 * identification leaves, bounded file reads, directory listings, and a file system's size and id.
 * Each method wraps one group of system calls. Each reports failure only through its return value,
 * -1 or false. None of the shown methods keeps state between calls.
 */
#include "userapi_se/CLinuxMachineInfo.h"

#include "userapi_se/CpuIdLeaf.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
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

CLinuxMachineInfo* CLinuxMachineInfo::Instance()
{
    // A function-local static is constructed once, on the first call, and that first construction
    // is thread-safe under C++11.
    static CLinuxMachineInfo instance;
    return &instance;
}

bool CLinuxMachineInfo::GetLocalTime(struct tm* pTime)
{
    const time_t now = time(nullptr);
    // time() signals failure with -1; localtime_r writes into the caller's struct rather than a
    // shared static buffer.
    return now != static_cast<time_t>(-1) && localtime_r(&now, pTime) != nullptr;
}

int CLinuxMachineInfo::GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces)
{
    // Cleared first, so when getifaddrs fails the caller sees -1 and an empty vector.
    interfaces.clear();
    struct ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return -1;
    // getifaddrs yields one entry per address, so a name repeats; every entry of one name is
    // folded into a single record.
    for (struct ifaddrs* p = pList; p != nullptr; p = p->ifa_next)
    {
        if (p->ifa_name == nullptr)
            continue;
        CNetInterfaceRecord* pRecord = nullptr;
        for (CNetInterfaceRecord& r : interfaces)
            if (r.Name == p->ifa_name)
                pRecord = &r;
        if (pRecord == nullptr)
        {
            interfaces.emplace_back();
            // The pointer is looked up again for each entry, so a reallocation caused by this
            // emplace_back never leaves a stale pRecord behind.
            pRecord = &interfaces.back();
            pRecord->Name = p->ifa_name;
        }
        // Each entry overwrites the flags, so the record keeps those of the last entry of its
        // name.
        pRecord->Flags = p->ifa_flags;
        // An entry without an address still creates the record, giving the name and flags of an
        // interface that has no address.
        if (p->ifa_addr == nullptr)
            continue;
        // HardwareAddressLength 0 means "not yet set", so only the first link-layer entry of the
        // name fills it.
        if (p->ifa_addr->sa_family == AF_PACKET && pRecord->HardwareAddressLength == 0)
        {
            const struct sockaddr_ll* pLink = reinterpret_cast<const struct sockaddr_ll*>(p->ifa_addr);
            int length = pLink->sll_halen;
            // A longer link address is cut to the buffer's size, and the stored length says how
            // much was kept.
            if (length > static_cast<int>(sizeof(pRecord->HardwareAddress)))
                length = static_cast<int>(sizeof(pRecord->HardwareAddress));
            std::memcpy(pRecord->HardwareAddress, pLink->sll_addr, static_cast<size_t>(length));
            pRecord->HardwareAddressLength = length;
        }
        else if (p->ifa_addr->sa_family == AF_INET)
        {
            char text[INET_ADDRSTRLEN] = {};
            const struct sockaddr_in* pIn = reinterpret_cast<const struct sockaddr_in*>(p->ifa_addr);
            // The zeroed buffer keeps the text terminated; an address inet_ntop cannot convert is
            // skipped.
            if (inet_ntop(AF_INET, &pIn->sin_addr, text, sizeof(text)) != nullptr)
                pRecord->IPv4Addresses.push_back(text);
        }
        else if (p->ifa_addr->sa_family == AF_INET6)
        {
            char text[INET6_ADDRSTRLEN] = {};
            const struct sockaddr_in6* pIn6 = reinterpret_cast<const struct sockaddr_in6*>(p->ifa_addr);
            if (inet_ntop(AF_INET6, &pIn6->sin6_addr, text, sizeof(text)) != nullptr)
                pRecord->IPv6Addresses.push_back(text);
        }
    }
    freeifaddrs(pList);
    return 0;
}

int CLinuxMachineInfo::GetSystemName(std::string& hostName, std::string& release)
{
    struct utsname name;
    if (uname(&name) != 0)
        return -1;
    // strnlen bounds the length by the field size, so a field without a terminator is still read
    // within its array.
    hostName.assign(name.nodename, strnlen(name.nodename, sizeof(name.nodename)));
    release.assign(name.release, strnlen(name.release, sizeof(name.release)));
    return 0;
}

bool CLinuxMachineInfo::CpuId(uint32_t nLeaf, uint32_t* pRegs)
{
    return CpuIdLeaf(nLeaf, pRegs);
}

bool CLinuxMachineInfo::ReadFile(const std::string& path, std::string& content, size_t nMaxBytes)
{
    content.clear();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of exec'd
    // children.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[512];
    bool ok = true;
    // Reads in chunks of at most 512 bytes up to nMaxBytes. With nMaxBytes 1300 the reads ask for
    // 512, 512 and 276. With nMaxBytes 0 nothing is read and the result is true with empty
    // content.
    while (content.size() < nMaxBytes)
    {
        size_t want = nMaxBytes - content.size();
        if (want > sizeof(buffer))
            want = sizeof(buffer);
        const ssize_t got = read(fd, buffer, want);
        if (got < 0)
        {
            // An interrupted read is retried; any other error, EAGAIN included, returns false with
            // the bytes read so far left in content.
            if (errno == EINTR)
                continue;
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

bool CLinuxMachineInfo::ListDirectory(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    DIR* pDir = opendir(path.c_str());
    if (pDir == nullptr)
        return false;
    while (struct dirent* pEntry = readdir(pDir))
    {
        // Entries come in readdir order, unsorted.
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.emplace_back(pEntry->d_name);
    }
    // A null from readdir ends the loop whether the directory ended or reading failed, and the
    // result is true either way.
    closedir(pDir);
    return true;
}

bool CLinuxMachineInfo::StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId)
{
    // The total is f_blocks times f_frsize, both widened to 64 bits before the multiplication.
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0)
        return false;
    *pTotalBytes = static_cast<uint64_t>(info.f_blocks) * static_cast<uint64_t>(info.f_frsize);
    *pFileSystemId = static_cast<uint64_t>(info.f_fsid);
    return true;
}
