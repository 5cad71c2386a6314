// bool_gate's GUI side, driven by modhost's GUI host: the conversion for a
// table of inputs, initialise with and without declared pins, and a fresh
// read and write on every pin-change notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "bool_gate_test_support.h"
#include "core/gui_instance.h"

namespace {

using bool_gate_test::boolGate;
using bool_gate_test::guiCalls;
using modhost::Call;
using modhost::GuiInstance;
using modhost::PinValue;
using modhost::TraceEntry;

constexpr int32_t floatIn = 0;
constexpr int32_t boolOut = 1;

// One GUI-side object and the trace of what it asks of the host.
struct GuiSide {
  modhost::Trace trace;
  uint32_t clock = 0;
  GuiInstance gui{boolGate(), &trace, &clock};

  // The GUI calls since the last take.
  std::vector<TraceEntry> take() {
    std::vector<TraceEntry> calls = guiCalls(trace.entries);
    trace.clear();
    return calls;
  }
};

// A conversion: one read of "Float In", then one write of "Bool Out".
void expectConversion(const std::vector<TraceEntry>& calls, int64_t written) {
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, Call::guiGetPinValue);
  EXPECT_EQ(calls[0].pin, floatIn);
  EXPECT_EQ(calls[1].call, Call::guiSetPinValue);
  EXPECT_EQ(calls[1].pin, boolOut);
  EXPECT_EQ(calls[1].value, modhost::TraceValue(written));
}

// The float the module was handed, as the trace records it.
float handedValue(const TraceEntry& read) {
  return static_cast<float>(std::get<double>(read.value));
}

bool sameFloat(float a, float b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

struct ConversionCase {
  const char* label;
  PinValue value;
  float handed;  // the float the host keeps for the value
  int32_t expected;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.label; }

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float subnormal = std::numeric_limits<float>::denorm_min() * 3.0f;

const ConversionCase conversionCases[] = {
    {"zero", PinValue::number(0.0), 0.0f, 0},
    {"negative_zero", PinValue::number(-0.0), -0.0f, 0},
    {"tiny", PinValue::number(1e-30), 1e-30f, 1},
    {"negative", PinValue::number(-5.0), -5.0f, 1},
    {"half", PinValue::number(0.5), 0.5f, 1},
    {"one", PinValue::number(1.0), 1.0f, 1},
    {"nan", PinValue::text("nan"), std::numeric_limits<float>::quiet_NaN(), 1},
    {"inf", PinValue::text("inf"), inf, 1},
    {"negative_inf", PinValue::text("-inf"), -inf, 1},
    {"subnormal", PinValue::number(subnormal), subnormal, 1},
    {"negative_subnormal", PinValue::number(-subnormal), -subnormal, 1},
    {"largest", PinValue::number(std::numeric_limits<float>::max()),
     std::numeric_limits<float>::max(), 1},
};

class BoolGateConversion : public testing::TestWithParam<ConversionCase> {};

// The value given as the patch value: declared, then converted at initialise.
TEST_P(BoolGateConversion, AtInitialise) {
  const ConversionCase& c = GetParam();
  GuiSide side;
  side.gui.setPatchValue("Float In", c.value);
  side.gui.initialise();
  const std::vector<TraceEntry> calls = side.take();
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<TraceEntry> conversion(calls.begin() + 2, calls.end());
  expectConversion(conversion, c.expected);
  EXPECT_TRUE(sameFloat(handedValue(conversion[0]), c.handed))
      << "the module was handed " << handedValue(conversion[0]);
  EXPECT_EQ(side.gui.value("Bool Out"), static_cast<float>(c.expected));
}

// The value given as a change from the opposite result, so that a stale or
// missing write shows.
TEST_P(BoolGateConversion, OnChange) {
  const ConversionCase& c = GetParam();
  GuiSide side;
  side.gui.setPatchValue("Float In", PinValue::number(c.expected == 1 ? 0.0 : 2.0));
  side.gui.initialise();
  ASSERT_EQ(side.gui.value("Bool Out"), static_cast<float>(1 - c.expected));
  side.take();

  side.gui.setPin("Float In", c.value);
  const std::vector<TraceEntry> calls = side.take();
  expectConversion(calls, c.expected);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(sameFloat(handedValue(calls[0]), c.handed));
  EXPECT_EQ(side.gui.value("Bool Out"), static_cast<float>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(BoolGate, BoolGateConversion, testing::ValuesIn(conversionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Initialise declares "Float In", then "Bool Out", then reads and writes.
TEST(BoolGateGui, InitialiseDeclaresThenConverts) {
  GuiSide side;
  side.gui.setPatchValue("Float In", PinValue::number(0.5));
  side.gui.initialise();
  const std::vector<TraceEntry> calls = side.take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call, Call::guiAddPin);
  EXPECT_EQ(calls[0].pinName, "Float In");
  EXPECT_EQ(calls[0].value, modhost::TraceValue(int64_t{DT_FLOAT}));
  EXPECT_EQ(calls[1].call, Call::guiAddPin);
  EXPECT_EQ(calls[1].pinName, "Bool Out");
  EXPECT_EQ(calls[1].value, modhost::TraceValue(int64_t{DT_BOOLEAN}));
  expectConversion({calls[2], calls[3]}, 1);
  EXPECT_TRUE(side.gui.unmatchedPatchValues().empty());
}

// With the pins already declared, initialise adds none but still converts,
// and converts from the host's current value.
TEST(BoolGateGui, SecondInitialiseDeclaresNothingButConverts) {
  GuiSide side;
  side.gui.initialise();
  side.gui.setPin("Float In", PinValue::number(-5.0));
  side.take();

  side.gui.initialise(true);
  expectConversion(side.take(), 1);
  EXPECT_EQ(side.gui.pins().size(), 2u);

  side.gui.setPin("Float In", PinValue::number(-0.0));
  side.take();
  side.gui.initialise(true);
  expectConversion(side.take(), 0);
  EXPECT_EQ(side.gui.pins().size(), 2u);
}

// A change reported for "Bool Out" itself converts again: the host's new
// value is overwritten with the one "Float In" gives.
TEST(BoolGateGui, BoolOutChangeWritesTheSameValueBack) {
  struct Case {
    double in;
    bool setTo;
    int32_t expected;
  };
  for (const Case c : {Case{-5.0, false, 1}, Case{0.0, true, 0}, Case{0.25, true, 1}}) {
    SCOPED_TRACE(testing::Message() << "Float In " << c.in << ", Bool Out set to " << c.setTo);
    GuiSide side;
    side.gui.setPatchValue("Float In", PinValue::number(c.in));
    side.gui.initialise();
    side.take();
    side.gui.setPin("Bool Out", PinValue::boolean(c.setTo));
    expectConversion(side.take(), c.expected);
    EXPECT_EQ(side.gui.value("Bool Out"), static_cast<float>(c.expected));
  }
}

// Every notification reads and writes in full, even when neither the input
// nor the result changed, and whatever pin index it names.
TEST(BoolGateGui, EveryNotificationConvertsInFull) {
  GuiSide side;
  side.gui.setPatchValue("Float In", PinValue::number(0.5));
  side.gui.initialise();
  side.take();

  side.gui.setPin("Float In", PinValue::number(0.5));
  expectConversion(side.take(), 1);
  side.gui.setPin("Float In", PinValue::number(0.25));
  expectConversion(side.take(), 1);

  SEModuleRecord* record = side.gui.record();
  for (int32_t pin : {floatIn, boolOut, 7, -1}) {
    SCOPED_TRACE(pin);
    record->dispatcher(record, SE_GUI_OP_PIN_CHANGED, pin, 0, nullptr, 0.0f);
    expectConversion(side.take(), 1);
  }
  EXPECT_TRUE(std::none_of(side.trace.entries.begin(), side.trace.entries.end(),
                           [](const TraceEntry& e) { return e.call == Call::error; }));
}

// Objects keep no state of their own: two of them follow their own inputs.
TEST(BoolGateGui, ObjectsAreIndependent) {
  GuiSide one;
  GuiSide two;
  one.gui.setPatchValue("Float In", PinValue::number(3.0));
  one.gui.initialise();
  two.gui.initialise();
  EXPECT_EQ(one.gui.value("Bool Out"), 1.0f);
  EXPECT_EQ(two.gui.value("Bool Out"), 0.0f);
  two.gui.setPin("Float In", PinValue::number(-1.0));
  one.gui.setPin("Float In", PinValue::number(0.0));
  EXPECT_EQ(one.gui.value("Bool Out"), 0.0f);
  EXPECT_EQ(two.gui.value("Bool Out"), 1.0f);
}

}  // namespace
