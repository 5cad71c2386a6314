// The floating-point environment a module call must leave as it found it:
// the rounding mode, and on x86 the x87 control word and the SSE control and
// status register (MXCSR).
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

struct FpEnvironment {
  int rounding = 0;         // std::fegetround()
  uint16_t x87Control = 0;  // fnstcw; 0 where there is no x87 unit
  uint32_t mxcsr = 0;       // _mm_getcsr(); 0 where there is no SSE unit
};

FpEnvironment readFpEnvironment();
// Sets all three back (MXCSR including its sticky exception flags).
void restoreFpEnvironment(const FpEnvironment& environment);

// The control parts only: MXCSR's exception flags (bits 0 to 5) are set by
// ordinary arithmetic and are no change of the environment.
bool sameFpEnvironment(const FpEnvironment& a, const FpEnvironment& b);

// What differs, e.g. "rounding mode to-nearest -> upward, MXCSR 0x1f80 ->
// 0x5f80 (rounding)"; "" if nothing does.
std::string describeFpChange(const FpEnvironment& before, const FpEnvironment& after);

}  // namespace modhost
