// libFuzzer target for the local flow files read back when a topic is
// followed again: any bytes as the content of "<name>.con". A whole header
// (phase as a big-endian 16-bit number, count as a big-endian 32-bit
// number) is taken as it stands, anything shorter as phase 0 and count 0.
// Then a package is counted, as the subscriber does for the next one in
// sequence, its read is done (the count saved), and the file is read back
// again: the header on disk always
// holds what the flow says, and the count steps on as the front's 32-bit
// sequence number does.

#include "tests/fuzz/FuzzFlowDirectory.h"
#include "userapi_se/CQuarnUserFlow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The header on disk: phase and count; false when there is no whole one.
bool ReadHeader(const std::string& file, uint16_t* phase, uint32_t* count)
{
    unsigned char header[6];
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = pread(fd, header, sizeof(header), 0);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof(header)))
        return false;
    *phase = static_cast<uint16_t>(header[0] << 8 | header[1]);
    *count = BigEndian32(header + 2);
    return true;
}

void CheckFlow(CQuarnUserFlow& flow, const std::string& file, uint16_t phase, uint32_t count)
{
    uint16_t diskPhase = 0;
    uint32_t diskCount = 0;
    if (flow.GetCommPhaseNo() != phase || static_cast<uint32_t>(flow.GetCount()) != count ||
        !ReadHeader(file, &diskPhase, &diskCount) || diskPhase != phase || diskCount != count)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzFlowDirectory directory("flow");
    if (directory.prefix.empty() || size > 64)
        return 0;
    const std::string file = directory.prefix + "Fuzz.con";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written)
        return 0;

    const bool whole = size >= 6;
    const uint16_t phase = whole ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    const uint32_t count = whole ? BigEndian32(data + 2) : 0;
    {
        CQuarnUserFlow flow;
        flow.Open("Fuzz", directory.prefix.c_str(), true);
        if (flow.GetCommPhaseNo() != phase || static_cast<uint32_t>(flow.GetCount()) != count)
            std::abort();
        // The next package in sequence is counted.
        if (static_cast<uint32_t>(flow.Append(nullptr, 0)) != count)
            std::abort();
        // The count reaches the file once the read that counted it is
        // delivered.
        flow.SaveCount();
        CheckFlow(flow, file, phase, count + 1);
    }
    {
        // Read back as the next run of the application would.
        CQuarnUserFlow flow;
        flow.Open("Fuzz", directory.prefix.c_str(), true);
        CheckFlow(flow, file, phase, count + 1);
        // Another trading day restarts the count.
        flow.SetCommPhaseNo(static_cast<uint16_t>(phase + 1));
        CheckFlow(flow, file, static_cast<uint16_t>(phase + 1), 0);
    }
    return 0;
}
