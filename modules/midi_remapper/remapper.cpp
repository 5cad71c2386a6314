#include "remapper.h"

#include <algorithm>

namespace midi_remapper {

void Remapper::receive(uint32_t time, uint32_t message, uint32_t now) {
  if ((message & 0x80u) == 0) return;
  // System messages never touch the recogniser, so they may fall inside a
  // parameter sequence without breaking it.
  if ((message & 0xF0u) == 0xF0u) {
    out_.send(std::max(time, now), message);
    return;
  }
  RemapMessage m;
  m.kind = static_cast<int32_t>(message & 0xF0u);
  m.channel = static_cast<int32_t>(message & 0x0Fu);
  m.data1 = static_cast<int32_t>((message >> 8) & 0xFFu);
  m.data2 = static_cast<int32_t>((message >> 16) & 0xFFu);
  m.time = time;
  if (recogniser_.takes(m)) {
    recogniser_.handle(m, now, engine_);
  } else {
    engine_.applyRules(m, now);
  }
}

}  // namespace midi_remapper
