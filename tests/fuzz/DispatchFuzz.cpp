// libFuzzer target for the dispatcher of incoming packages: arbitrary field
// bytes under a TID that is either one of the handler table's (picked by
// index, so every kind and structure is reached) or taken raw, with any
// chain flag and request identifier. Runs the generated dispatcher on the
// tests' double of the engine's base class, with a recording callback object
// that copies every structure it receives.
//
// Input: byte 0 picks the TID mode, bytes 1-4 the TID or table index, byte 5
// the chain flag, bytes 6-9 the request identifier, the rest the fields.

#include "userapi_se/CQuarnWevoUserApiImpl.h"
#include "userapi_se/CRecordingUserSpi.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 10)
        return 0;
    uint32_t word = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                    static_cast<uint32_t>(data[3]) << 8 | data[4];
    uint32_t tid = (data[0] & 1) == 0 ? g_HandlerEntries[word % kHandlerCount].nTID : word;

    // The content in a buffer of its own size, so a read past it is caught.
    std::vector<char> content(data + 10, data + size);
    CWEVOPackage package;
    package.SetData(content.empty() ? nullptr : content.data(), static_cast<int>(content.size()));
    package.m_WEVOHeader.TID = tid;
    package.m_WEVOHeader.Chain = static_cast<char>(data[5]);
    std::memcpy(&package.m_WEVOHeader.RequestID, data + 6, 4);

    static CQuarnWevoUserApiImpl api;
    static CRecordingUserSpi spi;
    api.RegisterSpi(&spi);
    api.DispatchResponse(&package, data[0] >> 1);
    spi.Clear();
    api.m_Stored.clear();
    api.m_EngineCalls.clear();
    return 0;
}
