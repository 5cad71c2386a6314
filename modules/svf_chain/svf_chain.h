// svf_chain: a two-integrator state-variable filter whose frequency and
// damping coefficients come straight from two audio inputs, with six
// responses plus bypass and off, and up to eight sections in series. When no
// audio input streams and a block of output has settled, it holds the
// settled value, reports one change and sleeps.
#pragma once

#include <cstdint>

#include "cascade.h"
#include "se_module_base.h"

namespace svf_chain {

enum Pin : int32_t {
  AUDIO_INPUT,   // "Audio_in"
  CUTOFF_INPUT,  // "Cutoff (0-10v coeff)"
  RES_INPUT,     // "Res 0-10v"
  OUT_OUTPUT,    // "Out"
  FILTER_CHOICE_INPUT,
  CASCADE_INPUT,
  ACTIVE_INPUT,
  RES_BALANCING_INPUT,
  PIN_COUNT
};

// "Filter Choice" values.
enum FilterChoice : int16_t { LPF, HPF, BPF, NOTCH, PEAK_A, PEAK_B, BYPASS, OFF };

// "Res Balancing" values.
enum ResBalancing : int16_t { MANUAL, AUTO };

// Largest distance from the block's first output sample still counted as
// settled.
constexpr float kSettleTolerance = 1.0e-10f;

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

// resScale for a "Cascade" value (sections minus one, taken as 0 to 7) and
// "Res Balancing": 1 for Manual, (10 - cascade) x 0.1 for Auto.
float resonanceScale(int16_t cascade, int16_t resBalancing);

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  ~Module() override = default;

  void onInputStatus(SEPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;
  // Clears the section states; the argument is not used.
  void onStateReset(int32_t argument) override;

  // ---- per-block functions (bufferOffset, sampleCount)
  // The six filter functions, one per response (Lpf, Hpf, Bpf, Notch, Peak
  // A, Peak B): the cascade loop
  // chosen at the last status change, then the settle test.
  template <Response response>
  void processFilter(int32_t bufferOffset, int32_t sampleCount);
  // "Audio_in" copied to "Out".
  void processBypass(int32_t bufferOffset, int32_t sampleCount);
  // Silence, or the settled value repeated; both ask to sleep once a block
  // has been written since the last input change.
  void processOff(int32_t bufferOffset, int32_t sampleCount);
  void processHold(int32_t bufferOffset, int32_t sampleCount);

 private:
  void clearStates();
  void installChoice();
  template <Response response>
  void installFilter();
  void settleTest(int32_t sampleCount);

  // Pin buffers.
  float* audioIn_ = nullptr;
  float* out_ = nullptr;
  float* cutoff_ = nullptr;
  float* res_ = nullptr;

  SectionState stageState_[kMaxSections] = {};
  SEPin* statusPin_ = nullptr;  // "Out"
  float resScale_ = 1.0f;
  int32_t cachedBlockSize_ = 0;
  bool settleCheck_ = false;
  bool audioStreaming_ = false;
  bool cutoffStreaming_ = false;
  bool resStreaming_ = false;
  bool perSampleCutoff_ = false;

  // Pin values.
  int16_t active_ = 0;
  int16_t filterChoice_ = LPF;
  int16_t cascade_ = 0;
  int16_t resBalancing_ = AUTO;

  // The loop the filter functions run, for the installed response, the
  // cutoff variant and the section count.
  CascadeFunction cascadeLoop_ = nullptr;
  // The value processHold repeats: the first output sample of the call that
  // settled.
  float heldValue_ = 0.0f;
};

}  // namespace svf_chain
