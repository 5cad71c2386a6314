// What transport_info tells the host: statuses at open and on changes, play
// status through start and stop, a host without a transport, and outputs
// left unwired at open.
#include <algorithm>
#include <ostream>
#include <tuple>

#include "transport_host.h"

namespace transport_test {
namespace {

constexpr float kMarker = 7.0f;  // no value the module writes in these runs

void markBuffer(Instance& instance, std::string_view pin) {
  std::span<float> buffer = instance.buffer(pin);
  std::fill(buffer.begin(), buffer.end(), kMarker);
}

using StatusCall = std::tuple<uint32_t, std::string, int32_t>;

std::vector<StatusCall> statusCalls(const Instance& instance) {
  std::vector<StatusCall> result;
  for (const TraceEntry& entry : callsOf(instance, Call::sendStatus)) {
    result.emplace_back(entry.clock, entry.pinName, entry.status);
  }
  return result;
}

// Index in the trace of the first entry of `call`, or the trace's size.
size_t firstIndexOf(const Instance& instance, Call call) {
  const std::vector<TraceEntry>& trace = instance.trace();
  return static_cast<size_t>(std::find_if(trace.begin(), trace.end(),
                                          [call](const TraceEntry& e) { return e.call == call; }) -
                             trace.begin());
}

size_t lastIndexOf(const Instance& instance, Call call) {
  const std::vector<TraceEntry>& trace = instance.trace();
  for (size_t i = trace.size(); i > 0; --i) {
    if (trace[i - 1].call == call) return i - 1;
  }
  return trace.size();
}

// The running outputs are announced at open; the first record is reported
// on every held output, even where its value is the one the output already
// carried (stopped: 0.0 on "Play Status"); then a standing transport sends
// nothing more.
TEST(TransportInfoStatus, OpenAndFirstRecord) {
  auto instance = openModule(ModuleSetup().host(transportAt(0.0)));
  instance->run(20 * 64);
  const std::vector<StatusCall> expected = {
      {0, kTime, STREAM_RUNNING},    {0, kFraction, STREAM_RUNNING}, {0, kTempo, STREAM_ONE_CHANGE},
      {0, kPlay, STREAM_ONE_CHANGE}, {0, kBeat, STREAM_ONE_CHANGE},  {0, kBar, STREAM_ONE_CHANGE}};
  EXPECT_EQ(statusCalls(*instance), expected);
  EXPECT_EQ(firstSample(*instance, kPlay), 0.0f);
  EXPECT_EQ(firstSample(*instance, kTempo), 12.0f);
  EXPECT_EQ(firstSample(*instance, kBar), 0.1f);
  EXPECT_EQ(firstSample(*instance, kBeat), 0.1f);

  const std::vector<TraceEntry> queries = callsOf(*instance, Call::timeInfo);
  EXPECT_EQ(queries.size(), 20u) << "one request per call";
  for (const TraceEntry& query : queries) {
    EXPECT_EQ(query.flags, 0x2600);
    EXPECT_EQ(query.result, 1);
  }
  EXPECT_EQ(callsOf(*instance, Call::isConnected).size(), 6u);
  EXPECT_LT(lastIndexOf(*instance, Call::isConnected), firstIndexOf(*instance, Call::timeInfo));
}

// A held output is written for about a block after a change, then left
// alone until the next change of its own.
TEST(TransportInfoStatus, HeldOutputsAreWrittenOnlyAfterAChange) {
  auto instance = openModule(ModuleSetup().host(transportAt(0.0)));
  instance->run(3 * 64);
  for (const char* pin : {kPlay, kTempo, kBar, kBeat}) markBuffer(*instance, pin);
  TransportChange faster;
  faster.tempo = 140.0;
  instance->scheduleTransport(6 * 64, faster);
  instance->run(6 * 64);

  for (const char* pin : {kPlay, kBar, kBeat}) {
    const std::span<const float> samples = instance->recordedView(pin).subspan(3 * 64);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == kMarker; }))
        << pin;
  }
  const std::span<const float> tempo = instance->recordedView(kTempo);
  EXPECT_EQ(tempo[6 * 64 - 1], kMarker);
  EXPECT_EQ(tempo[6 * 64], 14.0f);
  EXPECT_EQ(statusClocks(*instance, kTempo),
            (std::vector<std::pair<uint32_t, int32_t>>{{0, STREAM_ONE_CHANGE},
                                                       {6 * 64, STREAM_ONE_CHANGE}}));
}

// Start at 128, stop at 320 (blocks of 64): "Play Status" reports each with
// its value; "Time(s)" and "Beat: Fraction" run only in between and stand at
// the host's position otherwise.
TEST(TransportInfoStatus, StartAndStop) {
  auto instance = openModule(ModuleSetup().host(transportAt(0.0)));
  TransportChange start;
  start.playing = true;
  TransportChange stop;
  stop.playing = false;
  instance->scheduleTransport(128, start);
  instance->scheduleTransport(320, stop);
  instance->run(640);

  EXPECT_EQ(statusClocks(*instance, kPlay),
            (std::vector<std::pair<uint32_t, int32_t>>{
                {0, STREAM_ONE_CHANGE}, {128, STREAM_ONE_CHANGE}, {320, STREAM_ONE_CHANGE}}));
  const std::span<const float> play = instance->recordedView(kPlay);
  const std::span<const float> time = instance->recordedView(kTime);
  const std::span<const float> fraction = instance->recordedView(kFraction);
  const double timeScale = kTenth / 44100.0;
  for (uint32_t clock = 0; clock < 640; ++clock) {
    const bool playing = clock >= 128 && clock < 320;
    ASSERT_EQ(play[clock], playing ? 1.0f : 0.0f) << "clock " << clock;
    // The host's position moves only during the 192 samples of play.
    const double position = clock < 128 ? 0.0 : playing ? clock - 128.0 : 192.0;
    ASSERT_EQ(time[clock], static_cast<float>(position * timeScale)) << "clock " << clock;
  }
  EXPECT_EQ(fraction[127], 0.0f);
  EXPECT_GT(fraction[319], fraction[128]);
  EXPECT_EQ(fraction[320], fraction[639]) << "stopped again";
  EXPECT_NEAR(fraction[320], 192.0 * 2.0 / 44100.0 * 0.1, 1e-9) << "192 samples at 2 beats/s";
}

// With no record from the host nothing is reported after open; "Play Status"
// and the other held outputs carry 0.0 for their first block, and the
// running outputs stand at 0.0.
TEST(TransportInfoStatus, HostWithoutTransport) {
  auto instance = openModule(ModuleSetup().host(std::nullopt));
  for (const std::string& pin : outputNames()) markBuffer(*instance, pin);
  instance->run(4 * 64);

  const std::vector<StatusCall> expected = {{0, kTime, STREAM_RUNNING},
                                            {0, kFraction, STREAM_RUNNING}};
  EXPECT_EQ(statusCalls(*instance), expected);
  for (const std::string& pin : outputNames()) {
    for (float sample : instance->recordedView(pin)) ASSERT_EQ(sample, 0.0f) << pin;
  }
  const std::vector<TraceEntry> queries = callsOf(*instance, Call::timeInfo);
  EXPECT_EQ(queries.size(), 4u);
  for (const TraceEntry& query : queries) EXPECT_EQ(query.result, 0) << "no record given";
}

// ----------------------------------------------------------------- wiring ---

struct WiringRow {
  const char* label;
  std::vector<std::string> unconnected;
};
void PrintTo(const WiringRow& row, std::ostream* out) { *out << row.label; }

class TransportInfoWiring : public testing::TestWithParam<WiringRow> {};

// Through start, tempo change, relocation across bars and stop, an output
// unwired at open is never written and never given a status; the others
// work as usual, and the play state still drives the ramps.
TEST_P(TransportInfoWiring, UnwiredOutputsAreLeftAlone) {
  const WiringRow& row = GetParam();
  auto instance = openModule(ModuleSetup().host(transportAt(3.9)).unwired(row.unconnected));
  for (const std::string& pin : row.unconnected) markBuffer(*instance, pin);
  TransportChange start, faster, relocate, stop;
  start.playing = true;
  faster.tempo = 140.0;
  relocate.ppq = 20.0;
  stop.playing = false;
  instance->scheduleTransport(128, start);
  instance->scheduleTransport(1024, faster);
  instance->scheduleTransport(2048, relocate);
  instance->scheduleTransport(3072, stop);
  instance->run(4096);

  for (const std::string& pin : outputNames()) {
    const bool unwired =
        std::find(row.unconnected.begin(), row.unconnected.end(), pin) != row.unconnected.end();
    const std::span<const float> samples = instance->recordedView(pin);
    const auto statuses = statusesOn(*instance, pin);
    if (unwired) {
      EXPECT_TRUE(statuses.empty()) << pin;
      EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == kMarker; }))
          << pin << " was written";
    } else {
      EXPECT_FALSE(statuses.empty()) << pin;
    }
  }
  const bool fractionWired =
      std::find(row.unconnected.begin(), row.unconnected.end(), kFraction) == row.unconnected.end();
  if (fractionWired) {
    EXPECT_GT(instance->recordedView(kFraction)[1000], instance->recordedView(kFraction)[200])
        << "the ramp follows play, wired or not";
  }
  EXPECT_EQ(callsOf(*instance, Call::isConnected).size(), 6u) << "wiring is read once, at open";
  EXPECT_LT(lastIndexOf(*instance, Call::isConnected), firstIndexOf(*instance, Call::timeInfo));
}

INSTANTIATE_TEST_SUITE_P(
    TransportInfo, TransportInfoWiring,
    testing::Values(WiringRow{"play", {kPlay}}, WiringRow{"tempo", {kTempo}},
                    WiringRow{"bar", {kBar}}, WiringRow{"beat", {kBeat}},
                    WiringRow{"fraction", {kFraction}}, WiringRow{"time", {kTime}},
                    WiringRow{"held_outputs", {kPlay, kTempo, kBar, kBeat}},
                    WiringRow{"all", {kPlay, kTempo, kBar, kBeat, kFraction, kTime}}),
    [](const testing::TestParamInfo<WiringRow>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace transport_test
