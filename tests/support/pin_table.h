// A module's pin descriptions checked against a table, one row a pin.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pin_info.h"

namespace se_test {

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  std::optional<std::string> defaultText;
  std::optional<std::string> extraText;
};

// Exactly the rows' pins, in order, with no flags; every pin but the MIDI
// ones is bound to a field of its own. Call it under ASSERT_NO_FATAL_FAILURE
// before indexing `pins`: a count that differs is fatal.
inline void expectPinsAsDescribed(const std::vector<modhost::PinInfo>& pins,
                                  const std::vector<PinRow>& expected) {
  ASSERT_EQ(pins.size(), expected.size()) << "index " << expected.size() << " describes nothing";
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(pins[i].name, expected[i].name);
    EXPECT_EQ(pins[i].direction, expected[i].direction);
    EXPECT_EQ(pins[i].datatype, expected[i].datatype);
    EXPECT_EQ(pins[i].defaultText, expected[i].defaultText);
    EXPECT_EQ(pins[i].extraText, expected[i].extraText);
    EXPECT_EQ(pins[i].flags, 0);
    EXPECT_EQ(pins[i].variable == nullptr, pins[i].datatype == DT_MIDI)
        << "every pin but the MIDI ones is bound to a field";
    for (size_t j = 0; j < i; ++j) {
      if (pins[i].variable != nullptr) {
        EXPECT_NE(pins[i].variable, pins[j].variable);
      }
    }
  }
}

}  // namespace se_test
