/*
 * Creates a uniquely named folder under the system's temporary folder, aborting if that fails, and
 * removes it with everything inside on destruction.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "prisel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added first so remove_all can enter and clear folders a test made
    // unreadable.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace testsupport
