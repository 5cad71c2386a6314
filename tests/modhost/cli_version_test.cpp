// `modhost --version`: one line with the project's version and the commit of
// the tree the build was made from, and the header behind it, which a build
// rewrites only when its content changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "modhost_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(VersionFlag, PrintsVersionAndCommit) {
  const modhost_test::ProcessResult run = modhost_test::runModhost({"--version"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      run.out, match,
      std::regex(R"(modhost ([0-9.]+) \(commit ([0-9a-f]{7,40}(-dirty)?|unknown)\)\n)")))
      << run.out;
  EXPECT_EQ(match[1].str(), MODHOST_TEST_PROJECT_VERSION);

#if !defined(_WIN32)
  // The build's commit is HEAD of the tree as it is now (whether the tree has
  // changes may have changed since the build, so the hash alone is compared).
  std::string expected = "unknown";
  const std::string git = MODHOST_TEST_GIT;
  if (!git.empty()) {
    const modhost_test::ProcessResult top =
        se_test::runProcess(git, {"-C", MODHOST_TEST_SOURCE_DIR, "rev-parse", "--show-toplevel"});
    std::error_code error;
    if (top.status == 0 && !top.out.empty() &&
        fs::equivalent(top.out.substr(0, top.out.size() - 1), MODHOST_TEST_SOURCE_DIR, error)) {
      const modhost_test::ProcessResult head =
          se_test::runProcess(git, {"-C", MODHOST_TEST_SOURCE_DIR, "rev-parse", "--short", "HEAD"});
      ASSERT_EQ(head.status, 0) << head.err;
      expected = head.out.substr(0, head.out.find('\n'));
    }
  }
  const std::string commit = match[2].str();
  EXPECT_EQ(commit.substr(0, commit.find('-')), expected)
      << "modhost was built from another commit: build again";
#endif
}

#if !defined(_WIN32)
// The script a build runs: "unknown" outside a git work tree, and the header
// left untouched (its time too) while its content stays the same.
TEST(VersionHeader, UnknownOutsideAGitTreeAndWrittenOnlyOnChange) {
  modhost_test::TempFolder folder;
  const std::string header = folder.file("modhost_version.h");
  auto write = [&](const std::string& version) {
    const modhost_test::ProcessResult run = se_test::runProcess(
        MODHOST_TEST_CMAKE,
        {"-DSOURCE_DIR=" + folder.path().string(), std::string("-DGIT=") + MODHOST_TEST_GIT,
         "-DVERSION=" + version, "-DOUTPUT=" + header, "-P", MODHOST_TEST_VERSION_SCRIPT});
    ASSERT_EQ(run.status, 0) << run.err;
  };
  write("1.2.3");
  const std::string text = modhost_test::readFile(header);
  EXPECT_NE(text.find("#define MODHOST_VERSION \"1.2.3\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#define MODHOST_COMMIT \"unknown\"\n"), std::string::npos) << text;

  const fs::file_time_type earlier = fs::last_write_time(header) - std::chrono::hours(1);
  fs::last_write_time(header, earlier);
  write("1.2.3");
  EXPECT_EQ(fs::last_write_time(header), earlier) << "the same content is not written again";
  write("1.2.4");
  EXPECT_NE(fs::last_write_time(header), earlier);
  EXPECT_NE(modhost_test::readFile(header).find("\"1.2.4\""), std::string::npos);
}
#endif

}  // namespace
