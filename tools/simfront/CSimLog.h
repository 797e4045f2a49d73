#ifndef KQ_SIMFRONT_CSIMLOG_H
#define KQ_SIMFRONT_CSIMLOG_H

// The simulated fronts' log: lines are queued by the front's threads and
// written to the log stream by a writer thread of its own, so that a log
// nobody reads (a full pipe) never holds a front's thread or lock. A line
// is written as one piece, every byte outside printable ASCII and every
// backslash as \xNN: text a client sent cannot start a line of its own or
// reach the terminal as a control sequence. While the stream takes nothing,
// up to kMaxQueued bytes wait; lines beyond are dropped and counted in a
// line written once the stream takes lines again. Stop writes what waits
// while the stream takes it, giving up after kStopWaitMs without progress.
//
// Thread: every method on any thread; the writer runs on a thread of its
// own (with the libraries' stack floor).

#include "platform/CPlatformThread.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

class CSimLog
{
public:
    static constexpr size_t kMaxQueued = 4 * 1024 * 1024;
    static constexpr int kStopWaitMs = 500;

    // Lines go to stream; null: no log. The writer starts with the first line.
    explicit CSimLog(FILE* stream);
    ~CSimLog();
    CSimLog(const CSimLog&) = delete;
    CSimLog& operator=(const CSimLog&) = delete;

    // Queues a line (printf's format; the newline is added).
    void Line(const char* format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void LineV(const char* format, va_list args);
    // Writes what waits (see above) and ends the writer; a later line starts
    // it again.
    void Stop();

    // The text with every byte outside printable ASCII and every backslash
    // written as \xNN.
    static std::string Escape(const std::string& text);

private:
    static void* RunThread(void* log);
    void Run();
    // Writes the text to the stream; false when the stream took nothing
    // for kStopWaitMs while stopping, or failed.
    bool Write(const std::string& text);

    FILE* m_stream;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    size_t m_queued = 0;
    size_t m_dropped = 0;
    bool m_stopping = false;
    bool m_running = false;
    bool m_failed = false;
    CPlatformThread::THandle m_thread = 0;
};

#endif
