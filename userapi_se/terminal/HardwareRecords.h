#ifndef KQ_USERAPI_SE_HARDWARERECORDS_H
#define KQ_USERAPI_SE_HARDWARERECORDS_H

#include <cstdint>
#include <string>

// Readers of the two binary records a Windows terminal's hardware serial
// numbers come from, as pure functions over bytes (every length checked
// before use, so a damaged record gives nothing rather than a read past it).

// SMBIOS structure types the terminal information reads.
const uint8_t kSmbiosSystemInformation = 1;
const uint8_t kSmbiosBaseboardInformation = 2;
// Offset of the serial-number string index in both of them.
const uint8_t kSmbiosSerialNumberOffset = 0x07;

// The string that field nFieldOffset of the first structure of type nType
// points at, in raw SMBIOS data as the firmware-table call gives it (an
// 8-byte header whose last 4 bytes are the table length, little-endian, then
// the table). false when there is no such structure, field or string (an
// index of 0 means none).
bool FindSmbiosString(const std::string& raw, uint8_t nType, uint8_t nFieldOffset, std::string& value);

// The serial number a storage device descriptor carries (the bytes from its
// serial-number offset to the next zero byte). false when the descriptor is
// too short, names no serial number or points outside itself.
bool StorageDescriptorSerial(const std::string& descriptor, std::string& serial);

#endif
