#ifndef KQ_USERAPI_SE_CMACHINEINFO_H
#define KQ_USERAPI_SE_CMACHINEINFO_H

#include "userapi_se/terminal/IMachineInfo.h"

// The machine as this system gives it; no external program is ever started.
// Stateless; one shared instance serves every caller. Each system defines
// the calls in its own file:
// - Linux (linux/CMachineInfo.cpp): localtime_r, getifaddrs, uname, plain
//   file reads and statvfs.
// - Windows (win/CMachineInfo.cpp): the C runtime's local time,
//   GetAdaptersAddresses, NetWkstaGetInfo (level 102), GetDiskFreeSpaceExA,
//   the SMBIOS firmware table, the storage property query of each physical
//   drive, GetSystemDirectoryA and GetVolumeInformationA. Files and
//   directories are not read: the Windows items come from calls.
// The processor's identification (cpuid) is the same on both.
// Thread: any thread.
class CMachineInfo : public IMachineInfo
{
public:
    static CMachineInfo* Instance();

    bool GetLocalTime(struct tm* pTime) override;
    int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) override;
    int GetSystemName(std::string& hostName, std::string& release) override;
    bool CpuId(uint32_t nLeaf, uint32_t* pRegs) override;
    bool ReadFile(const std::string& path, std::string& content, size_t nMaxBytes) override;
    bool ListDirectory(const std::string& path, std::vector<std::string>& names) override;
    bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) override;
#ifdef _WIN32
    bool GetFirmwareTable(std::string& table) override;
    bool GetDiskDescriptor(int nDisk, std::string& descriptor) override;
    bool GetSystemDirectoryPath(std::string& path) override;
    bool GetVolumeDetails(const std::string& root, uint32_t* pSerial, std::string& fileSystemName) override;
#endif
};

#endif
