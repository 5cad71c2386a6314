// examples/patches/transport_cutoff.json: transport_info's beat fraction,
// a ramp per beat of the playing transport, drives svf_chain's cutoff at
// every sample, as the same ramp streamed into the filter alone would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "example_patch_run.h"
#include "run/scenario.h"
#include "run/scenario_runner.h"

namespace {

constexpr uint32_t kSamples = 192000;
constexpr uint32_t kBeat = 24000;  // 120 BPM at 48 kHz

TEST(TransportCutoffExample, TheFilterFollowsTheBeat) {
  nlohmann::json patch = example_patches::loadPatch("transport_cutoff");
  patch["record"].push_back("osc.Wave.Out");  // the filter's input, for the comparison
  const example_patches::Outputs outputs = example_patches::runPatch("transport_cutoff", patch);
  const std::vector<float>& fraction = example_patches::output(outputs, "beat.Beat: Fraction");
  const std::vector<float>& saw = example_patches::output(outputs, "osc.Wave.Out");
  const std::vector<float>& filtered = example_patches::output(outputs, "filt.Out");
  ASSERT_EQ(fraction.size(), kSamples);
  ASSERT_EQ(saw.size(), kSamples);
  ASSERT_EQ(filtered.size(), kSamples);

  // 0 to 0.1 in every beat; in the block where a beat begins the ramp runs
  // on past 0.1 until the call ends (transport_info's page), so the first
  // block of each beat is left out.
  for (uint32_t clock = 0; clock < kSamples; ++clock) {
    if (clock % kBeat < 64) continue;
    const double expected = 0.1 * (clock % kBeat) / kBeat;
    ASSERT_NEAR(fraction[clock], expected, 1e-8) << clock;
  }

  // svf_chain alone, with the same pins and both inputs streamed from the
  // samples the patch gave it: the same output, sample for sample.
  const nlohmann::json& filter = patch["instances"][2];
  ASSERT_EQ(filter["name"], "filt");
  const nlohmann::json scenario = {
      {"module", filter["module"]},
      {"sampleRate", patch["sampleRate"]},
      {"blockSize", patch["blockSize"]},
      {"samples", patch["samples"]},
      {"pins", filter["pins"]},
      {"events",
       {{{"at", 0}, {"pin", "Audio_in"}, {"stream", saw}},
        {{"at", 0}, {"pin", "Cutoff (0-10v coeff)"}, {"stream", fraction}}}}};
  const modhost::RunResult alone =
      modhost::runScenario(modhost::parseScenario(scenario.dump(), "transport_cutoff_alone.json"));
  ASSERT_EQ(alone.outputs.size(), 1u);
  EXPECT_EQ(alone.outputs[0].pin, "Out");
  EXPECT_EQ(alone.outputs[0].samples, filtered);

  for (const float sample : filtered) {
    ASSERT_TRUE(std::isfinite(sample));
    ASSERT_LE(std::abs(sample), 1.0f);
  }
}

}  // namespace
