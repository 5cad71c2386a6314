// midi_to_cv: one monophonic voice's control signals from MIDI. On the
// channel chosen (or on all) it keeps the keys held in the order they went
// down; the last one sounds. "Pitch" is 1 V per octave (0 V = 13.75 Hz)
// plus the pitch bend, "Gate" 10 V while a key is held (dropping to 0 for
// one sample when a new key takes over), "Velocity" and "Aftertouch" 0 to
// 10 V. Each output is reported as a single change at the clock of the MIDI
// message that changed it, and the module sleeps a block after the last one.
#pragma once

#include <cstdint>

#include "note_stack.h"
#include "se_module_base.h"

namespace midi_to_cv {

enum Pin : int32_t {
  MIDI_INPUT,
  CHANNEL_INPUT,     // "Channel": All, 1 to 16
  BEND_RANGE_INPUT,  // "Bend Range": semitones
  PITCH_OUTPUT,
  GATE_OUTPUT,
  VELOCITY_OUTPUT,
  AFTERTOUCH_OUTPUT,
  PIN_COUNT
};

// The outputs, in pin order.
enum Output : int32_t { PITCH, GATE, VELOCITY, AFTERTOUCH, OUTPUT_COUNT };

// "Channel": 0 every channel, n channel n.
constexpr int16_t CHANNEL_ALL = 0;

// Control changes the module acts on.
constexpr uint32_t kAllSoundOff = 120;
constexpr uint32_t kResetAllControllers = 121;
constexpr uint32_t kAllNotesOff = 123;
// 124 to 127 (omni and mono/poly mode) end every note as All Notes Off does.
constexpr uint32_t kLastModeMessage = 127;

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

class Module final : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;
  void onInputStatus(SEPin* pin) override;
  void onMidiData(uint32_t clock, uint32_t message) override;

  // The only per-block function: holds every output at its value (and the
  // gate at 0 for the sample of a retrigger); sleeps a block after the last
  // change.
  void writeOutputs(int32_t bufferOffset, int32_t sampleCount);

 private:
  bool watches(int32_t channel) const;
  void press(uint32_t clock, int32_t key, int32_t velocity);
  void release(uint32_t clock, int32_t key);
  void controller(uint32_t clock, uint32_t number);
  void bend(uint32_t clock, int32_t value);
  void sound(uint32_t clock, int32_t key);
  void retrigger(uint32_t clock);
  void gateOff(uint32_t clock);
  void updatePitch(uint32_t clock);
  // A new value of an output from `clock` on: reported as a single change,
  // and the sleep countdown armed, if it differs.
  void set(Output output, float value, uint32_t clock);

  // Pin variables: the output buffers and the two choices.
  float* outs_[OUTPUT_COUNT] = {};
  int16_t channel_ = CHANNEL_ALL;
  int16_t bendRangeChoice_ = 2;

  SEPin* pins_[OUTPUT_COUNT] = {};
  float values_[OUTPUT_COUNT] = {};  // each output's value from the current clock on
  int32_t bendRange_ = 2;            // semitones
  int32_t bend_ = 0;                 // the last pitch-bend value, 0 to 16383
  int32_t note_ = 0;                 // the note the pitch follows: the sounding one, or the last
  // A retrigger: the gate stays 0 until gateBackAt_, then is 1 again.
  bool gateDip_ = false;
  uint32_t gateBackAt_ = 0;
  // The gate opened at the current clock (no sample written since): a key
  // going down at the same clock does not retrigger it.
  bool gateJustOpened_ = false;

  NoteStack stack_;
};

}  // namespace midi_to_cv
