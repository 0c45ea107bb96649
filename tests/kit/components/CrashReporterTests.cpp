/*
 * Death tests for kit::CrashReporter. In each one a child process sets the application identity
 * and program version, points the reporter at a folder named after the parent's process id, and
 * raises a signal. The parent then checks four things: the child was killed by that same signal,
 * its stderr names the report, exactly one report file was written, and the report's contents.
 * Another test makes the folder path an existing file, and checks the message that says why no
 * report could be written. The last test covers how defaultReportsFolder builds its path from an
 * environment table and the application identity.
 */
#include "kit/components/CrashReporter.h"
#include "tests/support/EnvironmentTable.h"
#include "tests/support/ScopedApplicationIdentity.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> reportsIn(const fs::path& folder) {
    std::vector<fs::path> reports;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            reports.push_back(entry.path());
    return reports;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path reportsFolderOf(pid_t testProcess) {
    // The test and its child compute the same path, one from getpid() and the other from
    // getppid().
    return fs::temp_directory_path() / ("prisel-crash-test-" + std::to_string(testProcess));
}

} // namespace

// One death test per test body: the child re-runs the body up to its own death test, so
// assertions about an earlier child would fail in it.
void expectReportAfter(int signal, const char* name) {
    // The threadsafe style starts the child as a fresh run of this test program, so getppid() in
    // the child is this process. It also explains why the child re-runs the test body.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child cannot share a TempDir with the parent; both name the folder after the
    // parent's process id instead.
    const fs::path folder = reportsFolderOf(::getpid());
    // A report left over from an earlier run that had the same process id would make the count
    // below come out as two.
    fs::remove_all(folder);
    // The expected text is matched against the child's stderr. It is built in the parent, from the
    // parent's own process id.
    EXPECT_EXIT(
        {
            kit::setApplicationIdentity(testsupport::exampleIdentity());
            kit::CrashReporter::setProgramVersion("7.8.9");
            kit::CrashReporter::configure(reportsFolderOf(::getppid()));
            std::raise(signal);
        },
        ::testing::KilledBySignal(signal),
        "example: crashed; a report was written to " + reportsFolderOf(::getpid()).string() +
            "/crash-");
    const auto reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1u) << name;
    // rfind with position 0 returns 0 only when the name begins with "crash-".
    EXPECT_EQ(reports[0].filename().string().rfind("crash-", 0), 0u);
    const std::string report = contentsOf(reports[0]);
    EXPECT_EQ(report.rfind("Example crash report\n", 0), 0u) << report;
    EXPECT_NE(report.find(std::string("signal: ") + name), std::string::npos) << report;
    EXPECT_NE(report.find("version: 7.8.9\n"), std::string::npos) << report;
    const auto heading = report.find("backtrace:\n");
    ASSERT_NE(heading, std::string::npos) << report;
    // The heading "backtrace:\n" is 11 characters long, so a size greater than heading + 12 leaves
    // at least two characters after it.
    EXPECT_GT(report.size(), heading + 12) << "no frame follows the heading:\n" << report;
    // The build id and the program's executable mapping, to resolve the frames later.
    const auto buildId = report.find("build id: ");
    ASSERT_NE(buildId, std::string::npos) << report;
    // "build id: " is 10 characters long; the id runs from there to the end of that line.
    const std::string id = report.substr(buildId + 10, report.find('\n', buildId) - buildId - 10);
    EXPECT_GE(id.size(), 16u) << report;
    // The id must have at least 16 characters, and all of them must be lowercase hexadecimal
    // digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << report;
    const auto mappings = report.find("load addresses");
    ASSERT_NE(mappings, std::string::npos) << report;
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // " r-xp " is the permission column of an executable mapping in the /proc maps format,
    // searched only after the load addresses heading.
    EXPECT_NE(report.find(" r-xp ", mappings), std::string::npos) << report;
    EXPECT_NE(report.find(program, mappings), std::string::npos) << report;
    fs::remove_all(folder);
}

TEST(CrashReporterDeathTest, SegmentationFaultWritesAReportAndStillEndsTheProcess) {
    expectReportAfter(SIGSEGV, "SIGSEGV");
}

TEST(CrashReporterDeathTest, AbortWritesAReportAndStillEndsTheProcess) {
    expectReportAfter(SIGABRT, "SIGABRT");
}

TEST(CrashReporterDeathTest, WhenNoReportCanBeWrittenItSaysWhereItTriedAndWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folder is a file, so neither it nor a report inside it can be made.
    const fs::path blocker = reportsFolderOf(::getpid());
    fs::remove_all(blocker);
    // A plain file is created at the folder's path, so the reporter can neither create that folder
    // nor write a file inside it.
    std::ofstream(blocker) << "not a folder";
    EXPECT_EXIT(
        {
            kit::CrashReporter::configure(reportsFolderOf(::getppid()));
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "no report could be written to " + blocker.string() +
            "/crash-[0-9]+-[0-9]+\\.txt: a part of the path is not a folder");
    // The reporter leaves the blocking file as it was and does not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(blocker));
    fs::remove_all(blocker);
}

TEST(CrashReporter, ReportsFolderIsTheApplicationsFolderInTheStateFolder) {
    const testsupport::ScopedApplicationIdentity identity(testsupport::exampleIdentity());
    // An absolute XDG_STATE_HOME is used as the state folder, with the application's folder,
    // "example", and then "crashes" below it.
    EXPECT_EQ(kit::CrashReporter::defaultReportsFolder(testsupport::environmentTable(
                  {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/var/tmp/state"}})),
              fs::path("/var/tmp/state/example/crashes"));
    // A relative XDG_STATE_HOME is ignored, and HOME/.local/state is used instead.
    EXPECT_EQ(kit::CrashReporter::defaultReportsFolder(testsupport::environmentTable(
                  {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "relative/is/ignored"}})),
              fs::path("/home/u/.local/state/example/crashes"));
    // When HOME is not set either, /tmp is used in its place.
    EXPECT_EQ(kit::CrashReporter::defaultReportsFolder(testsupport::environmentTable({})),
              fs::path("/tmp/.local/state/example/crashes"));
}
