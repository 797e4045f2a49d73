#include "userapi_se/terminal/HardwareRecords.h"

#include <algorithm>

namespace {
// The firmware-table header: calling method, major and minor version, DMI
// revision, then the table length.
const size_t kSmbiosHeaderSize = 8;
// Every structure starts with its type, the length of its formatted part
// and a 2-byte handle.
const size_t kSmbiosStructureHeader = 4;
const uint8_t kSmbiosEndOfTable = 127;

// Storage device descriptor: the serial-number offset is the 4-byte value
// at byte 24; the descriptor's fixed part ends at byte 36.
const size_t kDescriptorSerialOffsetAt = 24;
const size_t kDescriptorFixedSize = 36;

uint32_t ReadLittle32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}
} // namespace

bool FindSmbiosString(const std::string& raw, uint8_t nType, uint8_t nFieldOffset, std::string& value)
{
    value.clear();
    if (raw.size() < kSmbiosHeaderSize)
        return false;
    const uint32_t declared = ReadLittle32(raw, 4);
    const size_t end = kSmbiosHeaderSize + std::min<size_t>(declared, raw.size() - kSmbiosHeaderSize);
    size_t at = kSmbiosHeaderSize;
    while (at + kSmbiosStructureHeader <= end) {
        const uint8_t type = static_cast<uint8_t>(raw[at]);
        const size_t formatted = static_cast<unsigned char>(raw[at + 1]);
        if (formatted < kSmbiosStructureHeader || at + formatted > end)
            return false;
        // The strings follow the formatted part, each ended by a zero byte,
        // the set ended by one more (two zeros when there are none).
        size_t strings = at + formatted;
        size_t next = strings;
        while (next + 1 < end && (raw[next] != '\0' || raw[next + 1] != '\0'))
            ++next;
        if (next + 1 >= end)
            return false;
        next += 2;
        if (type == nType) {
            if (nFieldOffset >= formatted)
                return false;
            const unsigned index = static_cast<unsigned char>(raw[at + nFieldOffset]);
            if (index == 0)
                return false;
            for (unsigned i = 1; strings < next - 1; ++i) {
                const size_t stop = raw.find('\0', strings);
                if (i == index) {
                    value.assign(raw, strings, stop - strings);
                    return !value.empty();
                }
                strings = stop + 1;
            }
            return false;
        }
        if (type == kSmbiosEndOfTable)
            return false;
        at = next;
    }
    return false;
}

bool StorageDescriptorSerial(const std::string& descriptor, std::string& serial)
{
    serial.clear();
    if (descriptor.size() < kDescriptorFixedSize)
        return false;
    const uint32_t offset = ReadLittle32(descriptor, kDescriptorSerialOffsetAt);
    if (offset == 0 || offset == 0xFFFFFFFFu || offset < kDescriptorFixedSize || offset >= descriptor.size())
        return false;
    const size_t stop = descriptor.find('\0', offset);
    serial.assign(descriptor, offset, (stop == std::string::npos ? descriptor.size() : stop) - offset);
    return !serial.empty();
}
