// Pin values: item lists, choices by text and by number, volts, and the
// float texts "nan", "inf", "-inf" — on their own and through an instance.
#include "core/pin_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/instance.h"
#include "modhost_test_support.h"

namespace {

using modhost_test::PrintTo;

using modhost::ChoiceItem;
using modhost::Instance;
using modhost::PinValue;
using modhost_test::probe;
using modhost_test::recorderLibrary;

// ---- item lists

struct ItemListCase {
  const char* name;
  std::string list;
  // The items in the order of the list, each with its text and its value; order counts in the
  // comparison.
  std::vector<ChoiceItem> items;
};

// The items a list of plain numbers should give, both ends included: numbered(-4, 4) holds nine,
// from {"-4", -4} to {"4", 4}.
std::vector<ChoiceItem> numbered(int32_t from, int32_t to) {
  std::vector<ChoiceItem> items;
  for (int32_t value = from; value <= to; ++value) items.push_back({std::to_string(value), value});
  return items;
}

// Only the first number is given a value, and the rest count on from it: numberList(1, 16) is
// "1=1,2,3" and so on to 16. Without "=1" the first item would get the value 0 and each value
// would be one below its text.
std::string numberList(int32_t from, int32_t to) {
  std::string list = std::to_string(from) + "=" + std::to_string(from);
  for (int32_t value = from + 1; value <= to; ++value) list += "," + std::to_string(value);
  return list;
}

class ItemLists : public testing::TestWithParam<ItemListCase> {};

TEST_P(ItemLists, TextsAndValues) {
  // The list is shown on failure, because tabs and blanks in it are easy to overlook.
  EXPECT_EQ(modhost::parseItemList(GetParam().list), GetParam().items) << GetParam().list;
}

// An item without a value takes the one before plus 1, and the first takes 0. So
// "Saw,Square=4,Sine" gives 0, 4 and 5, and "Low=-2,Mid,High" gives -2, -1 and 0. An equals sign
// counts as a value only when a number follows it, and a blank list has no items.
INSTANTIATE_TEST_SUITE_P(
    PinValues, ItemLists,
    testing::Values(
        ItemListCase{"OffOn", "OFF,ON", {{"OFF", 0}, {"ON", 1}}},
        ItemListCase{"ExplicitValuesDescending", "On=1,Off=0", {{"On", 1}, {"Off", 0}}},
        ItemListCase{"OneToSixteen", numberList(1, 16), numbered(1, 16)},
        ItemListCase{"MinusFourToFour", "-4=-4,-3,-2,-1,0,1,2,3,4", numbered(-4, 4)},
        ItemListCase{"GapBeforeTheLast",
                     "Single,Dual+,Dual-,Dual Width+,Dual Width-,PhaseDist A,PhaseDist Ext=7",
                     {{"Single", 0},
                      {"Dual+", 1},
                      {"Dual-", 2},
                      {"Dual Width+", 3},
                      {"Dual Width-", 4},
                      {"PhaseDist A", 5},
                      {"PhaseDist Ext", 7}}},
        // Tab runs (as lists aligned for display hold them) are no part of a text.
        ItemListCase{"TabRunsAroundTexts",
                     "\t\tSaw\t\t,Square\t\t\t=4,\t Sine",
                     {{"Saw", 0}, {"Square", 4}, {"Sine", 5}}},
        ItemListCase{
            "TabsInsideATextStay", "Dual\t\tWidth,Next", {{"Dual\t\tWidth", 0}, {"Next", 1}}},
        ItemListCase{"ValueAfterBlanks", "A = 3, B", {{"A", 3}, {"B", 4}}},
        ItemListCase{"EqualsWithoutANumberIsText", "x=y,z", {{"x=y", 0}, {"z", 1}}},
        ItemListCase{
            "NegativeThenCounting", "Low=-2,Mid,High", {{"Low", -2}, {"Mid", -1}, {"High", 0}}},
        ItemListCase{"Blank", " \t ", {}}),
    [](const testing::TestParamInfo<ItemListCase>& info) { return std::string(info.param.name); });

// ---- resolving a value for a pin

struct ResolveCase {
  const char* name;
  int32_t datatype;
  std::string list;
  PinValue value;
  // Only one of integer and real is compared, chosen by the datatype; rows leave the other at 0.
  int32_t integer;  // DT_CHOICE, DT_BOOLEAN, DT_INT
  float real;       // DT_FSAMPLE, DT_FLOAT (NaN: expect NaN)
  bool warns;       // a choice number outside the list
};

class ResolvedValues : public testing::TestWithParam<ResolveCase> {};

// Resolves the row's value against its parsed item list, then checks the number kept and whether a
// warning was written. A warning does not stop the value from being taken.
TEST_P(ResolvedValues, AsTheHostKeepsThem) {
  const ResolveCase& row = GetParam();
  std::string warning;
  const modhost::ResolvedValue resolved =
      modhost::resolvePinValue(row.datatype, modhost::parseItemList(row.list), row.value, &warning);
  if (row.datatype == DT_FSAMPLE || row.datatype == DT_FLOAT) {
    // NaN is unequal to everything, itself included, so a NaN row cannot go through EXPECT_EQ.
    if (std::isnan(row.real)) {
      EXPECT_TRUE(std::isnan(resolved.real)) << resolved.real;
    } else {
      // The comparison is exact, so the division of volts by 10 has to give the very float the row
      // holds.
      EXPECT_EQ(resolved.real, row.real);
    }
  } else {
    EXPECT_EQ(resolved.integer, row.integer);
  }
  // This checks both ways: a row that should warn must leave text, and every other row must leave
  // the string empty.
  EXPECT_EQ(!warning.empty(), row.warns) << warning;
  if (row.warns) {
    EXPECT_NE(warning.find(std::to_string(row.integer)), std::string::npos)
        << "the warning names the value: " << warning;
  }
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The values run from 0 to 5 and then jump to 7, which leaves 6 as a number inside the range that
// no item has.
const std::string kModes = "Single,Dual+,Dual-,Dual Width+,Dual Width-,PhaseDist A,PhaseDist Ext=7";

// A number for a choice is an item's value, not its position: in the list from -4 to 4, -3 stands
// at position 1 and resolves to -3. A number no item has, such as 6 in kModes, is kept unchanged
// with a warning. Volts are divided by 10, so -10 gives -1.0, while an infinity stays infinite.
INSTANTIATE_TEST_SUITE_P(
    PinValues, ResolvedValues,
    testing::Values(
        ResolveCase{"ChoiceByText", DT_CHOICE, "Hz,Khz", PinValue::text("Khz"), 1, 0, false},
        ResolveCase{"ChoiceByTextWithExplicitValue", DT_CHOICE, kModes,
                    PinValue::text("PhaseDist Ext"), 7, 0, false},
        ResolveCase{"ChoiceByTextDescending", DT_CHOICE, "On=1,Off=0", PinValue::text("Off"), 0, 0,
                    false},
        ResolveCase{"ChoiceByItemValueNotPosition", DT_CHOICE, numberList(-4, 4),
                    PinValue::number(-3), -3, 0, false},
        ResolveCase{"ChoiceByValueAfterGap", DT_CHOICE, kModes, PinValue::number(7), 7, 0, false},
        ResolveCase{"ChoiceInTheGapKeptWithWarning", DT_CHOICE, kModes, PinValue::number(6), 6, 0,
                    true},
        ResolveCase{"ChoicePastTheEndKeptWithWarning", DT_CHOICE, numberList(1, 16),
                    PinValue::number(17), 17, 0, true},
        ResolveCase{"ChoiceNegativeKeptWithWarning", DT_CHOICE, "OFF,ON", PinValue::number(-1), -1,
                    0, true},
        ResolveCase{"BooleanTrue", DT_BOOLEAN, "", PinValue::boolean(true), 1, 0, false},
        ResolveCase{"BooleanFromZero", DT_BOOLEAN, "", PinValue::number(0), 0, 0, false},
        ResolveCase{"Integer", DT_INT, "", PinValue::number(-12), -12, 0, false},
        ResolveCase{"SampleValue", DT_FSAMPLE, "", PinValue::number(0.25), 0, 0.25f, false},
        ResolveCase{"VoltsAreTenths", DT_FSAMPLE, "", PinValue::volts(5), 0, 0.5f, false},
        ResolveCase{"NegativeVolts", DT_FSAMPLE, "", PinValue::volts(-10), 0, -1.0f, false},
        ResolveCase{"OneVolt", DT_FSAMPLE, "", PinValue::volts(1), 0, static_cast<float>(0.1),
                    false},
        ResolveCase{"SampleNan", DT_FSAMPLE, "", PinValue::text("nan"), 0, kNan, false},
        ResolveCase{"SampleInf", DT_FSAMPLE, "", PinValue::text("inf"), 0, kInf, false},
        ResolveCase{"SampleMinusInf", DT_FSAMPLE, "", PinValue::text("-inf"), 0, -kInf, false},
        ResolveCase{"VoltsInf", DT_FSAMPLE, "", PinValue::volts(kInf), 0, kInf, false},
        ResolveCase{"FloatNan", DT_FLOAT, "", PinValue::text("nan"), 0, kNan, false},
        ResolveCase{"FloatMinusInf", DT_FLOAT, "", PinValue::text("-inf"), 0, -kInf, false}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// There is no expected result here, because the only outcome a row allows is the exception.
struct RefusedCase {
  const char* name;
  int32_t datatype;
  std::string list;
  PinValue value;
};

class RefusedValues : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValues, Throw) {
  const RefusedCase& row = GetParam();
  // No warning string is passed, as the argument may be left out. The error is a PinValueError at
  // this level; a value refused by Instance::setPin is caught as a UsageError in
  // RefusedPatchValues.
  EXPECT_THROW(modhost::resolvePinValue(row.datatype, modhost::parseItemList(row.list), row.value),
               modhost::PinValueError);
}

// These rows mark the edge of what ResolvedValues accepts. A choice takes a whole number outside
// its list but not 0.5, and a boolean takes 0 but not 2. Only the exact lower-case "nan" is a
// float text, numbers are not turned into text, and a MIDI pin refuses even 0.
INSTANTIATE_TEST_SUITE_P(
    PinValues, RefusedValues,
    testing::Values(
        // Item texts match exactly: no case folding, no prefix.
        RefusedCase{"ChoiceTextOtherCase", DT_CHOICE, "Hz,Khz", PinValue::text("khz")},
        RefusedCase{"ChoiceTextPrefix", DT_CHOICE, kModes, PinValue::text("Dual")},
        RefusedCase{"ChoiceFraction", DT_CHOICE, "Hz,Khz", PinValue::number(0.5)},
        RefusedCase{"ChoiceBoolean", DT_CHOICE, "Hz,Khz", PinValue::boolean(true)},
        RefusedCase{"BooleanTwo", DT_BOOLEAN, "", PinValue::number(2)},
        RefusedCase{"BooleanText", DT_BOOLEAN, "", PinValue::text("yes")},
        RefusedCase{"SampleWord", DT_FSAMPLE, "", PinValue::text("loud")},
        RefusedCase{"SampleNanOtherCase", DT_FSAMPLE, "", PinValue::text("NaN")},
        RefusedCase{"SampleBoolean", DT_FSAMPLE, "", PinValue::boolean(true)},
        RefusedCase{"TextFromNumber", DT_STRING, "", PinValue::number(3)},
        RefusedCase{"IntegerFraction", DT_INT, "", PinValue::number(1.5)},
        RefusedCase{"MidiTakesNoValue", DT_MIDI, "", PinValue::number(0)}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- volt texts

struct RangeCase {
  const char* name;
  const char* text;
  // An empty optional means that the text is not a range.
  std::optional<modhost::VoltRange> range;
};

class VoltRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(VoltRanges, Parse) {
  EXPECT_EQ(modhost::parseVoltRange(GetParam().text), GetParam().range) << GetParam().text;
}

// A range text has exactly four numbers, with blanks allowed around each; two or five give no
// range. "10,-10,10,-10" gives {10, -10}, the upper end first.
INSTANTIATE_TEST_SUITE_P(
    PinValues, VoltRanges,
    testing::Values(RangeCase{"Bipolar", "10,-10,10,-10", modhost::VoltRange{10, -10}},
                    RangeCase{"Unipolar", "10,0,10,0", modhost::VoltRange{10, 0}},
                    RangeCase{"Fractions", "2.5,-0.5,2.5,-0.5", modhost::VoltRange{2.5, -0.5}},
                    RangeCase{"BlanksAround", " 5 , -5 , 5 , -5 ", modhost::VoltRange{5, -5}},
                    RangeCase{"TwoNumbers", "10,0", std::nullopt},
                    RangeCase{"FiveNumbers", "10,0,10,0,1", std::nullopt},
                    RangeCase{"Words", "high,low,high,low", std::nullopt},
                    RangeCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Default texts of audio pins are volts; the buffer holds volts / 10.
TEST(PinValues, AudioDefaultIsVoltsAndFillsTheBuffer) {
  // The text "5" must come back as volts and not as a plain number, which would put 5.0 in the
  // buffer instead of 0.5.
  const auto parsed = modhost::parseDefaultText(DT_FSAMPLE, "5");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, PinValue::volts(5));

  modhost_test::clearRecorderLog();
  Instance instance(recorderLibrary());
  const modhost::PinInfo& level = instance.pin("Level");
  // The range is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(level.range.has_value());
  EXPECT_EQ(*level.range, (modhost::VoltRange{10, 0}));
  // The default is resolved when the instance is made, so 5 volts already reads as 0.5 before
  // open.
  EXPECT_EQ(instance.pinValue("Level").real, 0.5f);
  instance.open(44100.0f, 16);
  instance.run(16);
  // Out repeats the samples the module found in Level's buffer, which shows that the default was
  // filled in for the whole block.
  for (float sample : instance.recorded("Out")) ASSERT_EQ(sample, 0.5f);
}

// Values set on an instance before open reach the module as the initial
// status (choice, boolean, integer, text) or in the buffer (audio).
TEST(PinValues, PatchValuesReachTheModule) {
  // The recorder's log is not tied to one instance. It is cleared before this one is made, so that
  // entries from earlier tests are not read as its own.
  modhost_test::clearRecorderLog();
  Instance instance(recorderLibrary());
  instance.setPin("Mode", PinValue::text("D"));
  instance.setPin("Flag", PinValue::boolean(false));
  instance.setPin("Count", PinValue::number(-3));
  instance.setPin("Name", PinValue::text("hello"));
  instance.setPin("Level", PinValue::volts(-2.5));
  instance.open(44100.0f, 16);
  instance.run(16);

  std::map<int32_t, recorder::Entry> statuses;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(recorder::Kind::event)) {
    // emplace keeps the first entry for an index, so the map holds each pin's initial status even
    // if a later one follows.
    if (entry.eventType == EVT_PIN_STATUS) statuses.emplace(entry.index, entry);
  }
  // at throws when a pin got no status, so a missing one fails the test instead of reading as 0.
  EXPECT_EQ(statuses.at(recorder::MODE_INPUT).value, 7) << "\"D=7\" by its text";
  EXPECT_EQ(statuses.at(recorder::FLAG_INPUT).value, 0);
  EXPECT_EQ(statuses.at(recorder::COUNT_INPUT).value, -3);
  EXPECT_STREQ(statuses.at(recorder::NAME_INPUT).text, "hello");
  // Level is an audio pin, so its value is checked in the samples: -2.5 volts are -0.25.
  for (float sample : instance.recorded("Out")) ASSERT_EQ(sample, -0.25f);
}

TEST(PinValues, UnlistedChoiceNumberIsPassedOnWithAWarning) {
  modhost_test::clearRecorderLog();
  Instance instance(recorderLibrary());
  // The defaults must give no warning of their own, or the counts below would not show what setPin
  // added.
  EXPECT_TRUE(instance.warnings().empty());
  instance.setPin("Mode", PinValue::number(5));  // items A=0, B=1, C=2, D=7
  // The count is asserted because the next line reads the first warning.
  ASSERT_EQ(instance.warnings().size(), 1u);
  EXPECT_NE(instance.warnings()[0].find("Mode"), std::string::npos) << instance.warnings()[0];
  instance.open(44100.0f, 16);
  // The value 7 belongs to item D, so this change, in the middle of the block, must leave the
  // count at one.
  instance.schedule(8, "Mode", PinValue::number(7));
  instance.run(16);
  EXPECT_EQ(instance.warnings().size(), 1u) << "a listed value gives no warning";

  std::vector<int64_t> modeValues;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(recorder::Kind::event)) {
    if (entry.eventType == EVT_PIN_STATUS && entry.index == recorder::MODE_INPUT) {
      modeValues.push_back(entry.value);
    }
  }
  // The module gets 5 as it was set, neither clamped nor replaced by a listed value, and then the
  // scheduled 7.
  EXPECT_EQ(modeValues, (std::vector<int64_t>{5, 7}));
}

// The pin name serves twice: setPin is given it, and the error text must contain it.
struct InstanceRefusal {
  const char* name;
  const char* pin;
  PinValue value;
};

class RefusedPatchValues : public testing::TestWithParam<InstanceRefusal> {};

// A value that does not suit the pin is a usage error that names the pin.
TEST_P(RefusedPatchValues, NameThePin) {
  Instance instance(recorderLibrary());
  try {
    // The refusal must come from setPin itself, as the instance is never opened here.
    instance.setPin(GetParam().pin, GetParam().value);
    // Reached only when setPin accepts the value. An exception of another type is not caught here
    // and fails the test as well.
    ADD_FAILURE() << "no error for " << GetParam().value.describe();
  } catch (const modhost::UsageError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().pin), std::string::npos) << error.what();
  }
}

// The pins are the recorder's, one row for each kind of mismatch. The last two rows are refused
// for the pin and not the value: Gate is an output, and Volume does not exist, yet the error must
// still name it.
INSTANTIATE_TEST_SUITE_P(
    PinValues, RefusedPatchValues,
    testing::Values(InstanceRefusal{"UnknownItem", "Mode", PinValue::text("E")},
                    InstanceRefusal{"TextOnBoolean", "Flag", PinValue::text("on")},
                    InstanceRefusal{"NumberOnText", "Name", PinValue::number(1)},
                    InstanceRefusal{"WordOnAudio", "Level", PinValue::text("high")},
                    InstanceRefusal{"ValueOnMidi", "MIDI In", PinValue::number(1)},
                    InstanceRefusal{"ValueOnOutput", "Gate", PinValue::boolean(true)},
                    InstanceRefusal{"UnknownPin", "Volume", PinValue::number(1)}),
    [](const testing::TestParamInfo<InstanceRefusal>& info) {
      return std::string(info.param.name);
    });

// "nan", "inf" and "-inf" reach an audio input's buffer as they are, so that
// damaged patches can be replayed.
TEST(PinValues, NonFiniteAudioValuesReachTheBuffer) {
  // The probe copies In to Copy, so the recorded samples show what its input buffer held.
  Instance instance(probe());
  instance.setPin("In", PinValue::text("nan"));
  instance.open(44100.0f, 32);
  // Both changes fall inside the single block of 32 samples, so the buffer holds three values: NaN
  // up to sample 9, infinity from 10 to 19 and minus infinity from 20 on.
  instance.schedule(10, "In", PinValue::text("inf"));
  instance.schedule(20, "In", PinValue::text("-inf"));
  instance.run(32);
  const std::vector<float> copy = instance.recorded("Copy");
  // NaN needs isnan, while the infinities below compare equal to themselves and can use EXPECT_EQ.
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(copy[i])) << i;
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(copy[i], kInf) << i;
  for (size_t i = 20; i < 32; ++i) EXPECT_EQ(copy[i], -kInf) << i;
}

}  // namespace
