// The kit's open step: which descriptions become pin objects, and where each
// pin keeps its value.
#include <gtest/gtest.h>

#include "test_modules.h"

namespace kit_test {
namespace {

template <class M>
M* openModule(FakeHost& host, std::vector<SEPinProperties> pins) {
  auto* module = new M(std::move(pins), host);
  request(module->record(), SE_OP_OPEN);
  return module;
}

TEST(OpenStep, BoundPinsUseTheModuleFields) {
  FakeHost host;
  host.pinCount = 4;
  Fields fields;
  auto* module = openModule<CurrentModule>(
      host, {pin(DT_CHOICE, DR_IN, &fields.choice), pin(DT_BOOLEAN, DR_IN, &fields.boolean),
             pin(DT_FSAMPLE, DR_OUT, &fields.buffer), pin(DT_STRING, DR_IN, &fields.text)});
  ASSERT_EQ(module->pinCount(), 4);
  EXPECT_EQ(fields.buffer, host.buffers[2].data()) << "audio field receives the host's buffer";

  SEEvent choice = pinStatus(0, 0, STREAM_ONE_CHANGE, 7);
  SEEvent boolean = pinStatus(0, 1, STREAM_ONE_CHANGE, 0);
  SEEvent text = pinStatus(0, 3, STREAM_ONE_CHANGE, 0, "rule text");
  for (SEEvent* event : {&choice, &boolean, &text})
    module->record()->event(module->record(), event);
  EXPECT_EQ(fields.choice, 7);
  EXPECT_FALSE(fields.boolean);
  EXPECT_STREQ(fields.text, "rule text");
  EXPECT_EQ(module->pinAt(0)->choiceValue(), 7);
  EXPECT_STREQ(module->pinAt(3)->textValue(), "rule text");
  request(module->record(), SE_OP_CLOSE);
}

TEST(OpenStep, UnboundPinsKeepTheirOwnValues) {
  FakeHost host;
  host.pinCount = 6;
  auto* module = openModule<CurrentModule>(
      host, {pin(DT_CHOICE, DR_IN), pin(DT_BOOLEAN, DR_IN), pin(DT_FSAMPLE, DR_IN),
             pin(DT_FLOAT, DR_IN), pin(DT_INT, DR_IN), pin(DT_STRING, DR_IN)});
  ASSERT_EQ(module->pinCount(), 6);
  EXPECT_EQ(module->pinAt(0)->choiceValue(), 0);
  EXPECT_FALSE(module->pinAt(1)->boolValue());
  EXPECT_EQ(module->pinAt(2)->buffer(), host.buffers[2].data());
  EXPECT_EQ(module->pinAt(3)->floatValue(), 0.0f);
  EXPECT_EQ(module->pinAt(4)->intValue(), 0);
  EXPECT_STREQ(module->pinAt(5)->textValue(), "") << "a text pin without a field keeps none";

  SEEvent choice = pinStatus(0, 0, STREAM_ONE_CHANGE, -3);
  SEEvent integer = pinStatus(0, 4, STREAM_ONE_CHANGE, 123456);
  module->record()->event(module->record(), &choice);
  module->record()->event(module->record(), &integer);
  EXPECT_EQ(module->pinAt(0)->choiceValue(), -3);
  EXPECT_EQ(module->pinAt(4)->intValue(), 123456);
  request(module->record(), SE_OP_CLOSE);
}

// Which descriptions make pins, for a host that reports `hostPins` pins.
struct PinCountCase {
  const char* what;
  int32_t hostPins;
  std::vector<SEPinProperties> described;
  std::vector<int32_t> expectedDatatypes;  // of the pin objects, in index order
};

class PinObjects : public testing::TestWithParam<PinCountCase> {};

TEST_P(PinObjects, FollowDescriptionsAndHostCount) {
  const PinCountCase& c = GetParam();
  FakeHost host;
  host.pinCount = c.hostPins;
  auto* module = openModule<CurrentModule>(host, c.described);
  std::vector<int32_t> datatypes;
  for (int32_t i = 0; i < module->pinCount(); ++i) {
    EXPECT_EQ(module->pinAt(i)->index(), i);
    datatypes.push_back(module->pinAt(i)->datatype());
  }
  EXPECT_EQ(datatypes, c.expectedDatatypes);
  EXPECT_EQ(module->pinAt(module->pinCount()), nullptr);
  request(module->record(), SE_OP_CLOSE);
}

const SEPinProperties choiceIn = pin(DT_CHOICE, DR_IN);
const SEPinProperties audioOut = pin(DT_FSAMPLE, DR_OUT);
const SEPinProperties guiOnly = pin(DT_FLOAT, DR_IN, nullptr, IO_UI_COMMUNICATION);
const SEPinProperties guiShadow =
    pin(DT_FLOAT, DR_IN, nullptr, IO_UI_COMMUNICATION | IO_DSP_SHADOW);
const SEPinProperties repeatingAudio = pin(DT_FSAMPLE, DR_IN, nullptr, IO_REPEATING);

INSTANTIATE_TEST_SUITE_P(
    Kit, PinObjects,
    testing::Values(
        PinCountCase{"one per description", 2, {choiceIn, audioOut}, {DT_CHOICE, DT_FSAMPLE}},
        PinCountCase{"no host pins, no pin objects", 0, {choiceIn, audioOut}, {}},
        PinCountCase{
            "stops once the host's count is reached", 1, {choiceIn, audioOut}, {DT_CHOICE}},
        PinCountCase{
            "a GUI-only pin makes none", 2, {choiceIn, guiOnly, audioOut}, {DT_CHOICE, DT_FSAMPLE}},
        PinCountCase{"a DSP shadow of a GUI pin makes one",
                     3,
                     {choiceIn, guiShadow, audioOut},
                     {DT_CHOICE, DT_FLOAT, DT_FSAMPLE}},
        PinCountCase{"a repeating last pin fills the host's count",
                     5,
                     {choiceIn, repeatingAudio},
                     {DT_CHOICE, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE}},
        PinCountCase{"repeating only counts on the last pin",
                     4,
                     {repeatingAudio, choiceIn},
                     {DT_FSAMPLE, DT_CHOICE}}),
    [](const testing::TestParamInfo<PinCountCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(OpenStep, RepeatedPinsGetOwnBuffersAndNoField) {
  FakeHost host;
  host.pinCount = 3;
  float* field = nullptr;
  auto* module = openModule<CurrentModule>(host, {pin(DT_FSAMPLE, DR_IN, &field, IO_REPEATING)});
  ASSERT_EQ(module->pinCount(), 3);
  EXPECT_EQ(field, host.buffers[0].data());
  EXPECT_EQ(module->pinAt(1)->buffer(), host.buffers[1].data());
  EXPECT_EQ(module->pinAt(2)->buffer(), host.buffers[2].data());
  EXPECT_EQ(module->pinAt(2)->direction(), DR_IN);
  request(module->record(), SE_OP_CLOSE);
}

TEST(OpenStep, DescribesUntilFalseOrTheHostCountThenTheLastIndexAgain) {
  FakeHost host;
  host.pinCount = 2;
  auto* exact = openModule<CurrentModule>(host, {choiceIn, audioOut});
  EXPECT_EQ(exact->describeCalls, 3) << "0, 1, then 1 again";
  request(exact->record(), SE_OP_CLOSE);

  host.pinCount = 5;
  auto* fewer = openModule<CurrentModule>(host, {choiceIn, audioOut});
  EXPECT_EQ(fewer->describeCalls, 4) << "0, 1, 2 (false), then 1 again";
  EXPECT_EQ(fewer->pinCount(), 2);
  request(fewer->record(), SE_OP_CLOSE);
}

TEST(OpenStep, OlderFormKeepsGuiPinsAndGivesIntegersNoValue) {
  FakeHost host;
  host.pinCount = 3;
  auto* module = openModule<OlderModule>(host, {guiOnly, pin(DT_INT, DR_IN), pin(DT_FLOAT, DR_IN)});
  ASSERT_EQ(module->pinCount(), 3) << "no GUI test in the older form";
  SEEvent integer = pinStatus(0, 1, STREAM_ONE_CHANGE, 99);
  request(module->record(), SE_OP_DELIVER_EVENT, 0, 0, &integer);
  module->record()->process(module->record(), 0, 1);
  EXPECT_EQ(module->pinAt(1)->intValue(), 0) << "older form keeps no value for DT_INT";
  request(module->record(), SE_OP_CLOSE);
}

TEST(Pin, ValueAtClockReadsTheSampleAtTheCurrentClock) {
  FakeHost host;
  host.pinCount = 1;
  auto* module = openModule<CurrentModule>(host, {pin(DT_FSAMPLE, DR_IN)});
  std::vector<float>& buffer = host.buffers[0];
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) * 0.5f;
  host.blockStart = 128;
  host.clock = 128 + 17;
  EXPECT_EQ(module->pinAt(0)->valueAtClock(), 8.5f);
  host.clock = 128;
  EXPECT_EQ(module->pinAt(0)->valueAtClock(), 0.0f);
  request(module->record(), SE_OP_CLOSE);
}

}  // namespace
}  // namespace kit_test
