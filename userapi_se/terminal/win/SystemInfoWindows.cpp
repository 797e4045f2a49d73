#include "userapi_se/terminal/SystemInfo.h"

#include "userapi_se/terminal/HardwareRecords.h"
#include "userapi_se/terminal/IMachineInfo.h"

#include <cstdio>
#include <string>

// The items a Windows terminal reads through Windows calls: the disk serial
// number from the storage property query, the BIOS serial number from the
// SMBIOS firmware table (no external program is started), and the system
// drive from the system directory's volume.

namespace {
const size_t kDiskSerialLimit = 16;
const size_t kBiosSerialLimit = 10;
// Physical drives asked, from \\.\PhysicalDrive0 on.
const int kMaxDisks = 16;
} // namespace

void GetDiskSerial(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    std::string descriptor, serial;
    for (int disk = 0; disk < kMaxDisks; ++disk) {
        if (!machine.GetDiskDescriptor(disk, descriptor))
            continue;
        if (StorageDescriptorSerial(descriptor, serial)) {
            PickSystemInfoValue(serial, pDest, kDiskSerialLimit);
            if (pDest[0] != '\0')
                return;
        }
    }
}

void GetBiosSerial(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    std::string table, serial;
    if (!machine.GetFirmwareTable(table))
        return;
    for (uint8_t type : {kSmbiosSystemInformation, kSmbiosBaseboardInformation}) {
        if (FindSmbiosString(table, type, kSmbiosSerialNumberOffset, serial)) {
            PickSystemInfoValue(serial, pDest, kBiosSerialLimit);
            if (pDest[0] != '\0')
                return;
        }
    }
}

void GetSystemDriveInfo(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    std::string directory;
    if (!machine.GetSystemDirectoryPath(directory) || directory.size() < 4)
        return;
    const int sizeGiB = GetDiskSizeGiB(machine, directory.substr(0, 2).c_str());
    // When the volume cannot be examined its serial number and file-system
    // name stay empty; the letter and the size still say which drive it is.
    uint32_t volumeSerial = 0;
    std::string fileSystem;
    char serial[16] = "";
    if (machine.GetVolumeDetails(directory.substr(0, 3), &volumeSerial, fileSystem))
        std::snprintf(serial, sizeof(serial), "%X", static_cast<unsigned>(volumeSerial));
    else
        fileSystem.clear();
    if (fileSystem.size() > 15)
        fileSystem.resize(15);
    std::snprintf(pDest, 64, "%s,%s,%s,%d", directory.substr(0, 1).c_str(), serial, fileSystem.c_str(), sizeGiB);
}
