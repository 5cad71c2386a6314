/*
 * Switches between per-block functions that filter, copy, silence or hold the audio. onInputStatus
 * records which inputs stream and installs the function that fits the pin values; processFilter
 * runs the chosen cascade loop over the section states and, with static inputs, tests whether the
 * output has settled. Once it has, processHold repeats that value until the sleep countdown ends.
 * A later status change while Active is on installs the filter choice afresh, which is the way out
 * of the hold. onOpen must come first, since it fetches the pin that status reports go through.
 */
#include "svf_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "se_pin_declaration.h"
#include "se_shell.h"

namespace svf_chain {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "State Variable Cascading Filter with Filter Choice output\n"
    "Ver:1.0\n"
    "\n"
    "State Variable filter operating within the Stable band 1/3 Nyquist (1/6 Sample Rate approx)\n"
    "Extended Cutoff response can be achieved by manipulating Cutoff and Res above the stable "
    "band\n"
    "\n"
    "Features:\n"
    "User Choice of:- Lpf, Hpf, Bpf, Notch, Peak A, Peak B, Bypass and Off modes\n"
    "Cutoff: Direct Coefficient value Stable band 0->10v = 0->1/3 Nyquist (1/6 Sample Rate "
    "approx)\n"
    "   *See example se1 for V/Khz and V/Oct cutoff control\n"
    "Resonance: Stable band 0->10v\n"
    "Cascade: Filter can be cascaded up to 8 times (i.e in series)\n"
    "   *Extremely loud signals can be caused with high cascading Esp with Resonance\n"
    "Res Balancing:\n"
    "   Manual:- Direct User control *Can cause loud signals with Cascading\n"
    "   Auto:- Balances the Resonance response according to the Cascade setting\n"
    "Active On/Off switch (for Auto control etc)\n"
    "\n"
    "Cutoff is the coefficient f = 2 sin(pi fc / fs), its sign ignored; Res sets the damping\n"
    "d = 1 - Res x balance (10 V undamped). Silent input with static controls settles: the\n"
    "output is then held and the module sleeps.";

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_SVar_Filter_Cascade",
                                  "State_Variable_Cascading_Filter_Choice_QZ2005", about, 2230});
}

// ----------------------------------------------------------------- pins ---

namespace {

constexpr const char* kStableBand = "10,0,10,0";

}  // namespace

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::audioIn<&Module::audioIn_>(AUDIO_INPUT, "Audio_in", "0"),
      // Cutoff and Res declare the stable band as the range they expect;
      // values beyond it are used as they are.
      Pins::audioIn<&Module::cutoff_>(CUTOFF_INPUT, "Cutoff (0-10v coeff)", "5.00", kStableBand),
      Pins::audioIn<&Module::res_>(RES_INPUT, "Res 0-10v", "0.00", kStableBand),
      Pins::audioOut<&Module::out_>(OUT_OUTPUT, "Out"),
      Pins::choiceIn<&Module::filterChoice_>(FILTER_CHOICE_INPUT, "Filter Choice", "0",
                                             "Lpf,Hpf,Bpf,Notch,Peak A,Peak B,Bypass,Off"),
      Pins::choiceIn<&Module::cascade_>(CASCADE_INPUT, "Cascade", "0", "1,2,3,4,5,6,7,8"),
      Pins::choiceIn<&Module::active_>(ACTIVE_INPUT, "Active", "0", "OFF,ON"),
      Pins::choiceIn<&Module::resBalancing_>(RES_BALANCING_INPUT, "Res Balancing", "1",
                                             "Manual,Auto"),
  });
  return pins.describe(*this, index, properties);
}

// -------------------------------------------------------- open, reset ---

namespace {

// Sections in use for a "Cascade" value: values outside the list count as
// its ends.
int32_t sectionCount(int16_t cascade) {
  // A value of -3 gives 1 section, 3 gives 4, and 12 gives 8, so the count never runs past
  // stageState_.
  return std::clamp<int32_t>(cascade, 0, kMaxSections - 1) + 1;
}

}  // namespace

float resonanceScale(int16_t cascade, int16_t resBalancing) {
  // Any value other than MANUAL is treated as Auto.
  if (resBalancing == MANUAL) return 1.0f;
  // Each added section takes a tenth off the resonance: Cascade 0 (one section) gives 1.0, 3 gives
  // 0.7 and 7 gives 0.3.
  return static_cast<float>((10 - (sectionCount(cascade) - 1)) * 0.1);
}

void Module::onOpen() {
  cachedBlockSize_ = blockSize();
  clearStates();
  statusPin_ = pinAt(OUT_OUTPUT);
  // Gives cascadeLoop_ a valid loop before any status arrives. perSampleCutoff_ is still at its
  // initial false on a first open, so this is the per-call variant.
  installFilter<Response::lpf>();
}

void Module::onStateReset(int32_t /*argument*/) { clearStates(); }

void Module::clearStates() { std::fill_n(stageState_, kMaxSections, SectionState{}); }

// --------------------------------------------------------------- status ---

void Module::onInputStatus(SEPin* pin) {
  const bool streaming = pin->status() == STREAM_RUNNING;
  switch (pin->index()) {
    case AUDIO_INPUT:
      audioStreaming_ = streaming;
      break;
    case CUTOFF_INPUT:
      cutoffStreaming_ = streaming;
      break;
    case RES_INPUT:
      resStreaming_ = streaming;
      break;
    case CASCADE_INPUT:
    case RES_BALANCING_INPUT:
      // The scale depends on both pins, so a change of either one recomputes it.
      resScale_ = resonanceScale(cascade_, resBalancing_);
      break;
    case ACTIVE_INPUT:
      if (active_ == 0) {
        setSubProcess(&Module::processOff);
        statusPin_->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
      } else {
        // The filter starts from rest when switched on, instead of resuming from the integrators
        // left at switch-off.
        clearStates();
      }
      break;
    default:  // "Filter Choice" is read below; "Out" never changes status here
      break;
  }

  // Must be set before installChoice, because installFilter picks the cutoff variant from it.
  perSampleCutoff_ = cutoffStreaming_;
  // Runs for a change on any pin, so a new Cascade value reaches the loop here, and a module in
  // processHold goes back to filtering.
  if (active_ != 0) installChoice();
  // A moving input could leave a block flat only by chance, so settling is tested only while none
  // of the three audio inputs streams.
  settleCheck_ = !(audioStreaming_ || cutoffStreaming_ || resStreaming_);
  armSleepCountdown();
}

template <Response response>
void Module::installFilter() {
  const CutoffVariant variant =
      perSampleCutoff_ ? CutoffVariant::perSample : CutoffVariant::perCall;
  cascadeLoop_ = cascadeFunction(response, variant, sectionCount(cascade_));
  setSubProcess(&Module::processFilter<response>);
}

// The function of "Filter Choice"; a value outside the list silences the
// output as Off does.
void Module::installChoice() {
  // Covers the six responses and Bypass. Negative values and those from OFF up go to the default
  // case, which reports one change instead.
  if (filterChoice_ >= LPF && filterChoice_ < OFF) {
    statusPin_->sendStatus(SampleClock(), STREAM_RUNNING);
  }
  switch (filterChoice_) {
    case LPF:
      installFilter<Response::lpf>();
      break;
    case HPF:
      installFilter<Response::hpf>();
      break;
    case BPF:
      installFilter<Response::bpf>();
      break;
    case NOTCH:
      installFilter<Response::notch>();
      break;
    case PEAK_A:
      installFilter<Response::peakA>();
      break;
    case PEAK_B:
      installFilter<Response::peakB>();
      break;
    case BYPASS:
      setSubProcess(&Module::processBypass);
      break;
    default:  // Off
      setSubProcess(&Module::processOff);
      statusPin_->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
      break;
  }
}

// ------------------------------------------------------------ per block ---

template <Response response>
void Module::processFilter(int32_t bufferOffset, int32_t sampleCount) {
  // The lines below read the first sample of Res, and the per-call cutoff reads the first of
  // Cutoff, so an empty call must stop here.
  if (sampleCount <= 0) return;
  // The resonance is read once per call.
  const float damping = 1.0f - res_[bufferOffset] * resScale_;
  // Damping example: a Res sample of 0.5 (5 V) with four sections on Auto gives 1 - 0.5 * 0.7 =
  // 0.65, used by every section. The pointers are moved to the call's first sample, so the loop
  // counts from 0.
  cascadeLoop_(stageState_, {audioIn_ + bufferOffset, out_ + bufferOffset, cutoff_ + bufferOffset,
                             damping, sampleCount});
  // The test reads the buffer from its start, so it runs after the loop has written and only for a
  // call that begins there.
  if (settleCheck_ && bufferOffset == 0) settleTest(sampleCount);
}

// A block of output (up to the buffer's end, past this call into what earlier
// calls wrote) within the tolerance of its first sample: the output is held
// from the next sample on. A NaN never counts as settled.
void Module::settleTest(int32_t sampleCount) {
  const float first = out_[0];
  // The smaller of the size at opening and the current one bounds the scan.
  const int32_t length = std::min(cachedBlockSize_, blockSize());
  for (int32_t i = 0; i < length; ++i) {
    // Floats near 0.25 lie about 3e-8 apart, so at that level the tolerance of 1e-10 demands equal
    // samples; it leaves slack only below roughly 0.001.
    if (!(std::fabs(out_[i] - first) <= kSettleTolerance)) return;
  }
  heldValue_ = first;
  setSubProcess(&Module::processHold);
  // This call's samples are already written by the filter, so the change is dated to the one after
  // them: a call of 64 samples at clock 1000 reports 1064.
  statusPin_->sendStatus(SampleClock() + static_cast<uint32_t>(sampleCount), STREAM_ONE_CHANGE);
}

void Module::processBypass(int32_t bufferOffset, int32_t sampleCount) {
  if (sampleCount <= 0) return;
  // memmove stays defined even if the input and output buffers overlap.
  std::memmove(out_ + bufferOffset, audioIn_ + bufferOffset,
               static_cast<size_t>(sampleCount) * sizeof(float));
}

void Module::processOff(int32_t bufferOffset, int32_t sampleCount) {
  countDownToSleep(sampleCount);
  if (sampleCount <= 0) return;
  std::fill_n(out_ + bufferOffset, sampleCount, 0.0f);
}

// processFilter does not touch the sleep countdown, so what onInputStatus armed is still whole
// when the hold takes over, and the held value gets written out before the module sleeps.
void Module::processHold(int32_t bufferOffset, int32_t sampleCount) {
  countDownToSleep(sampleCount);
  if (sampleCount <= 0) return;
  std::fill_n(out_ + bufferOffset, sampleCount, heldValue_);
}

}  // namespace svf_chain
