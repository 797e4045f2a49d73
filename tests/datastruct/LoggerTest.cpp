/*
 * Checks logging through CLogger's Output(level, format, ...). CapturingLogger stores each Output
 * call and its level separately, so tests can see how OutputIndented splits its work.
 * OutputIndented writes a newline, then one tab per indent level, then the formatted text, each as
 * its own call at the given level. Further tests cover g_Memory.Dump, CStdLogger writing to
 * standard output, and g_Logger called from several threads at once.
 */
#include "datastruct/CLogger.h"
#include "datastruct/CMemory.h"
#include "datastruct/CStdLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps every Output call separately, with its level.
class CapturingLogger : public CLogger
{
public:
    void Output(int level, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        // The first pass, with a null buffer, only measures. It uses up args, so the copy made by
        // va_copy feeds the second pass.
        int length = vsnprintf(nullptr, 0, format, args);
        va_end(args);
        std::string text(static_cast<size_t>(length), '\0');
        // The size + 1 leaves room for the terminator that vsnprintf writes.
        vsnprintf(&text[0], text.size() + 1, format, again);
        va_end(again);
        calls.push_back(text);
        levels.push_back(level);
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& call : calls)
            all += call;
        return all;
    }
    std::vector<std::string> calls;
    std::vector<int> levels;
};

TEST(LoggerTest, OutputIndentedWritesBreakTabsAndTextThroughOutput)
{
    struct Case
    {
        int indent;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {"\n", "a=1,b=x"}},
        {2, {"\n", "\t", "\t", "a=1,b=x"}},
    };
    for (const Case& c : cases) {
        CapturingLogger logger;
        OutputIndented(&logger, c.indent, 3, "a=%d,b=%s", 1, "x");
        // Indent 0 gives just the newline and the text. Indent 2 adds two separate tab calls
        // between them.
        EXPECT_EQ(c.calls, logger.calls) << "indent " << c.indent;
        for (int level : logger.levels)
            EXPECT_EQ(3, level);
    }
}

TEST(LoggerTest, OutputIndentedPassesPercentSignsOfArgumentsThrough)
{
    CapturingLogger logger;
    OutputIndented(&logger, 0, 0, "%s", "100%d");
    // The argument's "%d" must reach the output as plain text, so the formatted result is not used
    // as a format again.
    EXPECT_EQ("\n100%d", logger.All());
}

TEST(LoggerTest, OutputIndentedWritesLongTextWhole)
{
    CapturingLogger logger;
    // 5003 characters must arrive whole, with nothing cut off.
    std::string longText(5000, 'z');
    longText += "end";
    OutputIndented(&logger, 1, 0, "<%s>", longText.c_str());
    EXPECT_EQ("\n\t<" + longText + ">", logger.All());
}

TEST(LoggerTest, MemoryDumpWritesBlockSizeAndOffset)
{
    CapturingLogger logger;
    g_Memory.Dump(&logger, 1);
    EXPECT_EQ("\n\tCMemory:block_size=10240,offset=0", logger.All());
    // Indent 1 gives three calls, newline, tab and text, all at level 0.
    EXPECT_EQ(std::vector<int>({0, 0, 0}), logger.levels);
}

TEST(LoggerTest, StdLoggerWritesFormattedTextToStandardOutput)
{
    CStdLogger logger;
    testing::internal::CaptureStdout();
    logger.Output(9, "%s=%d\n", "n", 5);
    OutputIndented(&logger, 1, 0, "x");
    // The direct Output call gives "n=5\n", and OutputIndented then adds "\n\tx".
    EXPECT_EQ("n=5\n\n\tx", testing::internal::GetCapturedStdout());
}

TEST(LoggerTest, StdLoggerLinesFromThreadsDoNotInterleave)
{
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Four threads write 50 lines each, 200 in all, through the shared g_Logger.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; i++)
                g_Logger.Output(0, "thread %d line %d end\n", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        ASSERT_NE(std::string::npos, end);
        std::string line = out.substr(start, end - start);
        EXPECT_EQ(0u, line.find("thread ")) << line;
        // Each line must start with "thread " and end with " end". A line mixed from two threads
        // would break one of these checks or the line count.
        EXPECT_EQ(line.size() - 4, line.rfind(" end")) << line;
        lines++;
        start = end + 1;
    }
    EXPECT_EQ(200u, lines);
}

} // namespace
