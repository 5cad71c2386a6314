// The names of the files `modhost run` writes: safe characters only, and no
// two outputs in one file.
#include "run/run_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

// One row of the table: the pin name goes through safeFileName and must come out exactly as file.
struct SafeNameCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters and
  // digits.
  const char* name;
  std::string pin;
  std::string file;
};

class SafeFileNames : public testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNames, OnlyLettersDigitsDotUnderscoreDash) {
  EXPECT_EQ(modhost::safeFileName(GetParam().pin), GetParam().file);
}

// Replacement goes byte by byte and runs are not merged: ") " gives two underscores, and the two
// UTF-8 letters of two bytes each give four. The literal is split before "e" because \x9F would
// otherwise take it as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    RunOutput, SafeFileNames,
    testing::Values(SafeNameCase{"Blank", "Sample Rate", "Sample_Rate"},
                    SafeNameCase{"Slash", "1/Nyquist", "1_Nyquist"},
                    SafeNameCase{"Brackets", "(2Pi/SR) Pi/Nyquist", "_2Pi_SR__Pi_Nyquist"},
                    SafeNameCase{"KeptMarks", "Wave.Out_L-1", "Wave.Out_L-1"},
                    SafeNameCase{"PathLike", "../up", ".._up"},
                    SafeNameCase{"Backslash", "a\\b", "a_b"},
                    SafeNameCase{"Symbols", "+/-10 V:", "__-10_V_"},
                    SafeNameCase{"NonAscii",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e",
                                 "Gr____e"},
                    SafeNameCase{"Empty", "", "_"}),
    [](const testing::TestParamInfo<SafeNameCase>& info) { return std::string(info.param.name); });

TEST(RunOutput, OutputsThatWouldShareAFileGetNumbers) {
  std::vector<modhost::RecordedOutput> outputs;
  // The order matters: "A_B" takes A_B-2.wav first, so the last pin, whose own name is A_B-2, must
  // become A_B-2-2.wav.
  for (const char* pin : {"A B", "A_B", "C", "A/B", "A_B-2"}) outputs.push_back({pin, {}});
  EXPECT_EQ(
      modhost::wavFileNames(outputs),
      (std::vector<std::string>{"A_B.wav", "A_B-2.wav", "C.wav", "A_B-3.wav", "A_B-2-2.wav"}));
}

}  // namespace
