#ifndef KQ_USERAPI_SE_SYSTEMINFO_H
#define KQ_USERAPI_SE_SYSTEMINFO_H

#include <cstddef>
#include <cstdint>
#include <string>

class IMachineInfo;

// The terminal's system information (trader library only): a short text of
// twelve items separated by "@" ("1", local time, two IPv4 addresses, two
// MAC addresses, host name, kernel version, disk serial number, processor
// id, BIOS serial number, system drive), encrypted under the built-in
// system-information key behind an 8-byte plain header. An item the machine
// cannot give stays empty. The overloads without a machine read this one
// (LocalMachineInfo); nothing here keeps state between calls.
//
// Items 9, 11 and 12 (disk and BIOS serial numbers, system drive) are read
// the platform's way, in one clearly marked file each: linux/SystemInfoLinux.cpp
// and win/SystemInfoWindows.cpp; everything else is common.

// The machine this process runs on (a shared, stateless instance).
IMachineInfo& LocalMachineInfo();

const int32_t kSystemInfoHeaderSize = 8;
const int32_t kSystemInfoBlockSize = 264; // header + 256-byte ciphertext
const int32_t kSystemInfoTextSize = 256;  // text buffer, terminator included

// Writes the 264-byte block into pBlock (at least 264 bytes) and 264 into
// *pBlockLen. 0 when every required item was collected; -1 when the block
// was written with '3' as its second byte; -1 also when the encryption
// failed, and then neither destination is touched.
int CollectSystemInfo(char* pBlock, int32_t* pBlockLen);
int CollectSystemInfo(IMachineInfo& machine, char* pBlock, int32_t* pBlockLen);

// Writes the text (terminated, at most 255 characters) into pText (at least
// 256 bytes) and its length into *pTextLen. 0 when items 2, 3, 5, 7, 8, 9,
// 10, 11 and 12 are all non-empty, else -1.
int BuildSystemInfoText(char* pText, int32_t* pTextLen);
int BuildSystemInfoText(IMachineInfo& machine, char* pText, int32_t* pTextLen);

// The adapter scan: the first two adapters (of the first 16, loopback left
// out) whose first IPv4 address is not "0.0.0.0" give MAC 1 / IP 1 and
// MAC 2 / IP 2. A MAC is "%02X" per hardware-address byte. Each destination
// holds at least 40 bytes and is written (empty when no adapter gives it).
// 0, or -1 when the interface list cannot be read.
int GetAdapterAddresses(IMachineInfo& machine, char* pMac1, char* pMac2, char* pIp1, char* pIp2);

// Host name (at most 59 bytes, pName at least 60) and kernel version "%d.%d"
// from the release (pVersion at least 24; empty when the release does not
// start with two numbers). 0, or -1 when they cannot be read (both empty).
int GetComputerNameAndOsVersion(IMachineInfo& machine, char* pName, char* pVersion);

// The first word of a value the system gave: leading blanks skipped, ended
// by a blank, a control character, a byte over 0x7E or limit characters.
// pDest holds at least limit + 1 bytes and is always terminated.
void PickSystemInfoValue(const std::string& raw, char* pDest, size_t limit);

// Serial number of the first disk that reports one (at most 16 characters,
// pDest at least 17).
void GetDiskSerial(IMachineInfo& machine, char* pDest);
// Processor id: cpuid leaf 1 as "%08X%08X" of edx and eax (pDest at least 17).
void GetCpuId(IMachineInfo& machine, char* pDest);
// Serial number of the system or, failing that, of the board (at most 10
// characters, pDest at least 11).
void GetBiosSerial(IMachineInfo& machine, char* pDest);
// The system drive (pDest at least 64). On Linux the root file system: "/,"
// then its file-system id folded to 32 bits as "%X" and ",", its type and
// ",", then its size in whole GiB. On Windows the drive of the system
// directory: its letter, volume serial number "%X", file-system name and size
// in whole GiB, separated by ",".
void GetSystemDriveInfo(IMachineInfo& machine, char* pDest);
// Total size in whole GiB of the file system holding pszPath, 0 when it
// cannot be read.
int GetDiskSizeGiB(IMachineInfo& machine, const char* pszPath);

#endif
