#ifndef KQ_TESTS_FUZZ_FUZZFLOWDIRECTORY_H
#define KQ_TESTS_FUZZ_FUZZFLOWDIRECTORY_H

// A private directory for the flow files of a fuzz target, in TMPDIR
// (tests/support/TempFolder.h), removed when the process ends. prefix is
// the directory with its closing '/', empty when the directory could not be
// made.

#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class CFuzzFlowDirectory
{
public:
    explicit CFuzzFlowDirectory(const char* name)
    {
        std::string pattern = kqtest::TempFolder() + "/kqfuzz-" + name + "-XXXXXX";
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
