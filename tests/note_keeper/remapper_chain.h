// midi_remapper ahead of note_keeper: its library through modhost, given
// rule texts and MIDI at clocks, gives what it sent.
#pragma once

#include <string>
#include <vector>

#include "keeper_test_support.h"

namespace keeper_test {

inline std::vector<Timed> remapThrough(const std::vector<std::string>& rules,
                                       const std::vector<Timed>& input, int32_t blockSize) {
  Instance remapper(modhost::Library::load(std::string(MODHOST_TEST_BIN_DIR) + "/midi_remapper" +
                                           SE_MODULE_SUFFIX));
  for (size_t i = 0; i < rules.size(); ++i) {
    remapper.setPin("Rule " + std::to_string(i + 1), PinValue::text(rules[i]));
  }
  remapper.open(44100.0f, blockSize);
  for (const Timed& m : input) remapper.scheduleMidi(m.clock, "MIDI In", m.message);
  remapper.run(input.back().clock + 1 + static_cast<uint32_t>(blockSize));
  std::vector<Timed> sent;
  for (const modhost::MidiOutput& out : remapper.midiOut())
    sent.push_back({out.clock, out.message});
  return sent;
}

}  // namespace keeper_test
