// The pieces the per-call checks stand on: comparing the floating-point
// environment, and the allocator and lock interposer's counting.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "core/host_call_scope.h"
#include "validate/validate_fp_env.h"
#include "validate/validate_rt_probe.h"
#include "validate_test_support.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Set where the target has the SSE control register, so that the cases which write it with
// _mm_setcsr are compiled there alone.
#define HAS_MXCSR 1
#endif

namespace {

using modhost::FpEnvironment;

// One row of the parameterised test: `change` runs between two readings of the environment, and
// `described` is the text expected for the difference.
struct EnvironmentChange {
  const char* name;
  std::function<void()> change;
  const char* described;  // what describeFpChange must say; null: no change
};

// Empty on purpose: TEST_P needs a fixture class that carries the parameter type.
class FpEnvironmentComparison : public testing::TestWithParam<EnvironmentChange> {};

TEST_P(FpEnvironmentComparison, SeesControlChangesOnlyAndRestores) {
  const EnvironmentChange& param = GetParam();
  const FpEnvironment before = modhost::readFpEnvironment();
  param.change();
  const FpEnvironment after = modhost::readFpEnvironment();
  // Restored before any expectation runs, so that the comparison, the text formatting and the test
  // framework do not work under a changed rounding mode or precision.
  modhost::restoreFpEnvironment(before);
  const std::string text = modhost::describeFpChange(before, after);
  if (param.described == nullptr) {
    EXPECT_TRUE(modhost::sameFpEnvironment(before, after)) << text;
    EXPECT_EQ(text, "");
  } else {
    EXPECT_FALSE(modhost::sameFpEnvironment(before, after));
    EXPECT_NE(text.find(param.described), std::string::npos) << text;
  }
  // Checked for each case, as a setting left behind would leak into the tests that run later in
  // this process.
  EXPECT_TRUE(modhost::sameFpEnvironment(before, modhost::readFpEnvironment()));
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// Volatile, so that the product is computed at run time and not folded by the compiler. 1e-30
// squared is 1e-60, far below the smallest float, so the result is inexact and underflows.
volatile float tiny = 1e-30f;

// Found by the test framework through the argument's namespace; failures then show the case's name
// instead of the object's bytes.
void PrintTo(const EnvironmentChange& change, std::ostream* out) { *out << change.name; }

INSTANTIATE_TEST_SUITE_P(
    Changes, FpEnvironmentComparison,
    testing::Values(
        // Arithmetic sets MXCSR's sticky flags: no change of the environment.
        EnvironmentChange{"inexact_arithmetic",
                          [] {
                            volatile float x = tiny * tiny;
                            (void)x;
                          },
                          nullptr},
        EnvironmentChange{"rounding_upward", [] { std::fesetround(FE_UPWARD); },
                          "rounding mode to-nearest -> upward"},
        EnvironmentChange{"rounding_toward_zero", [] { std::fesetround(FE_TOWARDZERO); },
                          "to-nearest -> toward-zero"}
#if defined(HAS_MXCSR)
        ,
        EnvironmentChange{"flush_to_zero", [] { _mm_setcsr(_mm_getcsr() | 0x8000); },
                          "(flush-to-zero)"},
        EnvironmentChange{"sse_rounding_only",
                          [] { _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x4000u); }, "(rounding)"}
#endif
#if defined(__i386__) || defined(__x86_64__)
        ,
        EnvironmentChange{"x87_precision",
                          [] {
                            uint16_t control = 0;
                            __asm__ __volatile__("fnstcw %0" : "=m"(control));
                            // Another precision than the current one (64 or 53 bits).
                            const int precision = (control & 0x0300) == 0x0300 ? 0x0200 : 0x0300;
                            // Clears the two precision bits and puts in the new ones, leaving the
                            // rest alone: 0x037F becomes 0x007F and then 0x027F.
                            control = static_cast<uint16_t>((control & ~0x0300) | precision);
                            __asm__ __volatile__("fldcw %0" : : "m"(control));
                          },
                          "(precision)"}
#endif
        ),
    [](const testing::TestParamInfo<EnvironmentChange>& info) {
      // The framework accepts letters, digits and underscores here and needs each name to be
      // unique, which binds the `name` of new cases.
      return std::string(info.param.name);
    });

// ------------------------------------------------------------ interposer ---

void* volatile sink = nullptr;

class Interposer : public testing::Test {
 protected:
  // Without a probe the tests are skipped, unless this build is one where the real-time checks
  // must run: then its absence is a failure. Either way the test body does not run, so it can use
  // `probe_` unchecked.
  void SetUp() override {
    std::string whyNot;
    probe_ = modhost::realTimeProbe(&whyNot);
    if (probe_ == nullptr) {
      ASSERT_FALSE(validate_test::realTimeChecksRun())
          << "the interposer is linked, yet " << whyNot;
      GTEST_SKIP() << whyNot;
    }
  }
  // The counters after `work`, run armed.
  SeRtProbeCounters armed(const std::function<void()>& work) {
    // The counters add up, so they are cleared before arming. A lambda passed in has become a
    // std::function before this point, and memory taken for that is not counted.
    probe_->allocations = probe_->releases = probe_->locks = 0;
    probe_->firstAllocation = probe_->firstLock = nullptr;
    probe_->armed = 1;
    work();
    probe_->armed = 0;
    // A copy, taken after disarming: the caller's own expectations may allocate, and a later
    // stretch does not change what was returned.
    return *probe_;
  }
  SeRtProbeCounters* probe_ = nullptr;
};

TEST_F(Interposer, CountsTheHeapThroughEveryEntryWhileArmed) {
  struct Case {
    const char* function;
    std::function<void()> work;
    uint64_t allocations;
    uint64_t releases;
  };
  const Case cases[] = {
    {"operator new",
     [] {
       // Storing the pointer in a volatile keeps the compiler from removing the allocation and its
       // release as a pair without effect.
       sink = ::operator new(64);
       ::operator delete(sink);
     },
     1, 1},
    {"operator new[]",
     [] {
       sink = new char[16];
       delete[] static_cast<char*>(sink);
     },
     1, 1},
    {"malloc",
     [] {
       sink = std::malloc(32);
       std::free(sink);
     },
     1, 1},
    {"calloc",
     [] {
       sink = std::calloc(4, 8);
       std::free(sink);
     },
     1, 1},
    {"realloc",
     [] {
       void* volatile none = nullptr;  // not known to be null: stays a realloc
       sink = std::realloc(none, 8);
       std::free(sink);
     },
     1, 1},
#if !defined(_WIN32)  // no aligned_alloc there, and nothing interposed either
    {"aligned_alloc",
     [] {
       // The size is a multiple of the alignment, as the C standard first required of
       // aligned_alloc.
       sink = std::aligned_alloc(64, 128);
       std::free(sink);
     },
     1, 1},
#endif
    {"operator delete", [] { ::operator delete(static_cast<void*>(nullptr)); }, 0, 0},
  };
  for (const Case& test : cases) {
    const SeRtProbeCounters counted = armed(test.work);
    // The count must be exact: an operator new that gets its memory from malloc still counts once,
    // under the name of the outer call.
    EXPECT_EQ(counted.allocations, test.allocations) << test.function;
    EXPECT_EQ(counted.releases, test.releases) << test.function;
    // Deleting null counts as neither an allocation nor a release, so that case has no first
    // function to name.
    if (test.allocations > 0) {
      ASSERT_NE(counted.firstAllocation, nullptr) << test.function;
      EXPECT_STREQ(counted.firstAllocation, test.function);
    }
  }
}

TEST_F(Interposer, CountsLocks) {
  std::mutex mutex;
  const SeRtProbeCounters counted = armed([&mutex] { std::lock_guard<std::mutex> lock(mutex); });
  EXPECT_EQ(counted.locks, 1u);
  EXPECT_STREQ(counted.firstLock, "pthread_mutex_lock");
}

TEST_F(Interposer, CountsNothingDisarmedOrInsideAHostCallback) {
  sink = ::operator new(64);
  ::operator delete(sink);
  EXPECT_EQ(probe_->allocations, 0u);  // left as the last armed stretch left it: reset below
  const SeRtProbeCounters counted = armed([] {
    // Declared first and so destroyed last: the unlocking and the mutex's end fall within the
    // scope as well.
    modhost::HostCallScope scope;  // the host's own work during a module call
    std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    sink = std::malloc(16);
    std::free(sink);
  });
  EXPECT_EQ(counted.allocations, 0u);
  EXPECT_EQ(counted.releases, 0u);
  EXPECT_EQ(counted.locks, 0u);
}

}  // namespace
