// The rule text: thirteen comma-separated fields, six that select messages,
// a pass flag and six that describe the message to produce, then up to two
// arrows that choose where the output data come from:
//
//   1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127
//
// A text that does not parse disables its rule; nothing is reported.
#pragma once

#include <cstdint>

#include "remap_types.h"

namespace midi_remapper {

// The longest rule text that is read; a longer one disables its rule (a cut
// text could read as a different rule).
constexpr int32_t kRuleTextMax = 127;

// Parses `text` (null reads as empty) into rule `index` (0 to 9) of `rules`:
// the record is rewritten from scratch, except that a pass flag that is
// neither y nor n keeps the flag of the record's last valid parse. A valid
// rule raises highestRule to `index`; an invalid one leaves the record all
// zero and highestRule as it was. The text is only read, and nothing is
// allocated.
void parseRule(RuleSet& rules, int32_t index, const char* text);

}  // namespace midi_remapper
