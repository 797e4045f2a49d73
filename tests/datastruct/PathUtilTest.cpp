#include "datastruct/PathUtil.h"

#include "support/CTempDir.h"
#include "support/RepeatedText.h"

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
    char out[kMaxNormalizedPathBytes + 1];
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

// The limit is in the unit the system measures names in: bytes on Linux;
// on Windows characters (UTF-16), whatever bytes the program's code page
// (UTF-8 for the test programs) writes them with.
TEST(PathUtilTest, TheLimitCountsTheSystemsUnitsOfMultibyteNames)
{
    const std::string e = "\xC3\xA9";            // "é": 2 bytes, 1 character
    const std::string euro = "\xE2\x82\xAC";     // "€": 3 bytes, 1 character
    const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E: 4 bytes, 2 UTF-16 characters
    const struct
    {
        std::string path;
        bool fitsOnLinux;
        bool fitsOnWindows;
    } cases[] = {
        {kqtest::RepeatedText(e, 100), true, true},               // 200 bytes
        {kqtest::RepeatedText(e, 100) + "a", false, true},        // 201 bytes, 101 characters
        {kqtest::RepeatedText(e, 200), false, true},              // 400 bytes, 200 characters
        {kqtest::RepeatedText(e, 201), false, false},             // 201 characters
        {kqtest::RepeatedText(euro, 200), false, true},           // 600 bytes, 200 characters
        {kqtest::RepeatedText(euro, 199) + "ab", false, false},   // 201 characters
        {kqtest::RepeatedText(clef, 100), false, true},           // 400 bytes, 200 UTF-16 characters
        {kqtest::RepeatedText(clef, 100) + "a", false, false},    // 201 UTF-16 characters
        {"x/" + kqtest::RepeatedText(e, 99) + "$y", false, true}, // the separators count as they are
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        const bool fits = c.fitsOnWindows;
#else
        const bool fits = c.fitsOnLinux;
#endif
        bool ok = !fits;
        const std::string out = Normalize(c.path, &ok);
        EXPECT_EQ(fits, ok) << c.path.size() << " bytes";
        EXPECT_EQ(fits ? c.path.size() : 0u, out.size()) << c.path.size() << " bytes";
    }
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
