#ifndef KQ_TESTS_SUPPORT_MAIN_CCHILDRENTEMPFOLDER_H
#define KQ_TESTS_SUPPORT_MAIN_CCHILDRENTEMPFOLDER_H

// Every test binary's main: the temporary folders and files of the test
// process's children go in a folder of its own ("kqtest-children-XXXXXX" in
// TMPDIR), which it empties after each test and removes at its end. A death
// test's child, run afresh or forked, ends with _exit, a fatal report or a
// signal and destroys none of its objects: a CTempDir it made would stay.
// The folder is named to the children by the variable of
// support/TempFolder.h (kChildrenFolderVariable), which they inherit; the
// kit's temporary folders and files (support/TempFolder.h) go there in them.
// Install is called once, before any test and any thread, Remove once the
// tests have run (a listing of the tests included): in a death test's child,
// which inherits the variable of its test process, both do nothing.

#include <gtest/gtest.h>

#include <string>

namespace kqtest {

// Thread: GoogleTest's main thread (the listener's calls come between tests).
class CChildrenTempFolder : public ::testing::EmptyTestEventListener
{
public:
    // Makes the folder, names it in the environment and appends its
    // listener (GoogleTest's then) to the test program's; nothing in a child
    // of a test process, nor when the folder cannot be made (the children's
    // files then go in TMPDIR as the process's own do).
    static void Install();
    // The folder removed, with what is left in it.
    static void Remove();

    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    explicit CChildrenTempFolder(const std::string& path) : m_path(path) {}

    // What the children left, removed; the folder stays.
    void Empty() const;

    std::string m_path;
};

} // namespace kqtest

#endif
