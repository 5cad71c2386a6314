// Seeded random streams of presses, releases (Note Off or Note On with
// velocity 0, now and then a stray one), a release and a press of one key at
// one clock, other messages, and changes of every setting but the channel:
// memory mode, velocity mode, Note Hold, voice count, voicing system, Mono
// Mode and the arpeggiator status (the other way into poly handling), with
// now and then a Reset/Panic press. The property:
//   - no hanging note: whenever every key is up and Note Hold is off (after
//     the last event at that clock), no (channel, note) that received a
//     Note On is left without a Note Off after its last Note On (All Notes
//     Off counting for every note of its channel);
//   - every message the module sends is well-formed MIDI;
//   - every message is stamped with the clock of the event being handled,
//     never before it, and the stamps never go back.
// The same holds behind midi_remapper with a rule that moves channel 1 to
// channel 2, two modhost instances fed one after the other.
#include <algorithm>
#include <random>
#include <set>

#include "keeper_test_support.h"
#include "remapper_chain.h"

namespace keeper_test {
namespace {

using modhost::Call;
using modhost::TraceEntry;

struct Stream {
  std::vector<Input> input;
  std::vector<uint32_t> checkpoints;  // clocks after which nothing may sound
};

class StreamWriter {
 public:
  StreamWriter(uint32_t seed, int channel) : random_(seed), channel_(channel) {}

  Stream write(size_t events) {
    while (stream_.input.size() < events) {
      step();
      checkpoint();
      clock_ += between(1, 6);
    }
    // Every key up, Note Hold off.
    for (uint32_t note : std::vector<uint32_t>(down_.begin(), down_.end())) release(note);
    clock_ += 1;
    setting(kNoteHold, 0);
    checkpoint();
    return stream_;
  }

 private:
  uint32_t between(uint32_t low, uint32_t high) { return low + random_() % (high - low + 1); }
  bool chance(uint32_t percent) { return random_() % 100 < percent; }

  void midi(uint32_t message) { stream_.input.push_back(Input::midi(clock_, message)); }
  void setting(const char* pin, double value) {
    stream_.input.push_back(Input::set(clock_, pin, value));
    if (std::string(pin) == kNoteHold) hold_ = value != 0.0;
  }
  // After the last event at the clock.
  void checkpoint() {
    if (down_.empty() && !hold_ && !stream_.input.empty() && stream_.input.back().clock == clock_) {
      stream_.checkpoints.push_back(clock_);
    }
  }

  uint32_t someNote() { return chance(85) ? between(55, 72) : between(0, 127); }
  void press(uint32_t note) {
    midi(noteOn(channel_, note, between(1, 127)));
    down_.insert(note);
  }
  void release(uint32_t note) {
    midi(chance(30) ? noteOn(channel_, note, 0) : noteOff(channel_, note, between(0, 127)));
    down_.erase(note);
  }
  uint32_t someKeyDown() {
    auto it = down_.begin();
    std::advance(it, between(0, static_cast<uint32_t>(down_.size() - 1)));
    return *it;
  }

  void step() {
    const uint32_t kind = between(0, 99);
    if (kind < 33) {
      // A new key, or now and then one already down.
      press(!down_.empty() && chance(10) ? someKeyDown() : someNote());
    } else if (kind < 63) {
      if (!down_.empty()) {
        release(someKeyDown());
      } else if (chance(30)) {
        release(someNote());  // a stray release
      }
    } else if (kind < 68) {
      if (!down_.empty()) {
        const uint32_t note = someKeyDown();
        release(note);
        press(note);
      }
    } else if (kind < 92) {
      switch (between(0, 6)) {
        case 0:
          setting(kMemoryMode, between(0, 3));
          break;
        case 1:
          setting(kVelocityMode, between(0, 3));
          break;
        case 2:
          setting(kNoteHold, between(0, 1));
          break;
        case 3:
          setting(kVoices, between(1, 16));
          break;
        case 4:
          setting(kVoicing, between(0, 1));
          break;
        case 5:
          setting(kMonoMode, between(0, 1));
          break;
        default:
          setting(kArpStatus, chance(70) ? 0 : 1);
          break;
      }
    } else if (kind < 98) {
      // Controllers that no part of the chain holds back or reads as a
      // channel-mode message, pitch bend, pressure.
      static constexpr uint32_t kControllers[] = {1, 7, 10, 11, 64, 74};
      const int channel = static_cast<int>(between(1, 16));
      switch (between(0, 2)) {
        case 0:
          midi(cc(channel, kControllers[between(0, 5)], between(0, 127)));
          break;
        case 1:
          midi(voice(0xE0, channel, between(0, 127), between(0, 127)));
          break;
        default:
          midi(voice(0xD0, channel, between(0, 127)));
          break;
      }
    } else if (chance(40)) {
      // A Reset/Panic press; the module forgets the keys, which stay down.
      setting(kReset, 10);
      clock_ += 1;
      setting(kReset, 0);
    }
  }

  std::mt19937 random_;
  int channel_;
  uint32_t clock_ = 10;
  std::set<uint32_t> down_;
  bool hold_ = false;
  Stream stream_;
};

// Checks the property on what `instance` sent for `stream`; `what` names
// the run in failures.
void expectProperty(const Instance& instance, const Stream& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const std::vector<Timed> sent = sentBy(instance);
  ASSERT_FALSE(sent.empty());

  std::set<uint32_t> inputClocks;
  for (const Input& in : stream.input) inputClocks.insert(in.clock);
  uint32_t last = 0;
  size_t looked = 0;
  for (const TraceEntry& entry : instance.trace()) {
    if (entry.call != Call::sendMidi) continue;
    ++looked;
    ASSERT_EQ(entry.clock, entry.hostClock) << "stamped at the clock of the event handled";
    ASSERT_TRUE(inputClocks.count(entry.clock))
        << "sent at " << entry.clock << ", where no event was";
    ASSERT_GE(entry.clock, last);
    last = entry.clock;
    ASSERT_TRUE(wellFormed(entry.message)) << std::hex << entry.message;
  }
  ASSERT_EQ(looked, sent.size());

  SoundingNotes notes;
  size_t next = 0;
  for (uint32_t checkpoint : stream.checkpoints) {
    while (next < sent.size() && sent[next].clock <= checkpoint) notes.hear(sent[next++].message);
    ASSERT_EQ(notes.sounding(), std::vector<std::string>{})
        << "every key up and Note Hold off at clock " << checkpoint;
  }
  ASSERT_FALSE(stream.checkpoints.empty());
  EXPECT_EQ(stream.checkpoints.back(), stream.input.back().clock);
}

void schedule(Instance& instance, const std::vector<Input>& input) {
  for (const Input& in : input) {
    if (in.pin == nullptr) {
      instance.scheduleMidi(in.clock, kMidiIn, in.message);
    } else {
      instance.schedule(in.clock, in.pin, valueFor(in.pin, in.value));
    }
  }
  instance.run(input.back().clock + 1 + static_cast<uint32_t>(instance.blockSize()));
}

constexpr size_t kEvents = 4000;
constexpr int32_t kBlockSizes[] = {1, 7, 64, 256};

TEST(NoteKeeperProperty, NoHangingNoteOverRandomStreams) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const Stream stream = StreamWriter(seed, 3).write(kEvents);
    const int32_t blockSize = kBlockSizes[seed % 4];
    auto instance = openKeeper({{kChannel, 2}, {kMonoMode, seed % 2 ? 1.0 : 0.0}}, blockSize);
    schedule(*instance, stream.input);
    expectProperty(*instance, stream,
                   "seed " + std::to_string(seed) + ", blocks of " + std::to_string(blockSize));
    if (HasFatalFailure()) return;
  }
}

// The stream on channel 1 passes midi_remapper first, with a rule that moves
// channel 1 to channel 2; note_keeper watches channel 2 and gets the
// remapper's output at the clocks it gave, with the setting changes between.
TEST(NoteKeeperProperty, NoHangingNoteBehindAChannelMovingRemapper) {
  for (uint32_t seed = 101; seed <= 112; ++seed) {
    const Stream stream = StreamWriter(seed, 1).write(kEvents);
    const int32_t blockSize = kBlockSizes[seed % 4];

    std::vector<Timed> midiIn;
    for (const Input& in : stream.input) {
      if (in.pin == nullptr) midiIn.push_back({in.clock, in.message});
    }
    const std::vector<Timed> moved = remapThrough({"1,*,*,*,*,*,N,2,*,*,*,*,*"}, midiIn, blockSize);
    ASSERT_EQ(moved.size(), midiIn.size()) << "one message out for each in";

    // The settings where they were, the moved messages at the clocks the
    // remapper gave them.
    Stream chained;
    chained.checkpoints = stream.checkpoints;
    size_t next = 0;
    for (const Input& in : stream.input) {
      if (in.pin != nullptr) {
        chained.input.push_back(in);
        continue;
      }
      ASSERT_LT(next, moved.size());
      ASSERT_EQ(moved[next].clock, in.clock);
      chained.input.push_back(Input::midi(moved[next].clock, moved[next].message));
      ++next;
    }
    for (const Timed& m : moved) {
      if ((m.message & 0xE0) == 0x80) {
        ASSERT_EQ(m.message & 0x0F, 1u) << "notes moved to channel 2";
      }
    }

    auto instance = openKeeper({{kChannel, 1}, {kMonoMode, 1}}, blockSize);
    schedule(*instance, chained.input);
    expectProperty(
        *instance, chained,
        "chain, seed " + std::to_string(seed) + ", blocks of " + std::to_string(blockSize));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace keeper_test
