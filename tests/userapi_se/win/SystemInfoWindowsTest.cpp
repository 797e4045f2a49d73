// The terminal information as a Windows terminal builds it, on a fake
// machine with fixed values; runs in the Windows test build (under Wine).

#include "userapi_se/terminal/IMachineInfo.h"
#include "userapi_se/terminal/SystemInfo.h"
#include "userapi_se/terminal/CMachineInfo.h"

#include "support/InterfaceRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {
// Returns v as four bytes, least significant first. For example, 36 becomes 0x24, 0, 0, 0. The
// fake tables use it for every stored 32-bit length or offset.
std::string Le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Raw SMBIOS data with a system structure (serial string 4) and a board
// structure (serial string 1).
std::string Smbios(const std::string& systemSerial, const std::string& boardSerial)
{
    std::string system("\x01\x1B\x00\x01\x01\x02\x03\x04", 8);
    // The 19 filler bytes make the fixed part 27 bytes long before its strings begin.
    system += std::string(19, '\x11');
    // Each string ends in a NUL, and the set closes with one more NUL. An empty serial adds only
    // that closing NUL, so "v1\0\0" still ends the set with two zeros.
    system += std::string("Maker\0Model\0v1\0", 15) + systemSerial + std::string(systemSerial.empty() ? 1 : 2, '\0');
    // With no serial, the byte at offset 7, which names the serial string, is zeroed. The
    // structure then names no string instead of pointing past the three that are present.
    if (systemSerial.empty())
        system[7] = 0;
    std::string board("\x02\x08\x00\x02\x01\x01\x01\x01", 8);
    // The board's string set is its serial plus the closing NUL, or two NULs when it has no
    // serial.
    board += boardSerial.empty() ? std::string(2, '\0') : boardSerial + std::string(2, '\0');
    if (boardSerial.empty())
        board[7] = 0;
    const std::string end("\x7F\x04\xFF\xFF\x00\x00", 6);
    const std::string table = system + board + end;
    // The result is a 4-byte prefix, then the table length as Le32, then the structures.
    // GetFirmwareTable hands this string over unchanged.
    return std::string("\x00\x03\x04\x00", 4) + Le32(static_cast<uint32_t>(table.size())) + table;
}

// Returns 36 zero bytes with, at offset 24, the 32-bit offset of the serial string. That offset is
// 36 when there is a serial, so the serial starts right after the fixed part, and 0 when there is
// none. The serial follows, ending in a NUL.
std::string Descriptor(const std::string& serial)
{
    std::string d(36, '\0');
    d.replace(24, 4, Le32(serial.empty() ? 0 : 36));
    return d + serial + std::string(1, '\0');
}

// Answers each IMachineInfo call from public fields, which a test case may change before building.
// The two Asked fields record the paths the builder passed, so tests can check them afterwards.
class CFakeWindowsMachine : public IMachineInfo
{
public:
    CFakeWindowsMachine()
    {
        Time = kqtest::UsualLocalTime();
        Interfaces = kqtest::UsualInterfaces();
        // The leading spaces are part of the descriptor's serial; kFull shows them trimmed, as
        // S3YJNX0K123456.
        Disks[0] = Descriptor("     S3YJNX0K123456");
        Firmware = Smbios("PF2ABCDEFG", "BOARD1");
    }

    bool GetLocalTime(struct tm* pTime) override
    {
        *pTime = Time;
        return true;
    }
    int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) override
    {
        interfaces = Interfaces;
        return 0;
    }
    int GetSystemName(std::string& hostName, std::string& release) override
    {
        // Without workstation information the host and release items come out empty and the build
        // result is -1.
        if (!HasWorkstation)
            return -1;
        hostName = ComputerName;
        release = Release;
        return 0;
    }
    bool CpuId(uint32_t nLeaf, uint32_t* pRegs) override
    {
        // Leaf 0 reports 0x16 as the highest leaf. Leaf 1's fourth register and then its first
        // become the CPU item as 16 upper-case hex digits: BFEBFBFF000906EA.
        const uint32_t leaf0[4] = {0x16, 0, 0, 0}, leaf1[4] = {0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF};
        std::memcpy(pRegs, nLeaf == 0 ? leaf0 : leaf1, sizeof(leaf0));
        // Leaves above 1 still get leaf 1's registers copied, but the call reports false.
        return nLeaf <= 1;
    }
    // File and directory reads fail in every case, so each item has to come from the
    // Windows-specific calls.
    bool ReadFile(const std::string&, std::string&, size_t) override { return false; }
    bool ListDirectory(const std::string&, std::vector<std::string>&) override { return false; }
    bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) override
    {
        // The path is recorded before the failure check, so a test sees it even when the size is
        // unavailable.
        AskedSizeOf = path;
        // When readable, the total is (476 << 30) + 12345 bytes, and the text shows 476: whole
        // 2^30-byte units with the remainder dropped. When unreadable, the item shows 0.
        if (!HasDiskSpace)
            return false;
        *pTotalBytes = (476ull << 30) + 12345;
        *pFileSystemId = 0;
        return true;
    }
    bool GetFirmwareTable(std::string& table) override
    {
        table = Firmware;
        // An empty Firmware counts as a failed call, which is the "no firmware table" case.
        return !Firmware.empty();
    }
    bool GetDiskDescriptor(int nDisk, std::string& descriptor) override
    {
        // Disk numbers missing from the map fail. The builder still goes on to later numbers: disk
        // 2 is reached although disk 1 is missing.
        auto it = Disks.find(nDisk);
        if (it == Disks.end())
            return false;
        descriptor = it->second;
        return true;
    }
    bool GetSystemDirectoryPath(std::string& path) override
    {
        path = SystemDirectory;
        return !path.empty();
    }
    bool GetVolumeDetails(const std::string& root, uint32_t* pSerial, std::string& fileSystemName) override
    {
        // The volume serial 0x0A1B2C3D appears in the text as A1B2C3D: upper-case hex with no
        // leading zeros.
        AskedVolume = root;
        if (!HasVolume)
            return false;
        *pSerial = 0x0A1B2C3D;
        fileSystemName = FileSystem;
        return true;
    }

    struct tm Time;
    std::vector<CNetInterfaceRecord> Interfaces;
    bool HasWorkstation = true;
    std::string ComputerName = "TERMINAL1";
    std::string Release = "10.0";
    std::map<int, std::string> Disks;
    std::string Firmware;
    std::string SystemDirectory = "C:\\Windows\\system32";
    bool HasDiskSpace = true;
    bool HasVolume = true;
    std::string FileSystem = "NTFS";
    std::string AskedSizeOf, AskedVolume;
};

// The items are joined by '@': a leading 1, the local time, the interface addresses, the computer
// name, the release, the disk serial, the CPU item, the BIOS serial, and the drive item. The drive
// item is the letter, volume serial, file system and size in 2^30-byte units.
const char kFull[] = "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@TERMINAL1@10.0@"
                     "S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,476";

std::string Build(CFakeWindowsMachine& machine, int* pResult)
{
    char text[kSystemInfoTextSize];
    // The builder replaces the -1. The text is then taken by that length, not up to a NUL.
    int32_t length = -1;
    *pResult = BuildSystemInfoText(machine, text, &length);
    return std::string(text, static_cast<size_t>(length));
}
} // namespace

TEST(SystemInfoWindowsTest, TextOfAWindowsMachineWithEveryItem)
{
    CFakeWindowsMachine machine;
    // The result is never -9 in these tests, so the check also shows the builder wrote a result.
    int result = -9;
    EXPECT_EQ(Build(machine, &result), kFull);
    EXPECT_EQ(result, 0);
    // Both paths come from SystemDirectory "C:\Windows\system32": its first two characters for the
    // size, and those plus a backslash for the volume.
    EXPECT_EQ(machine.AskedSizeOf, "C:");
    EXPECT_EQ(machine.AskedVolume, "C:\\");
}

TEST(SystemInfoWindowsTest, TextWhenWindowsItemsAreMissingOrLong)
{
    struct Case
    {
        const char* name;
        std::function<void(CFakeWindowsMachine&)> change;
        const char* text;
        int result;
    };
    // The head holds the items no case changes: the version, the time and the interface items.
    const std::string head = "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@";
    // Limits seen in the cases. A 15-byte computer name keeps 9 bytes (DESKTOP-1). A 12-character
    // BIOS serial keeps 10. The drive item stops at 24 characters, so "C,A1B2C3D,VERYLONGFSNAME"
    // loses the name's last character and the size. A 3-character system directory drops the whole
    // drive item.
    const Case cases[] = {
        {"no drive gives a serial",
         [](CFakeWindowsMachine& m) {
             // Disk 0's descriptor names no serial and disk 3's serial is only spaces. Nothing is
             // left after trimming, so the item is empty and the result is -1.
             m.Disks = {{0, Descriptor("")}, {3, Descriptor("   ")}};
         },
         "TERMINAL1@10.0@@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,476", -1},
        {"the first drive that answers with a serial, cut to 16",
         [](CFakeWindowsMachine& m) {
             // Disk 0 gives no serial and disk 1 is missing. Disk 2's 19-character serial is cut
             // to its first 16 characters, WD-WCC4N12345678.
             m.Disks = {{0, Descriptor("")}, {2, Descriptor("WD-WCC4N1234567890X")}};
         },
         "TERMINAL1@10.0@WD-WCC4N12345678@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,476", 0},
        {"a BIOS serial of 12 characters keeps 10",
         [](CFakeWindowsMachine& m) { m.Firmware = Smbios("ABCDEFGHIJKL", "BOARD1"); },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@ABCDEFGHIJ@C,A1B2C3D,NTFS,476", 0},
        {"no system serial, the board's is used", [](CFakeWindowsMachine& m) { m.Firmware = Smbios("", "BOARD1"); },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@BOARD1@C,A1B2C3D,NTFS,476", 0},
        {"no firmware table", [](CFakeWindowsMachine& m) { m.Firmware.clear(); },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@@C,A1B2C3D,NTFS,476", -1},
        {"no workstation information", [](CFakeWindowsMachine& m) { m.HasWorkstation = false; },
         "@@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,476", -1},
        {"a computer name over 9 bytes is cut", [](CFakeWindowsMachine& m) { m.ComputerName = "DESKTOP-1A2B3C4"; },
         "DESKTOP-1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,476", 0},
        {"a system directory under 4 characters leaves the drive empty",
         [](CFakeWindowsMachine& m) { m.SystemDirectory = "C:\\"; },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@", -1},
        {"volume not examinable", [](CFakeWindowsMachine& m) { m.HasVolume = false; },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,,,476", 0},
        {"disk space not readable", [](CFakeWindowsMachine& m) { m.HasDiskSpace = false; },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,NTFS,0", 0},
        {"a long file-system name cuts the drive item at 24",
         [](CFakeWindowsMachine& m) { m.FileSystem = "VERYLONGFSNAME1"; },
         "TERMINAL1@10.0@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@C,A1B2C3D,VERYLONGFSNAME", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake machine, so one case's change does not carry over to the
        // next.
        CFakeWindowsMachine machine;
        c.change(machine);
        int result = -9;
        EXPECT_EQ(Build(machine, &result), head + c.text);
        EXPECT_EQ(result, c.result);
    }
}

// The real calls under the system the tests run on: every item that any
// Windows (Wine included) gives is there, in its form.
TEST(SystemInfoWindowsTest, TheRealMachineAnswersTheCalls)
{
    IMachineInfo& machine = LocalMachineInfo();
    // LocalMachineInfo must return the CMachineInfo singleton itself.
    EXPECT_EQ(&machine, CMachineInfo::Instance());
    std::vector<CNetInterfaceRecord> interfaces;
    EXPECT_EQ(machine.GetInterfaces(interfaces), 0);
    std::string host, release;
    ASSERT_EQ(machine.GetSystemName(host, release), 0);
    EXPECT_FALSE(host.empty());
    int major = 0, minor = 0;
    // The release must read as two numbers, like "10.0" in the fake. On failure the message shows
    // the string.
    EXPECT_EQ(std::sscanf(release.c_str(), "%d.%d", &major, &minor), 2) << release;
    std::string directory;
    ASSERT_TRUE(machine.GetSystemDirectoryPath(directory));
    // The directory must be rooted at a drive, such as C:\Windows\system32.
    EXPECT_EQ(directory.substr(1, 2), ":\\");
    char drive[64];
    // The drive item must start with the system directory's letter and a comma, whatever its
    // volume and size parts hold.
    GetSystemDriveInfo(machine, drive);
    EXPECT_EQ(drive[0], directory[0]);
    EXPECT_EQ(drive[1], ',');
    char text[kSystemInfoTextSize];
    int32_t length = 0;
    BuildSystemInfoText(text, &length);
    // The text must end in a NUL, with the length counting every byte before it, and it must start
    // with the version item 1.
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(text)));
    EXPECT_EQ(std::string(text, 2), "1@");
}
