// midi_remapper's library as a host finds it: the older form's single
// export, the descriptor and its about text, and the twelve pins.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/pin_info.h"
#include "remapper_test_support.h"

namespace {

using namespace remap_test;

// The null checks run on two levels, the loader's accessors and a raw symbol lookup, so an export
// under either of those names fails the test even if the loader ignores it.
TEST(MidiRemapperShell, OlderFormWithMainOnly) {
  const auto library = remapperLibrary();
  EXPECT_EQ(library->form(), modhost::LibraryForm::older);
  EXPECT_NE(library->olderMain(), nullptr);
  EXPECT_EQ(library->getModuleProperties(), nullptr);
  EXPECT_EQ(library->makeModule(), nullptr);
  EXPECT_EQ(library->symbol("getModuleProperties"), nullptr);
  EXPECT_EQ(library->symbol("makeModule"), nullptr);
}

TEST(MidiRemapperShell, DescriptorSetsNameIdAndAboutOnly) {
  const auto library = remapperLibrary();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  // Stops the test here, because comparing the fields of a descriptor that isn't valid would only
  // add misleading failures.
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "MIDI Weaver");
  EXPECT_EQ(descriptor.id, "vorlick MIDI message mapper");
  EXPECT_EQ(descriptor.sdkVersion, 0) << "the older form leaves the SDK version";
  EXPECT_EQ(descriptor.flags, 0);
  EXPECT_EQ(descriptor.guiFlags, 0);
}

// The about text: the title line, then the help notes line for line; the
// only other text is one paragraph, followed by an empty line, between the
// summary and "Quick Notes:".
TEST(MidiRemapperShell, AboutTextLineForLine) {
  // Copies the text into a string of its own, since the library handle is a temporary that ends
  // with this statement.
  const std::string about = remapperLibrary()->descriptor().about;
  // Must stop on an empty text, because back() below is undefined on an empty string.
  ASSERT_FALSE(about.empty());
  EXPECT_EQ(about.back(), '\n') << "every line ends with a line feed";
  std::vector<std::string> lines;
  std::istringstream stream(about);
  // getline drops each line feed and gives no extra entry after the last one: "a\nb\n" and "a\nb"
  // both yield two lines. That is why the final line feed is checked separately above.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);

  const std::vector<std::string> summary = {
      "",
      "Summary:",
      "\tChanges MIDI messages on the fly. Any Note Off, Note On, Polyphonic",
      "\tKey Pressure, Control Change, Program Change, Channel Aftertouch or",
      "\tPitch Bend message, or RPN or NRPN message sequence, can be changed",
      "\tto any other, making substitutions as specified in a set of rules.",
      ""};
  // Neighbouring literals with no comma between them join into one line. The entry count matters,
  // since it locates this block from the end of the text.
  const std::vector<std::string> notes = {
      "Quick Notes:",
      "",
      "Basic Rule Format - 13 comma-separated values:",
      "",
      "<Channel In>,<Status In>,<Data1 Min In>,<Data1 Max In>,<Data2 Min In>,<Data2 Max In>,",
      "<Pass Message On Flag>,",
      "<Channel Out>,<Status Out>,<Data1 Min Out>,<Data1 Max Out>,<Data2 Min Out>,<Data2 Max Out>",
      "",
      "Example: 1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127",
      "",
      "This would change positive Pitch Bend messages on Channel 1 into CC05 (Portamento Time) "
      "messages.",
      "",
      "Channels range from 1 - 16.",
      "The following status abbreviations are used: (they are NOT case-sensitive)",
      "\tNoteOff\t\tNote Off",
      "\tNoteOn\t\tNote On",
      "\tKeyAft\t\tPolyphonic Key Pressure",
      "\tCtrl\t\tControl Change",
      "\tProgChg\t\tProgram Change",
      "\tChanAft\t\tChannel Aftertouch",
      "\tPitchB\t\tPitch Bend",
      "\tRPN\t\tRegistered Parameter Number*",
      "\tNRPN\t\tNon-Registered Parameter Number*",
      "",
      "\t(*Rules that use these codes automatically recognize and/or generate the proper",
      "\t  sequences of CC messages, with MSBs and LSBs combined/separated as needed)",
      "",
      "Data fields range from 0 - 127, except in RPN/NRPNs, where they range from 0 - 16383.",
      "Use a 0 in the data2 field for ProgChg and ChanAft messages, which don't use the field.",
      "A * in an \"In\" field will match anything; use a * in an \"Out\" field to indicate no "
      "change."};

  // Guards the iterator arithmetic below: the title, 7 summary lines and 30 note lines need at
  // least 38 lines. With fewer, the ranges would overlap or leave the vector.
  ASSERT_GE(lines.size(), 1 + summary.size() + notes.size());
  EXPECT_EQ(lines[0], "MIDIWeaver SynthEdit module v 1.0.2");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + summary.size()),
            summary);
  // Counted back from the end, so a paragraph of any length before the notes doesn't shift the
  // comparison.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(notes.size()), lines.end()),
            notes);
  // Between them: a paragraph of its own and an empty line, or nothing.
  const std::vector<std::string> between(lines.begin() + 1 + summary.size(),
                                         lines.end() - static_cast<long>(notes.size()));
  // With exactly 38 lines this is empty and back() would be undefined. With 40, it holds indexes 8
  // and 9, one line of text and the empty line.
  if (!between.empty()) {
    EXPECT_EQ(between.back(), "");
    // The bound leaves out the last entry, which has to be empty. An empty line any earlier would
    // mean a second paragraph.
    for (size_t i = 0; i + 1 < between.size(); ++i) EXPECT_NE(between[i], "") << i;
    for (const std::string& line : between) EXPECT_EQ(line.find("://"), std::string::npos);
  }
}

TEST(MidiRemapperShell, TwelvePinsAsDescribed) {
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*remapperLibrary());
  // Stops on a wrong count, since the loops below index up to pins[11].
  ASSERT_EQ(pins.size(), 12u) << "index 12 describes nothing";
  EXPECT_EQ(pins[0].name, "MIDI In");
  EXPECT_EQ(pins[0].direction, DR_IN);
  EXPECT_EQ(pins[1].name, "MIDI Out");
  EXPECT_EQ(pins[1].direction, DR_OUT);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pins[i].datatype, DT_MIDI) << pins[i].name;
    EXPECT_EQ(pins[i].variable, nullptr) << pins[i].name;
    EXPECT_FALSE(pins[i].defaultText.has_value()) << pins[i].name;
  }
  for (size_t i = 2; i < 12; ++i) {
    // The two MIDI pins come first, so index 2 is "Rule 1" and index 11 is "Rule 10".
    EXPECT_EQ(pins[i].name, "Rule " + std::to_string(i - 1));
    EXPECT_EQ(pins[i].direction, DR_IN) << pins[i].name;
    EXPECT_EQ(pins[i].datatype, DT_STRING) << pins[i].name;
    // A default must be present and empty here, unlike the MIDI pins, which must have none.
    EXPECT_EQ(pins[i].defaultText, "") << pins[i].name;
    EXPECT_NE(pins[i].variable, nullptr) << pins[i].name << " is bound to its rule text";
    // Comparing with the earlier rule pins covers all 45 pairs. Two pins bound to one variable
    // would overwrite each other's rule text.
    for (size_t j = 2; j < i; ++j) EXPECT_NE(pins[i].variable, pins[j].variable);
  }
  for (const modhost::PinInfo& pin : pins) {
    EXPECT_EQ(pin.flags, 0) << pin.name;
    EXPECT_FALSE(pin.extraText.has_value()) << pin.name;
  }
}

// The module asks to sleep after every input change and at every block
// with nothing waiting; a message wakes it, and it sleeps again.
TEST(MidiRemapperShell, SleepsBetweenEvents) {
  auto instance = openRemapper({});
  instance->run(128);
  EXPECT_TRUE(instance->sleeping());
  // Clock 200 lies after the 128 samples already run, as play requires. It then runs 200 + 1 - 128
  // + 64 = 137 samples, which leaves a full block after the message for the module to fall asleep
  // again.
  play(*instance, {{200, noteOn(1, 60, 100)}});
  // With no rules set, the message has to leave once, unchanged and at its own clock.
  EXPECT_EQ(sentBy(*instance), (std::vector<Timed>{{200, noteOn(1, 60, 100)}}));
  EXPECT_TRUE(instance->sleeping());
}

}  // namespace
