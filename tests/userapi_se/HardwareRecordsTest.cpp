/*
 * Checks two parsers of raw hardware records against byte strings built by hand. FindSmbiosString
 * walks a firmware table of SMBIOS structures to find a structure type and the string that one of
 * its fields indexes. StorageDescriptorSerial reads a serial from a descriptor at an offset stored
 * inside it. The helpers build a table header, single structures with their strings, and
 * descriptors, so each failing case differs from a good input in one byte or one length.
 */
#include "userapi_se/terminal/HardwareRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// One SMBIOS structure: type, formatted part (header included) and strings.
std::string Structure(uint8_t type, std::string fields, const std::vector<std::string>& strings)
{
    // The type byte, the length byte and a two-byte handle make the four-byte header that the
    // length byte counts, so two fields give a length of 6.
    std::string s;
    s.push_back(static_cast<char>(type));
    s.push_back(static_cast<char>(4 + fields.size()));
    s.append("\x34\x12", 2);
    s += fields;
    for (const std::string& text : strings)
        s += text + std::string(1, '\0');
    // The string set ends with an extra zero byte, so a structure without strings gets one zero
    // here and the final zero below.
    if (strings.empty())
        s.push_back('\0');
    s.push_back('\0');
    return s;
}

// The firmware-table form: 8-byte header with the table's length.
std::string Table(const std::string& structures, uint32_t declared = 0xFFFFFFFFu)
{
    // The sentinel default takes the real size of structures; any other value lets a case declare
    // a length that disagrees with the bytes that follow.
    const uint32_t length = declared == 0xFFFFFFFFu ? static_cast<uint32_t>(structures.size()) : declared;
    std::string raw("\x00\x03\x04\x00", 4);
    // Bytes 4 to 7 hold the length low byte first, so a length of 10 is written as 0A 00 00 00.
    for (int i = 0; i < 4; ++i)
        raw.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return raw + structures;
}

// A system-information structure whose serial number is string nIndex.
std::string SystemStructure(uint8_t nIndex, const std::vector<std::string>& strings)
{
    std::string fields("\x01\x02\x03", 3); // manufacturer, product, version
    fields.push_back(static_cast<char>(nIndex));
    fields += std::string(16, '\x11'); // UUID
    return Structure(1, fields, strings);
}

// A 36-byte fixed part followed by tail, with the total size in byte 4 and the serial offset in
// bytes 24 to 27, low byte first. Offset 36 therefore points at the tail's first byte, and offset
// 41 points past a five-byte prefix such as "ACME\0".
std::string Descriptor(uint32_t serialOffset, const std::string& tail)
{
    std::string d(36, '\0');
    d[4] = static_cast<char>(36 + tail.size());
    for (int i = 0; i < 4; ++i)
        d[24 + static_cast<size_t>(i)] = static_cast<char>((serialOffset >> (8 * i)) & 0xFF);
    return d + tail;
}
} // namespace

TEST(HardwareRecordsTest, SmbiosSerialsAreFoundByTypeAndIndex)
{
    const std::string bios = Structure(0, "\x01\x02", {"Vendor", "1.0"});
    const std::string system = SystemStructure(4, {"Maker", "Model", "v1", "PF2ABCDEFG"});
    const std::string board = Structure(2, std::string("\x01\x02\x03\x01", 4), {"BOARD-7"});
    const std::string end = Structure(127, "", {});
    std::string value;

    struct Case
    {
        const char* name;
        std::string raw;
        uint8_t type;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"system serial", Table(bios + system + board + end), 1, true, "PF2ABCDEFG"},
        {"board serial after a structure with no strings", Table(Structure(3, std::string(1, '\0'), {}) + board), 2,
         true, "BOARD-7"},
        {"no such type before the end", Table(bios + end + board), 2, false, ""},
        {"serial index 0 means none", Table(SystemStructure(0, {"Maker"})), 1, false, ""},
        {"index past the strings", Table(SystemStructure(4, {"Maker", "Model"})), 1, false, ""},
        {"formatted part too short for the field", Table(Structure(1, "\x01\x02", {"A", "B"})), 1, false, ""},
        {"declared length cuts the structure", Table(bios + system, static_cast<uint32_t>(bios.size() + 10)), 1, false,
         ""},
        {"strings never ended", Table(system.substr(0, system.size() - 2)), 1, false, ""},
        {"structure length below its header", Table(std::string("\x01\x02\x00\x00\x00\x00", 6)), 1, false, ""},
        {"header only", Table(""), 1, false, ""},
        {"shorter than the header", std::string("\x00\x03\x04", 3), 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // value is shared across the cases, so each failing case that expects an empty string
        // shows that the parser clears its output rather than keeping the previous hit.
        EXPECT_EQ(FindSmbiosString(c.raw, c.type, kSmbiosSerialNumberOffset, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(HardwareRecordsTest, StorageSerialIsReadOnlyInsideTheDescriptor)
{
    struct Case
    {
        const char* name;
        std::string descriptor;
        bool found;
        const char* serial;
    };
    const Case cases[] = {
        {"serial after the vendor", Descriptor(41, std::string("ACME\0", 5) + std::string("  S3YJNX0K\0", 11)), true,
         "  S3YJNX0K"},
        {"serial without a terminator", Descriptor(36, "WD-123"), true, "WD-123"},
        {"no serial", Descriptor(0, "ACME"), false, ""},
        {"offset past the end", Descriptor(80, "ACME"), false, ""},
        {"offset inside the fixed part", Descriptor(8, "ACME"), false, ""},
        {"offset of -1", Descriptor(0xFFFFFFFFu, "ACME"), false, ""},
        {"empty serial", Descriptor(36, std::string("\0X", 2)), false, ""},
        {"cut short", Descriptor(36, "X").substr(0, 30), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "old" shows that a refusal clears the output and that a hit replaces it
        // whole.
        std::string serial = "old";
        EXPECT_EQ(StorageDescriptorSerial(c.descriptor, serial), c.found);
        EXPECT_EQ(serial, c.serial);
    }
}
