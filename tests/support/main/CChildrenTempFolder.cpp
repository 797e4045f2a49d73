/*
 * Makes one temporary folder per test process for its children and names it to them in
 * kChildrenFolderVariable as process id, a colon, then the path. A listener empties it after each
 * test, and Remove deletes it at the end. g_made ties Install to Remove, so Remove does nothing
 * where no folder was made.
 */
#include "support/main/CChildrenTempFolder.h"

#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>
#ifdef _WIN32
#include <random>
#else
#include <unistd.h>
#endif

namespace kqtest {

namespace {

// The folder this process made (empty: none).
std::string g_made;

} // namespace

void CChildrenTempFolder::Install()
{
    // (A variable of another process's: this is a child of that test process.)
    if (TempFolder() != SystemTempFolder())
        return;
    std::string path = SystemTempFolder() + "/kqtest-children-";
#ifdef _WIN32
    std::error_code error;
    std::random_device random;
    bool made = false;
    // Up to 100 random names are tried: create_directory answers false for a name that already
    // exists, so a clash moves on to the next.
    for (int attempt = 0; attempt < 100 && !made; attempt++) {
        const std::string candidate = path + std::to_string(random());
        made = std::filesystem::create_directory(std::filesystem::path(candidate), error);
        if (made)
            path = candidate;
    }
    if (!made)
        return;
    const std::string value = ProcessIdText() + ":" + path;
    // If the variable cannot be set, no child could find the folder, so it is removed at once.
    if (_putenv_s(kChildrenFolderVariable, value.c_str()) != 0) {
        std::filesystem::remove(std::filesystem::path(path), error);
        return;
    }
#else
    path += "XXXXXX";
    if (mkdtemp(&path[0]) == nullptr)
        return;
    if (setenv(kChildrenFolderVariable, (ProcessIdText() + ":" + path).c_str(), 1) != 0) {
        rmdir(path.c_str());
        return;
    }
#endif
    // Recorded only once the folder is named in the environment.
    g_made = path;
    ::testing::UnitTest::GetInstance()->listeners().Append(new CChildrenTempFolder(path));
}

void CChildrenTempFolder::Remove()
{
    std::error_code ignored;
    if (!g_made.empty())
        std::filesystem::remove_all(std::filesystem::path(g_made), ignored);
    g_made.clear();
}

void CChildrenTempFolder::OnTestEnd(const ::testing::TestInfo&)
{
    Empty();
}

void CChildrenTempFolder::Empty() const
{
    std::error_code error;
    std::vector<std::filesystem::path> left;
    // Entries are listed first and removed afterwards, so the iterator never walks a directory
    // that is changing. An error ends the listing, and whatever cannot be removed stays.
    for (std::filesystem::directory_iterator it(std::filesystem::path(m_path), error), end; !error && it != end;
         it.increment(error))
        left.push_back(it->path());
    for (const std::filesystem::path& one : left) {
        std::error_code ignored;
        std::filesystem::remove_all(one, ignored);
    }
}

} // namespace kqtest
