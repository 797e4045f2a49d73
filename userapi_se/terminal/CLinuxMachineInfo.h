#ifndef KQ_USERAPI_SE_CLINUXMACHINEINFO_H
#define KQ_USERAPI_SE_CLINUXMACHINEINFO_H

#include "userapi_se/terminal/IMachineInfo.h"

// The machine as Linux gives it: localtime_r, getifaddrs, uname, cpuid,
// plain file reads and statvfs. No external program is ever started.
// Stateless; one shared instance serves every caller.
// Thread: any thread.
class CLinuxMachineInfo : public IMachineInfo
{
public:
    static CLinuxMachineInfo* Instance();

    bool GetLocalTime(struct tm* pTime) override;
    int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) override;
    int GetSystemName(std::string& hostName, std::string& release) override;
    bool CpuId(uint32_t nLeaf, uint32_t* pRegs) override;
    bool ReadFile(const std::string& path, std::string& content, size_t nMaxBytes) override;
    bool ListDirectory(const std::string& path, std::vector<std::string>& names) override;
    bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) override;
};

#endif
