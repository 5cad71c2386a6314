// midi_to_cv's library as a host finds it: the descriptor, creation, the
// seven pins with their lists and ranges, and the choice values that lie
// outside the lists.
#include <bit>
#include <optional>

#include "cv_test_support.h"
#include "export_checks.h"
#include "pin_table.h"

namespace cv_test {
namespace {

TEST(MidiToCvShell, Descriptor) {
  const auto library = cvLibrary();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "QZ_MIDI_to_CV");
  EXPECT_EQ(descriptor.id, "MIDI_to_CV_QZ2007");
  EXPECT_EQ(descriptor.sdkVersion, 2230);
  const std::string about = descriptor.about;
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this line; later text is left free.
  EXPECT_EQ(about.rfind("MIDI to CV: pitch, gate, velocity and aftertouch of one voice\n", 0), 0u);
  EXPECT_NE(about.find("Pitch: 1 V/octave, 0 V = 13.75 Hz"), std::string::npos);
}

TEST(MidiToCvShell, PropertiesAndCreationFollowTheFlag) {
  auto library = cvLibrary();
  se_test::expectExportsAnswerIndexZeroOnly(*library);
  se_test::expectDoNothingGuiObject(*library);
}

// The rows stand in pin order, which the checks below rely on when they index pins 1 and 2.
TEST(MidiToCvShell, SevenPinsAsDescribed) {
  const std::vector<se_test::PinRow> expected = {
      {"MIDI In", DR_IN, DT_MIDI, std::nullopt, std::nullopt},
      {"Channel", DR_IN, DT_CHOICE, "0", "All,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {"Bend Range", DR_IN, DT_CHOICE, "2", "1=1,2,3,4,5,7=7,12=12,24=24"},
      {"Pitch", DR_OUT, DT_FSAMPLE, std::nullopt, "12,-3,12,-3"},
      {"Gate", DR_OUT, DT_FSAMPLE, std::nullopt, "10,0,10,0"},
      {"Velocity", DR_OUT, DT_FSAMPLE, std::nullopt, "10,0,10,0"},
      {"Aftertouch", DR_OUT, DT_FSAMPLE, std::nullopt, "10,0,10,0"},
  };
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*cvLibrary());
  // A fatal failure inside the helper returns only from the helper; the wrapper ends this test
  // too, before pins is indexed.
  ASSERT_NO_FATAL_FAILURE(se_test::expectPinsAsDescribed(pins, expected));
  using modhost::ChoiceItem;
  // "All" and sixteen channels; fatal, because item 16 is read below.
  ASSERT_EQ(pins[1].items.size(), 17u);
  EXPECT_EQ(pins[1].items[0], (ChoiceItem{"All", 0}));
  EXPECT_EQ(pins[1].items[1], (ChoiceItem{"1", 1})) << "channel n is value n";
  EXPECT_EQ(pins[1].items[16], (ChoiceItem{"16", 16}));
  // An entry without "=" takes the value after the one before it: "1=1" starts the count, so 2 to
  // 5 follow as themselves, while 7 would come out as 6 without its "=7".
  EXPECT_EQ(
      pins[2].items,
      (std::vector<ChoiceItem>{
          {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"7", 7}, {"12", 12}, {"24", 24}}))
      << "each range's value is its semitones";
}

// A bend range the list does not hold counts as its value within 0 and 24
// semitones; a channel value outside 0 to 16 takes no channel's keys.
TEST(MidiToCvShell, ChoiceValuesOutsideTheLists) {
  struct Case {
    double range;
    int32_t semitones;
  };
  // With the wheel fully down, A4 stands 60 semitones above note 9 and loses the whole range: 48
  // counts as 24 and gives 36 / 120, -5 counts as 0 and gives 60 / 120. The 6 lies in the list's
  // gap between 5 and 7 and is used as it is.
  for (const Case& c : std::vector<Case>{{6, 6}, {0, 0}, {-5, 0}, {48, 24}, {32767, 24}}) {
    SCOPED_TRACE(testing::Message() << "Bend Range " << c.range);
    Instance cv(cvLibrary());
    cv.setPin(kBendRange, PinValue::number(c.range));
    cv.open(44100.0f, 64);
    play(cv, {Input::midi(10, noteOn(1, 69, 100)), Input::midi(20, bend(1, 0))});
    EXPECT_EQ(std::bit_cast<uint32_t>(cv.recorded(kPitch)[20]),
              std::bit_cast<uint32_t>(nearestFloat(60 - c.semitones, 120)));
  }
  // Values just past either end, and one far off. Clamping would show: 17 would become channel 16,
  // and -1 would become 0, which is "All".
  for (const double channel : {17.0, -1.0, 1000.0}) {
    SCOPED_TRACE(testing::Message() << "Channel " << channel);
    Instance cv(cvLibrary());
    cv.setPin(kChannel, PinValue::number(channel));
    cv.open(44100.0f, 64);
    std::vector<Input> input;
    // One key on each channel, at clocks 11 to 26, so that a value mistaken for any channel would
    // open the gate.
    for (int ch = 1; ch <= 16; ++ch) {
      input.push_back(Input::midi(10 + static_cast<uint32_t>(ch), noteOn(ch, 60, 100)));
    }
    play(cv, input);
    EXPECT_TRUE(statusClocks(cv, kGate).empty());
  }
}

}  // namespace
}  // namespace cv_test
