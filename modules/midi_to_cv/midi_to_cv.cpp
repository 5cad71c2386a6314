#include "midi_to_cv.h"

#include <algorithm>

#include "cv_scale.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace midi_to_cv {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "MIDI to CV: pitch, gate, velocity and aftertouch of one voice\n"
    "Ver:1.0\n"
    "\n"
    "MIDI In: notes, pitch bend, pressure and the all-notes-off controllers\n"
    "Channel: All, or the one channel (1-16) this voice listens to\n"
    "   Give each voice of a unison stack its own channel\n"
    "Bend Range: semitones the pitch wheel bends up and down (default 2)\n"
    "Pitch: 1 V/octave, 0 V = 13.75 Hz, note 69 (A4, 440 Hz) = 5 V\n"
    "Gate: 10 V while a key is held, last-note priority\n"
    "   A new key while another is held drops the gate for one sample\n"
    "   Releasing the sounding key returns to the last key still held\n"
    "Velocity: 0-10 V, the sounding note's velocity\n"
    "Aftertouch: 0-10 V, channel pressure or the sounding key's pressure\n"
    "All Notes Off and All Sound Off release every key\n";

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_MIDI_to_CV", "MIDI_to_CV_QZ2007", about, 2230});
}

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::midiIn(MIDI_INPUT, "MIDI In"),
      Pins::choiceIn<&Module::channel_>(CHANNEL_INPUT, "Channel", "0",
                                        "All,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
      Pins::choiceIn<&Module::bendRangeChoice_>(BEND_RANGE_INPUT, "Bend Range", "2",
                                                "1=1,2,3,4,5,7=7,12=12,24=24"),
      Pins::pin<DT_FSAMPLE, &Module::outs_, PITCH>(PITCH_OUTPUT, "Pitch", DR_OUT, nullptr,
                                                   "12,-3,12,-3"),
      Pins::pin<DT_FSAMPLE, &Module::outs_, GATE>(GATE_OUTPUT, "Gate", DR_OUT, nullptr,
                                                  "10,0,10,0"),
      Pins::pin<DT_FSAMPLE, &Module::outs_, VELOCITY>(VELOCITY_OUTPUT, "Velocity", DR_OUT, nullptr,
                                                      "10,0,10,0"),
      Pins::pin<DT_FSAMPLE, &Module::outs_, AFTERTOUCH>(AFTERTOUCH_OUTPUT, "Aftertouch", DR_OUT,
                                                        nullptr, "10,0,10,0"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

// The kit has made the pins and armed the sleep countdown to the block size:
// the first block is written (every output 0) before the module sleeps.
void Module::onOpen() {
  for (int32_t output = 0; output < OUTPUT_COUNT; ++output) {
    pins_[output] = pinAt(PITCH_OUTPUT + output);
    values_[output] = 0.0f;
  }
  stack_.clear();
  bendRange_ = bendRangeOf(bendRangeChoice_);
  bend_ = kBendCentre;
  note_ = kZeroVoltNote;
  gateDip_ = false;
  gateJustOpened_ = false;
  setSubProcess(&Module::writeOutputs);
}

// --------------------------------------------------------------- status ---

// A new bend range moves the pitch at once; a new channel takes effect with
// the next message.
void Module::onInputStatus(SEPin* pin) {
  if (pin->index() != BEND_RANGE_INPUT) return;
  bendRange_ = bendRangeOf(bendRangeChoice_);
  updatePitch(SampleClock());
}

// ----------------------------------------------------------------- MIDI ---

// All watches every channel, 1 to 16 one channel; another value none.
bool Module::watches(int32_t channel) const {
  return channel_ == CHANNEL_ALL || channel_ == channel + 1;
}

void Module::onMidiData(uint32_t clock, uint32_t message) {
  const uint32_t status = message & 0xFFu;
  const uint32_t data1 = message >> 8 & 0xFFu;
  const uint32_t data2 = message >> 16 & 0xFFu;
  // System messages and anything that is no short channel message are not
  // the module's.
  if (status < 0x80u || status >= 0xF0u || data1 > 127u || data2 > 127u || message >> 24 != 0) {
    return;
  }
  const int32_t channel = static_cast<int32_t>(status & 0x0Fu);
  const int32_t key = NoteStack::key(channel, static_cast<int32_t>(data1));
  switch (status & 0xF0u) {
    case 0x90u:
      if (data2 > 0) {
        if (watches(channel)) press(clock, key, static_cast<int32_t>(data2));
        break;
      }
      [[fallthrough]];  // velocity 0: a release
    case 0x80u:
      // Whatever the channel choice is now: a key held is let go.
      release(clock, key);
      break;
    case 0xA0u:
      if (watches(channel) && key == stack_.top()) {
        set(AFTERTOUCH, levelSample(static_cast<int32_t>(data2)), clock);
      }
      break;
    case 0xB0u:
      if (watches(channel)) controller(clock, data1);
      break;
    case 0xD0u:
      if (watches(channel)) set(AFTERTOUCH, levelSample(static_cast<int32_t>(data1)), clock);
      break;
    case 0xE0u:
      if (watches(channel)) bend(clock, static_cast<int32_t>(data1 | data2 << 7));
      break;
    default:  // program change
      break;
  }
}

// The key pressed sounds; if another was sounding the gate retriggers,
// unless it opened at this very clock.
void Module::press(uint32_t clock, int32_t key, int32_t velocity) {
  const bool sounding = !stack_.empty();
  stack_.press(key, velocity);
  sound(clock, key);
  if (!sounding) {
    set(GATE, 1.0f, clock);
    gateJustOpened_ = true;
  } else if (!gateJustOpened_) {
    retrigger(clock);
  }
}

// Releasing the sounding key returns to the key pressed last of those still
// held, with its own velocity and without a retrigger; with none left the
// gate closes. Releasing any other key changes nothing that shows.
void Module::release(uint32_t clock, int32_t key) {
  const bool sounding = key == stack_.top();
  if (!stack_.release(key) || !sounding) return;
  if (stack_.empty()) {
    gateOff(clock);
  } else {
    sound(clock, stack_.top());
  }
}

void Module::controller(uint32_t clock, uint32_t number) {
  if (number == kAllSoundOff || (number >= kAllNotesOff && number <= kLastModeMessage)) {
    stack_.clear();
    gateOff(clock);
  } else if (number == kResetAllControllers) {
    bend(clock, kBendCentre);
    set(AFTERTOUCH, 0.0f, clock);
  }
}

void Module::bend(uint32_t clock, int32_t value) {
  bend_ = value;
  updatePitch(clock);
}

void Module::sound(uint32_t clock, int32_t key) {
  note_ = NoteStack::noteOf(key);
  updatePitch(clock);
  set(VELOCITY, levelSample(stack_.velocity(key)), clock);
}

// The gate is 0 at `clock` and 1 from the next sample on; writeOutputs
// brings it back and reports that change.
void Module::retrigger(uint32_t clock) {
  set(GATE, 0.0f, clock);
  gateDip_ = true;
  gateBackAt_ = clock + 1;
}

void Module::gateOff(uint32_t clock) {
  gateDip_ = false;
  gateJustOpened_ = false;
  set(GATE, 0.0f, clock);
}

void Module::updatePitch(uint32_t clock) {
  set(PITCH, pitchSample(note_, bend_, bendRange_), clock);
}

void Module::set(Output output, float value, uint32_t clock) {
  if (values_[output] == value) return;
  values_[output] = value;
  pins_[output]->sendStatus(clock, STREAM_ONE_CHANGE);
  armSleepCountdown();
}

// ------------------------------------------------------------ per block ---

void Module::writeOutputs(int32_t bufferOffset, int32_t sampleCount) {
  if (sampleCount > 0) gateJustOpened_ = false;
  for (const Output output : {PITCH, VELOCITY, AFTERTOUCH}) {
    std::fill_n(outs_[output] + bufferOffset, sampleCount, values_[output]);
  }
  float* gate = outs_[GATE] + bufferOffset;
  if (!gateDip_) {
    std::fill_n(gate, sampleCount, values_[GATE]);
    countDownToSleep(sampleCount);
    return;
  }
  // A retrigger: 0 up to the clock the gate comes back at. The module does
  // not sleep before it has come back.
  const uint32_t clock = SampleClock();
  const int32_t ahead = static_cast<int32_t>(gateBackAt_ - clock);
  const int32_t low = std::clamp(ahead, 0, std::max(sampleCount, 0));
  std::fill_n(gate, low, 0.0f);
  if (low == sampleCount) return;
  gateDip_ = false;
  values_[GATE] = 1.0f;
  std::fill_n(gate + low, sampleCount - low, 1.0f);
  pins_[GATE]->sendStatus(clock + static_cast<uint32_t>(low), STREAM_ONE_CHANGE);
  // A block from the gate's return.
  armSleepCountdown();
  countDownToSleep(sampleCount - low);
}

}  // namespace midi_to_cv
