#ifndef KQ_DATASTRUCT_CSTDLOGGER_H
#define KQ_DATASTRUCT_CSTDLOGGER_H

#include "datastruct/CLogger.h"
#include "platform/CMutex.h"

// The logger that writes to standard output; lines from different threads
// never interleave.
// Thread: any thread; each line is written under the logger's lock.
class CStdLogger : public CLogger
{
public:
    CStdLogger() {}
    ~CStdLogger() override {}
    void Output(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

private:
    CMutex m_mutex;
};

extern CStdLogger g_Logger;

#endif
