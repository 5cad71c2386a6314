#include "note_keeper.h"

#include <algorithm>

#include "level_factor.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace note_keeper {

// ----------------------------------------------------------- descriptor ---

const char* const aboutText =
    "MONO NOTE MEMORY + MONO/POLY HOLD + UNISON PLUS\n"
    "Ver:2.0\n"
    "\n"
    "*Note: Arp Mono_Mode should be left *Unconnected* and set to OFF if Output is linked to this "
    "module\n"
    "Insert after <QZ_ARPs> and directly before <Midi_to_CV> modules **Does not require "
    "SE_Unison_Fixer**\n"
    "\n"
    "Features:\n"
    "Specific Midi Channel - All other Midi data passes through\n"
    "MONO MODE ON:\n"
    "    Note Hold: On/Off\n"
    "    Memory Mode: Lowest, Highest, Last Note and Off\n"
    "    Velocity Mode: Original, Last Note On, Last Note Off, Constant (First note)\n"
    "MONO MODE OFF = POLY MODE: Note/Chord Hold: On/Off\n"
    "Voices in Unison: Supports up to 16 Voices played in Unison\n"
    "    *Note: This system supports Polyphonic Unison\n"
    "Volume Adjust Mode: Peak, Energy, Off\n"
    "Volume Adjust: Level adjust value to compensate for Stacked Unison Voices\n"
    "Mono Mode:Midi_to_CV: Must link to <Midi_to_CV:Mono Mode> for proper control\n"
    "Arp_Status: Must Link to <QZ_Arp> for proper use with <QZ_Arp>\n"
    "SE_Voicing_System: New(Restricted), Original(Old)\n"
    "   Determines which Voicing system is being used by SE_Midi_to_CV\n"
    "   Extra flexibility for Legacy & Future SE compatibility issues(!!!)\n"
    "Reset/Panic: Connect a Button (0/10v) for emergency reset function\n"
    "   Module will reset and send All_Notes_Off midi message\n"
    "\n"
    "Every Note Off reaches each voice its Note On reached, whatever the unison\n"
    "count or voicing system has become since; a change of channel while notes\n"
    "sound leaves them to the Reset/Panic button.\n";

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(
      info, {"QZ_Note_Mem_Hold_Unison2", "NOTE_MEM_UNISON_PLUS_QZ2005", aboutText, 2230});
}

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::midiIn(MIDI_INPUT, "MIDI In"),
      Pins::midiOut(MIDI_OUTPUT, "MIDI Out>"),
      Pins::choiceIn<&Module::memoryMode_>(MEMORY_MODE_INPUT, "Memory Mode (Mono)", "0",
                                           "Lowest,Highest,Last Note,Off"),
      Pins::choiceIn<&Module::velocityMode_>(VELOCITY_MODE_INPUT, "Velocity Mode (Mono)", "0",
                                             "Original Note,Last Note On, Last Note Off, Constant"),
      Pins::choiceIn<&Module::monoMode_>(MONO_MODE_INPUT, "Mono Mode", "0", "On=1,Off=0"),
      Pins::choiceIn<&Module::midiChannel_>(CHANNEL_INPUT, "Channel(1-16)", "0",
                                            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
      Pins::choiceIn<&Module::noteHold_>(NOTE_HOLD_INPUT, "Note Hold", "0", "OFF,ON"),
      Pins::choiceIn<&Module::unisonVoices_>(UNISON_VOICES_INPUT, "Voices in Unison", "1",
                                             "1=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"),
      Pins::choiceIn<&Module::volumeMode_>(VOLUME_MODE_INPUT, "Volume Adjust Mode", "0",
                                           "Peak,Energy,Off"),
      Pins::audioOut<&Module::volumeAdjustOut_>(VOLUME_ADJUST_OUTPUT, "Volume Adjust"),
      Pins::pin<DT_CHOICE, &Module::monoModeOut_>(MONO_MODE_OUTPUT, "Mono Mode:Midi_to_CV>", DR_OUT,
                                                  "1", "On=1,Off=0"),
      Pins::choiceIn<&Module::arpStatus_>(ARP_STATUS_INPUT, ">Arp_Status", "0", "Arp_Off,Arp_On"),
      Pins::choiceIn<&Module::voicingSystem_>(VOICING_SYSTEM_INPUT, "SE Voicing System", "0",
                                              "New(Restricted),Original(Old)"),
      Pins::audioIn<&Module::resetIn_>(RESET_INPUT, "Reset/Panic", "0", "10,0,10,0"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

// The kit has made the pins and armed the sleep countdown to the block size.
void Module::onOpen() {
  memory_.clear();
  heldVelocity_ = -1;
  currentNote_ = NO_NOTE;
  keysDown_ = 0;
  arpStatus_ = 0;
  monoMode_ = 0;
  lastPanic_ = 0.0f;
  volumeAdjust_ = 1.0f;
  midiOutPin_ = pinAt(MIDI_OUTPUT);
  monoModeOutPin_ = pinAt(MONO_MODE_OUTPUT);
  volumeAdjustPin_ = pinAt(VOLUME_ADJUST_OUTPUT);
  setSubProcess(&Module::fillVolumeAdjust);
}

// --------------------------------------------------------------- status ---

// Memory mode, velocity mode, channel, arpeggiator status and voicing system
// take effect with the next message and send nothing.
void Module::onInputStatus(SEPin* pin) {
  switch (pin->index()) {
    case MONO_MODE_INPUT:
      if (monoMode_ == 1) monoModeSwitchedOn();
      modeOutputStep();
      levelStep();
      break;
    case NOTE_HOLD_INPUT:
      if (noteHold_ == 0) noteHoldSwitchedOff();
      break;
    case UNISON_VOICES_INPUT:
      modeOutputStep();
      levelStep();
      break;
    case VOLUME_MODE_INPUT:
      levelStep();
      break;
    case RESET_INPUT:
      reset(pin);
      break;
    default:
      break;
  }
}

// Every note in the memory but the one sounding is released; the memory
// stays as it is.
void Module::monoModeSwitchedOn() {
  const uint32_t clock = SampleClock();
  for (int32_t n = 0; n < kNoteCount; ++n) {
    if (memory_.inMemory(n) && n != currentNote_) {
      noteOff(clock, midiChannel_, n, 0x80u | static_cast<uint32_t>(n) << 8);
    }
  }
}

// Notes kept by Note Hold whose keys are up are released.
void Module::noteHoldSwitchedOff() {
  const uint32_t clock = SampleClock();
  keysDown_ = memory_.countKeysDown();
  for (int32_t n = 0; n < kNoteCount; ++n) {
    if (!memory_.isDown(n) && memory_.inMemory(n)) {
      noteOff(clock, midiChannel_, n, 0x80u | static_cast<uint32_t>(n) << 8);
      memory_.noteHeld[n] = NO_NOTE;
      memory_.noteTime[n] = NO_TIME;
    }
  }
  if (currentNote_ != NO_NOTE && !memory_.isDown(currentNote_)) {
    noteOff(clock, midiChannel_, currentNote_, 0x80u | static_cast<uint32_t>(currentNote_) << 8);
    memory_.noteTime[currentNote_] = NO_TIME;
    currentNote_ = NO_NOTE;
  }
}

// Once per rise of "Reset/Panic" from 0 or below to above 0: an empty
// memory and All Notes Off on every channel.
void Module::reset(SEPin* pin) {
  const float value = pin->valueAtClock();
  if (!(lastPanic_ > 0.0f) && value > 0.0f) {
    keysDown_ = 0;
    memory_.clear();
    heldVelocity_ = -1;
    currentNote_ = NO_NOTE;
    const uint32_t clock = SampleClock();
    for (uint32_t channel = 0; channel < 16; ++channel) {
      midiOutPin_->sendMidi(clock, 0xB0u | channel | kAllNotesOff << 8);
    }
  }
  lastPanic_ = value;
}

void Module::modeOutputStep() {
  monoModeOut_ = unisonVoices_ == 1 && monoMode_ == 1 ? 1 : 0;
  monoModeOutPin_->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
}

void Module::levelStep() {
  volumeAdjust_ = levelFactor(volumeMode_, voiceCount(), volumeAdjust_);
  armSleepCountdown();
  volumeAdjustPin_->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
}

// ----------------------------------------------------------------- MIDI ---

void Module::onMidiData(uint32_t clock, uint32_t message) {
  const uint32_t kind = message & 0xF0u;
  const int32_t channel = static_cast<int32_t>(message & 0x0Fu);
  const int32_t note = static_cast<int32_t>(message >> 8 & 0xFFu);
  const int32_t velocity = static_cast<int32_t>(message >> 16 & 0xFFu);
  // Only Note Off and Note On of the watched channel are the module's; one
  // whose data bytes are no MIDI data (above 127) is not read either.
  if ((kind != 0x80u && kind != 0x90u) || channel != midiChannel_ || note > 127 || velocity > 127 ||
      message >> 24 != 0) {
    send(clock, message);
    return;
  }
  const bool press = kind == 0x90u && velocity > 0;
  if (monoHandling()) {
    if (press) {
      monoPress(clock, channel, note, velocity, message);
    } else {
      monoRelease(clock, channel, note, velocity, message);
    }
  } else {
    if (press) {
      polyPress(clock, channel, note, message);
    } else {
      polyRelease(clock, channel, note, message);
    }
  }
}

namespace {

uint32_t withVelocity(uint32_t message, int32_t velocity) {
  return (message & 0xFF00FFFFu) | static_cast<uint32_t>(velocity) << 16;
}

uint32_t asNoteOff(uint32_t message) { return (message & 0xFFFFFF0Fu) | 0x80u; }

uint32_t noteMessage(uint32_t kind, int32_t channel, int32_t note, int32_t velocity) {
  return kind | static_cast<uint32_t>(channel) | static_cast<uint32_t>(note) << 8 |
         static_cast<uint32_t>(velocity) << 16;
}

}  // namespace

// A new key sounds first and the old note is released after it, with the
// new note's velocity; the sounding key pressed again retriggers, unless
// Note Hold is on.
void Module::monoPress(uint32_t clock, int32_t channel, int32_t note, int32_t velocity,
                       uint32_t message) {
  const int32_t previous = currentNote_;
  currentNote_ = note;
  memory_.noteHeld[note] = static_cast<uint8_t>(note);
  memory_.keyDown[note] = static_cast<uint8_t>(note);
  memory_.noteTime[note] = clock;
  if (velocityMode_ == VELOCITY_CONSTANT && heldVelocity_ >= 0) {
    memory_.noteVelocity[note] = static_cast<uint8_t>(heldVelocity_);
    message = withVelocity(message, heldVelocity_);
  } else {
    heldVelocity_ = velocity;
    memory_.noteVelocity[note] = static_cast<uint8_t>(velocity);
  }
  if (previous == note && noteHold_ == 1) return;
  noteOn(clock, channel, note, message);
  if (previous == NO_NOTE || previous == note) return;
  noteOff(clock, channel, previous,
          (message & 0x00FF000Fu) | 0x80u | static_cast<uint32_t>(previous) << 8);
}

// Releasing the sounding key returns to a key still down, by the memory
// mode, or ends the note (Note Hold keeps it).
void Module::monoRelease(uint32_t clock, int32_t channel, int32_t note, int32_t releaseVelocity,
                         uint32_t message) {
  memory_.keyDown[note] = NO_NOTE;
  memory_.noteHeld[note] = NO_NOTE;
  memory_.noteTime[note] = NO_TIME;
  if (note != currentNote_) {
    // A note that poly handling started, still sounding when mono handling
    // took over (an arpeggiator switched off, a stray release), ends with
    // its key: nothing else would end it.
    if (memory_.noteVoices[note].sounding) noteOff(clock, channel, note, asNoteOff(message));
    return;
  }
  const int32_t returning = memory_.returningNote(memoryMode_, clock);
  if (returning != NO_NOTE) {
    currentNote_ = returning;
    // The velocity the note was last started with in mono handling; a key
    // pressed under poly handling has none and takes a middle one (0 would
    // be taken for a Note Off).
    const int32_t remembered =
        memory_.noteVelocity[returning] > 0 ? memory_.noteVelocity[returning] : kDefaultVelocity;
    if (velocityMode_ == VELOCITY_ORIGINAL) {
      heldVelocity_ = remembered;
    } else if (velocityMode_ == VELOCITY_LAST_OFF) {
      heldVelocity_ = releaseVelocity;
    }
    // With no velocity held (after a switch between poly and mono handling
    // or of the velocity mode), the note's own.
    const int32_t velocity = heldVelocity_ >= 0 ? heldVelocity_ : remembered;
    noteOn(clock, channel, returning, noteMessage(0x90u, channel, returning, velocity));
    noteOff(clock, channel, note, noteMessage(0x80u, channel, note, velocity));
    return;
  }
  if (noteHold_ == 0) {
    const bool asItCame = memoryMode_ != MEMORY_HIGHEST && memoryMode_ != MEMORY_LAST;
    noteOff(clock, channel, note, asItCame ? message : asNoteOff(message));
    currentNote_ = NO_NOTE;
  }
  heldVelocity_ = -1;
}

// Notes pass as they come; with Note Hold on, the first key after all were
// up releases the notes held.
void Module::polyPress(uint32_t clock, int32_t channel, int32_t note, uint32_t message) {
  // A note that mono Note Hold keeps (sounding, key up, out of the memory)
  // is held as a poly chord's notes are, or it would sound on for good once
  // currentNote moves on.
  if (currentNote_ != NO_NOTE && !memory_.isDown(currentNote_) && !memory_.inMemory(currentNote_) &&
      memory_.noteVoices[currentNote_].sounding) {
    memory_.noteHeld[currentNote_] = static_cast<uint8_t>(currentNote_);
  }
  memory_.keyDown[note] = static_cast<uint8_t>(note);
  ++keysDown_;
  if (keysDown_ == 1 && noteHold_ == 1) {
    for (int32_t n = 0; n < kNoteCount; ++n) {
      if (!memory_.inMemory(n)) continue;
      noteOff(clock, channel, n, noteMessage(0x80u, channel, n, 0));
      memory_.noteTime[n] = NO_TIME;
      memory_.noteHeld[n] = NO_NOTE;
    }
  }
  memory_.noteTime[note] = clock;
  currentNote_ = note;
  memory_.noteHeld[note] = static_cast<uint8_t>(note);
  noteOn(clock, channel, note, message);
}

void Module::polyRelease(uint32_t clock, int32_t channel, int32_t note, uint32_t message) {
  memory_.keyDown[note] = NO_NOTE;
  memory_.noteTime[note] = NO_TIME;
  keysDown_ = std::max(keysDown_ - 1, 0);
  if (noteHold_ != 0) return;
  memory_.noteHeld[note] = NO_NOTE;
  noteOff(clock, channel, note, asNoteOff(message));
}

// ------------------------------------------------------------- fan-out ---

// A value above 16, which the list does not offer, fans out to 16 voices.
int32_t Module::voiceCount() const { return std::min<int32_t>(unisonVoices_, kMaxVoices); }

void Module::noteOn(uint32_t clock, int32_t channel, int32_t note, uint32_t message) {
  sendNoteOn(*this, memory_.noteVoices[note], voicingSystem_, clock, voiceCount(), channel & 0x0F,
             message);
}

void Module::noteOff(uint32_t clock, int32_t channel, int32_t note, uint32_t message) {
  sendNoteOff(*this, memory_.noteVoices[note], clock, channel & 0x0F, message);
}

void Module::send(uint32_t clock, uint32_t message) { midiOutPin_->sendMidi(clock, message); }

// ------------------------------------------------------------ per block ---

void Module::fillVolumeAdjust(int32_t bufferOffset, int32_t sampleCount) {
  countDownToSleep(sampleCount);
  std::fill_n(volumeAdjustOut_ + bufferOffset, sampleCount, volumeAdjust_);
}

}  // namespace note_keeper
