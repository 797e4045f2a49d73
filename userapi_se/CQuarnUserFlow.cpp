#include "userapi_se/CQuarnUserFlow.h"

#include "platform/CMutexGuard.h"
#include "platform/FatalError.h"
#include "datastruct/PathUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\userapi_se\\QuarnWevoUserApiImplBase"

namespace {
const int kHeaderLength = 6;
} // namespace

CQuarnUserFlow::CQuarnUserFlow() : m_nCount(0u), m_nCommPhaseNo(0)
{
}

CQuarnUserFlow::~CQuarnUserFlow()
{
    Close();
}

void CQuarnUserFlow::Close()
{
    m_file.Close();
}

int CQuarnUserFlow::GetCount()
{
    return static_cast<int>(__atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE));
}

uint16_t CQuarnUserFlow::GetCommPhaseNo()
{
    return __atomic_load_n(&m_nCommPhaseNo, __ATOMIC_ACQUIRE);
}

int CQuarnUserFlow::Get(int, void*, int)
{
    ReportRuntimeErrorAt("Can't use this function - CQuarnUserFlow::Get\n", 285, KQ_SOURCE_FILE);
}

void CQuarnUserFlow::SetCommPhaseNo(uint16_t phase)
{
    CMutexGuard guard(&m_headerMutex);
    if (phase == GetCommPhaseNo())
        return;
    RestartWhenCut();
    __atomic_store_n(&m_nCommPhaseNo, phase, __ATOMIC_RELEASE);
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    WriteHeaderLocked();
}

bool CQuarnUserFlow::Truncate(int count)
{
    CMutexGuard guard(&m_headerMutex);
    RestartWhenCut();
    __atomic_store_n(&m_nCount, static_cast<uint32_t>(count), __ATOMIC_RELEASE);
    return WriteHeaderLocked();
}

int CQuarnUserFlow::Append(void*, int)
{
    // Counted as the front numbers its packages: unsigned, wrapping at 2^32.
    CMutexGuard guard(&m_headerMutex);
    uint32_t id = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    if (!RestartWhenCut()) {
        __atomic_store_n(&m_nCount, id + 1u, __ATOMIC_RELEASE);
        WriteHeaderLocked();
    }
    return static_cast<int>(id);
}

int* CQuarnUserFlow::GetCountPtr()
{
    // An int of the same bits: the flow interface's type for the count.
    return reinterpret_cast<int*>(&m_nCount);
}

int32_t CQuarnUserFlow::GetResumeCount()
{
    CMutexGuard guard(&m_headerMutex);
    RestartWhenCut();
    uint32_t count = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    if (count <= static_cast<uint32_t>(INT32_MAX))
        return static_cast<int32_t>(count);
    printf("CQuarnUserFlow: count %u of %s cannot be resumed from, the flow restarts at 0\n", count,
           m_FileName.c_str());
    fflush(stdout);
    __atomic_store_n(&m_nCommPhaseNo, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    WriteHeaderLocked();
    return 0;
}

bool CQuarnUserFlow::RestartWhenCut()
{
    if (!m_file.IsOpen())
        return false;
    // A file cut between this look and the write below is written whole
    // again by that write: the cut is then missed, never a fault.
    int error = 0;
    int64_t size = m_file.Size(&error);
    if (size < 0 || size >= kHeaderLength)
        return false;
    printf("CQuarnUserFlow: %s was cut to %lld bytes, less than its header, the flow restarts at 0\n",
           m_FileName.c_str(), static_cast<long long>(size));
    fflush(stdout);
    __atomic_store_n(&m_nCommPhaseNo, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    WriteHeaderLocked();
    return true;
}

bool CQuarnUserFlow::WriteHeader()
{
    CMutexGuard guard(&m_headerMutex);
    return WriteHeaderLocked();
}

bool CQuarnUserFlow::WriteHeaderLocked()
{
    if (!m_file.IsOpen())
        return false;
    // The values read under the lock: the header written last holds the
    // latest of them.
    unsigned char header[kHeaderLength];
    EncodeHeader(header);
    int error = 0;
    long written = m_file.WriteAt(header, sizeof(header), 0, &error);
    if (written < 0)
        errno = error;
    return written == kHeaderLength;
}

void CQuarnUserFlow::EncodeHeader(unsigned char* header)
{
    uint16_t phase = GetCommPhaseNo();
    uint32_t count = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    header[0] = static_cast<unsigned char>(phase >> 8);
    header[1] = static_cast<unsigned char>(phase);
    header[2] = static_cast<unsigned char>(count >> 24);
    header[3] = static_cast<unsigned char>(count >> 16);
    header[4] = static_cast<unsigned char>(count >> 8);
    header[5] = static_cast<unsigned char>(count);
}

void CQuarnUserFlow::Open(const char* flowName, const char* flowPath, bool keepContent)
{
    std::string failure;
    switch (TryOpen(flowName, flowPath, keepContent, &failure)) {
    case FLOW_NOT_OPENED:
        ReportRuntimeErrorAt("can not open CFlow file", 332, KQ_SOURCE_FILE);
    case FLOW_NOT_WRITABLE:
        ReportRuntimeErrorAt("can not init CFlow file", 349, KQ_SOURCE_FILE);
    case FLOW_OPENED:
        break;
    }
}

CQuarnUserFlow::TOpenResult CQuarnUserFlow::TryOpen(const char* flowName, const char* flowPath, bool keepContent,
                                                    std::string* failure)
{
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    Close();

    std::string name = std::string(flowPath) + flowName + ".con";
    char normalized[kMaxNormalizedPath + 1];
    if (!NormalizePathSeparators(normalized, name.c_str())) {
        *failure = "can not open CFlow file " + name + ": " + strerror(ENAMETOOLONG);
        return FLOW_NOT_OPENED;
    }

    int error = 0;
    switch (m_file.Open(normalized, &error)) {
    case CFlowFile::OPEN_FAILED:
        *failure = std::string("can not open CFlow file ") + normalized + ": " + strerror(error);
        return FLOW_NOT_OPENED;
    case CFlowFile::OPEN_NOT_REGULAR:
        *failure = std::string("can not open CFlow file ") + normalized + ": not a regular file";
        return FLOW_NOT_OPENED;
    case CFlowFile::OPEN_OK:
        break;
    }
    m_FileName = normalized;

    if (keepContent) {
        unsigned char header[kHeaderLength];
        long got = m_file.ReadAt(header, sizeof(header), 0, &error);
        if (got == kHeaderLength) {
            __atomic_store_n(&m_nCommPhaseNo, static_cast<uint16_t>((header[0] << 8) | header[1]), __ATOMIC_RELEASE);
            uint32_t count = (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) | (uint32_t(header[4]) << 8) |
                             uint32_t(header[5]);
            __atomic_store_n(&m_nCount, count, __ATOMIC_RELEASE);
            return FLOW_OPENED;
        }
        // A header cut short carries no usable phase either.
        __atomic_store_n(&m_nCommPhaseNo, 0, __ATOMIC_RELEASE);
    }
    errno = 0;
    if (!WriteHeader()) {
        int error = errno;
        Close();
        *failure = std::string("can not init CFlow file ") + normalized + ": " +
                   (error != 0 ? strerror(error) : "short write");
        return FLOW_NOT_WRITABLE;
    }
    return FLOW_OPENED;
}
