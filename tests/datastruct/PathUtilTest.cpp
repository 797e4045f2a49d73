#include "datastruct/PathUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Normalize(const std::string& in, bool* ok = nullptr)
{
    char out[kMaxNormalizedPath + 1];
    bool result = NormalizePathSeparators(out, in.c_str());
    if (ok != nullptr)
        *ok = result;
    return out;
}

TEST(PathUtilTest, EverySeparatorBecomesASlash)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:/data/flow$x/", "C:/data/flow/x/"},
        {"..\\flow\\a$b", "../flow/a/b"},
        {"", ""},
        {"plain", "plain"},
        {"$$\\\\//", "//////"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(c.out, Normalize(c.in, &ok)) << c.in;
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
    char dir[] = "/tmp/kqpathXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string sub = std::string(dir) + "/sub";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    std::string written = std::string(dir) + "\\sub$Flow.con";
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
    EXPECT_EQ(nullptr, OpenFileNormalized((std::string(dir) + "/missing/x").c_str(), "rb"));
    unlink(real.c_str());
    rmdir(sub.c_str());
    rmdir(dir);
}

} // namespace
