#include "level_factor.h"

namespace note_keeper {

float levelFactor(int16_t mode, int32_t voices, float current) {
  const double n = voices > 1 ? static_cast<double>(voices) : 1.0;
  switch (mode) {
    case VOLUME_PEAK:
      return static_cast<float>(1.0 / n);
    case VOLUME_ENERGY: {
      // x is rounded to single precision first; x * x of two floats is exact
      // in double, so 1 - x * x is rounded once more, to single precision.
      const double x = static_cast<float>(1.0 - 1.0 / n);
      return static_cast<float>(1.0 - x * x);
    }
    case VOLUME_OFF:
      return 1.0f;
    default:
      return current;
  }
}

}  // namespace note_keeper
