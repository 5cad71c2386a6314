// midi_remapper: MIDI messages rewritten by up to ten rules typed as text,
// with RPN and NRPN controller sequences taken as single 14-bit parameter
// messages. A module of the kit's older form: one export, main, and the
// kit's own event queue and clock.
#pragma once

#include <cstdint>

#include "remapper.h"
#include "se_older_module_base.h"

namespace midi_remapper {

enum Pin : int32_t {
  MIDI_INPUT,
  MIDI_OUTPUT,
  RULE_1_INPUT,  // "Rule 1" to "Rule 10": pins 2 to 11
  RULE_10_INPUT = RULE_1_INPUT + kRuleCount - 1,
  PIN_COUNT
};

// The about text of the descriptor.
extern const char* const aboutText;

class Module final : public older_form::SEModule_base, private MidiSink {
 public:
  explicit Module(SEHostCallback host);

  bool getModuleInfo(SEModuleInfo* info) override;
  bool describePin(int32_t index, SEPinProperties* properties) override;
  void onInputStatus(SEPin* pin) override;
  void onMidiData(uint32_t clock, uint32_t message) override;

  // The per-block function: there is nothing to compute between events.
  void sleepWhenIdle(int32_t bufferOffset, int32_t sampleCount);

 private:
  // Every message leaves on "MIDI Out".
  void send(uint32_t clock, uint32_t message) override;

  const char* ruleText_[kRuleCount] = {};  // the rule pins' texts, kept by the host
  Remapper remapper_{*this};
};

}  // namespace midi_remapper
