/*
 * Tests building the '@'-separated system-information text, encrypting it into a block, and the
 * Linux machine probe behind both. CFakeMachine answers IMachineInfo from fixed fields and from
 * maps of file contents and directory listings. Each text case changes one item of the fake and
 * compares the whole text and result code, with kFullText being the unchanged fake's text. The
 * block tests decrypt with a test private key and are skipped when the build's key has another
 * modulus. The last two tests run on the real machine through the overloads without a machine
 * argument and through CMachineInfo::Instance().
 */
#include "userapi_se/terminal/CMachineInfo.h"
#include "userapi_se/terminal/IMachineInfo.h"
#include "userapi_se/terminal/SystemInfo.h"
#include "userapi_se/terminal/SystemInfoKeys.h"

#include "support/InterfaceRecord.h"
#include "support/TestKeys.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Bytes = kqtest::TestBytes;

namespace {
// A machine with fixed values; every item can be taken away.
class CFakeMachine : public IMachineInfo
{
public:
    // Every item of kFullText comes from here. For example, the nvme serial loses its trailing
    // blanks and newline, and the release "6.1.0-18-amd64" becomes "6.1".
    CFakeMachine()
    {
        Time = kqtest::UsualLocalTime();
        Interfaces = kqtest::UsualInterfaces();
        HostName = "buildhost";
        Release = "6.1.0-18-amd64";
        // The processor item is the fourth register then the first, in hex: BFEBFBFF000906EA.
        CpuRegs = {0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF};
        Directories["/sys/block"] = {"sda", "loop0", "nvme0n1", "dm-0"};
        Files["/sys/block/nvme0n1/device/serial"] = "S3YJNX0K123456      \n";
        Files["/sys/class/dmi/id/product_serial"] = "PF2ABCDEFG\n";
        Files["/proc/self/mounts"] = "sysfs /sys sysfs rw 0 0\n/dev/nvme0n1p2 / ext4 rw,relatime 0 0\n"
                                     "tmpfs /run tmpfs rw 0 0\n";
        // Given as 476 << 30 bytes, this appears as 476 at the end of the drive item.
        TotalBytes = 476ull << 30;
        FileSystemId = 0x0000000012345678ull;
    }

    static CNetInterfaceRecord Interface(const std::string& name, unsigned flags, std::vector<unsigned char> mac,
                                         const std::string& ip)
    {
        return kqtest::InterfaceRecord(name, flags, mac, ip);
    }

    // Each successful read is counted, so a test can check how often CollectSystemInfo reads the
    // clock.
    bool GetLocalTime(struct tm* pTime) override
    {
        if (!HasTime)
            return false;
        *pTime = Time;
        ++TimeReads;
        return true;
    }
    int GetInterfaces(std::vector<CNetInterfaceRecord>& interfaces) override
    {
        interfaces = Interfaces;
        return InterfacesResult;
    }
    int GetSystemName(std::string& hostName, std::string& release) override
    {
        if (!HasSystemName)
            return -1;
        hostName = HostName;
        release = Release;
        return 0;
    }
    // Leaf 0 reports 0x16 as the highest leaf, yet only leaves 0 and 1 answer. Leaf 1 returns
    // CpuRegs in register order.
    bool CpuId(uint32_t nLeaf, uint32_t* pRegs) override
    {
        if (!HasCpuId || nLeaf > 1)
            return false;
        if (nLeaf == 0) {
            pRegs[0] = 0x16;
            pRegs[1] = pRegs[2] = pRegs[3] = 0;
            return true;
        }
        std::copy(CpuRegs.begin(), CpuRegs.end(), pRegs);
        return true;
    }
    // Cuts the content at nMaxBytes, as the real reader is shown to do in the last test.
    bool ReadFile(const std::string& path, std::string& content, size_t nMaxBytes) override
    {
        auto it = Files.find(path);
        if (it == Files.end())
            return false;
        content = it->second.substr(0, nMaxBytes);
        return true;
    }
    bool ListDirectory(const std::string& path, std::vector<std::string>& names) override
    {
        auto it = Directories.find(path);
        if (it == Directories.end())
            return false;
        names = it->second;
        return true;
    }
    // Only the root path answers, so the drive item depends on "/" alone.
    bool StatFileSystem(const std::string& path, uint64_t* pTotalBytes, uint64_t* pFileSystemId) override
    {
        if (!HasStatFs || path != "/")
            return false;
        *pTotalBytes = TotalBytes;
        *pFileSystemId = FileSystemId;
        return true;
    }

    bool HasTime = true;
    struct tm Time;
    int TimeReads = 0;
    std::vector<CNetInterfaceRecord> Interfaces;
    int InterfacesResult = 0;
    bool HasSystemName = true;
    std::string HostName, Release;
    bool HasCpuId = true;
    std::vector<uint32_t> CpuRegs;
    std::map<std::string, std::string> Files;
    std::map<std::string, std::vector<std::string>> Directories;
    bool HasStatFs = true;
    uint64_t TotalBytes = 0, FileSystemId = 0;
};

// Twelve items separated by 11 '@'. The last item, "/,12345678,ext4,476", joins the mount point,
// the file-system id, the type from the mounts file and the size in units of 2^30 bytes.
const char* const kFullText = "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@"
                              "S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476";

struct TextCase
{
    const char* name;
    std::function<void(CFakeMachine&)> change;
    const char* text;
    int result;
};

// The buffer is pre-filled with 'x', so the check that length equals strlen proves the text is
// terminated exactly at the reported length.
std::string Build(CFakeMachine& machine, int* pResult)
{
    char text[kSystemInfoTextSize];
    std::memset(text, 'x', sizeof(text));
    int32_t length = -1;
    *pResult = BuildSystemInfoText(machine, text, &length);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(text)));
    return std::string(text, static_cast<size_t>(length));
}

// Interfaces that are up with a MAC but no IPv4 address. They yield no address item yet still
// count toward the adapter limit.
std::vector<CNetInterfaceRecord> Unusable(int count)
{
    std::vector<CNetInterfaceRecord> list;
    for (int i = 0; i < count; ++i)
        list.push_back(CFakeMachine::Interface("eth" + std::to_string(i), IFF_UP,
                                               {0, 0, 0, 0, 0, static_cast<unsigned char>(i)}, ""));
    return list;
}
} // namespace

TEST(SystemInfoTest, TextOfAMachineWithEveryItem)
{
    CFakeMachine machine;
    int result = -9;
    EXPECT_EQ(Build(machine, &result), kFullText);
    EXPECT_EQ(result, 0);
    // One fewer '@' than items, so an empty item still keeps its place.
    EXPECT_EQ(std::count(kFullText, kFullText + std::strlen(kFullText), '@'), 11);
}

TEST(SystemInfoTest, TextWhenItemsAreMissingOrLong)
{
    const TextCase cases[] = {
        {"only adapter without an address",
         [](CFakeMachine& m) {
             m.Interfaces = {CFakeMachine::Interface("eth0", IFF_UP, {1, 2, 3, 4, 5, 6}, "0.0.0.0")};
         },
         "1@2024-09-10 15:16:27@@@@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476", -1},
        {"one usable adapter", [](CFakeMachine& m) { m.Interfaces.pop_back(); },
         "1@2024-09-10 15:16:27@192.168.1.20@@0A1B2C3D4E5F@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@"
         "/,12345678,ext4,476",
         0},
        {"the 17th adapter is never used",
         [](CFakeMachine& m) {
             // Sixteen adapters without addresses fill the limit, so the usable one pushed after
             // them is never examined.
             m.Interfaces = Unusable(16);
             m.Interfaces.push_back(CFakeMachine::Interface("eth16", IFF_UP, {9, 9, 9, 9, 9, 9}, "10.9.9.9"));
         },
         "1@2024-09-10 15:16:27@@@@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476", -1},
        {"the 16th adapter is used, loopback not counted",
         [](CFakeMachine& m) {
             m.Interfaces = Unusable(15);
             // The loopback interface sits first but does not count toward the sixteen, so eth15
             // is still reached and fills the first address and MAC items.
             m.Interfaces.insert(m.Interfaces.begin(), CFakeMachine::Interface("lo", IFF_LOOPBACK, {}, "127.0.0.1"));
             m.Interfaces.push_back(CFakeMachine::Interface("eth15", IFF_UP, {9, 9, 9, 9, 9, 9}, "10.9.9.9"));
         },
         "1@2024-09-10 15:16:27@10.9.9.9@@090909090909@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@"
         "/,12345678,ext4,476",
         0},
        {"an eight-byte hardware address is cut to 12 characters",
         [](CFakeMachine& m) {
             // Only the first six of the eight address bytes are printed, giving 12 hex digits.
             m.Interfaces = {CFakeMachine::Interface("ib0", IFF_UP, {1, 2, 3, 4, 5, 6, 7, 8}, "10.1.1.1")};
         },
         "1@2024-09-10 15:16:27@10.1.1.1@@010203040506@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@"
         "/,12345678,ext4,476",
         0},
        {"interface list unreadable", [](CFakeMachine& m) { m.InterfacesResult = -1; },
         "1@2024-09-10 15:16:27@@@@@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476", -1},
        {"no clock", [](CFakeMachine& m) { m.HasTime = false; },
         "1@@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@"
         "/,12345678,ext4,476",
         -1},
        {"host name of more than 9 bytes is cut inside a character",
         [](CFakeMachine& m) { m.HostName = "host\xE4\xB8\xAD\xE6\x96\x87"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@host\xE4\xB8\xAD\xE6\x96@6.1@"
         "S3YJNX0K123456@BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476",
         0},
        {"no uname", [](CFakeMachine& m) { m.HasSystemName = false; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@@@S3YJNX0K123456@BFEBFBFF000906EA@"
         "PF2ABCDEFG@/,12345678,ext4,476",
         -1},
        {"release without two numbers", [](CFakeMachine& m) { m.Release = "custom"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@@S3YJNX0K123456@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476",
         -1},
        {"a version longer than 5 characters is cut", [](CFakeMachine& m) { m.Release = "123.456.7"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@123.4@S3YJNX0K123456@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476",
         0},
        {"no disk serial anywhere", [](CFakeMachine& m) { m.Files.erase("/sys/block/nvme0n1/device/serial"); },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@@BFEBFBFF000906EA@"
         "PF2ABCDEFG@/,12345678,ext4,476",
         -1},
        {"disk serial from the SCSI serial page, cut to 16",
         [](CFakeMachine& m) {
             // Without the nvme serial, the disk serial comes from sda's page file instead. Its
             // leading blanks are dropped and the result is cut to 16 characters:
             // "WD-WCC4N12345678".
             m.Files.erase("/sys/block/nvme0n1/device/serial");
             m.Files["/sys/block/sda/device/vpd_pg80"] = std::string("\x00\x80\x00\x14", 4) + "  WD-WCC4N1234567890X";
         },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@WD-WCC4N12345678@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,ext4,476",
         0},
        {"virtual disks are skipped",
         [](CFakeMachine& m) {
             // Serial files under dm-0 and loop0 leave the text exactly as kFullText.
             m.Files["/sys/block/dm-0/serial"] = "DMSERIAL";
             m.Files["/sys/block/loop0/serial"] = "LOOPSERIAL";
         },
         kFullText, 0},
        {"no processor id", [](CFakeMachine& m) { m.HasCpuId = false; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@@"
         "PF2ABCDEFG@/,12345678,ext4,476",
         -1},
        {"BIOS serial of 12 characters keeps 10",
         [](CFakeMachine& m) { m.Files["/sys/class/dmi/id/product_serial"] = "ABCDEFGHIJKL\n"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@ABCDEFGHIJ@/,12345678,ext4,476",
         0},
        {"system serial unreadable, board serial used",
         [](CFakeMachine& m) {
             // With no product serial, the board serial fills the BIOS item and the result stays
             // 0.
             m.Files.erase("/sys/class/dmi/id/product_serial");
             m.Files["/sys/class/dmi/id/board_serial"] = "BOARD1\n";
         },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@BOARD1@/,12345678,ext4,476",
         0},
        {"no BIOS serial readable", [](CFakeMachine& m) { m.Files.erase("/sys/class/dmi/id/product_serial"); },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@@/,12345678,ext4,476",
         -1},
        {"serial with an inner blank keeps its first word",
         [](CFakeMachine& m) { m.Files["/sys/class/dmi/id/product_serial"] = "To be filled by O.E.M.\n"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@To@/,12345678,ext4,476",
         0},
        {"a long file-system name cuts the drive item at 24",
         [](CFakeMachine& m) {
             // The item "/,FEDCBA98,fuse.sshfsver" is 2 + 8 + 1 + 13 = 24 characters, so the rest
             // of the type and the whole size are cut off.
             m.Files["/proc/self/mounts"] = "rootfs / fuse.sshfsverylongname rw 0 0\n";
             m.FileSystemId = 0xFEDCBA9800000000ull;
         },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,FEDCBA98,fuse.sshfsver",
         0},
        {"the last mount on / wins",
         [](CFakeMachine& m) { m.Files["/proc/self/mounts"] += "overlay / overlay rw 0 0\n"; },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,12345678,overlay,476",
         0},
        {"root not examinable",
         [](CFakeMachine& m) {
             // With neither statfs nor the mounts file, the item keeps its commas and a size of 0.
             // This does not make the result -1.
             m.HasStatFs = false;
             m.Files.erase("/proc/self/mounts");
         },
         "1@2024-09-10 15:16:27@192.168.1.20@10.0.0.5@0A1B2C3D4E5F@A0B1C2D3E4F5@buildhost@6.1@S3YJNX0K123456@"
         "BFEBFBFF000906EA@PF2ABCDEFG@/,,,0",
         0},
    };
    // A fresh fake for each case, so a change never carries over to the next one.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeMachine machine;
        c.change(machine);
        int result = -9;
        EXPECT_EQ(Build(machine, &result), c.text);
        EXPECT_EQ(result, c.result);
    }
}

TEST(SystemInfoTest, CollectedBlockDecryptsToTheText)
{
    // The private half used to open the block.
    std::unique_ptr<CRsaPrivateKey> pPrivate = kqtest::LoadTestPrivateKey("sysinfo");
    ASSERT_NE(pPrivate, nullptr);
    // The test only holds when the build encrypts to the key whose private half is loaded above.
    if (kqtest::RsaModulus(pPrivate.get()) != kqtest::BytesFromHex(KQ_SYSINFO_RSA_MODULUS_HEX))
        GTEST_SKIP() << "built with another system-information key";
    struct Case
    {
        bool complete;
        int result;
        unsigned char status;
    };
    // A missing processor id makes the result -1, and the header status becomes '3' instead of
    // '0'.
    for (const Case& c : {Case{true, 0, '0'}, Case{false, -1, '3'}}) {
        CFakeMachine machine;
        if (!c.complete)
            machine.HasCpuId = false;
        char expectedText[kSystemInfoTextSize];
        int32_t expectedLen = 0;
        BuildSystemInfoText(machine, expectedText, &expectedLen);
        // Counts only the clock reads made inside CollectSystemInfo, not those of the reference
        // build above.
        machine.TimeReads = 0;
        char block[273];
        std::memset(block, 0x77, sizeof(block));
        int32_t length = 0;
        // Moving the fake clock one second shows which read fed the header and which fed the text.
        machine.Time.tm_sec = 28;
        // The text reads the clock first, the header again after the encryption.
        EXPECT_EQ(CollectSystemInfo(machine, block, &length), c.result);
        EXPECT_EQ(machine.TimeReads, 2);
        // An 8-byte header plus 256 bytes of cipher text.
        ASSERT_EQ(length, 264);
        // The time bytes are the year's last two digits, then month, day, hour, minute and second
        // of 2024-09-10 15:16:28.
        const unsigned char header[8] = {0x01, c.status, 24, 9, 10, 15, 16, 28};
        EXPECT_EQ(Bytes(block, block + 8), Bytes(header, header + 8));
        // Nothing may be written past the 264 reported bytes.
        EXPECT_EQ(Bytes(block + 264, block + 273), Bytes(9, 0x77));
        Bytes plain;
        ASSERT_TRUE(kqtest::RsaPrivateDecrypt(pPrivate.get(), reinterpret_cast<unsigned char*>(block) + 8, 256, plain));
        std::string text(expectedText, static_cast<size_t>(expectedLen));
        // Only the seconds of the time item differ from the reference text, because
        // CollectSystemInfo read the clock after the change.
        text.replace(text.find(":27@"), 3, ":28"); // item 2 comes from the same fake clock
        EXPECT_EQ(std::string(plain.begin(), plain.end()), text);
    }
}

TEST(SystemInfoTest, HeaderTimeIsZeroWithoutAClock)
{
    CFakeMachine machine;
    machine.HasTime = false;
    char block[273];
    int32_t length = 0;
    EXPECT_EQ(CollectSystemInfo(machine, block, &length), -1);
    ASSERT_EQ(length, 264);
    // Without a clock, the six time bytes of the header are zero and the status is '3'.
    const unsigned char header[8] = {0x01, '3', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(block, block + 8), Bytes(header, header + 8));
}

TEST(SystemInfoTest, EncryptSystemInfoRefusesBadLengths)
{
    const unsigned char data[300] = {'1', '@'};
    unsigned char out[256];
    // Zero, negative and too-long lengths are refused. 246 is one byte over the largest accepted
    // length of 245.
    for (int32_t length : {0, -1, 246, 300}) {
        std::memset(out, 0xEE, sizeof(out));
        int32_t outLen = -7;
        EXPECT_EQ(EncryptSystemInfo(data, length, out, &outLen), -1) << length;
        EXPECT_EQ(outLen, -7);
        // A refused call writes neither the output buffer nor the length.
        EXPECT_EQ(Bytes(out, out + 256), Bytes(256, 0xEE));
    }
    int32_t outLen = 0;
    // 245 bytes is the longest input taken, and it still encrypts to 256 bytes.
    EXPECT_EQ(EncryptSystemInfo(data, 245, out, &outLen), 0);
    EXPECT_EQ(outLen, 256);
}

// Runs on the real machine, so it checks only the shape of the text and the block header, not
// their values.
TEST(SystemInfoTest, ThisMachineGivesAWellFormedBlock)
{
    char text[kSystemInfoTextSize];
    int32_t textLen = 0;
    BuildSystemInfoText(text, &textLen);
    ASSERT_GT(textLen, 0);
    ASSERT_LT(textLen, kSystemInfoTextSize);
    EXPECT_EQ(std::count(text, text + textLen, '@'), 11);
    EXPECT_EQ(std::string(text, 2), "1@");
    EXPECT_NE(std::string(text).find("@/,"), std::string::npos);

    char block[273];
    int32_t length = 0;
    const int result = CollectSystemInfo(block, &length);
    // A real machine may lack items, so -1 is allowed as well, and the status byte must match the
    // result.
    EXPECT_TRUE(result == 0 || result == -1);
    EXPECT_EQ(length, 264);
    EXPECT_EQ(block[0], 0x01);
    EXPECT_TRUE(block[1] == (result == 0 ? '0' : '3'));
}

TEST(SystemInfoTest, LinuxMachineReadsFilesAndDirectories)
{
    CMachineInfo* pMachine = CMachineInfo::Instance();
    std::string content;
    EXPECT_TRUE(pMachine->ReadFile("/proc/self/mounts", content, 1 << 20));
    EXPECT_FALSE(content.empty());
    // Reading is cut at nMaxBytes, so a limit of 5 gives exactly 5 bytes.
    EXPECT_TRUE(pMachine->ReadFile("/proc/self/mounts", content, 5));
    EXPECT_EQ(content.size(), 5u);
    EXPECT_FALSE(pMachine->ReadFile("/nonexistent/kq", content, 16));
    std::vector<std::string> names;
    EXPECT_TRUE(pMachine->ListDirectory("/proc/self", names));
    EXPECT_NE(std::find(names.begin(), names.end(), "mounts"), names.end());
    // The listing leaves out the "." entry.
    EXPECT_EQ(std::find(names.begin(), names.end(), "."), names.end());
    std::vector<CNetInterfaceRecord> interfaces;
    EXPECT_EQ(pMachine->GetInterfaces(interfaces), 0);
    for (const CNetInterfaceRecord& r : interfaces) {
        if ((r.Flags & IFF_LOOPBACK) && (r.Flags & IFF_UP)) {
            EXPECT_NE(std::find(r.IPv4Addresses.begin(), r.IPv4Addresses.end(), "127.0.0.1"), r.IPv4Addresses.end())
                << r.Name;
        }
        // Each interface appears once, whatever number of addresses it carries.
        EXPECT_EQ(std::count_if(interfaces.begin(), interfaces.end(),
                                [&](const CNetInterfaceRecord& o) { return o.Name == r.Name; }),
                  1);
    }
    std::string host, release;
    EXPECT_EQ(pMachine->GetSystemName(host, release), 0);
    EXPECT_FALSE(release.empty());
    uint64_t total = 0, id = 0;
    EXPECT_TRUE(pMachine->StatFileSystem("/", &total, &id));
    EXPECT_GT(total, 0u);
}
