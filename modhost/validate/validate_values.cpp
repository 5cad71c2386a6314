/*
 * Draws the random inputs an episode feeds a module: pin values, audio samples, streams and packed
 * MIDI messages. All draws come from the caller's generator and no state is kept here, so adding,
 * dropping or reordering one draw changes whatever a seed yields after it. Audio goes through
 * randomSample, which streams call for their end points, noise and steps. The damaged flag only
 * adds NaN and infinities; out-of-range samples, extreme integers and unlisted choices come
 * without it.
 */
#include "validate/validate_values.h"

#include <algorithm>
#include <limits>

namespace modhost {
namespace {

// Packs the status into the low byte and the data into the next two, masked to seven bits: 0x93,
// 60, 127 gives 0x7F3C93. Data left out stays 0.
uint32_t message(uint32_t status, uint32_t first = 0, uint32_t second = 0) {
  return (status & 0xFF) | ((first & 0x7F) << 8) | ((second & 0x7F) << 16);
}

uint32_t dataByte(Random& random) {
  // The extremes as often as anything in between.
  switch (random.between(0, 5)) {
    case 0:
      return 0;
    case 1:
      return 127;
    default:
      return static_cast<uint32_t>(random.between(0, 127));
  }
}

float nonFinite(Random& random) {
  switch (random.between(0, 2)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    default:
      return -std::numeric_limits<float>::infinity();
  }
}

}  // namespace

std::string randomText(Random& random) {
  size_t length = 0;
  const int64_t kind = random.between(0, 9);
  // Two texts in ten are empty, six have 1 to 24 characters and two have 300, all printable ASCII
  // with no control characters.
  if (kind < 2) {
    length = 0;
  } else if (kind < 8) {
    length = static_cast<size_t>(random.between(1, 24));
  } else {
    length = 300;
  }
  std::string text(length, ' ');
  for (char& c : text) c = static_cast<char>(random.between(0x20, 0x7E));
  return text;
}

PinValue randomInputValue(Random& random, const PinInfo& pin, bool damaged) {
  switch (pin.datatype) {
    case DT_CHOICE: {
      const int64_t kind = random.between(0, 19);
      // Of twenty draws, 14 give a listed value, 3 an item's text and 3 an unlisted number. An
      // empty list skips both picks and always ends in the loop below.
      if (!pin.items.empty() && kind < 14) {
        return PinValue::number(random.pick(pin.items).value);
      }
      if (!pin.items.empty() && kind < 17) return PinValue::text(random.pick(pin.items).text);
      // A number the list does not hold, as a damaged patch might carry.
      int32_t value = 0;
      do {
        value = random.chance(0.5) ? static_cast<int32_t>(random.between(-3, 200))
                                   : static_cast<int32_t>(random.between(-32768, 32767));
      } while (findItemByValue(pin.items, value) != nullptr);
      return PinValue::number(value);
    }
    case DT_BOOLEAN:
      return PinValue::boolean(random.chance(0.5));
    case DT_INT:
      switch (random.between(0, 7)) {
        case 0:
          return PinValue::number(std::numeric_limits<int32_t>::max());
        case 1:
          return PinValue::number(std::numeric_limits<int32_t>::min());
        default:
          return PinValue::number(static_cast<double>(random.between(-1000, 1000)));
      }
    case DT_FLOAT:
      // The chance is drawn only when damaged is set, so the flag also shifts the draws that
      // follow for the same seed.
      if (damaged && random.chance(0.2)) return PinValue::number(nonFinite(random));
      return PinValue::number(random.real(-10.0, 10.0));
    case DT_STRING:
      return PinValue::text(randomText(random));
    case DT_FSAMPLE:
      return PinValue::number(randomSample(random, pin, damaged));
    default:
      return zeroValue(pin.datatype);
  }
}

float randomSample(Random& random, const PinInfo& pin, bool damaged) {
  if (damaged && random.chance(0.15)) return nonFinite(random);
  double low = -1.0;
  double high = 1.0;
  if (pin.range) {
    // Declared ranges are in volts and 10 V is a sample of 1.0. The bounds may come in either
    // order: 10 and -5 give low -0.5 and high 1.0.
    low = std::min(pin.range->lower, pin.range->upper) / 10.0;
    high = std::max(pin.range->lower, pin.range->upper) / 10.0;
  }
  const int64_t kind = random.between(0, 19);
  if (kind == 0) return static_cast<float>(low);
  if (kind == 1) return static_cast<float>(high);
  if (kind < 4) {
    // Beyond the range, by up to three times its width.
    const double width = std::max(high - low, 1e-3);
    return static_cast<float>(random.chance(0.5) ? high + random.real(0.0, 3.0 * width)
                                                 : low - random.real(0.0, 3.0 * width));
  }
  return static_cast<float>(random.real(low, high));
}

std::vector<float> randomStream(Random& random, const PinInfo& pin, size_t length, bool damaged) {
  std::vector<float> samples(length);
  // A ramp, noise, or steps: what cables carry.
  const int64_t shape = random.between(0, 2);
  const float from = randomSample(random, pin, damaged);
  const float to = randomSample(random, pin, damaged);
  float step = from;
  for (size_t i = 0; i < length; ++i) {
    switch (shape) {
      case 0:
        // Dividing by length stops the ramp one step short of its end: 0 to 1 over four samples
        // gives 0, 0.25, 0.5, 0.75. With length 0 the loop never runs, so nothing is divided.
        samples[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(length);
        break;
      case 1:
        samples[i] = randomSample(random, pin, damaged);
        break;
      default:
        // A level holds for about 20 samples on average before a new one is drawn.
        if (random.chance(0.05)) step = randomSample(random, pin, damaged);
        samples[i] = step;
        break;
    }
  }
  return samples;
}

uint32_t randomMidiMessage(Random& random) {
  const auto channel = static_cast<uint32_t>(random.between(0, 15));
  switch (random.between(0, 9)) {
    case 0:
      return message(0x80 | channel, dataByte(random), dataByte(random));
    case 1:
    case 2:  // note on, velocity 0 (a note off) included
      return message(0x90 | channel, dataByte(random), random.chance(0.2) ? 0 : dataByte(random));
    case 3:
      return message(0xA0 | channel, dataByte(random), dataByte(random));
    case 4:  // controllers, the channel-mode ones (120 to 127) included
      return message(
          0xB0 | channel,
          random.chance(0.2) ? static_cast<uint32_t>(random.between(120, 127)) : dataByte(random),
          dataByte(random));
    case 5:
      return message(0xC0 | channel, dataByte(random));
    case 6:
      return message(0xD0 | channel, dataByte(random));
    case 7:
      return message(0xE0 | channel, dataByte(random), dataByte(random));
    default: {
      // 0xF0 and 0xF7 are left out: the variable-length data they frame does not fit two data
      // bytes. The channel drawn above goes unused for these statuses.
      static constexpr uint32_t kSystem[] = {0xF1, 0xF2, 0xF3, 0xF6, 0xF8,
                                             0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
      const uint32_t status =
          kSystem[static_cast<size_t>(random.between(0, std::size(kSystem) - 1))];
      if (status == 0xF1 || status == 0xF3) return message(status, dataByte(random));
      if (status == 0xF2) return message(status, dataByte(random), dataByte(random));
      return message(status);
    }
  }
}

}  // namespace modhost
