// Runs an example patch of examples/patches/ on this build's libraries
// through modhost's patch reader and runner, as `modhost run` does, and
// gives its recorded audio outputs by "instance.pin".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run/patch.h"
#include "run/patch_runner.h"

namespace example_patches {

using Outputs = std::map<std::string, std::vector<float>>;

// The patch file examples/patches/<name>.json with every instance's module
// replaced by this build's library of it.
inline nlohmann::json loadPatch(const std::string& name) {
  const std::string path = std::string(SE_EXAMPLES_DIR) + "/patches/" + name + ".json";
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  if (!file) return nlohmann::json::object();
  nlohmann::json patch = nlohmann::json::parse(file);
  for (nlohmann::json& instance : patch["instances"]) {
    instance["module"] = std::string(MODHOST_TEST_BIN_DIR) + "/" +
                         instance["module"].get<std::string>() + SE_MODULE_SUFFIX;
  }
  return patch;
}

// Runs `patch` (as loadPatch gives it, perhaps changed) as if read from
// examples/patches/<name>.json, so that its media files are found there.
inline Outputs runPatch(const std::string& name, const nlohmann::json& patch) {
  const std::string path = std::string(SE_EXAMPLES_DIR) + "/patches/" + name + ".json";
  const modhost::PatchRunResult result = modhost::runPatch(modhost::parsePatch(patch.dump(), path));
  Outputs outputs;
  for (const modhost::PatchInstanceResult& instance : result.instances) {
    for (const modhost::RecordedOutput& output : instance.run.outputs) {
      outputs[instance.name + "." + output.pin] = output.samples;
    }
  }
  return outputs;
}

// midi_to_cv's "Pitch" for `note` bent by `bend` over its bend range of
// `range` semitones: ((n - 9) x s + range x (b - 8192)) / (120 x s), s =
// 8192 at or below the centre and 8191 above; the ratio of two integers,
// rounded once.
inline float midiToCvPitch(int note, int32_t bend, int range) {
  const int64_t span = bend > 8192 ? 8191 : 8192;
  const int64_t numerator = int64_t{note - 9} * span + range * int64_t{bend - 8192};
  return static_cast<float>(static_cast<double>(numerator) / static_cast<double>(120 * span));
}

// An output of `outputs`, or none (with a failure) if it was not recorded.
inline const std::vector<float>& output(const Outputs& outputs, const std::string& name) {
  static const std::vector<float> none;
  const auto found = outputs.find(name);
  if (found == outputs.end()) {
    ADD_FAILURE() << "no recorded output " << name;
    return none;
  }
  return found->second;
}

}  // namespace example_patches
