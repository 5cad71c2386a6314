// note_keeper's library as a host finds it: the descriptor, the about text
// line for line, creation, and the fourteen pins.
#include <optional>
#include <sstream>

#include "export_checks.h"
#include "keeper_test_support.h"
#include "pin_table.h"

namespace keeper_test {
namespace {

TEST(NoteKeeperShell, Descriptor) {
  // The local holds the library for the whole test, because the descriptor is bound by reference
  // and read by the checks below.
  const auto library = keeperLibrary();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "QZ_Note_Mem_Hold_Unison2");
  EXPECT_EQ(descriptor.id, "NOTE_MEM_UNISON_PLUS_QZ2005");
  EXPECT_EQ(descriptor.sdkVersion, 2230);
}

// Title, version, an empty line, then the help lines in order; whatever
// follows is the module's own closing remarks.
TEST(NoteKeeperShell, AboutTextLineForLine) {
  const auto library = keeperLibrary();
  const std::string about = library->descriptor().about;
  // Calling back() on an empty string is undefined, so an empty text has to end the test here.
  ASSERT_FALSE(about.empty());
  EXPECT_EQ(about.back(), '\n') << "every line ends with a line feed";
  std::vector<std::string> lines;
  std::istringstream stream(about);
  // getline drops the line feed, and a final line feed adds no empty entry at the end: "a\n\nb\n"
  // gives "a", "" and "b". An empty line inside the text keeps its place, so the indexes below are
  // line positions.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Neighbouring literals without a comma join into one entry, so the first two entries each span
  // two source lines. The list has 21 entries; a comma lost here would merge two help lines and
  // shift the rest.
  const std::vector<std::string> help = {
      "*Note: Arp Mono_Mode should be left *Unconnected* and set to OFF if Output is linked to "
      "this module",
      "Insert after <QZ_ARPs> and directly before <Midi_to_CV> modules **Does not require "
      "SE_Unison_Fixer**",
      "",
      "Features:",
      "Specific Midi Channel - All other Midi data passes through",
      "MONO MODE ON:",
      "    Note Hold: On/Off",
      "    Memory Mode: Lowest, Highest, Last Note and Off",
      "    Velocity Mode: Original, Last Note On, Last Note Off, Constant (First note)",
      "MONO MODE OFF = POLY MODE: Note/Chord Hold: On/Off",
      "Voices in Unison: Supports up to 16 Voices played in Unison",
      "    *Note: This system supports Polyphonic Unison",
      "Volume Adjust Mode: Peak, Energy, Off",
      "Volume Adjust: Level adjust value to compensate for Stacked Unison Voices",
      "Mono Mode:Midi_to_CV: Must link to <Midi_to_CV:Mono Mode> for proper control",
      "Arp_Status: Must Link to <QZ_Arp> for proper use with <QZ_Arp>",
      "SE_Voicing_System: New(Restricted), Original(Old)",
      "   Determines which Voicing system is being used by SE_Midi_to_CV",
      "   Extra flexibility for Legacy & Future SE compatibility issues(!!!)",
      "Reset/Panic: Connect a Button (0/10v) for emergency reset function",
      "   Module will reset and send All_Notes_Off midi message"};
  // Fatal, because the loop reads up to lines[3 + help.size() - 1], which is lines[23] for 21 help
  // lines. More lines than that are accepted.
  ASSERT_GE(lines.size(), 3 + help.size());
  EXPECT_EQ(lines[0], "MONO NOTE MEMORY + MONO/POLY HOLD + UNISON PLUS");
  EXPECT_EQ(lines[1], "Ver:2.0");
  EXPECT_EQ(lines[2], "");
  // EXPECT lets the loop go on after a mismatch, so one run reports each differing line by its
  // number, counted from 1.
  for (size_t i = 0; i < help.size(); ++i)
    EXPECT_EQ(lines[3 + i], help[i]) << "help line " << i + 1;
}

TEST(NoteKeeperShell, PropertiesAndCreationFollowTheFlag) {
  auto library = keeperLibrary();
  se_test::expectExportsAnswerIndexZeroOnly(*library);
  se_test::expectDoNothingGuiObject(*library);
}

TEST(NoteKeeperShell, FourteenPinsAsDescribed) {
  // Rows stand in pin index order: the checks by number below, such as pins[4] for "Mono Mode",
  // depend on it.
  const std::vector<se_test::PinRow> expected = {
      {"MIDI In", DR_IN, DT_MIDI, std::nullopt, std::nullopt},
      {"MIDI Out>", DR_OUT, DT_MIDI, std::nullopt, std::nullopt},
      {"Memory Mode (Mono)", DR_IN, DT_CHOICE, "0", "Lowest,Highest,Last Note,Off"},
      {"Velocity Mode (Mono)", DR_IN, DT_CHOICE, "0",
       "Original Note,Last Note On, Last Note Off, Constant"},
      {"Mono Mode", DR_IN, DT_CHOICE, "0", "On=1,Off=0"},
      {"Channel(1-16)", DR_IN, DT_CHOICE, "0", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {"Note Hold", DR_IN, DT_CHOICE, "0", "OFF,ON"},
      {"Voices in Unison", DR_IN, DT_CHOICE, "1", "1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {"Volume Adjust Mode", DR_IN, DT_CHOICE, "0", "Peak,Energy,Off"},
      {"Volume Adjust", DR_OUT, DT_FSAMPLE, std::nullopt, std::nullopt},
      {"Mono Mode:Midi_to_CV>", DR_OUT, DT_CHOICE, "1", "On=1,Off=0"},
      {">Arp_Status", DR_IN, DT_CHOICE, "0", "Arp_Off,Arp_On"},
      {"SE Voicing System", DR_IN, DT_CHOICE, "0", "New(Restricted),Original(Old)"},
      {"Reset/Panic", DR_IN, DT_FSAMPLE, "0", "10,0,10,0"},
  };
  const std::vector<modhost::PinInfo> pins = modhost::describeLibraryPins(*keeperLibrary());
  // A fatal failure inside a helper returns only from the helper. The macro ends this test as
  // well, so the indexing below is not reached with a list the helper rejected.
  ASSERT_NO_FATAL_FAILURE(se_test::expectPinsAsDescribed(pins, expected));
  using modhost::ChoiceItem;
  // Explicit numbers set the values, while the items keep the order of the text: "On" comes first
  // although its value is 1.
  EXPECT_EQ(pins[4].items, (std::vector<ChoiceItem>{{"On", 1}, {"Off", 0}}));
  // The pin's text has a space after some commas; the parsed names have none. Without numbers the
  // values count up from 0.
  EXPECT_EQ(pins[3].items,
            (std::vector<ChoiceItem>{
                {"Original Note", 0}, {"Last Note On", 1}, {"Last Note Off", 2}, {"Constant", 3}}));
  // The size is checked first because front() and back() need a list that isn't empty.
  ASSERT_EQ(pins[5].items.size(), 16u);
  EXPECT_EQ(pins[5].items.front(), (ChoiceItem{"1", 0})) << "channel 1 is value 0";
  EXPECT_EQ(pins[5].items.back(), (ChoiceItem{"16", 15}));
  // Only the first entry of "1=1,2,3,..." carries a number and the others count on from it, so the
  // value equals the number of voices. The channel list has no such start and its values are one
  // lower than its names.
  ASSERT_EQ(pins[7].items.size(), 16u);
  EXPECT_EQ(pins[7].items.front(), (ChoiceItem{"1", 1})) << "one voice is value 1";
  EXPECT_EQ(pins[7].items.back(), (ChoiceItem{"16", 16}));
}

}  // namespace
}  // namespace keeper_test
