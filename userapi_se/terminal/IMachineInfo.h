#ifndef KQ_USERAPI_SE_IMACHINEINFO_H
#define KQ_USERAPI_SE_IMACHINEINFO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Flags of an interface record: Linux's IFF_UP and IFF_LOOPBACK values,
// which the Windows machine gives its adapters too.
const unsigned int kInterfaceUp = 0x1;
const unsigned int kInterfaceLoopback = 0x8;

// One network interface as the system lists it.
// Thread: a plain value, owned by its reader.
struct CNetInterfaceRecord
{
    std::string Name;
    unsigned int Flags = 0; // kInterface* flags (on Linux all IFF_* flags)
    unsigned char HardwareAddress[8] = {};
    int HardwareAddressLength = 0;          // 0 when the interface has none
    std::vector<std::string> IPv4Addresses; // as text, in the kernel's order
    std::vector<std::string> IPv6Addresses; // as text, in the kernel's order
};

// What the terminal system information reads of the machine: the calls to
// the system and the file reads, nothing more. The collection's own rules
// (which items, which files or records, how values are picked and cut) sit
// above it, so tests give it fixed values and check the exact text.
// CMachineInfo is the real one, defined per system; each system reads what
// it has and leaves the other's calls at their defaults, which report
// nothing. Methods may be called from any thread.
// Thread: any thread; an implementation keeps no state between calls.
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

    // Windows only. The raw SMBIOS data as the firmware-table call gives it
    // (its 8-byte header, then the structures). false when there is none.
    virtual bool GetFirmwareTable(std::string& /*table*/) { return false; }
    // Windows only. The storage device descriptor of physical drive nDisk as
    // the storage property query gives it (at most 4096 bytes). false when
    // the drive does not exist or cannot be asked.
    virtual bool GetDiskDescriptor(int /*nDisk*/, std::string& /*descriptor*/) { return false; }
    // Windows only. The system directory (such as "C:\Windows\system32").
    virtual bool GetSystemDirectoryPath(std::string& /*path*/) { return false; }
    // Windows only. Serial number and file-system name of the volume whose
    // root is root (such as "C:\").
    virtual bool GetVolumeDetails(const std::string& /*root*/, uint32_t* /*pSerial*/, std::string& /*fileSystemName*/)
    {
        return false;
    }
};

#endif
