// Host calls beyond the everyday ones: events a module posts back to itself
// (HC_ADD_EVENT), a module writing into the transport record it was handed,
// and calls that go wrong, which never crash the host and leave error
// entries in the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"
#include "run/trace_json.h"

namespace {

using modhost_test::PrintTo;

using modhost::Call;
using modhost::Instance;
using recorder::Kind;

uint32_t command(int32_t which, int32_t argument) {
  return 0x90u | (static_cast<uint32_t>(which) << 8) | (static_cast<uint32_t>(argument) << 16);
}

std::vector<uint32_t> processClocks() {
  std::vector<uint32_t> clocks;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(Kind::process)) {
    EXPECT_GT(entry.count, 0) << "no empty calls, at " << entry.clock;
    clocks.push_back(entry.clock);
  }
  return clocks;
}

struct PostCase {
  const char* name;
  int32_t which;
  int32_t argument;
  uint32_t midiAt;
  uint32_t deliveredAt;  // the EVT_CALL's stamp when it comes back
  uint32_t queuedAt;     // what the trace's addEvent entry says
  std::vector<uint32_t> calls;
};

class PostedEvents : public testing::TestWithParam<PostCase> {};

TEST_P(PostedEvents, ComeBackAtTheirClock) {
  const PostCase& row = GetParam();
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, 64);
  instance.scheduleMidi(row.midiAt, "MIDI In", command(row.which, row.argument));
  instance.run(128);

  std::vector<recorder::Entry> calls;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(Kind::event)) {
    if (entry.eventType == EVT_CALL) calls.push_back(entry);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, row.which * 1000 + row.argument) << "the module's own event";
  EXPECT_EQ(calls[0].clock, row.deliveredAt);
  EXPECT_EQ(processClocks(), row.calls);

  const auto added = modhost_test::callsOf(instance.trace(), Call::addEvent);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].at, row.queuedAt);
}

INSTANTIATE_TEST_SUITE_P(
    HostCalls, PostedEvents,
    testing::Values(
        PostCase{"LaterInTheBlock", recorder::POST_LATER, 20, 10, 30, 30, {0, 10, 30, 64}},
        PostCase{"InTheNextBlock", recorder::POST_LATER, 70, 10, 80, 80, {0, 10, 64, 80}},
        // Before the current clock: moved up to it, after the event that posted it.
        PostCase{"EarlierMovedUp", recorder::POST_EARLIER, 5, 10, 10, 10, {0, 10, 64}},
        // Posted in a call for a clock that call covered: right after the call.
        PostCase{"CoveredByTheCall", recorder::POST_IN_NEXT_CALL, 5, 10, 64, 15, {0, 10, 64}},
        PostCase{"FromACallForTheNextBlock",
                 recorder::POST_IN_NEXT_CALL,
                 60,
                 10,
                 70,
                 70,
                 {0, 10, 64, 70}}),
    [](const testing::TestParamInfo<PostCase>& info) { return std::string(info.param.name); });

// The module gets a copy of the record; writing into it is traced and the
// copy is put right for the next call.
TEST(HostCalls, WritingIntoTheTransportRecordIsTracedAndUndone) {
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, 64);
  instance.scheduleMidi(10, "MIDI In", command(recorder::WRITE_TRANSPORT_IN_NEXT_CALL, 0));
  instance.scheduleMidi(20, "MIDI In", command(0, 0));
  instance.run(128);

  std::vector<float> tempos;
  for (const recorder::Entry& entry : modhost_test::recorderEntries(Kind::process)) {
    tempos.push_back(entry.opt);
  }
  EXPECT_EQ(tempos, (std::vector<float>{120.0f, 120.0f, 120.0f, 120.0f}));
  const auto written = modhost_test::callsOf(instance.trace(), Call::transportWritten);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].hostClock, 10u);
  ASSERT_NE(instance.transportInfo(), nullptr);
  EXPECT_EQ(instance.transportInfo()->tempo, 120.0) << "the host's own record is untouched";
}

// Bad pin indexes, null addresses, MIDI on an input and an unknown code get
// 0 and an entry each; the run goes on.
TEST(HostCalls, CallsThatGoWrongAreTracedNotFatal) {
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary());
  instance.open(44100.0f, 64);
  instance.clearTrace();
  instance.scheduleMidi(5, "MIDI In", command(recorder::BAD_CALLS, 0));
  instance.run(128);

  std::vector<modhost::TraceEntry> problems;
  for (const modhost::TraceEntry& entry : instance.trace()) {
    if (entry.call == Call::error || entry.call == Call::unknown) problems.push_back(entry);
  }
  ASSERT_EQ(problems.size(), 5u);
  // Status on pin 42, which does not exist.
  EXPECT_EQ(problems[0].call, Call::error);
  EXPECT_EQ(problems[0].pin, 42);
  EXPECT_EQ(problems[0].opcode, HC_SET_OUTPUT_STATUS);
  const modhost::OrderedJson json = modhost::traceEntryJson(problems[0]);
  EXPECT_EQ(json["pinIndex"], 42);
  EXPECT_EQ(json["call"], "error");
  EXPECT_FALSE(json["message"].get<std::string>().empty());
  // Status with no clock address.
  EXPECT_EQ(problems[1].pinName, "Gate");
  EXPECT_EQ(problems[1].opcode, HC_SET_OUTPUT_STATUS);
  // MIDI on an input: traced as sent, and refused.
  EXPECT_EQ(problems[2].pinName, "Level");
  EXPECT_EQ(problems[2].opcode, HC_SEND_MIDI);
  // An unknown code.
  EXPECT_EQ(problems[3].call, Call::unknown);
  EXPECT_EQ(problems[3].opcode, 77);
  EXPECT_EQ(modhost::traceEntryJson(problems[3])["opcode"], 77);
  // A shared table without a name. The call's index is the table's size
  // (8), not a pin: the entry names no pin.
  EXPECT_EQ(problems[4].opcode, HC_SHARED_TABLE);
  EXPECT_EQ(problems[4].pinName, "") << "size 8 taken for pin 8";
  EXPECT_FALSE(modhost::traceEntryJson(problems[4]).contains("pin"));
  for (const modhost::TraceEntry& problem : problems) EXPECT_EQ(problem.hostClock, 5u);

  EXPECT_EQ(processClocks(), (std::vector<uint32_t>{0, 5, 64})) << "the run went on";
}

}  // namespace
