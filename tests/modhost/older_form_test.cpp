// The older form: the host hands every event of a block to the kit's queue
// through SE_OP_DELIVER_EVENT before the block and calls it once per block;
// the kit splits the block at the events' stamps (the older probe writes
// each stretch's first clock into "Stretch Clock"). Text pins are read back
// through HC_PIN_TEXT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"
#include "run/trace_json.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::PinValue;

// "Stretch Clock" as the stretch starts give it: clock k holds the start of
// the last stretch at or before k.
std::vector<float> stretchClocks(const std::vector<uint32_t>& starts, size_t samples) {
  std::vector<float> clocks(samples);
  size_t next = 0;
  float current = 0.0f;
  for (size_t k = 0; k < samples; ++k) {
    while (next < starts.size() && starts[next] <= k) current = static_cast<float>(starts[next++]);
    clocks[k] = current;
  }
  return clocks;
}

struct OlderSplitCase {
  const char* name;
  int32_t blockSize;
  uint32_t samples;
  std::vector<uint32_t> midiAt;
  std::vector<uint32_t> stretchStarts;
};

class OlderFormSplits : public testing::TestWithParam<OlderSplitCase> {};

TEST_P(OlderFormSplits, KitSplitsAtQueuedStamps) {
  const OlderSplitCase& row = GetParam();
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, row.blockSize);
  std::vector<modhost::MidiOutput> expectedMidi;
  for (size_t i = 0; i < row.midiAt.size(); ++i) {
    const uint32_t message = 0x90u | (static_cast<uint32_t>(40 + i) << 8) | (90u << 16);
    instance.scheduleMidi(row.midiAt[i], "MIDI In", message);
    expectedMidi.push_back({row.midiAt[i], 1, message});
  }
  instance.run(row.samples);

  EXPECT_EQ(instance.recorded("Stretch Clock"), stretchClocks(row.stretchStarts, row.samples));
  std::vector<modhost::MidiOutput> midi;
  for (const modhost::MidiOutput& out : instance.midiOut()) {
    if ((out.message & 0xF0) == 0x90) midi.push_back(out);
  }
  EXPECT_EQ(midi, expectedMidi) << "each message echoed at its own stamp";
}

INSTANTIATE_TEST_SUITE_P(
    OlderForm, OlderFormSplits,
    testing::Values(OlderSplitCase{"NoEvents", 64, 128, {}, {0, 64}},
                    OlderSplitCase{
                        "TwoInABlockOneInTheNext", 64, 128, {10, 40, 70}, {0, 10, 40, 64, 70}},
                    OlderSplitCase{"AtFirstAndLastSample", 32, 96, {32, 63}, {0, 32, 63, 64}},
                    OlderSplitCase{"SameStamp", 32, 64, {5, 5}, {0, 5, 32}}),
    [](const testing::TestParamInfo<OlderSplitCase>& info) {
      return std::string(info.param.name);
    });

// In the older form the host's clock is the block's first sample all through
// the block: the trace gives the message's own clock and that one.
// The older kit installs its per-block function while main makes the object,
// before the host could set hostValue: the call still reaches the instance.
TEST(OlderForm, CallsMadeInsideMainAreTraced) {
  Instance instance(modhost_test::olderProbe());
  ASSERT_FALSE(instance.trace().empty());
  EXPECT_EQ(instance.trace().front().call, modhost::Call::setSubProcess);
  EXPECT_EQ(instance.trace().front().hostClock, 0u);
  instance.open(44100.0f, 64);
  EXPECT_EQ(modhost_test::callsOf(instance.trace(), modhost::Call::setSubProcess).size(), 1u);
  EXPECT_EQ(modhost_test::callsOf(instance.trace(), modhost::Call::pinCount).size(), 1u);
}

TEST(OlderForm, TraceClocksOfMessagesSentInsideABlock) {
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, 64);
  instance.scheduleMidi(70, "MIDI In", 0x403090);
  instance.run(128);
  const auto sent = modhost_test::callsOf(instance.trace(), modhost::Call::sendMidi);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().clock, 70u);
  EXPECT_EQ(sent.back().hostClock, 64u);
  const modhost::OrderedJson json = modhost::traceEntryJson(sent.back());
  EXPECT_EQ(json["clock"], 70);
  EXPECT_EQ(json["hostClock"], 64);
}

// Events go into the kit's queue (SE_OP_DELIVER_EVENT) ahead of the block's
// call, which empties it.
TEST(OlderForm, EventsWaitInTheKitsQueueUntilTheBlock) {
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, 64);
  instance.run(64);
  EXPECT_EQ(instance.dispatch(SE_OP_QUEUE_CAPACITY), 1000);
  ASSERT_EQ(instance.dispatch(SE_OP_QUEUE_EMPTY), 1);

  instance.beginBlock();
  SEEvent midi{};
  midi.timeStamp = 80;
  midi.eventType = EVT_MIDI;
  midi.intParam1 = 0;
  midi.intParam2 = 0x503090;
  instance.deliverEvent(midi);
  EXPECT_EQ(instance.dispatch(SE_OP_QUEUE_EMPTY), 0) << "queued, not yet delivered";
  EXPECT_TRUE(instance.midiOut().empty() || instance.midiOut().back().message != 0x503090u);
  instance.processStretch(0, 64);
  EXPECT_EQ(instance.dispatch(SE_OP_QUEUE_EMPTY), 1);
  ASSERT_FALSE(instance.midiOut().empty());
  EXPECT_EQ(instance.midiOut().back(), (modhost::MidiOutput{80, 1, 0x503090u}));
  instance.endBlock();
  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  EXPECT_EQ(clocks[79], 64.0f);
  EXPECT_EQ(clocks[80], 80.0f);
}

struct TextCase {
  const char* name;
  std::string patch;  // the value before open
  std::string later;  // a change at clock 20
};

class OlderFormText : public testing::TestWithParam<TextCase> {};

// The older probe answers a text change with a controller message whose
// value is the text's length; the kit reads the text with HC_PIN_TEXT.
TEST_P(OlderFormText, ReadThroughPinText) {
  const TextCase& row = GetParam();
  Instance instance(modhost_test::olderProbe());
  instance.setPin("Text", PinValue::text(row.patch));
  instance.open(44100.0f, 64);
  instance.schedule(20, "Text", PinValue::text(row.later));
  instance.run(64);

  auto lengthAnswer = [](uint32_t clock, size_t length) {
    return modhost::MidiOutput{clock, 1, 0xB0u | (static_cast<uint32_t>(length) << 16)};
  };
  EXPECT_EQ(instance.midiOut(),
            (std::vector<modhost::MidiOutput>{lengthAnswer(0, row.patch.size()),
                                              lengthAnswer(20, row.later.size())}));
  EXPECT_GE(instance.queryCounts().pinText, 2u);
  EXPECT_EQ(instance.pinValue("Text").text, row.later);
  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  EXPECT_EQ(clocks[19], 0.0f);
  EXPECT_EQ(clocks[20], 20.0f) << "the kit splits at the text change too";
}

INSTANTIATE_TEST_SUITE_P(OlderForm, OlderFormText,
                         testing::Values(TextCase{"EmptyThenWord", "", "hello"},
                                         TextCase{"WordThenLonger", "abcd", "hello world, again"},
                                         TextCase{"WordThenEmpty", "xyz", ""}),
                         [](const testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name);
                         });

// The kit's queue holds 1000 events; one beyond that is dropped. A text
// change the kit never saw must not be handed out for a later one.
TEST(OlderForm, TextAfterAFullQueueIsTheNewText) {
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, 64);
  instance.run(64);
  for (int i = 0; i < 1000; ++i) instance.scheduleMidi(65, "MIDI In", 0x000090);
  instance.schedule(66, "Text", PinValue::text("dropped"));
  instance.schedule(130, "Text", PinValue::text("kept"));
  instance.run(128);

  std::vector<modhost::MidiOutput> answers;
  for (const modhost::MidiOutput& out : instance.midiOut()) {
    if ((out.message & 0xF0) == 0xB0 && out.clock > 0) answers.push_back(out);
  }
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back(), (modhost::MidiOutput{130, 1, 0xB0u | (4u << 16)}))
      << "the length of \"kept\", at 130";
}

// A sleeping older-form module: no calls while asleep (its buffer keeps its
// values); the next event wakes it with SE_OP_RESUME first, so that the
// kit's clock, which stood still, moves to the host's block start.
TEST(OlderForm, SleepAndWakeWithTheKitsClockMoved) {
  Instance instance(modhost_test::olderProbe());
  instance.open(44100.0f, 64);
  instance.schedule(100, "Sleep", PinValue::boolean(true));
  instance.scheduleMidi(200, "MIDI In", 0x402A90);
  instance.run(320);

  const std::vector<float> clocks = instance.recorded("Stretch Clock");
  std::vector<float> expected(320);
  for (size_t k = 0; k < 320; ++k) {
    const size_t position = k % 64;
    if (k < 64) {
      expected[k] = 0.0f;
    } else if (k < 192) {
      expected[k] = position < 36 ? 64.0f : 100.0f;  // written in 64..127, kept while asleep
    } else if (k < 256) {
      expected[k] = position < 8 ? 192.0f : 200.0f;  // woken at 192, split at 200
    } else {
      expected[k] = position < 8 ? 192.0f : 200.0f;  // asleep again
    }
  }
  EXPECT_EQ(clocks, expected);
  EXPECT_EQ(instance.midiOut().back(), (modhost::MidiOutput{200, 1, 0x402A90u}));
  EXPECT_TRUE(instance.sleeping());
}

}  // namespace
