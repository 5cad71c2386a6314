// The remapper's whole message path, with no host: system messages pass
// straight through, channel messages go to the recogniser while a parameter
// sequence is in progress (or one starts), else straight to the rules. A
// host (the module), a fuzz target or a benchmark drives it the same way:
//
//   struct Out : midi_remapper::MidiSink { void send(uint32_t, uint32_t) override; } out;
//   midi_remapper::Remapper remapper(out);
//   remapper.parseRule(0, "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127");
//   remapper.receive(clock, 0x7F00E0, clock);  // sends 0x7F05B0 at `clock`
//
// Nothing here allocates, locks or calls the system.
#pragma once

#include <cstdint>

#include "remap_types.h"
#include "rule_engine.h"
#include "rule_parser.h"
#include "sequence_recogniser.h"

namespace midi_remapper {

class Remapper {
 public:
  explicit Remapper(MidiSink& out) : engine_(rules_, out), out_(out) {}
  Remapper(const Remapper&) = delete;
  Remapper& operator=(const Remapper&) = delete;

  // Rule `index` (0 to 9) from its text (see rule_parser.h). The recogniser
  // is not reset.
  void parseRule(int32_t index, const char* text) {
    midi_remapper::parseRule(rules_, index, text);
    engine_.rulesChanged();
  }

  // One short message that arrived at `time`; `now` is the current sample
  // clock. Everything sent leaves at the later of its own time and `now`.
  // A word whose low byte is no status byte is no MIDI message: nothing
  // leaves for it.
  void receive(uint32_t time, uint32_t message, uint32_t now);

  const RuleSet& rules() const { return rules_; }
  const SequenceRecogniser& recogniser() const { return recogniser_; }

 private:
  RuleSet rules_;
  RuleEngine engine_;
  SequenceRecogniser recogniser_;
  MidiSink& out_;
};

}  // namespace midi_remapper
