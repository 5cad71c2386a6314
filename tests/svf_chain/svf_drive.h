// Driving svf_chain through modhost for the measurements: an instance set
// up with "Active" ON and the given response, section count, balancing and
// controls, fed a stream on "Audio_in" (so that the settle test never
// switches it to holding) and run over the whole stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library.h"

namespace svf_drive {

using modhost::Instance;
using modhost::PinValue;

inline constexpr const char* kAudioIn = "Audio_in";
inline constexpr const char* kCutoff = "Cutoff (0-10v coeff)";
inline constexpr const char* kRes = "Res 0-10v";
inline constexpr const char* kOut = "Out";
inline constexpr const char* kChoice = "Filter Choice";
inline constexpr const char* kCascade = "Cascade";
inline constexpr const char* kActive = "Active";
inline constexpr const char* kBalancing = "Res Balancing";

inline constexpr float kSampleRate = 48000.0f;

// The six filter responses, by the item text of "Filter Choice".
inline const char* const kResponses[] = {"Lpf", "Hpf", "Bpf", "Notch", "Peak A", "Peak B"};

inline std::shared_ptr<modhost::Library> svfLibrary() {
  return modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/svf_chain" +
                                SE_MODULE_SUFFIX);
}

struct FilterSetup {
  std::string response = "Lpf";
  int sections = 1;          // 1 to 8
  bool autoBalance = false;  // "Res Balancing" Auto, else Manual
  float cutoff = 0.5f;       // sample value: the coefficient f itself
  float res = 0.0f;          // sample value (10 V = 1.0)
  int32_t blockSize = 256;
};

inline std::unique_ptr<Instance> openSvf(const FilterSetup& setup) {
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{kOut};
  auto svf = std::make_unique<Instance>(svfLibrary(), options);
  svf->setPin(kActive, PinValue::text("ON"));
  svf->setPin(kChoice, PinValue::text(setup.response));
  svf->setPin(kCascade, PinValue::text(std::to_string(setup.sections)));
  svf->setPin(kBalancing, PinValue::text(setup.autoBalance ? "Auto" : "Manual"));
  svf->setPin(kCutoff, PinValue::number(setup.cutoff));
  svf->setPin(kRes, PinValue::number(setup.res));
  svf->open(kSampleRate, setup.blockSize);
  return svf;
}

// "Out" for `input` streamed from clock 0, with the cutoff streamed too when
// `cutoff` is not empty (it must be as long as `input`).
inline std::vector<float> filter(const FilterSetup& setup, const std::vector<float>& input,
                                 const std::vector<float>& cutoff = {}) {
  const std::unique_ptr<Instance> svf = openSvf(setup);
  svf->scheduleStream(0, kAudioIn, input);
  if (!cutoff.empty()) svf->scheduleStream(0, kCutoff, cutoff);
  svf->run(static_cast<uint32_t>(input.size()));
  std::vector<float> out = svf->recorded(kOut);
  out.resize(input.size());
  return out;
}

}  // namespace svf_drive
