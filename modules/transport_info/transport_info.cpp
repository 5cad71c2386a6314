/*
 * Turns the host's transport into audio-rate signals. For each call, processTransport asks the
 * host for its record and readRecord works out positions and per-sample steps from it; the writers
 * then fill the buffers from that state. Beat fraction and time are ramps that carry on from call
 * to call, while tempo, play status, bar and beat are held values, written for a limited stretch
 * after a change. onOpen has to run first, because it notes which outputs are wired and later
 * steps skip the others.
 */
#include "transport_info.h"

#include <algorithm>

#include "beat_counting.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace transport_info {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "Play Status : Host Tempo/Bpm : Bar : Beat:  Beat Fraction: Time\n"
    "Ver:2.0\n"
    "\n"
    "Provides Host Playback position and supports different Time Signatures\n"
    "\n"
    "Features:\n"
    "Bar Start Offset: Some hosts allow you to offset the first bar\n"
    "   Set to match the host offset so Bar, Beat outputs match the Host display\n"
    "BAR: Current Bar\n"
    "BEAT: Current Beat\n"
    "Beat: Fraction: Sliding output between 0....1\n"
    "Time(s): Active time in seconds\n"
    "Beat Output Mode:-\n"
    "   Track = Beat number within the Track/Song\n"
    "   Bar = Beat number within each Bar\n"
    "\n"
    "Intelligent CPU usage:\n"
    "   Less outputs connected results in lower CPU usage\n"
    "   *Note: Beat:Fraction and Time(s) outputs use most CPU\n"
    "\n"
    "Every output but Play Status carries one tenth of its value (the volt\n"
    "scale): 120 BPM reads 120 V on Tempo/BPM. Play Status is 1 while playing.\n"
    "A new Bar Start Offset or Beat Output Mode shows when the beat next changes.";

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Host_Position", "HOST_POS_INFO_QZ2003a", about, 2230});
}

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::choiceIn<&Module::barStartOffset_>(BAR_START_OFFSET_INPUT, "Bar Start Offset", "0",
                                               "-4=-4,-3,-2,-1,0,1,2,3,4"),
      Pins::audioOut<&Module::playBuffer_>(PLAY_STATUS_OUTPUT, "Play Status"),
      Pins::audioOut<&Module::tempoBuffer_>(TEMPO_OUTPUT, "Tempo/BPM"),
      Pins::audioOut<&Module::barBuffer_>(BAR_OUTPUT, "BAR"),
      Pins::audioOut<&Module::beatBuffer_>(BEAT_OUTPUT, "BEAT"),
      Pins::audioOut<&Module::fractionBuffer_>(FRACTION_OUTPUT, "Beat: Fraction"),
      Pins::audioOut<&Module::timeBuffer_>(TIME_OUTPUT, "Time(s)"),
      Pins::choiceIn<&Module::beatOutputMode_>(BEAT_OUTPUT_MODE_INPUT, "Beat Output Mode", "0",
                                               "Track,Bar"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

void Module::onOpen() {
  cachedBlockSize_ = blockSize();
  setScales();

  // Each held output is written for the first block (its value 0 until the
  // first record), but only if it is wired.
  auto openHeld = [this](HeldOutput& output, Pin pin) {
    output.pin = pinAt(pin);
    output.wired = output.pin->isConnected();
    output.value = 0.0f;
    // An unwired output starts at -1, where writeHeld returns at once. Since readRecord reports
    // only wired outputs, nothing raises it again.
    output.countdown = output.wired ? cachedBlockSize_ : -1;
  };
  openHeld(tempo_, TEMPO_OUTPUT);
  openHeld(play_, PLAY_STATUS_OUTPUT);
  openHeld(bar_, BAR_OUTPUT);
  openHeld(beat_, BEAT_OUTPUT);

  // Makes the first record report each wired held output even if its values match the zeros set
  // here, as with a song stopped at beat 0.
  awaitingRecord_ = true;
  lastTempo_ = 0.0;
  playing_ = false;
  lastBeat_ = lastBar_ = 0;
  beatInc_ = fraction_ = timePos_ = 0.0;
  timeInc_ = 0.0f;
  setSubProcess(&Module::processTransport);

  // The two ramps can change at every sample, so they are declared as running once, here, and send
  // no status afterwards.
  const uint32_t clock = SampleClock();
  SEPin* time = pinAt(TIME_OUTPUT);
  timeWired_ = time->isConnected();
  if (timeWired_) time->sendStatus(clock, STREAM_RUNNING);
  SEPin* fraction = pinAt(FRACTION_OUTPUT);
  fractionWired_ = fraction->isConnected();
  if (fractionWired_) fraction->sendStatus(clock, STREAM_RUNNING);
}

// Derives the factors that depend on the sample rate. A beat lasts 240 / (tempo x denominator)
// seconds: at 120 BPM in 4/4 that is 240 / 480 = 0.5 s, or 24000 samples at 48000 Hz.
void Module::setScales() {
  scaledRate_ = sampleRate();
  beatScale_ = 1.0 / (240.0 * static_cast<double>(scaledRate_));
  timeScale_ = kTenth / static_cast<double>(scaledRate_);
}

// ------------------------------------------------------------ per block ---

void Module::processTransport(int32_t bufferOffset, int32_t sampleCount) {
  // Without a record the ramps run on and the held outputs repeat.
  if (const SETimeInfo* info = timeInfo(kTimeInfoRequest)) readRecord(*info, bufferOffset);
  // The writers follow readRecord because they use the steps and values it has just set.
  if (fractionWired_) writeFraction(bufferOffset, sampleCount);
  if (timeWired_) writeTime(bufferOffset, sampleCount);
  writeHeld(tempo_, tempoBuffer_, bufferOffset, sampleCount);
  writeHeld(play_, playBuffer_, bufferOffset, sampleCount);
  writeHeld(bar_, barBuffer_, bufferOffset, sampleCount);
  writeHeld(beat_, beatBuffer_, bufferOffset, sampleCount);
}

void Module::readRecord(const SETimeInfo& info, int32_t bufferOffset) {
  // The scales must match the current rate before beatStep uses them below.
  if (sampleRate() != scaledRate_) setScales();
  const TransportReading transport = readTransport(info);
  const uint32_t clock = SampleClock();
  const bool first = awaitingRecord_;
  awaitingRecord_ = false;

  if (tempo_.wired && (first || transport.tempo != lastTempo_)) {
    lastTempo_ = transport.tempo;
    report(tempo_, static_cast<float>(transport.tempo * kTenth), clock);
  }
  // playing_ is kept up even when Play Status is unwired, because the steps and the position below
  // depend on it.
  if (first || transport.playing != playing_) {
    playing_ = transport.playing;
    if (play_.wired) report(play_, playing_ ? 1.0f : 0.0f, clock);
  }
  beatInc_ = playing_ ? beatStep(transport.tempo, transport.denominator, beatScale_) : 0.0;
  timeInc_ = playing_ ? 1.0f : 0.0f;

  // The record holds the block's first sample; this call starts
  // bufferOffset samples into the block.
  const int32_t ahead = playing_ ? bufferOffset : 0;
  // Needs the beatInc_ set just above. A call starting 480 samples into the block, at 120 BPM in
  // 4/4 and 48000 Hz, moves the position on by 480 / 24000 = 0.02 beats.
  const double beats = beatPosition(transport.quarterNotes, transport.denominator,
                                    ahead > 0 ? ahead * beatInc_ : 0.0);
  timePos_ = transport.samplePosition + ahead;

  const int64_t beat = wholeBeat(beats);
  // Testing for a different beat, not a later one, also catches a jump backwards. The bar number
  // depends on the beat, so it is only looked at in here.
  if (first || beat != lastBeat_) {
    lastBeat_ = beat;
    const BarCount count = countBars(beat, barStartOffset_, transport.numerator);
    if (beat_.wired) report(beat_, beatValue(count, transport.numerator, beatOutputMode_), clock);
    if (bar_.wired && (first || count.bar != lastBar_)) {
      lastBar_ = count.bar;
      report(bar_, barValue(count), clock);
    }
  }
  // lastBeat_ equals beat by now, whether or not the branch above ran. Because wholeBeat rounds
  // down, a position before the song's start still gives a positive fraction: -0.25 lies in beat
  // -1 and leaves 0.75.
  fraction_ = beats - static_cast<double>(lastBeat_);
}

// Restarts the countdown, so a change that comes while an earlier one is still being written
// simply replaces it. Callers check that the output is wired first.
void Module::report(HeldOutput& output, float value, uint32_t clock) {
  output.value = value;
  output.countdown = cachedBlockSize_;
  output.pin->sendStatus(clock, STREAM_ONE_CHANGE);
}

void Module::writeFraction(int32_t bufferOffset, int32_t sampleCount) {
  float* out = fractionBuffer_ + bufferOffset;
  double f = fraction_;
  for (int32_t i = 0; i < sampleCount; ++i) {
    out[i] = static_cast<float>(f * kTenth);
    f += beatInc_;
  }
  // Saved so that the next call can continue the ramp if the host gives no record; otherwise
  // readRecord replaces it.
  fraction_ = f;
}

// Counts in samples and scales only on output, so the rounding of the scale does not build up in
// the running sum. At 48000 Hz, position 96000 is 2 s and is written as 0.2.
void Module::writeTime(int32_t bufferOffset, int32_t sampleCount) {
  float* out = timeBuffer_ + bufferOffset;
  const double step = timeInc_;
  double t = timePos_;
  for (int32_t i = 0; i < sampleCount; ++i) {
    out[i] = static_cast<float>(t * timeScale_);
    t += step;
  }
  timePos_ = t;
}

void Module::writeHeld(HeldOutput& output, float* buffer, int32_t bufferOffset,
                       int32_t sampleCount) {
  // The test comes before the subtraction, so the call that takes the countdown below 0 is still
  // written in full. With a block size of 64, a change in a call of 24 samples followed by one of
  // 64 takes it from 64 to 40 to -24, and the third call writes nothing.
  if (output.countdown < 0) return;
  output.countdown -= sampleCount;
  std::fill_n(buffer + bufferOffset, sampleCount, output.value);
}

}  // namespace transport_info
