#include "datastruct/PathUtil.h"

#include "support/CTempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The system's separator: every '\', '/' and '$' becomes it.
#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// The text with every '/' written as the system's separator.
std::string Native(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = kSeparator;
    return text;
}

std::string Normalize(const std::string& in, bool* ok = nullptr)
{
    char out[kMaxNormalizedPath + 1];
    bool result = NormalizePathSeparators(out, in.c_str());
    if (ok != nullptr)
        *ok = result;
    return out;
}

TEST(PathUtilTest, EverySeparatorBecomesTheSystemsOwn)
{
    const struct
    {
        const char* in;
        const char* out; // '/' standing for the system's separator
    } cases[] = {
        {"C:/data/flow$x/", "C:/data/flow/x/"},
        {"..\\flow\\a$b", "../flow/a/b"},
        {"", ""},
        {"plain", "plain"},
        {"$$\\\\//", "//////"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(Native(c.out), Normalize(c.in, &ok)) << c.in;
        EXPECT_TRUE(ok);
    }
}

TEST(PathUtilTest, TwoHundredCharactersFitAndLongerPathsAreRefusedNotCut)
{
    bool ok = false;
    std::string exact(200, 'a');
    EXPECT_EQ(exact, Normalize(exact, &ok));
    EXPECT_TRUE(ok);
    std::string longer(201, 'a');
    EXPECT_EQ("", Normalize(longer, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(nullptr, OpenFileNormalized(longer.c_str(), "w"));
}

TEST(PathUtilTest, OpenFileNormalizedOpensTheNormalizedPath)
{
    CTempDir dir;
    std::string sub = dir.File("sub");
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    std::string root = dir.Prefix();
    root.pop_back(); // the kit's trailing '/'
    std::string written = root + "\\sub$Flow.con";
    FILE* file = OpenFileNormalized(written.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    fputs("abc", file);
    fclose(file);
    std::string real = sub + "/Flow.con";
    FILE* check = fopen(real.c_str(), "rb");
    ASSERT_NE(nullptr, check);
    char text[8] = {0};
    EXPECT_EQ(3u, fread(text, 1, sizeof(text), check));
    fclose(check);
    EXPECT_STREQ("abc", text);
    EXPECT_EQ(nullptr, OpenFileNormalized(dir.File("missing/x").c_str(), "rb"));
}

} // namespace
