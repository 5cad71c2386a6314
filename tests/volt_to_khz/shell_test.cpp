// volt_to_khz's descriptor, about text and pins, as a host reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pin_info.h"
#include "export_checks.h"
#include "volt_to_khz_host.h"

namespace {

using namespace volt_test;

TEST(VoltToKhzShell, Descriptor) {
  // Held in a local so that the library outlives the descriptor reference taken from it.
  const auto library = voltLibrary();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  // An assertion rather than an expectation: the fields below are compared only if the descriptor
  // is valid.
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "QZ_Pitch_Volt_to_KHz");
  EXPECT_EQ(descriptor.id, "Pitch_Volt_to_KHz_QZ2004");
  EXPECT_EQ(descriptor.sdkVersion, 2230);
}

// Title, version, a blank line, then the help lines in order, with a blank
// line after the third.
TEST(VoltToKhzShell, AboutText) {
  // Copied into a string of its own, because the library pointer here is a temporary that goes at
  // the end of the statement.
  const std::string about = voltLibrary()->descriptor().about;
  // With a start position of 0, rfind can match only at index 0, so this is a prefix test.
  EXPECT_EQ(about.rfind("Pitch Voltage to KHz Conversion\nVer:2.0", 0), 0u);
  const std::string help =
      "\n\n"
      "For converting Pitch (1v/Oct) signals to KHz\n"
      "*Note: Many modules operate faster in KHz Mode - eg Oscillators, Filters\n"
      "Input valid for range +/-30 Volt\n"
      "\n"
      "Modes:-\n"
      "   REALTIME: Realtime input conversion **Recommended**\n"
      "   STEP: Updates Only when input STATUS Changes\n"
      "     i.e Only at Start & End of an Audio/Mod signal/Gate *Specialists only*\n"
      "   BLOCK/STATUS: Updates at Block Rate and generates STATUS signals, requires higher "
      "internal CPU\n"
      "     Less Cpu used on *downstream* modules (osc/filters) but could cause noise with "
      "Deep/Fast Mod\n"
      "   BLOCK/STREAM: Updates at Block Rate: Only some modules respond to this mode\n"
      "     You must check to see if this mode has any benefit on downstream modules\n";
  // The first newline of the help ends the version line and the second makes the blank line. If
  // nothing follows "2.0", the match is at 39: 31 characters of title, then 8 for "\nVer:2.0".
  const size_t at = about.find(help);
  ASSERT_NE(at, std::string::npos) << about;
  EXPECT_EQ(about.find('\n'), about.find("\nVer:2.0")) << "the title is the first line";
  // Finds the first blank line, so an extra one before the help fails, while the one ahead of
  // "Modes:-" doesn't matter.
  EXPECT_EQ(about.find("\n\n"), at) << "the help follows the version line";
}

TEST(VoltToKhzShell, PropertiesAndCreationFollowTheFlag) {
  se_test::expectExportsAnswerIndexZeroOnly(*voltLibrary());
}

TEST(VoltToKhzShell, ThreePinsAsDescribed) {
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*voltLibrary());
  // Must stop the test on a mismatch: a fourth pin would index past the expected array, and fewer
  // than three would make pins[2] invalid.
  ASSERT_EQ(pins.size(), 3u) << "index 3 describes nothing";
  struct Expected {
    const char* name;
    int32_t direction;
    int32_t datatype;
  };
  const Expected expected[] = {{"Pitch: (+/-30)", DR_IN, DT_FSAMPLE},
                               {"Pitch:Khz", DR_OUT, DT_FSAMPLE},
                               {"Mode", DR_IN, DT_CHOICE}};
  for (size_t i = 0; i < pins.size(); ++i) {
    EXPECT_EQ(pins[i].name, expected[i].name);
    EXPECT_EQ(pins[i].direction, expected[i].direction);
    EXPECT_EQ(pins[i].datatype, expected[i].datatype);
    EXPECT_EQ(pins[i].flags, 0);
    EXPECT_NE(pins[i].variable, nullptr) << "every pin is bound to a field";
  }
  // The texts must be absent altogether; a present but empty string fails too.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(pins[i].defaultText.has_value()) << pins[i].name;
    EXPECT_FALSE(pins[i].extraText.has_value()) << pins[i].name;
  }
  // The default is an item's value as text, here 1 for Realtime, the second name in the list.
  EXPECT_EQ(pins[2].defaultText, "1");
  EXPECT_EQ(pins[2].extraText, "Step,Realtime,Block/Status,Block/Stream");
  EXPECT_EQ(pins[2].items,
            (std::vector<modhost::ChoiceItem>{
                {"Step", 0}, {"Realtime", 1}, {"Block/Status", 2}, {"Block/Stream", 3}}));
}

}  // namespace
