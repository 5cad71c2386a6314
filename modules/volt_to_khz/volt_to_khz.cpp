/*
 * Converts a pitch signal to kHz through shared lookup tables, either sample by sample or as one
 * value per call. onOpen fills the tables and resets the state, onInputStatus decides from the
 * mode and the input's status how the output is updated and reported, and convertPitch does the
 * work under that decision. A static input also lets convertPitch count down to sleep.
 */
#include "volt_to_khz.h"

#include <algorithm>

#include "convert_block.h"
#include "pitch_tables.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace volt_to_khz {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "Pitch Voltage to KHz Conversion\n"
    "Ver:2.0\n"
    "\n"
    "For converting Pitch (1v/Oct) signals to KHz\n"
    "*Note: Many modules operate faster in KHz Mode - eg Oscillators, Filters\n"
    "Input valid for range +/-30 Volt\n"
    "\n"
    "Modes:-\n"
    "   REALTIME: Realtime input conversion **Recommended**\n"
    "   STEP: Updates Only when input STATUS Changes\n"
    "     i.e Only at Start & End of an Audio/Mod signal/Gate *Specialists only*\n"
    "   BLOCK/STATUS: Updates at Block Rate and generates STATUS signals, requires higher "
    "internal CPU\n"
    "     Less Cpu used on *downstream* modules (osc/filters) but could cause noise with "
    "Deep/Fast Mod\n"
    "   BLOCK/STREAM: Updates at Block Rate: Only some modules respond to this mode\n"
    "     You must check to see if this mode has any benefit on downstream modules\n"
    "\n"
    "Inputs below -30 V (and a missing value) convert as -30 V;\n"
    "inputs up to +31 V convert exactly, higher ones as +31 V.";

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Pitch_Volt_to_KHz", "Pitch_Volt_to_KHz_QZ2004", about, 2230});
}

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  // The order of the mode names follows the Mode enum, from Step as 0 to Block/Stream as 3, so the
  // default "1" is Realtime.
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::audioIn<&Module::pitchBuffer_>(PITCH_INPUT, "Pitch: (+/-30)"),
      Pins::audioOut<&Module::khzBuffer_>(KHZ_OUTPUT, "Pitch:Khz"),
      Pins::choiceIn<&Module::mode_>(MODE_INPUT, "Mode", "1",
                                     "Step,Realtime,Block/Status,Block/Stream"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

void Module::onOpen() {
  perSample_ = false;
  // Has to come before any conversion, which reads the tables without checking that they are
  // filled.
  buildTables();
  inPin_ = pinAt(PITCH_INPUT);
  outPin_ = pinAt(KHZ_OUTPUT);
  setSubProcess(&Module::convertPitch);
  heldValue_ = 0.0f;
  lastValue_ = kNothingConverted;
  inputStreaming_ = false;
  sleepAllowed_ = false;
}

// --------------------------------------------------------------- status ---

void Module::onInputStatus(SEPin* pin) {
  switch (pin->index()) {
    case PITCH_INPUT:
      inputStreaming_ = pin->status() == STREAM_RUNNING;
      // Forces a report from the next single-value call, even if the input converts to the same
      // value as before.
      lastValue_ = kNothingConverted;
      // Taken in every mode, so a later switch to Step finds the input's value from its last
      // status change.
      heldValue_ = inPin_->valueAtClock();
      break;
    case MODE_INPUT:
      lastValue_ = kNothingConverted;
      break;
    default:
      break;
  }

  // A streaming output is reported once, here; per-call values report
  // themselves as single changes from convertPitch.
  perSample_ = false;
  if (mode_ == BLOCK_STREAM && inputStreaming_) {
    outPin_->sendStatus(SampleClock(), STREAM_RUNNING);
  }
  if (mode_ == REALTIME && inputStreaming_) {
    perSample_ = true;
    outPin_->sendStatus(SampleClock(), STREAM_RUNNING);
  }
  // A streaming input keeps the module awake; for a static one convertPitch runs the countdown
  // down.
  sleepAllowed_ = !inputStreaming_;
  armSleepCountdown();
}

// ------------------------------------------------------------ per block ---

void Module::convertPitch(int32_t bufferOffset, int32_t sampleCount) {
  const float* in = pitchBuffer_ + bufferOffset;
  float* out = khzBuffer_ + bufferOffset;

  // Realtime with a static input takes the other branch, where one conversion serves the whole
  // call.
  if (perSample_) {
    convertBlock(in, out, sampleCount);
  } else if (sampleCount > 0) {
    // One value for the whole call. A call of no samples reads and reports
    // nothing: its change is reported by the next call that writes it.
    // Block/Stream with a streaming input has reported its output as
    // streaming already; every other case reports each new value.
    const float value = limitInput(mode_ == STEP ? heldValue_ : in[0]);
    const bool reportsChanges = mode_ != BLOCK_STREAM || !inputStreaming_;
    if (reportsChanges && value != lastValue_) {
      lastValue_ = value;
      outPin_->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
    }
    // The value is already limited, so convertLimited is enough. An input of 0 has index 3 x 5120
    // = 15360, which is octave 30, step 0, and gives 0.001375.
    std::fill(out, out + sampleCount, convertLimited(value));
  }

  if (sleepAllowed_) countDownToSleep(sampleCount);
}

}  // namespace volt_to_khz
