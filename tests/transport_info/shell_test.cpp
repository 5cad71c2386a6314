// transport_info's shell: descriptor, about text, creation and the pin table.
#include <sstream>

#include "export_checks.h"
#include "pin_table.h"
#include "transport_host.h"

namespace transport_test {
namespace {

// Splits at each newline and keeps empty lines in between, so "a\n\nb\n" gives "a", "" and "b". A
// newline at the very end adds no further empty line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(TransportInfoShell, Descriptor) {
  const auto library = transportInfo();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  // Fatal, so the fields below are compared only for a descriptor that reads as valid.
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "QZ_Host_Position");
  EXPECT_EQ(descriptor.id, "HOST_POS_INFO_QZ2003a");
  EXPECT_EQ(descriptor.sdkVersion, 2230);
}

// Title, version, a blank line, then the help lines in order with a blank
// line after the first and after the eleventh.
TEST(TransportInfoShell, AboutText) {
  const auto library = transportInfo();
  const std::vector<std::string> lines = linesOf(library->descriptor().about);
  // The two blank lines are entries of their own, which keeps each index here in step with the
  // line it is compared with.
  const std::vector<std::string> help = {
      "Provides Host Playback position and supports different Time Signatures",
      "",
      "Features:",
      "Bar Start Offset: Some hosts allow you to offset the first bar",
      "   Set to match the host offset so Bar, Beat outputs match the Host display",
      "BAR: Current Bar",
      "BEAT: Current Beat",
      "Beat: Fraction: Sliding output between 0....1",
      "Time(s): Active time in seconds",
      "Beat Output Mode:-",
      "   Track = Beat number within the Track/Song",
      "   Bar = Beat number within each Bar",
      "",
      "Intelligent CPU usage:",
      "   Less outputs connected results in lower CPU usage",
      "   *Note: Beat:Fraction and Time(s) outputs use most CPU"};
  // Three heading lines and 16 help entries need at least 19 lines. Fewer end the test here,
  // before any index runs past the end; extra lines after them are accepted.
  ASSERT_GE(lines.size(), 3 + help.size());
  EXPECT_EQ(lines[0], "Play Status : Host Tempo/Bpm : Bar : Beat:  Beat Fraction: Time");
  // Searching back from position 0 can match only at the start of the line, so this checks a
  // prefix and leaves the rest of the version line open.
  EXPECT_EQ(lines[1].rfind("Ver:2.0", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "");
  for (size_t i = 0; i < help.size(); ++i) EXPECT_EQ(lines[3 + i], help[i]) << "help line " << i;
}

TEST(TransportInfoShell, PropertiesAndCreationFollowTheFlag) {
  auto library = transportInfo();
  se_test::expectExportsAnswerIndexZeroOnly(*library);
  se_test::expectDoNothingGuiObject(*library);
}

TEST(TransportInfoShell, EightPinsAsDescribed) {
  // The order counts: the checks on the choice items below reach "Bar Start Offset" as pin 0 and
  // "Beat Output Mode" as pin 7.
  const std::vector<se_test::PinRow> expected = {
      {"Bar Start Offset", DR_IN, DT_CHOICE, "0", "-4=-4,-3,-2,-1,0,1,2,3,4"},
      {"Play Status", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"Tempo/BPM", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"BAR", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"BEAT", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"Beat: Fraction", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"Time(s)", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"Beat Output Mode", DR_IN, DT_CHOICE, "0", "Track,Bar"},
  };
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*transportInfo());
  // A fatal failure inside the helper returns only from the helper. The wrapper ends this test as
  // well, before pins 0 and 7 are indexed.
  ASSERT_NO_FATAL_FAILURE(se_test::expectPinsAsDescribed(pins, expected));
  std::vector<modhost::ChoiceItem> offsets;
  // In the list text, "-4=-4" sets the first value and the entries after it count up by one,
  // giving nine items whose text equals their value. "Track,Bar" sets none and counts from 0.
  for (int32_t value = -4; value <= 4; ++value) offsets.push_back({std::to_string(value), value});
  EXPECT_EQ(pins[0].items, offsets);
  EXPECT_EQ(pins[7].items, (std::vector<modhost::ChoiceItem>{{"Track", 0}, {"Bar", 1}}));
}

}  // namespace
}  // namespace transport_test
