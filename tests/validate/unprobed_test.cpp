// The battery in an executable that does not link the interposer: the
// real-time checks say why they were skipped instead of passing.
#include <gtest/gtest.h>

#include "validate/validate_rt_probe.h"
#include "validate_test_support.h"

namespace {

TEST(WithoutInterposer, RealTimeChecksAreSkippedWithTheReasonAndTheRestPass) {
  std::string whyNot;
  EXPECT_EQ(modhost::realTimeProbe(&whyNot), nullptr);
#if !defined(_WIN32) && !defined(SE_SANITIZER_BUILD)
  EXPECT_NE(whyNot.find("allocator not interposed"), std::string::npos) << whyNot;
#endif
  const modhost::ModuleReport report =
      validate_test::validateOne(validate_test::testModulePath("faulty_allocate"));
  for (const char* name : {"realtime.allocation", "realtime.locks"}) {
    const modhost::CheckReport* check = report.find(name);
    ASSERT_NE(check, nullptr) << name;
    EXPECT_EQ(check->status, modhost::CheckStatus::skip) << name << ": " << check->reason;
    EXPECT_EQ(check->reason, whyNot) << name;
  }
  EXPECT_EQ(validate_test::unexpectedResults(report), "");
}

}  // namespace
