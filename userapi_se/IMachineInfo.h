#ifndef KQ_USERAPI_SE_IMACHINEINFO_H
#define KQ_USERAPI_SE_IMACHINEINFO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One network interface as the kernel lists it.
struct CNetInterfaceRecord
{
    std::string Name;
    unsigned int Flags = 0;          // IFF_* flags
    unsigned char HardwareAddress[8] = {};
    int HardwareAddressLength = 0;   // 0 when the interface has none
    std::vector<std::string> IPv4Addresses;  // as text, in the kernel's order
    std::vector<std::string> IPv6Addresses;  // as text, in the kernel's order
};

// What the terminal system information reads of the machine: the calls to
// the kernel and the file reads, nothing more. The collection's own rules
// (which items, which files, how values are picked and cut) sit above it, so
// tests give it fixed values and check the exact text. CLinuxMachineInfo is
// the real one. Methods may be called from any thread.
class IMachineInfo
{
public:
    virtual ~IMachineInfo() {}

    // The local calendar time now. false when it cannot be read.
    virtual bool GetLocalTime(struct tm* pTime) = 0;
    // The network interfaces in the kernel's order, one record per
    // interface. 0, or -1 when the list cannot be read.
    virtual int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) = 0;
    // Host name and kernel release. 0, or -1 when they cannot be read.
    virtual int GetSystemName(std::string& hostName, std::string& release) = 0;
    // The processor's identification leaf: eax, ebx, ecx, edx into pRegs.
    // false when the processor has no such leaf or no such instruction.
    virtual bool CpuId(uint32_t nLeaf, uint32_t* pRegs) = 0;
    // At most nMaxBytes of a file. false when it cannot be read.
    virtual bool ReadFile(const std::string& path, std::string& content, size_t nMaxBytes) = 0;
    // The entry names of a directory, without "." and "..". false when it
    // cannot be listed.
    virtual bool ListDirectory(const std::string& path, std::vector<std::string>& names) = 0;
    // Total size in bytes and file-system id of the file system holding
    // path. false when it cannot be examined.
    virtual bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) = 0;
};

#endif
