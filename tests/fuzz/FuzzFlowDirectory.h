#ifndef KQ_TESTS_FUZZ_FUZZFLOWDIRECTORY_H
#define KQ_TESTS_FUZZ_FUZZFLOWDIRECTORY_H

// A private directory for the flow files of a fuzz target, removed when the
// process ends. prefix is the directory with its closing '/', empty when
// the directory could not be made.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class CFuzzFlowDirectory
{
public:
    explicit CFuzzFlowDirectory(const char* name)
    {
        std::string pattern = std::string("/tmp/kqfuzz-") + name + "-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            prefix = pattern + "/";
    }
    ~CFuzzFlowDirectory()
    {
        std::error_code ignored;
        if (!prefix.empty())
            std::filesystem::remove_all(prefix, ignored);
    }
    CFuzzFlowDirectory(const CFuzzFlowDirectory&) = delete;
    CFuzzFlowDirectory& operator=(const CFuzzFlowDirectory&) = delete;

    std::string prefix;
};

#endif
