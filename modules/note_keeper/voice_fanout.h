// The unison fan-out: every Note On and Note Off the module makes leaves once
// per voice, by one of two voicing systems, and each note remembers which
// voices its Note Ons reached so that its Note Off reaches the same ones.
#pragma once

#include <cstdint>

namespace note_keeper {

// "SE Voicing System" values. Any value but Original(Old) fans out as
// New(Restricted).
enum VoicingSystem : int16_t { VOICING_NEW = 0, VOICING_ORIGINAL = 1 };

// Where the module's messages go.
class MidiSink {
 public:
  virtual void send(uint32_t clock, uint32_t message) = 0;

 protected:
  ~MidiSink() = default;
};

// sendVoices: `message` with its channel bits cleared goes out `count` times
// at `clock`: under Original(Old) each time on `channel` (0 to 15), under
// New(Restricted) voice i on channel (i AND 15), whatever channel the note
// came in on. A count of 0 or less sends nothing.
void sendVoices(MidiSink& out, int16_t voicingSystem, uint32_t clock, int32_t count,
                int32_t channel, uint32_t message);

// The voices a note's Note Ons reached since its last Note Off, by voicing
// system: New(Restricted) channels 1 to newVoices, Original(Old) oldVoices
// copies on the watched channel. After a Note Off the counts stay (a second
// Note Off goes where the first went) and `sounding` is false; the next
// Note On starts the record again.
struct VoiceReach {
  int32_t newVoices = 0;
  int32_t oldVoices = 0;
  bool sounding = false;
};

// A Note On through sendVoices, noted in `reach`. A note sounding already
// adds this Note On's voices to those it reached (a unison count or voicing
// system changed in between leaves the earlier voices sounding).
void sendNoteOn(MidiSink& out, VoiceReach& reach, int16_t voicingSystem, uint32_t clock,
                int32_t count, int32_t channel, uint32_t message);

// A Note Off (or a Note On with velocity 0) to every voice in `reach`: the
// New(Restricted) ones first, then the Original(Old) copies on `channel`.
void sendNoteOff(MidiSink& out, VoiceReach& reach, uint32_t clock, int32_t channel,
                 uint32_t message);

}  // namespace note_keeper
