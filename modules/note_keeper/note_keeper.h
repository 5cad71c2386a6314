// note_keeper: a MIDI note processor for mono synthesizers. On one watched
// channel it keeps a mono note memory (lowest, highest or last key, or no
// return) with four velocity modes, holds notes in mono and poly handling,
// fans every note out to 1 to 16 unison voices, gives a level factor for the
// stacked voices and a mono-mode output for the MIDI-to-CV converter, and
// clears everything on a Reset/Panic edge. Every other message passes.
#pragma once

#include <cstdint>

#include "note_memory.h"
#include "se_module_base.h"
#include "voice_fanout.h"

namespace note_keeper {

enum Pin : int32_t {
  MIDI_INPUT,
  MIDI_OUTPUT,           // "MIDI Out>"
  MEMORY_MODE_INPUT,     // "Memory Mode (Mono)"
  VELOCITY_MODE_INPUT,   // "Velocity Mode (Mono)"
  MONO_MODE_INPUT,       // "Mono Mode"
  CHANNEL_INPUT,         // "Channel(1-16)"
  NOTE_HOLD_INPUT,       // "Note Hold"
  UNISON_VOICES_INPUT,   // "Voices in Unison"
  VOLUME_MODE_INPUT,     // "Volume Adjust Mode"
  VOLUME_ADJUST_OUTPUT,  // "Volume Adjust"
  MONO_MODE_OUTPUT,      // "Mono Mode:Midi_to_CV>"
  ARP_STATUS_INPUT,      // ">Arp_Status"
  VOICING_SYSTEM_INPUT,  // "SE Voicing System"
  RESET_INPUT,           // "Reset/Panic"
  PIN_COUNT
};

// "Velocity Mode (Mono)" values.
enum VelocityMode : int16_t {
  VELOCITY_ORIGINAL = 0,
  VELOCITY_LAST_ON = 1,
  VELOCITY_LAST_OFF = 2,
  VELOCITY_CONSTANT = 3
};

// The most voices a note is fanned out to; "Voices in Unison" lists 1 to 16.
constexpr int32_t kMaxVoices = 16;
// The velocity of a returning note that has none remembered.
constexpr int32_t kDefaultVelocity = 64;
// Control change 123, All Notes Off.
constexpr uint32_t kAllNotesOff = 123;

// The about text of the descriptor.
extern const char* const aboutText;

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

class Module final : public SEModule_base, private MidiSink {
 public:
  using SEModule_base::SEModule_base;

  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;
  void onInputStatus(SEPin* pin) override;
  void onMidiData(uint32_t clock, uint32_t message) override;

  // The only per-block function: writes the level factor and sleeps a block
  // after its last change.
  void fillVolumeAdjust(int32_t bufferOffset, int32_t sampleCount);

 private:
  // ---- status handling
  void monoModeSwitchedOn();
  void noteHoldSwitchedOff();
  void reset(SEPin* pin);
  void modeOutputStep();
  void levelStep();

  // ---- MIDI handling
  bool monoHandling() const { return monoMode_ == 1 && arpStatus_ == 0; }
  void monoPress(uint32_t clock, int32_t channel, int32_t note, int32_t velocity, uint32_t message);
  void monoRelease(uint32_t clock, int32_t channel, int32_t note, int32_t releaseVelocity,
                   uint32_t message);
  void polyPress(uint32_t clock, int32_t channel, int32_t note, uint32_t message);
  void polyRelease(uint32_t clock, int32_t channel, int32_t note, uint32_t message);

  // ---- the fan-out, with the voice count and voicing system in force
  int32_t voiceCount() const;
  void noteOn(uint32_t clock, int32_t channel, int32_t note, uint32_t message);
  void noteOff(uint32_t clock, int32_t channel, int32_t note, uint32_t message);
  void send(uint32_t clock, uint32_t message) override;

  // Pin variables: the audio buffers and the choices.
  float* volumeAdjustOut_ = nullptr;
  float* resetIn_ = nullptr;
  int16_t voicingSystem_ = VOICING_NEW;
  int16_t midiChannel_ = 0;
  int16_t noteHold_ = 0;
  int16_t velocityMode_ = VELOCITY_ORIGINAL;
  int16_t memoryMode_ = MEMORY_LOWEST;
  int16_t monoMode_ = 0;
  int16_t unisonVoices_ = 1;
  int16_t volumeMode_ = 0;
  int16_t monoModeOut_ = 1;
  int16_t arpStatus_ = 0;

  float volumeAdjust_ = 1.0f;  // the level for the pins' defaults until the first status
  int32_t currentNote_ = NO_NOTE;
  int32_t heldVelocity_ = -1;  // mono handling's velocity; -1 none
  int32_t keysDown_ = 0;       // counted by poly handling
  float lastPanic_ = 0.0f;     // "Reset/Panic" at its last change

  SEPin* midiOutPin_ = nullptr;
  SEPin* monoModeOutPin_ = nullptr;
  SEPin* volumeAdjustPin_ = nullptr;

  NoteMemory memory_;
};

}  // namespace note_keeper
