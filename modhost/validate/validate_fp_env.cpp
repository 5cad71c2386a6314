/*
 * Reads, compares, restores and describes the floating-point control state: the C rounding mode
 * and, where the build has them, the x87 control word and MXCSR. A caller reads the state before
 * and after some code, compares the two and asks for a description if they differ. Comparing looks
 * at control bits only, while restoring writes the saved registers back whole.
 */
#include "validate/validate_fp_env.h"

#include <cfenv>
#include <cstdio>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define SE_HAS_MXCSR 1
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
// The x87 code below is GNU inline assembly, so the compiler is tested as well as the processor.
#define SE_HAS_X87 1
#endif

namespace modhost {
namespace {

// x87 control word: exception masks (0-5), precision (8-9), rounding (10-11).
constexpr uint16_t kX87ControlBits = 0x0F3F;
// MXCSR: DAZ (6), exception masks (7-12), rounding (13-14), flush to zero (15).
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

// The standard lets a platform leave out rounding macros it does not support, hence the #ifdef
// around the directed modes.
const char* roundingName(int mode) {
  switch (mode) {
    case FE_TONEAREST:
      return "to-nearest";
#ifdef FE_UPWARD
    case FE_UPWARD:
      return "upward";
#endif
#ifdef FE_DOWNWARD
    case FE_DOWNWARD:
      return "downward";
#endif
#ifdef FE_TOWARDZERO
    case FE_TOWARDZERO:
      return "toward-zero";
#endif
    default:
      return "unknown";
  }
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// Names the fields of an x87 control word or MXCSR that differ.
std::string x87Fields(uint16_t a, uint16_t b) {
  std::string fields;
  auto add = [&fields](const char* name) {
    fields += fields.empty() ? name : std::string(", ") + name;
  };
  // XOR leaves just the bits that differ: 0x037F against 0x027F gives 0x0100, which is reported as
  // "precision".
  if ((a ^ b) & 0x003F) add("exception masks");
  if ((a ^ b) & 0x0300) add("precision");
  if ((a ^ b) & 0x0C00) add("rounding");
  return fields;
}

std::string mxcsrFields(uint32_t a, uint32_t b) {
  std::string fields;
  auto add = [&fields](const char* name) {
    fields += fields.empty() ? name : std::string(", ") + name;
  };
  // For example, 0x1F80 against 0x9FC0 differs in 0x8040 and gives "denormals-are-zero,
  // flush-to-zero".
  if ((a ^ b) & 0x0040) add("denormals-are-zero");
  if ((a ^ b) & 0x1F80) add("exception masks");
  if ((a ^ b) & 0x6000) add("rounding");
  if ((a ^ b) & 0x8000) add("flush-to-zero");
  return fields;
}

}  // namespace

FpEnvironment readFpEnvironment() {
  FpEnvironment environment;
  environment.rounding = std::fegetround();
#if defined(SE_HAS_X87)
  uint16_t control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  environment.x87Control = control;
#endif
#if defined(SE_HAS_MXCSR)
  environment.mxcsr = _mm_getcsr();
#endif
  return environment;
}

void restoreFpEnvironment(const FpEnvironment& environment) {
  // Comes before the register writes, so that the saved registers have the last word on any
  // rounding bits it changes.
  std::fesetround(environment.rounding);
#if defined(SE_HAS_X87)
  uint16_t control = environment.x87Control;
  __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
#if defined(SE_HAS_MXCSR)
  _mm_setcsr(environment.mxcsr);
#endif
}

// Status flags are masked out because ordinary arithmetic sets them: MXCSR going from 0x1F80 to
// 0x1FA0 still compares as the same.
bool sameFpEnvironment(const FpEnvironment& a, const FpEnvironment& b) {
  return a.rounding == b.rounding && ((a.x87Control ^ b.x87Control) & kX87ControlBits) == 0 &&
         ((a.mxcsr ^ b.mxcsr) & kMxcsrControlBits) == 0;
}

// Its three tests mirror those of sameFpEnvironment(). If only one of the two were altered, a
// reported change could come with an empty description.
std::string describeFpChange(const FpEnvironment& before, const FpEnvironment& after) {
  std::string text;
  auto add = [&text](const std::string& part) { text += text.empty() ? part : ", " + part; };
  if (before.rounding != after.rounding) {
    add(std::string("rounding mode ") + roundingName(before.rounding) + " -> " +
        roundingName(after.rounding));
  }
  if ((before.x87Control ^ after.x87Control) & kX87ControlBits) {
    add("x87 control word " + hex(before.x87Control) + " -> " + hex(after.x87Control) + " (" +
        x87Fields(before.x87Control, after.x87Control) + ")");
  }
  if ((before.mxcsr ^ after.mxcsr) & kMxcsrControlBits) {
    add("MXCSR " + hex(before.mxcsr) + " -> " + hex(after.mxcsr) + " (" +
        mxcsrFields(before.mxcsr, after.mxcsr) + ")");
  }
  return text;
}

}  // namespace modhost
