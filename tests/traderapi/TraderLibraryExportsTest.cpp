// The trader library as an application loads it: exactly its seven exports
// (the special members in their complete- and base-object forms, the table
// of virtual methods, the two static functions), nothing of the inside, and
// an API object made and released through the exported factory.

#include "CQuarnWevoTraderApi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

#ifdef KQ_TRADER_LIBRARY_PATH

namespace
{
const std::set<std::string>& ExpectedExports()
{
    static const std::set<std::string> names = {
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC1Ev",       // default constructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC2Ev",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC1ERKS0_",   // copy constructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiC2ERKS0_",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiD1Ev",       // destructor
        "_ZN8zrn_kavi19CQuarnWevoTraderApiD2Ev",
        "_ZN8zrn_kavi19CQuarnWevoTraderApiaSERKS0_",   // copy assignment
        "_ZTVN8zrn_kavi19CQuarnWevoTraderApiE",        // table of virtual methods
        "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc",
        "_ZN8zrn_kavi19CQuarnWevoTraderApi13GetApiVersionEv",
    };
    return names;
}

std::set<std::string> DynamicSymbols(const char* pszLibrary)
{
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only ") + pszLibrary;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return names;
    char line[1024];
    while (fgets(line, sizeof(line), p) != nullptr)
    {
        char address[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", address, type, name) == 3)
            names.insert(name);
    }
    pclose(p);
    return names;
}
} // namespace

TEST(TraderLibraryExportsTest, TheLibraryExportsExactlyTheApiClassAndItsFactory)
{
    EXPECT_EQ(DynamicSymbols(KQ_TRADER_LIBRARY_PATH), ExpectedExports());
}

TEST(TraderLibraryExportsTest, ExportedNamesResolveAndInternalOnesDoNot)
{
    void* h = dlopen(KQ_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const std::string& name : ExpectedExports())
        EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
    const char* internal[] = {
        "_Z17CreateWevoUserApiPKcbb",                 // the user API object's factory
        "_Z17GetUserApiVersionv",
        "_ZTIN8zrn_kavi19CQuarnWevoTraderApiE",       // type information stays inside
        "g_Memory",                                   // process-wide objects
        "g_Logger",
        "g_PackageDefineMap",
        "_Z19CheckUserSystemInfoPK23CZEBUserSystemInfoField",
        "_Z17CollectSystemInfoPcPi",
    };
    for (const char* name : internal)
        EXPECT_EQ(dlsym(h, name), nullptr) << name;
    EXPECT_EQ(dlclose(h), 0);
}

TEST(TraderLibraryExportsTest, AnApiObjectIsMadeAndReleasedThroughTheExportedFactory)
{
    void* h = dlopen(KQ_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    typedef zrn_kavi::CQuarnWevoTraderApi* (*TCreate)(const char*);
    typedef const char* (*TVersion)();
    TCreate create = reinterpret_cast<TCreate>(dlsym(h, "_ZN8zrn_kavi19CQuarnWevoTraderApi19CreateWevoTraderApiEPKc"));
    TVersion version = reinterpret_cast<TVersion>(dlsym(h, "_ZN8zrn_kavi19CQuarnWevoTraderApi13GetApiVersionEv"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "v3.7.3_20240910 15:16:27.427d0f89");

    char dir[] = "/tmp/kqtraderlibXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string prefix = std::string(dir) + "/";
    zrn_kavi::CQuarnWevoTraderApi* api = create(prefix.c_str());
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(api->GetTradingDay(), "19800100");
    api->Release();
    for (const char* flow : {"DialogRsp", "QueryRsp", "TradingDay"})
        unlink((prefix + flow + ".con").c_str());
    rmdir(dir);
    EXPECT_EQ(dlclose(h), 0);
}

#endif
