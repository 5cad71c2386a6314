// The level factor of "Volume Adjust": how much one of n stacked unison
// voices is turned down so that their sum keeps its level.
#pragma once

#include <cstdint>

namespace note_keeper {

// "Volume Adjust Mode" values.
enum VolumeMode : int16_t { VOLUME_PEAK = 0, VOLUME_ENERGY = 1, VOLUME_OFF = 2 };

// The factor for `voices` voices: Peak 1/n, Energy 1 - (1 - 1/n)^2, Off 1,
// each rounded to single precision. A mode outside the list keeps `current`.
// A count below 1 (which the pin's list does not offer) counts as 1.
float levelFactor(int16_t mode, int32_t voices, float current);

}  // namespace note_keeper
