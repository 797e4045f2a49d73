/*
 * Reads the Linux terminal's disk serial number, BIOS serial number and system drive, all through
 * IMachineInfo so that fixed file contents can stand in for the machine. GetDiskSerial walks
 * /sys/block in sorted order, skips virtual devices, and tries the serial files and then the unit
 * serial page. GetBiosSerial tries the product serial number before the board's.
 * GetSystemDriveInfo combines statvfs results with the root entry of /proc/self/mounts.
 */
#include "userapi_se/terminal/SystemInfo.h"

#include "userapi_se/terminal/IMachineInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The items a Linux terminal reads from the kernel's files: the disk and
// BIOS serial numbers from /sys, the system drive from the root file system.

namespace {
const size_t kDiskSerialLimit = 16;
const size_t kBiosSerialLimit = 10;
const size_t kFileSystemNameLimit = 15;

// Block devices that are no physical disk.
const char* const kVirtualDiskPrefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};

// This is a prefix match: "loop3", "md0" and "sr0" are skipped, while "sda" and "nvme0n1" are
// kept.
bool IsVirtualDisk(const std::string& name)
{
    for (const char* pPrefix : kVirtualDiskPrefixes)
        if (name.compare(0, std::strlen(pPrefix), pPrefix) == 0)
            return true;
    return false;
}
} // namespace

void GetDiskSerial(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    std::vector<std::string> disks;
    if (!machine.ListDirectory("/sys/block", disks))
        return;
    // Sorting makes the chosen disk independent of directory order: "sda" is tried before "sdb".
    std::sort(disks.begin(), disks.end());
    for (const std::string& disk : disks) {
        // A name containing '/' is skipped so the built path stays one level below /sys/block.
        if (IsVirtualDisk(disk) || disk.find('/') != std::string::npos)
            continue;
        const std::string base = "/sys/block/" + disk;
        std::string content;
        for (const char* pFile : {"/device/serial", "/serial"}) {
            if (machine.ReadFile(base + pFile, content, 256)) {
                PickSystemInfoValue(content, pDest, kDiskSerialLimit);
                // A file that can be read but yields an empty word falls through to the next
                // source.
                if (pDest[0] != '\0')
                    return;
            }
        }
        // The unit serial number page of a SCSI or SATA disk: 4 header bytes,
        // the length in the fourth.
        if (machine.ReadFile(base + "/device/vpd_pg80", content, 256) && content.size() > 4 &&
            static_cast<unsigned char>(content[1]) == 0x80) {
            // content[3] is the page's length byte, capped by the bytes actually read: a 24-byte
            // read declaring 40 uses bytes 4 to 23.
            const size_t length =
                std::min(static_cast<size_t>(static_cast<unsigned char>(content[3])), content.size() - 4);
            PickSystemInfoValue(content.substr(4, length), pDest, kDiskSerialLimit);
            if (pDest[0] != '\0')
                return;
        }
    }
}

void GetBiosSerial(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    std::string content;
    for (const char* pPath : {"/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/board_serial"}) {
        if (machine.ReadFile(pPath, content, 256)) {
            // The board serial number is read only when the product serial number is unreadable or
            // blank.
            PickSystemInfoValue(content, pDest, kBiosSerialLimit);
            if (pDest[0] != '\0')
                return;
        }
    }
}

void GetSystemDriveInfo(IMachineInfo& machine, char* pDest)
{
    pDest[0] = '\0';
    // The size comes from a separate statvfs call inside GetDiskSizeGiB, and is 0 when that call
    // fails.
    const int sizeGiB = GetDiskSizeGiB(machine, "/");
    char serial[16] = "";
    uint64_t totalBytes = 0, fileSystemId = 0;
    if (machine.StatFileSystem("/", &totalBytes, &fileSystemId))
        std::snprintf(serial, sizeof(serial), "%X",
                      static_cast<unsigned>((fileSystemId ^ (fileSystemId >> 32)) & 0xFFFFFFFFu));
    // The type of the last file system mounted on "/".
    std::string fileSystem;
    std::string mounts;
    // The mount table is read up to 1 MiB.
    if (machine.ReadFile("/proc/self/mounts", mounts, 1 << 20)) {
        size_t start = 0;
        while (start < mounts.size()) {
            size_t end = mounts.find('\n', start);
            if (end == std::string::npos)
                end = mounts.size();
            const std::string line = mounts.substr(start, end - start);
            start = end + 1;
            char device[256], mountPoint[256], type[64];
            // Each line's first three fields are the device, the mount point and the type; the
            // type is cut to 15 characters.
            if (std::sscanf(line.c_str(), "%255s %255s %63s", device, mountPoint, type) == 3 &&
                std::strcmp(mountPoint, "/") == 0)
                fileSystem.assign(type, strnlen(type, kFileSystemNameLimit));
        }
    }
    // For example "/,3,ext4,465"; the 64-byte bound keeps the output within pDest.
    std::snprintf(pDest, 64, "%s,%s,%s,%d", "/", serial, fileSystem.c_str(), sizeGiB);
}
