/*
 * Describes the oscillator's pins and turns every pin change into voice settings and a choice of
 * per-block function. onInputStatus first stores what the changed pin means (increment, tables,
 * harmonic counts, limit), then calls selectProcess, which picks the function from wave mode,
 * pitch mode, accuracy and sync. Off and held are static states: installStatic puts in their
 * function, starts the sleep countdown and reports a constant output. onOpen must run before the
 * first status, since the conversions read the tables it prepares.
 */
#include "harmonic_osc.h"

#include <algorithm>
#include <cstddef>

#include "se_pin_declaration.h"
#include "se_shell.h"
#include "voice.h"
#include "wavetables.h"

namespace harmonic_osc {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "Audio Oscillator A\n"
    "Ver:2.0\n"
    "\n"
    "Pitch Mod Accuracy: High: Realtime Modulation (Recommended)  Low: Block Accurate (ok for "
    "Slow modulation)\n"
    "Sync Accuracy: High: (Recommended)\n"
    "Active Harmonics: Set the number of active harmonics - can be used as a simple filter by "
    "removing high harmonics\n"
    "Freq Limit: Defines the Frequency (Hz) above which the harmonics are removed *Note Root "
    "Harmonic always sounds\n"
    "Limit Freq?: ON/OFF:\n"
    "   ON: standard setting for normal playing\n"
    "   OFF: Frequencies can go beyond Nyquist causing foldback frequencies/wierd FX etc\n"
    "HOLD: When ON the output of the oscillator freezes - can be useful for LFO use etc\n"
    "Active: Off,On ( When not used, set to Off to save CPU )\n"
    "\n"
    "Wave Mode: Single plays waveform A; Dual+ and Dual- add or subtract waveform B;\n"
    "Dual Width+ and Dual Width- offset B against A by Phase/Width/Depth (a width);\n"
    "PhaseDist A bends the phase of A by B, Phase/Width/Depth setting the depth;\n"
    "PhaseDist Ext reads A at Phase/Width/Depth as the phase (10 V = one cycle).";

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Audio_Osc_A", "Audio_Osc_A_QZ2006", about, 2230});
}

// ----------------------------------------------------------------- pins ---

namespace {

// Builds "1,2,3,..." up to kHarmonicCount, with five tabs after each number ending in 9 and after
// the last one. The comma comes before the tabs, so the text runs "8,9,", five tabs, then
// "10,11,".
constexpr std::array<char, kHarmonicsListLength + 1> makeHarmonicsList() {
  // Zero-filled, so the one element beyond kHarmonicsListLength is already the terminator.
  std::array<char, kHarmonicsListLength + 1> text{};
  size_t at = 0;
  for (int32_t n = 1; n <= kHarmonicCount; ++n) {
    // Digits come out lowest first and are copied back in reverse: 128 is stored as 8, 2, 1. Three
    // places allow numbers up to 999.
    char digits[3] = {};
    int32_t count = 0;
    for (int32_t rest = n; rest > 0; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    while (count > 0) text[at++] = digits[--count];
    if (n < kHarmonicCount) text[at++] = ',';
    if (n % 10 == 9 || n == kHarmonicCount) {
      for (int32_t tab = 0; tab < 5; ++tab) text[at++] = '\t';
    }
  }
  // Any other length would have written past the end (no constant) or left
  // a gap before the terminator.
  if (at != kHarmonicsListLength) throw "harmonics list length";
  return text;
}

}  // namespace

// A namespace-scope constant has a fixed address, which the constexpr pin table in describePin
// needs in order to point at the text.
constexpr std::array<char, kHarmonicsListLength + 1> harmonicsList = makeHarmonicsList();

namespace {

// The position of a name is the pin's value and the index into tables.waveTables, so the order
// here must match the tables: Square is 5.
constexpr const char* waveformList =
    "Sine,Saw,Ramp,Soft Ramp,Peak Ramp,Square,Triangle,Peak,Octava,Cluster1,Cluster2";

}  // namespace

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  // The table ties each pin to a member of voice or control, and being static it is shared by all
  // objects; describe applies it to this one. The last wave mode states its own value, 7, where
  // counting on from Single = 0 would give 6.
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::audioIn<&Module::voice, &Voice::pitch>(PITCH_INPUT, "Pitch", "5.000"),
      Pins::audioIn<&Module::voice, &Voice::pwd>(PWD_INPUT, "Phase/Width/Depth +/-10", "0.0"),
      Pins::audioIn<&Module::voice, &Voice::sync>(SYNC_INPUT, "Sync", "0.0"),
      Pins::audioOut<&Module::voice, &Voice::output>(WAVE_OUTPUT, "Wave.Out"),
      Pins::choiceIn<&Module::voice, &Voice::waveformA>(WAVEFORM_A_INPUT, "Waveform A", "0",
                                                        waveformList),
      Pins::choiceIn<&Module::voice, &Voice::waveformB>(WAVEFORM_B_INPUT, "Waveform B", "0",
                                                        waveformList),
      Pins::choiceIn<&Module::control, &Control::harmonicsA>(HARMONICS_A_INPUT, "Harmonics A",
                                                             "255", harmonicsList.data()),
      Pins::choiceIn<&Module::control, &Control::harmonicsB>(HARMONICS_B_INPUT, "Harmonics B",
                                                             "255", harmonicsList.data()),
      Pins::choiceIn<&Module::control, &Control::waveMode>(
          WAVE_MODE_INPUT, "Wave Mode", "0",
          "Single,Dual+,Dual-,Dual Width+,Dual Width-,PhaseDist A,PhaseDist Ext=7"),
      Pins::audioIn<&Module::control, &Control::freqLimit>(FREQ_LIMIT_INPUT, "Freq Limit (Hz)",
                                                           "20000", "22050,100,22050,100"),
      Pins::choiceIn<&Module::voice, &Voice::limitFreq>(LIMIT_FREQ_INPUT, "Limit Freq?", "1",
                                                        "OFF,ON"),
      Pins::choiceIn<&Module::voice, &Voice::pitchMode>(PITCH_MODE_INPUT, "Pitch Mode", "0",
                                                        "Oct,Khz,Hz"),
      Pins::choiceIn<&Module::control, &Control::pitchModAccuracy>(
          PITCH_MOD_ACCURACY_INPUT, "PitchMod Accuracy", "1", "Low,High"),
      Pins::choiceIn<&Module::control, &Control::syncAccuracy>(SYNC_ACCURACY_INPUT, "Sync Accuracy",
                                                               "1", "Low,High"),
      Pins::choiceIn<&Module::control, &Control::hold>(HOLD_INPUT, "HOLD: On/Off", "0", "OFF,ON"),
      Pins::choiceIn<&Module::control, &Control::active>(ACTIVE_INPUT, "Active", "0", "OFF,ON"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

void Module::onOpen() {
  // processHold uses this to find the last sample of the previous block.
  control.cachedBlockSize = blockSize();
  prepareTables(*this, sampleRate(), pitchTables);
  // The waveform statuses that follow set the tables the pins name.
  voice.tableA = tables.sineTable;
  voice.tableB = tables.sineTable;
  control.statusPin = pinAt(WAVE_OUTPUT);
  // Below zero, so a first static sync value above zero already counts as a rising edge.
  voice.lastSync = -1.0f;
  voice.phase = 0.0;
  voice.pitchScale = 0.0f;
}

// --------------------------------------------------------------- status ---

// The increment of pitch p in the current pitch mode; Oct keeps pitchScale.
void Module::convertPitch(float pitch) {
  switch (voice.pitchMode) {
    case OCT:
      // Octave pitch goes through the tables because its increment is not proportional to the
      // pitch; the other modes need one multiplication by a scale.
      voice.increment = octIncrement(pitchTables, pitch, Rounding::nearest);
      return;
    case HZ:
      voice.pitchScale = pitchTables.hzScale;
      break;
    default:  // Khz, and any value outside the list
      voice.pitchScale = pitchTables.khzScale;
      break;
  }
  voice.increment = static_cast<double>(pitch) * voice.pitchScale;
}

void Module::onInputStatus(SEPin* pin) {
  const bool streaming = pin->status() == STREAM_RUNNING;
  switch (pin->index()) {
    case PITCH_INPUT:
      voice.pitchStreaming = streaming;
      // Done for a streaming pitch too, so the increment starts from the value at this clock.
      convertPitch(pin->valueAtClock());
      break;
    case PWD_INPUT:
      voice.pwdStreaming = streaming;
      if (!streaming) voice.pwdValue = pin->valueAtClock();
      break;
    case SYNC_INPUT:
      control.syncStreaming = streaming;
      if (!streaming) {
        // A static rising edge restarts the phase at this clock.
        const float value = pin->valueAtClock();
        // An edge needs a step from zero or below to above zero: 0 to 0.5 restarts the phase, 0.5
        // to 0.7 does not. lastSync is updated after the test, or no edge would ever be seen.
        if (voice.lastSync <= 0.0f && value > 0.0f) voice.phase = 0.0;
        voice.lastSync = value;
      }
      break;
    case WAVEFORM_A_INPUT:
      // A value outside the list leaves the previous table in place, so tableA always points at a
      // real one.
      if (voice.waveformA >= 0 && voice.waveformA < kWaveformCount) {
        voice.tableA = tables.waveTables[voice.waveformA];
      }
      break;
    case WAVEFORM_B_INPUT:
      if (voice.waveformB >= 0 && voice.waveformB < kWaveformCount) {
        voice.tableB = tables.waveTables[voice.waveformB];
      }
      break;
    case HARMONICS_A_INPUT:
      // The pin holds a list position, one less than the number shown: position 0 gives 1
      // harmonic, position 7 gives 8. The clamp keeps at least the root and at most
      // kHarmonicCount.
      voice.countA = std::clamp(control.harmonicsA + 1, 1, kHarmonicCount);
      break;
    case HARMONICS_B_INPUT:
      voice.countB = std::clamp(control.harmonicsB + 1, 1, kHarmonicCount);
      break;
    case FREQ_LIMIT_INPUT: {
      // Audio pins carry a tenth of the displayed value, so 2000 on the pin means 20000 Hz.
      const float hz = 10.0f * pin->valueAtClock();
      voice.limitHz = hz > 1.0f ? hz : 1.0f;  // also a NaN
      break;
    }
    case PITCH_MODE_INPUT:
      // The pitch has not changed, but its increment depends on the mode, so the current value is
      // converted again.
      convertPitch(pinAt(PITCH_INPUT)->valueAtClock());
      break;
    case HOLD_INPUT:
      if (!running()) {
        installStatic(&Module::processHold);
      } else {
        reportRunning();
      }
      break;
    case ACTIVE_INPUT:
      if (control.active == 0) {
        installStatic(&Module::processOff);
      } else {
        reportRunning();
      }
      break;
    default:  // "Wave.Out"; the pins read by the selection alone
      break;
  }
  // A static pitch makes the harmonic limit a setting like the others.
  if (!voice.pitchStreaming) {
    // Comes after the switch so that the limit is worked out from the settings just stored.
    voice.staticLimit = harmonicLimitAt(voice, pinAt(PITCH_INPUT)->valueAtClock());
  }
  // Runs for every pin; wave mode and the two accuracy pins take effect here alone.
  selectProcess();
}

// Off and held: a constant output, reported once, asleep after a block.
void Module::installStatic(void (Module::*function)(int32_t, int32_t)) {
  setSubProcess(function);
  armSleepCountdown();
  // Cleared for every static state; selectProcess sets it again after its own call, so that order
  // matters.
  control.modeSilenced = false;
  sendOutputStatus(STREAM_ONE_CHANGE);
}

// Active ON or HOLD OFF. With a wave mode that has no function the output
// stays silent, and the selection reports that instead.
void Module::reportRunning() {
  // The block variant stands for the wave mode as a whole: null here is taken to mean that the
  // mode has no function.
  if (innerProcessFor(control.waveMode, PitchVariant::block) != nullptr) {
    sendOutputStatus(STREAM_RUNNING);
  }
}

void Module::sendOutputStatus(int32_t status) {
  const uint32_t clock = SampleClock();
  // Several pins can change at one clock and ask for the same status; the repeat is dropped. The
  // same status at a later clock is sent again, and so is a different one at the same clock.
  if (status == control.sentStatus && clock == control.sentClock) return;
  control.sentStatus = status;
  control.sentClock = clock;
  control.statusPin->sendStatus(clock, status);
}

void Module::selectProcess() {
  if (!running()) return;  // processHold or processOff stays

  PitchVariant variant = PitchVariant::block;
  // Following the pitch within a block is chosen only for a streaming pitch with accuracy High; a
  // static pitch or Low stays with the block variant. Khz and Hz share the linear one, since both
  // just scale the pitch.
  if (control.pitchModAccuracy != 0 && voice.pitchStreaming) {
    variant = voice.pitchMode == OCT ? PitchVariant::oct : PitchVariant::linear;
  }
  const ProcessFunction inner = innerProcessFor(control.waveMode, variant);

  if (inner == nullptr) {
    // No function for this wave mode: silence, whatever the sync input does.
    if (!control.modeSilenced) {
      // Entered once per silence, so further pin changes do not restart the sleep countdown.
      installStatic(&Module::processOff);
      control.modeSilenced = true;
    }
    return;
  }
  // Back from a mode without a function: the output was last reported as constant, so it must be
  // announced as running again.
  if (control.modeSilenced) {
    control.modeSilenced = false;
    sendOutputStatus(STREAM_RUNNING);
  }

  // Static sync edges were already handled in onInputStatus, so the wave function can run
  // directly, without a sync function around it.
  if (!control.syncStreaming) {
    setSubProcess(inner);
    return;
  }
  // The installed function will be a sync one, so the chosen wave function is kept in the voice.
  voice.innerProcess = inner;
  // Low accuracy has one function for all pitch modes; High has separate ones for Oct and for the
  // scaled modes.
  if (control.syncAccuracy == 0) {
    setSubProcess(&Module::processSyncLow);
  } else if (voice.pitchMode == OCT) {
    setSubProcess(&Module::processSyncHighOct);
  } else {
    setSubProcess(&Module::processSyncHighLinear);
  }
}

// ------------------------------------------------------------ per block ---

void Module::processOff(int32_t bufferOffset, int32_t sampleCount) {
  // The countdown is told of every call, even an empty one, before the early return.
  countDownToSleep(sampleCount);
  if (sampleCount <= 0) return;
  std::fill_n(voice.output + bufferOffset, sampleCount, 0.0f);
}

void Module::processHold(int32_t bufferOffset, int32_t sampleCount) {
  countDownToSleep(sampleCount);
  if (sampleCount <= 0) return;
  // The sample before this stretch, or the last of the previous block.
  const int32_t before =
      bufferOffset > 0 ? bufferOffset - 1 : std::max(control.cachedBlockSize - 1, 0);
  // Relies on the output buffer still holding what was written last. With blocks of 96, a stretch
  // at offset 0 repeats sample 95 and one at offset 32 repeats sample 31, so the held level
  // carries on from block to block.
  std::fill_n(voice.output + bufferOffset, sampleCount, voice.output[before]);
}

}  // namespace harmonic_osc
