/*
 * Queues escaped log lines under one mutex and hands them to a writer thread that LineV starts
 * when a line arrives and none runs. LineV formats and escapes outside the lock, then appends the
 * line to m_lines unless m_queued would pass kMaxQueued, in which case it only counts it in
 * m_dropped. Run swaps out the whole queue, writes it with the lock released and appends a count
 * of dropped lines; after one failed write, m_failed makes later batches leave the queue
 * unwritten. Stop sets m_stopping, joins the writer and clears m_running, so the next line starts
 * a new writer.
 */
#include "tools/simfront/CSimLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <vector>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

CSimLog::CSimLog(FILE* stream) : m_stream(stream)
{
}

CSimLog::~CSimLog()
{
    Stop();
}

// Each byte is kept or becomes four characters: "a\tb" becomes "a\x09b". The backslash is escaped
// too, so text that already holds "\x09" cannot pass for an escaped byte.
std::string CSimLog::Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

void CSimLog::Line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LineV(format, args);
    va_end(args);
}

void CSimLog::LineV(const char* format, va_list args)
{
    if (m_stream == nullptr)
        return;
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures the length; it works on a copy because a va_list cannot be used
    // again once vsnprintf has consumed it.
    const int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0)
        return;
    // One byte more for the terminating null that vsnprintf writes; the string takes only the size
    // bytes before it.
    std::vector<char> text(static_cast<size_t>(size) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    std::string line = Escape(std::string(text.data(), static_cast<size_t>(size))) + "\n";

    std::lock_guard<std::mutex> guard(m_mutex);
    // Checked before the writer is started, so a line that does not fit is counted and nothing is
    // started for it.
    if (m_queued + line.size() > kMaxQueued) {
        ++m_dropped;
        return;
    }
    // A failed thread start drops the line and counts it, and the next line tries to start the
    // writer again.
    if (!m_running) {
        m_stopping = false;
        if (!CPlatformThread::Start(&CSimLog::RunThread, this, &m_thread)) {
            ++m_dropped;
            return;
        }
        m_running = true;
    }
    m_queued += line.size();
    m_lines.push_back(std::move(line));
    m_changed.notify_one();
}

void CSimLog::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_running)
            return;
        m_stopping = true;
        m_changed.notify_one();
    }
    // Joined outside the lock: Run takes m_mutex for each batch, and Write reads m_stopping under
    // it.
    CPlatformThread::Join(m_thread);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_running = false;
    m_stopping = false;
}

void* CSimLog::RunThread(void* log)
{
    static_cast<CSimLog*>(log)->Run();
    return nullptr;
}

void CSimLog::Run()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    for (;;) {
        // Woken by a new line or by Stop; lines still waiting at a stop are written before the
        // writer returns.
        m_changed.wait(guard, [this] { return !m_lines.empty() || m_stopping; });
        if (m_lines.empty())
            return; // stopping, and everything written
        std::deque<std::string> lines;
        lines.swap(m_lines);
        m_queued = 0;
        const size_t dropped = m_dropped;
        m_dropped = 0;
        // Read together with the batch: once a write has failed, later batches still leave the
        // queue but are not written.
        const bool failed = m_failed;
        guard.unlock();
        std::string text;
        for (const std::string& line : lines)
            text += line;
        if (dropped > 0)
            text += std::to_string(dropped) + " log line(s) dropped: the log was not read\n";
        const bool written = !failed && Write(text);
        guard.lock();
        // A write that failed while stopping ends the writer at once, dropping lines queued
        // meanwhile, so Stop's join does not wait on a stream that takes nothing.
        if (!written && m_stopping) {
            // The stream takes nothing: what waits is dropped.
            m_lines.clear();
            m_queued = 0;
            return;
        }
        m_failed = m_failed || !written;
    }
}

bool CSimLog::Write(const std::string& text)
{
#ifdef _WIN32
    return fwrite(text.data(), 1, text.size(), m_stream) == text.size() && fflush(m_stream) == 0;
#else
    // Straight to the descriptor, waiting for room a while at a time so that
    // a stop is seen: anything the stream's buffer held goes first.
    fflush(m_stream);
    const int fd = fileno(m_stream);
    size_t done = 0;
    auto progress = std::chrono::steady_clock::now();
    while (done < text.size()) {
        struct pollfd p = {fd, POLLOUT, 0};
        // Waits 100 ms at a time, so m_stopping is checked between waits.
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            // At most PIPE_BUF at once: a pipe that has room takes it whole,
            // so the write does not wait.
            const size_t piece = std::min<size_t>(text.size() - done, PIPE_BUF);
            const ssize_t n = write(fd, text.data() + done, piece);
            if (n > 0) {
                done += static_cast<size_t>(n);
                progress = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
        }
        bool stopping;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            stopping = m_stopping;
        }
        // Gives up only while stopping, after kStopWaitMs with no byte taken; outside a stop it
        // keeps waiting for the reader.
        if (stopping && std::chrono::steady_clock::now() - progress > std::chrono::milliseconds(kStopWaitMs))
            return false;
    }
    return true;
#endif
}
