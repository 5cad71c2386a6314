// `modhost --version`: one line with the project's version and the commit of
// the tree the build was made from, and the header behind it, which a build
// rewrites only when its content changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "modhost_test_support.h"

namespace {

namespace fs = std::filesystem;

// "modhost 0.2.0 (commit 94aab4f)\n" as its version and commit ("94aab4f",
// "94aab4f-dirty" or "unknown"); nullopt for a line of any other shape.
// (Parsed by hand: <regex> trips GCC's uninitialised-use warning under the
// sanitizers.)
struct VersionLine {
  std::string version;
  std::string commit;
};

std::optional<VersionLine> parseVersionLine(const std::string& text) {
  const std::string head = "modhost ";
  const std::string middle = " (commit ";
  const std::string tail = ")\n";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const size_t split = text.find(middle, head.size());
  if (split == std::string::npos) return std::nullopt;
  VersionLine line{
      text.substr(head.size(), split - head.size()),
      text.substr(split + middle.size(), text.size() - tail.size() - split - middle.size())};
  const bool versionDigits =
      !line.version.empty() && line.version.find_first_not_of("0123456789.") == std::string::npos;
  std::string hash = line.commit;
  if (hash.size() > 6 && hash.compare(hash.size() - 6, 6, "-dirty") == 0) {
    hash.resize(hash.size() - 6);
  }
  const bool commitShape =
      line.commit == "unknown" || (hash.size() >= 7 && hash.size() <= 40 &&
                                   hash.find_first_not_of("0123456789abcdef") == std::string::npos);
  if (!versionDigits || !commitShape) return std::nullopt;
  return line;
}

TEST(VersionFlag, PrintsVersionAndCommit) {
  const modhost_test::ProcessResult run = modhost_test::runModhost({"--version"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::optional<VersionLine> line = parseVersionLine(run.out);
  ASSERT_TRUE(line.has_value()) << run.out;
  EXPECT_EQ(line->version, MODHOST_TEST_PROJECT_VERSION);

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
  const std::string& commit = line->commit;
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
