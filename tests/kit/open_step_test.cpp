// The kit's open step: which descriptions become pin objects, and where each
// pin keeps its value.
#include <gtest/gtest.h>

#include "test_modules.h"

namespace kit_test {
namespace {

// Set host.pinCount before calling, since the open request builds the pins from it and from the
// descriptions. The caller ends the module with SE_OP_CLOSE and does not use the pointer after
// that.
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
  // The pin was given the address of fields.buffer, so opening alone stores the buffer pointer
  // there, before any event or block.
  EXPECT_EQ(fields.buffer, host.buffers[2].data()) << "audio field receives the host's buffer";

  // In the current form the event goes straight to the record's event function and carries its own
  // value or text. The older form, by contrast, has its text fetched from the host.
  SEEvent choice = pinStatus(0, 0, STREAM_ONE_CHANGE, 7);
  SEEvent boolean = pinStatus(0, 1, STREAM_ONE_CHANGE, 0);
  SEEvent text = pinStatus(0, 3, STREAM_ONE_CHANGE, 0, "rule text");
  for (SEEvent* event : {&choice, &boolean, &text})
    module->record()->event(module->record(), event);
  // The fields start at -1 and true, so 7 and false can only have come from the events.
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

  // A negative choice checks that the sign survives. 123456 does not fit in 16 bits, so an integer
  // pin cannot share the int16_t storage that a choice field uses.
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
  // Doubles as the test's name once the characters gtest refuses are replaced, so two cases must
  // still differ after that.
  const char* what;
  int32_t hostPins;
  std::vector<SEPinProperties> described;
  std::vector<int32_t> expectedDatatypes;  // of the pin objects, in index order
  int32_t givenByHost;                     // how many of them the host has
};

class PinObjects : public testing::TestWithParam<PinCountCase> {};

TEST_P(PinObjects, FollowDescriptionsAndHostCount) {
  const PinCountCase& c = GetParam();
  FakeHost host;
  host.pinCount = c.hostPins;
  auto* module = openModule<CurrentModule>(host, c.described);
  std::vector<int32_t> datatypes;
  int32_t given = 0;
  for (int32_t i = 0; i < module->pinCount(); ++i) {
    EXPECT_EQ(module->pinAt(i)->index(), i);
    datatypes.push_back(module->pinAt(i)->datatype());
    if (module->pinAt(i)->givenByHost()) {
      // given counts the host's pins met so far. It equals i only when every earlier pin was the
      // host's too, so a host pin after one of the kit's own fails here.
      EXPECT_EQ(given, i) << "the host's pins come first";
      ++given;
    }
  }
  EXPECT_EQ(datatypes, c.expectedDatatypes);
  EXPECT_EQ(given, c.givenByHost);
  EXPECT_EQ(module->hostPinCount(), c.hostPins);
  // One past the last index must give null, so a caller can probe an index without checking the
  // count first.
  EXPECT_EQ(module->pinAt(module->pinCount()), nullptr);
  request(module->record(), SE_OP_CLOSE);
}

const SEPinProperties choiceIn = pin(DT_CHOICE, DR_IN);
const SEPinProperties audioOut = pin(DT_FSAMPLE, DR_OUT);
// The UI flag alone: the current form makes no pin object for it, and later pins move down one
// index. The older form keeps it.
const SEPinProperties guiOnly = pin(DT_FLOAT, DR_IN, nullptr, IO_UI_COMMUNICATION);
// With the shadow flag added, the same pin does get an object in the current form.
const SEPinProperties guiShadow =
    pin(DT_FLOAT, DR_IN, nullptr, IO_UI_COMMUNICATION | IO_DSP_SHADOW);
const SEPinProperties repeatingAudio = pin(DT_FSAMPLE, DR_IN, nullptr, IO_REPEATING);

// A repeating last pin is copied until the host's count is reached: with 5 host pins, one choice
// leaves 4 audio pins. When the repeating pin is not last, the surplus is dropped, so 4 host pins
// yield only 2 objects and givenByHost is 2, although hostPinCount still says 4. Repeating never
// shrinks the list: with 1 host pin the audio pin still gets one object, held by the kit.
INSTANTIATE_TEST_SUITE_P(
    Kit, PinObjects,
    testing::Values(
        PinCountCase{"one per description", 2, {choiceIn, audioOut}, {DT_CHOICE, DT_FSAMPLE}, 2},
        PinCountCase{"no host pins, every pin the kit's",
                     0,
                     {choiceIn, audioOut},
                     {DT_CHOICE, DT_FSAMPLE},
                     0},
        PinCountCase{"pins past the host's count are the kit's",
                     1,
                     {choiceIn, audioOut},
                     {DT_CHOICE, DT_FSAMPLE},
                     1},
        PinCountCase{"a GUI-only pin makes none",
                     2,
                     {choiceIn, guiOnly, audioOut},
                     {DT_CHOICE, DT_FSAMPLE},
                     2},
        PinCountCase{"a DSP shadow of a GUI pin makes one",
                     3,
                     {choiceIn, guiShadow, audioOut},
                     {DT_CHOICE, DT_FLOAT, DT_FSAMPLE},
                     3},
        PinCountCase{"a repeating last pin fills the host's count",
                     5,
                     {choiceIn, repeatingAudio},
                     {DT_CHOICE, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE, DT_FSAMPLE},
                     5},
        PinCountCase{"repeating only counts on the last pin",
                     4,
                     {repeatingAudio, choiceIn},
                     {DT_FSAMPLE, DT_CHOICE},
                     2},
        PinCountCase{"a repeating pin past the host's count is not copied",
                     1,
                     {choiceIn, repeatingAudio},
                     {DT_CHOICE, DT_FSAMPLE},
                     1}),
    [](const testing::TestParamInfo<PinCountCase>& info) {
      std::string name = info.param.what;
      // Test names may hold only letters, digits and underscores, so "a GUI-only pin makes none"
      // becomes a_GUI_only_pin_makes_none. The cast is needed because std::isalnum is undefined
      // for negative char values.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(OpenStep, RepeatedPinsGetOwnBuffersAndNoField) {
  FakeHost host;
  host.pinCount = 3;
  float* field = nullptr;
  auto* module = openModule<CurrentModule>(host, {pin(DT_FSAMPLE, DR_IN, &field, IO_REPEATING)});
  ASSERT_EQ(module->pinCount(), 3);
  // Only the first of the three pins writes the field. If the copies kept the binding, the field
  // would end up holding the buffer of pin 2.
  EXPECT_EQ(field, host.buffers[0].data());
  EXPECT_EQ(module->pinAt(1)->buffer(), host.buffers[1].data());
  EXPECT_EQ(module->pinAt(2)->buffer(), host.buffers[2].data());
  EXPECT_EQ(module->pinAt(2)->direction(), DR_IN);
  request(module->record(), SE_OP_CLOSE);
}

TEST(OpenStep, DescribesUntilFalseThenTheLastIndexAgain) {
  FakeHost host;
  // Each module is closed before the next one opens on the same host. Neither the number of
  // describe calls nor the number of pins may depend on the host's count, as no pin here repeats.
  for (int32_t hostPins : {0, 1, 2, 5}) {
    host.pinCount = hostPins;
    auto* module = openModule<CurrentModule>(host, {choiceIn, audioOut});
    EXPECT_EQ(module->describeCalls, 4) << "0, 1, 2 (false), then 1 again; host pins " << hostPins;
    EXPECT_EQ(module->pinCount(), 2) << "host pins " << hostPins;
    request(module->record(), SE_OP_CLOSE);
  }
}

// A host may give fewer pins than the module describes. The kit binds the
// rest to storage of its own: a module never meets a null pin or buffer, and
// the host never hears of a pin it does not have.
template <class M>
void checkPinsNotGiven() {
  FakeHost host;
  host.pinCount = 1;
  Fields fields;
  float* secondBuffer = nullptr;
  // The host has one pin, so pin 0 is the host's and pins 1 to 5 are the kit's. They cover bound
  // and unbound audio, text, a value and MIDI, in both directions.
  auto* module = openModule<M>(
      host, {pin(DT_FSAMPLE, DR_IN, &fields.buffer), pin(DT_FSAMPLE, DR_OUT, &secondBuffer),
             pin(DT_FSAMPLE, DR_IN), pin(DT_STRING, DR_IN, &fields.text),
             pin(DT_CHOICE, DR_IN, &fields.choice), pin(DT_MIDI, DR_OUT)});
  ASSERT_EQ(module->pinCount(), 6);
  EXPECT_EQ(fields.buffer, host.buffers[0].data()) << "the host's pin keeps the host's buffer";
  ASSERT_NE(secondBuffer, nullptr);
  float* thirdBuffer = module->pinAt(2)->buffer();
  ASSERT_NE(thirdBuffer, nullptr);
  EXPECT_NE(secondBuffer, thirdBuffer) << "each pin has a block of its own";
  for (int32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(thirdBuffer[i], 0.0f);
    // Filling the output with ones and then reading the input again shows that the two blocks do
    // not overlap.
    secondBuffer[i] = 1.0f;  // a module writes a whole block into its output
  }
  EXPECT_EQ(thirdBuffer[0], 0.0f);
  EXPECT_STREQ(fields.text, "") << "a text field the host never fills reads empty";
  EXPECT_EQ(fields.choice, -1) << "a value field keeps the module's own value";

  for (int32_t i = 1; i < 6; ++i) {
    SEPin* notGiven = module->pinAt(i);
    EXPECT_FALSE(notGiven->givenByHost());
    EXPECT_FALSE(notGiven->isConnected());
    // Sending through a pin the host lacks must be harmless and must stay inside the kit. The loop
    // over host.calls below depends on these sends having been made first.
    notGiven->sendStatus(0, STREAM_ONE_CHANGE);
    notGiven->sendMidi(0, 0x90);
  }
  EXPECT_EQ(module->pinAt(2)->valueAtClock(), 0.0f);
  for (const HostCall& call : host.calls) {
    EXPECT_EQ(call.index, 0) << "host call " << call.opcode << " about pin " << call.index;
  }
  EXPECT_EQ(host.buffers.count(1), 0u) << "no buffer asked for a pin the host lacks";
  request(module->record(), SE_OP_CLOSE);
}

TEST(OpenStep, PinsTheHostDidNotGiveAreTheKitsCurrentForm) { checkPinsNotGiven<CurrentModule>(); }
TEST(OpenStep, PinsTheHostDidNotGiveAreTheKitsOlderForm) { checkPinsNotGiven<OlderModule>(); }

TEST(OpenStep, StatusForAPinTheHostDidNotGiveIsIgnored) {
  FakeHost host;
  host.pinCount = 1;
  Fields fields;
  auto* module = openModule<CurrentModule>(
      host, {pin(DT_CHOICE, DR_IN), pin(DT_CHOICE, DR_IN, &fields.choice)});
  // Index 1 is past the host's single pin. The event must be dropped before onInputStatus is
  // reached, so nothing is recorded and the field keeps its -1.
  SEEvent change = pinStatus(0, 1, STREAM_ONE_CHANGE, 5);
  module->record()->event(module->record(), &change);
  EXPECT_TRUE(module->seen.statuses.empty());
  EXPECT_EQ(fields.choice, -1);
  request(module->record(), SE_OP_CLOSE);
}

TEST(OpenStep, OlderFormKeepsGuiPinsAndGivesIntegersNoValue) {
  FakeHost host;
  host.pinCount = 3;
  auto* module = openModule<OlderModule>(host, {guiOnly, pin(DT_INT, DR_IN), pin(DT_FLOAT, DR_IN)});
  ASSERT_EQ(module->pinCount(), 3) << "no GUI test in the older form";
  SEEvent integer = pinStatus(0, 1, STREAM_ONE_CHANGE, 99);
  // This request only queues the event, so a process call has to follow before the value is read.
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
  // Sample i holds i / 2, which float represents exactly, so the comparisons below need no
  // tolerance.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) * 0.5f;
  host.blockStart = 128;
  // The offset is the clock less the start of the block: 145 - 128 = 17, and sample 17 holds 8.5.
  host.clock = 128 + 17;
  EXPECT_EQ(module->pinAt(0)->valueAtClock(), 8.5f);
  host.clock = 128;
  EXPECT_EQ(module->pinAt(0)->valueAtClock(), 0.0f);
  request(module->record(), SE_OP_CLOSE);
}

}  // namespace
}  // namespace kit_test
