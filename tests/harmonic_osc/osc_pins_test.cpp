// harmonic_osc as a host lists it: descriptor, about text and the sixteen
// pins with their defaults and item lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pin_info.h"
#include "export_checks.h"
#include "osc_host.h"

namespace {

using namespace osc_test;

// "1,2,...,256": five tabs after every comma that follows a number ending in
// 9, and after the final "256".
std::string harmonicsList() {
  std::string text;
  for (int n = 1; n <= 256; ++n) {
    text += std::to_string(n);
    if (n < 256) text += ",";
    // The tabs come after the comma, so the text runs "9,", five tabs, "10". The last number has
    // no comma and is followed by the tabs alone.
    if (n % 10 == 9 || n == 256) text += "\t\t\t\t\t";
  }
  return text;
}

TEST(OscShell, Descriptor) {
  const auto library = oscLibrary();
  const modhost::ModuleDescriptor& d = library->descriptor();
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.name, "QZ_Audio_Osc_A");
  EXPECT_EQ(d.id, "Audio_Osc_A_QZ2006");
  EXPECT_EQ(d.sdkVersion, 2230);
  // With a start position of 0, rfind can match only at index 0, so this is a prefix test; the
  // rest of the text is left to the loop below.
  EXPECT_EQ(d.about.rfind("Audio Oscillator A\nVer:2.0", 0), 0u) << d.about;
  const std::vector<std::string> help = {
      "Pitch Mod Accuracy: High: Realtime Modulation (Recommended)  Low: Block Accurate (ok for "
      "Slow modulation)",
      "Sync Accuracy: High: (Recommended)",
      "Active Harmonics: Set the number of active harmonics - can be used as a simple filter by "
      "removing high harmonics",
      "Freq Limit: Defines the Frequency (Hz) above which the harmonics are removed *Note Root "
      "Harmonic always sounds",
      "Limit Freq?: ON/OFF:",
      "   ON: standard setting for normal playing",
      "   OFF: Frequencies can go beyond Nyquist causing foldback frequencies/wierd FX etc",
      "HOLD: When ON the output of the oscillator freezes - can be useful for LFO use etc",
      "Active: Off,On ( When not used, set to Off to save CPU )"};
  size_t from = d.about.find("\n\n");
  ASSERT_NE(from, std::string::npos) << "a blank line before the help lines";
  for (const std::string& line : help) {
    // The newlines on both sides make this match a whole line, not a fragment of a longer one.
    // Searching from the previous hit enforces the order.
    const size_t at = d.about.find("\n" + line + "\n", from);
    // A help line that ends the about text has no newline after it, so the search above misses it
    // and the tail is compared instead.
    const bool last = d.about.size() >= line.size() &&
                      d.about.compare(d.about.size() - line.size(), line.size(), line) == 0;
    ASSERT_TRUE(at != std::string::npos || last) << "missing or out of order: " << line;
    // Stepping one past the match skips only its leading newline. The newline that ends this line
    // stays in range, because it is also the one that must precede the next line.
    from = at == std::string::npos ? d.about.size() : at + 1;
  }
}

TEST(OscShell, PropertiesAndCreationFollowTheFlag) {
  se_test::expectExportsAnswerIndexZeroOnly(*oscLibrary());
}

// What one pin must report. A row's position in the table is its pin index.
struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultText;  // null: none
  std::string extra;        // "": none
};

TEST(OscShell, SixteenPins) {
  const std::string waveforms =
      "Sine,Saw,Ramp,Soft Ramp,Peak Ramp,Square,Triangle,Peak,Octava,Cluster1,Cluster2";
  // 660 digits (9 + 180 + 471), 255 commas and 26 groups of five tabs (after 9, 19, ... 249 and
  // after 256) make 660 + 255 + 130 = 1045.
  EXPECT_EQ(harmonicsList().size(), 1045u);
  const std::vector<PinRow> rows = {
      {"Pitch", DR_IN, DT_FSAMPLE, "5.000", ""},
      {kPwd, DR_IN, DT_FSAMPLE, "0.0", ""},
      {"Sync", DR_IN, DT_FSAMPLE, "0.0", ""},
      {kOut, DR_OUT, DT_FSAMPLE, nullptr, ""},
      {"Waveform A", DR_IN, DT_CHOICE, "0", waveforms},
      {"Waveform B", DR_IN, DT_CHOICE, "0", waveforms},
      {"Harmonics A", DR_IN, DT_CHOICE, "255", harmonicsList()},
      {"Harmonics B", DR_IN, DT_CHOICE, "255", harmonicsList()},
      {"Wave Mode", DR_IN, DT_CHOICE, "0",
       "Single,Dual+,Dual-,Dual Width+,Dual Width-,PhaseDist A,PhaseDist Ext=7"},
      {"Freq Limit (Hz)", DR_IN, DT_FSAMPLE, "20000", "22050,100,22050,100"},
      {"Limit Freq?", DR_IN, DT_CHOICE, "1", "OFF,ON"},
      {"Pitch Mode", DR_IN, DT_CHOICE, "0", "Oct,Khz,Hz"},
      {"PitchMod Accuracy", DR_IN, DT_CHOICE, "1", "Low,High"},
      {"Sync Accuracy", DR_IN, DT_CHOICE, "1", "Low,High"},
      {"HOLD: On/Off", DR_IN, DT_CHOICE, "0", "OFF,ON"},
      {"Active", DR_IN, DT_CHOICE, "0", "OFF,ON"}};
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*oscLibrary());
  // Fatal on a mismatch, since the loop indexes `pins` by the row count.
  ASSERT_EQ(pins.size(), rows.size()) << "index 16 describes nothing";
  for (size_t i = 0; i < rows.size(); ++i) {
    const PinRow& row = rows[i];
    const modhost::PinInfo& pin = pins[i];
    EXPECT_EQ(pin.name, row.name) << "pin " << i;
    EXPECT_EQ(pin.direction, row.direction) << row.name;
    EXPECT_EQ(pin.datatype, row.datatype) << row.name;
    EXPECT_EQ(pin.flags, 0) << row.name;
    EXPECT_NE(pin.variable, nullptr) << row.name;
    // The null case is split off because a null pointer can't be compared as a string.
    if (row.defaultText == nullptr) {
      EXPECT_FALSE(pin.defaultText.has_value()) << row.name;
    } else {
      EXPECT_EQ(pin.defaultText, row.defaultText) << row.name;
    }
    // An absent extra text and an empty one both pass here.
    if (row.extra.empty()) {
      EXPECT_FALSE(pin.extraText.has_value() && !pin.extraText->empty()) << row.name;
    } else {
      EXPECT_EQ(pin.extraText, row.extra) << row.name;
    }
  }
  // Item values as a host reads them.
  const auto& modes = pins[8].items;
  ASSERT_EQ(modes.size(), 7u);
  // Items without an explicit number take their position as value, so the sixth is 5.
  EXPECT_EQ(modes[5].value, 5);
  EXPECT_EQ(modes[6].text, "PhaseDist Ext");
  // The "=7" in the list sets the value and is not part of the item's text; 6 is skipped, so
  // position and value differ here.
  EXPECT_EQ(modes[6].value, 7);
  const auto& harmonics = pins[6].items;
  ASSERT_EQ(harmonics.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    // The text must be the bare number, without the tabs of the raw list. Values start at 0, so
    // the default "255" selects the item "256".
    ASSERT_EQ(harmonics[i].text, std::to_string(i + 1));
    ASSERT_EQ(harmonics[i].value, i);
  }
}

}  // namespace
