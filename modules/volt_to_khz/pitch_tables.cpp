#include "pitch_tables.h"

#include <atomic>

#include "se_deterministic_math.h"

namespace volt_to_khz {

namespace detmath = se_kit::detmath;

float octaveTable[kOctaveCount];
FineEntry fineTable[kFineCount];
double wideOctaveTable[kOctaveCount];
WideFineEntry wideFineTable[kFineCount];

namespace {

// Set once both tables are filled; read by every later open.
std::atomic<bool> tablesReady{false};

// Powers of two are exact, so each octave entry is kBaseKhz scaled exactly
// and rounded once to float.
void fillOctaves() {
  octaveTable[kOctaveOffset] = static_cast<float>(kBaseKhz);
  for (int32_t k = 1; k <= kOctaveOffset; ++k) {
    octaveTable[kOctaveOffset + k] = static_cast<float>(detmath::powerOfTwo(k) * kBaseKhz);
    octaveTable[kOctaveOffset - k] = static_cast<float>((1.0 / detmath::powerOfTwo(k)) * kBaseKhz);
  }
}

// 2^(i/512) from + - * / only, so the floats are the same in every build;
// each step's slope is the difference of two double values, rounded once.
void fillSteps() {
  double next = 1.0;
  for (int32_t i = 0; i < kFineCount; ++i) {
    const double base = next;
    next = detmath::exp2(static_cast<double>(i + 1) / kFineCount);
    fineTable[i] = {static_cast<float>(base), static_cast<float>(next - base)};
  }
}

void widen() {
  for (int32_t j = 0; j < kOctaveCount; ++j) wideOctaveTable[j] = octaveTable[j];
  for (int32_t i = 0; i < kFineCount; ++i) {
    wideFineTable[i] = {fineTable[i].base, fineTable[i].slope};
  }
}

}  // namespace

void buildTables() {
  if (tablesReady.load(std::memory_order_acquire)) return;
  fillOctaves();
  fillSteps();
  widen();
  tablesReady.store(true, std::memory_order_release);
}

}  // namespace volt_to_khz
