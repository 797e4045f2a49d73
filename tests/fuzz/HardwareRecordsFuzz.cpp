// libFuzzer target for the readers of the two binary records a Windows
// terminal's serial numbers come from (the SMBIOS firmware table and a
// storage device descriptor) on arbitrary bytes: a value is found or not,
// never read past the record.

#include "userapi_se/terminal/HardwareRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string record(reinterpret_cast<const char*>(data), size);
    std::string value;
    for (uint8_t type : {kSmbiosSystemInformation, kSmbiosBaseboardInformation})
        if (FindSmbiosString(record, type, kSmbiosSerialNumberOffset, value) && value.empty())
            __builtin_trap();
    if (size > 0 && FindSmbiosString(record, data[0], static_cast<uint8_t>(size % 64), value) && value.empty())
        __builtin_trap();
    if (StorageDescriptorSerial(record, value) && value.empty())
        __builtin_trap();
    return 0;
}
