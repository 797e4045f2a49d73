#ifndef KQ_USERAPI_SE_WIN_CWINDOWSMACHINEINFO_H
#define KQ_USERAPI_SE_WIN_CWINDOWSMACHINEINFO_H

#include "userapi_se/terminal/IMachineInfo.h"

// The machine as Windows gives it: the C runtime's local time,
// GetAdaptersAddresses, NetWkstaGetInfo (level 102), cpuid,
// GetDiskFreeSpaceExA, the SMBIOS firmware table, the storage property query
// of each physical drive, GetSystemDirectoryA and GetVolumeInformationA. No
// external program is ever started. Files and directories are not read: the
// Windows items come from calls. Stateless; one shared instance serves every
// caller.
// Thread: any thread.
class CWindowsMachineInfo : public IMachineInfo
{
public:
    static CWindowsMachineInfo* Instance();

    bool GetLocalTime(struct tm* pTime) override;
    int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) override;
    int GetSystemName(std::string& hostName, std::string& release) override;
    bool CpuId(uint32_t nLeaf, uint32_t* pRegs) override;
    bool ReadFile(const std::string& path, std::string& content, size_t nMaxBytes) override;
    bool ListDirectory(const std::string& path, std::vector<std::string>& names) override;
    bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) override;
    bool GetFirmwareTable(std::string& table) override;
    bool GetDiskDescriptor(int nDisk, std::string& descriptor) override;
    bool GetSystemDirectoryPath(std::string& path) override;
    bool GetVolumeDetails(const std::string& root, uint32_t* pSerial, std::string& fileSystemName) override;
};

#endif
