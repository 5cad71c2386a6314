// The scenario's transport takes every value the host's record can hold:
// doubles (also "nan", "inf", "-inf") for tempo and positions, int32 for the
// time signature. Values no host means are read as given, each with one
// warning that names file, key and value; what the record cannot hold is
// refused with the one-line error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "modhost_test_support.h"
#include "run/scenario.h"

namespace {

using modhost::Scenario;
using modhost::ScenarioEvent;
using modhost::TransportChange;
using modhost_test::quoted;
using modhost_test::TempFolder;

// Parses scenario texts held in memory and checks the two outcomes of reading a transport: a
// record with its warnings, or one error. Rows give the JSON as raw text. An accepted row puts the
// same members into the initial transport and into an event at 0, so one parse covers both places;
// a refused row puts its object into one of them. What was read goes through expectFields, which
// relies on sameNumber so that a row expecting NaN can pass. The path given to the parser is there
// to be named in warnings and errors, and rows share no state.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The result is pasted into the JSON as a complete string value, so the quotation marks come from
// quoted and callers add none.
std::string probeModule() { return quoted(modhost_test::testModulePath("probe")); }

// A NaN equals a NaN here.
bool sameNumber(std::optional<double> a, std::optional<double> b) {
  // Presence is compared first: the next line tests a alone, so b must be known to be set whenever
  // a is before it is dereferenced. Unset against 0.0 is a difference.
  if (a.has_value() != b.has_value()) return false;
  // Two unset values are equal. NaN needs its own branch because NaN == NaN is false; a NaN
  // against a number fails in either order. Infinities go through ==, which keeps their sign, so
  // inf does not match -inf.
  return !a || (std::isnan(*a) ? std::isnan(*b) : *a == *b);
}

// Serves failure messages, not the comparison. std::to_string commonly prints six decimals, so two
// values that sameNumber tells apart can look alike in the message.
std::string show(std::optional<double> value) {
  return value ? std::to_string(*value) : std::string("unset");
}

// The fields as read: the initial transport's (TransportState) and an
// event's (TransportChange) are checked through the same record.
struct Fields {
  // Rows fill this record by position, so the member order is part of each row: {{}, 7, {}, {},
  // {}} means a numerator of 7 and nothing else. Swapping two members of the same type would still
  // compile and silently move the expected values.
  std::optional<double> tempo;
  std::optional<int32_t> numerator;
  std::optional<int32_t> denominator;
  std::optional<double> ppq;
  std::optional<double> samplePosition;
};

// Uses EXPECT throughout, so one run reports each field that differs. The doubles need sameNumber,
// as EXPECT_EQ would fail on a NaN that was both expected and read. The int32 fields have no such
// value and compare directly as optionals, where unset matches unset alone.
void expectFields(const TransportChange& read, const Fields& expected) {
  EXPECT_TRUE(sameNumber(read.tempo, expected.tempo))
      << "tempo " << show(read.tempo) << ", expected " << show(expected.tempo);
  EXPECT_EQ(read.numerator, expected.numerator);
  EXPECT_EQ(read.denominator, expected.denominator);
  EXPECT_TRUE(sameNumber(read.ppq, expected.ppq))
      << "ppq " << show(read.ppq) << ", expected " << show(expected.ppq);
  EXPECT_TRUE(sameNumber(read.samplePosition, expected.samplePosition))
      << "samplePosition " << show(read.samplePosition) << ", expected "
      << show(expected.samplePosition);
}

// The label also becomes the test's name through the generator at the end of the table, so it must
// be unique there and free of spaces and punctuation.
struct AcceptedRow {
  const char* label;
  std::string fields;                 // the members of a transport object
  Fields expected;                    // what is read (unset: not given)
  std::vector<std::string> warnings;  // after "<file>: <key>", as the run prints them
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const AcceptedRow& row, std::ostream* out) { *out << row.label; }

class TransportValues : public testing::TestWithParam<AcceptedRow> {};

// In the initial transport the warning names "transport.<field>", in an
// event "events[0].transport.<field>"; the value reaches the record as it
// was written.
TEST_P(TransportValues, AreReadAsGivenWithTheirWarnings) {
  const AcceptedRow& row = GetParam();
  TempFolder folder;
  const std::string path = folder.file("odd.json");
  // The members are pasted twice, with the braces added here: tempo_zero gives "transport": {
  // "tempo": 0 } at the top and the same object inside the event. The text is passed in directly;
  // path says which name the warnings must carry.
  const Scenario scenario = modhost::parseScenario(
      "{ \"module\": " + probeModule() + ", \"transport\": { " + row.fields +
          " }, \"events\": [ { \"at\": 0, \"transport\": { " + row.fields + " } } ] }",
      path);

  // ASSERT, because the next statement dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(scenario.transport.has_value());
  // Fields not given keep the initial defaults.
  const modhost::TransportState& state = *scenario.transport;
  TransportChange initial;
  initial.tempo = state.tempo;
  initial.numerator = state.numerator;
  initial.denominator = state.denominator;
  initial.ppq = state.ppq;
  initial.samplePosition = state.samplePosition;
  // An unset field in a row means 120 BPM, 4, 4 and ppq 0.0 here; samplePosition has no default
  // and stays unset. So tempo_zero expects {0.0, 4, 4, 0.0, unset}: value_or replaces what is
  // missing, not a given zero.
  expectFields(initial, {row.expected.tempo.value_or(120.0), row.expected.numerator.value_or(4),
                         row.expected.denominator.value_or(4), row.expected.ppq.value_or(0.0),
                         row.expected.samplePosition});

  // Both checks are ASSERTs: the first guards the index 0 used from here on, the second makes sure
  // the event is a transport change before its transport is looked at.
  ASSERT_EQ(scenario.events.size(), 1u);
  ASSERT_EQ(scenario.events[0].kind, ScenarioEvent::Kind::transport);
  // An event is a change, so a field the text leaves out must stay unset. The row is therefore
  // compared without defaults, and a reader that filled in 120 or 4 for an event would fail here.
  expectFields(scenario.events[0].transport, row.expected);

  std::vector<std::string> expected;
  // The order of the two places counts, since the lists are compared element by element: first the
  // initial transport's warnings, then the event's. signature_zero thus expects four lines:
  // transport.numerator, transport.denominator, then the same two under events[0].transport.
  for (const char* where : {"transport.", "events[0].transport."}) {
    for (const std::string& warning : row.warnings)
      expected.push_back(path + ": " + where + warning);
  }
  // Comparing whole lists also proves that nothing else was warned about: a row with an empty list
  // passes only if the parse gave no warning at all.
  EXPECT_EQ(scenario.warnings, expected);
}

// The rows sit on both sides of the limits: tempo 10000, numerator 256 and denominator 1 pass
// silently, while 20000, 512 and 0 warn. An integral 7.0 is read as the integer 7. A warning
// repeats the value as the JSON has it, with quotation marks round a text. all_at_once writes its
// members in reverse, yet expects the tempo's warning first: the order is the reader's, not the
// text's.
INSTANTIATE_TEST_SUITE_P(
    Scenario, TransportValues,
    testing::Values(
        // Values a host means: no warning.
        AcceptedRow{"usual",
                    R"("tempo": 10000, "numerator": 256, "denominator": 1, "ppq": -2.5,
                       "samplePosition": 0)",
                    {10000.0, 256, 1, -2.5, 0.0},
                    {}},
        AcceptedRow{"integral_written_as_fraction", R"("numerator": 7.0)", {{}, 7, {}, {}, {}}, {}},
        // Tempo.
        AcceptedRow{"tempo_zero",
                    R"("tempo": 0)",
                    {0.0, {}, {}, {}, {}},
                    {"tempo: 0 is not a positive finite tempo; passed on as it stands"}},
        AcceptedRow{"tempo_negative",
                    R"("tempo": -60.5)",
                    {-60.5, {}, {}, {}, {}},
                    {"tempo: -60.5 is not a positive finite tempo; passed on as it stands"}},
        AcceptedRow{"tempo_nan",
                    R"("tempo": "nan")",
                    {kNaN, {}, {}, {}, {}},
                    {"tempo: \"nan\" is not a positive finite tempo; passed on as it stands"}},
        AcceptedRow{"tempo_infinite",
                    R"("tempo": "inf")",
                    {kInf, {}, {}, {}, {}},
                    {"tempo: \"inf\" is not a positive finite tempo; passed on as it stands"}},
        AcceptedRow{"tempo_minus_infinite",
                    R"("tempo": "-inf")",
                    {-kInf, {}, {}, {}, {}},
                    {"tempo: \"-inf\" is not a positive finite tempo; passed on as it stands"}},
        AcceptedRow{"tempo_very_fast",
                    R"("tempo": 20000)",
                    {20000.0, {}, {}, {}, {}},
                    {"tempo: 20000 is a tempo above 10000 BPM; passed on as it stands"}},
        // Time signature: any int32.
        AcceptedRow{"signature_zero",
                    R"("numerator": 0, "denominator": 0)",
                    {{}, 0, 0, {}, {}},
                    {"numerator: 0 is outside the usual 1 to 256; passed on as it stands",
                     "denominator: 0 is outside the usual 1 to 256; passed on as it stands"}},
        AcceptedRow{"signature_int32_ends",
                    R"("numerator": 2147483647, "denominator": -2147483648)",
                    {{}, INT32_MAX, INT32_MIN, {}, {}},
                    {"numerator: 2147483647 is outside the usual 1 to 256; passed on as it stands",
                     "denominator: -2147483648 is outside the usual 1 to 256; passed on as it "
                     "stands"}},
        AcceptedRow{"denominator_above_256",
                    R"("denominator": 512)",
                    {{}, {}, 512, {}, {}},
                    {"denominator: 512 is outside the usual 1 to 256; passed on as it stands"}},
        // Positions.
        AcceptedRow{"ppq_nan",
                    R"("ppq": "nan")",
                    {{}, {}, {}, kNaN, {}},
                    {"ppq: \"nan\" is not a finite position; passed on as it stands"}},
        AcceptedRow{"ppq_minus_infinite",
                    R"("ppq": "-inf")",
                    {{}, {}, {}, -kInf, {}},
                    {"ppq: \"-inf\" is not a finite position; passed on as it stands"}},
        AcceptedRow{"sample_position_negative",
                    R"("samplePosition": -44100)",
                    {{}, {}, {}, {}, -44100.0},
                    {"samplePosition: -44100 is a position before the song's start; passed on as "
                     "it stands"}},
        AcceptedRow{"sample_position_infinite",
                    R"("samplePosition": "inf")",
                    {{}, {}, {}, {}, kInf},
                    {"samplePosition: \"inf\" is not a finite position; passed on as it stands"}},
        // Warnings come in the order of the fields as read.
        AcceptedRow{"all_at_once",
                    R"("samplePosition": "nan", "ppq": "inf", "denominator": -8,
                       "numerator": 0, "tempo": 0)",
                    {0.0, 0, -8, kInf, kNaN},
                    {"tempo: 0 is not a positive finite tempo; passed on as it stands",
                     "numerator: 0 is outside the usual 1 to 256; passed on as it stands",
                     "denominator: -8 is outside the usual 1 to 256; passed on as it stands",
                     "ppq: \"inf\" is not a finite position; passed on as it stands",
                     "samplePosition: \"nan\" is not a finite position; passed on as it "
                     "stands"}}),
    [](const testing::TestParamInfo<AcceptedRow>& info) { return std::string(info.param.label); });

// Exactly one of transport and event is filled. Unlike the members in AcceptedRow, each is a whole
// object with its own braces.
struct RefusedRow {
  const char* label;
  std::string transport;  // the "transport" object, or "" for an event's
  std::string event;      // the event's transport object, when `transport` is ""
  // The full key with its place in front, "transport." or "events[0].transport.", because a
  // refused object is parsed in one place only.
  std::string key;
  // The complete wording, including the closing "not ..." that describes the refused value. It is
  // compared exactly, so a change to the reader's message has to be repeated in the rows.
  std::string expected;
};
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.label; }

class TransportRefused : public testing::TestWithParam<RefusedRow> {};

// One error naming the file, the key and what the record takes.
TEST_P(TransportRefused, WithFileKeyAndExpectation) {
  const RefusedRow& row = GetParam();
  TempFolder folder;
  const std::string path = folder.file("refused.json");
  // An empty transport selects the event form. The parentheses are needed because + binds tighter
  // than ?:, and would otherwise pull the text before it into the condition.
  const std::string text =
      "{ \"module\": " + probeModule() + ", " +
      (row.transport.empty() ? "\"events\": [ { \"at\": 0, \"transport\": " + row.event + " } ]"
                             : "\"transport\": " + row.transport) +
      " }";
  // A try block instead of EXPECT_THROW, because the parts of the error are checked afterwards. An
  // exception of another type is not caught here and fails the test.
  try {
    modhost::parseScenario(text, path);
    // Reached only when the parse returned normally. Without it a row that was accepted by mistake
    // would pass, as the checks in the handler would never run.
    FAIL() << "read without an error";
  } catch (const modhost::UsageError& error) {
    EXPECT_EQ(error.file(), path);
    EXPECT_EQ(error.key(), row.key);
    EXPECT_EQ(error.expected(), row.expected);
  }
}

// The integer rows would catch a reader that narrows instead of refusing: cut to 32 bits,
// 1099511627776 (2 to the 40th) becomes 0 and -2147483649 becomes 2147483647, both of which the
// record could hold. For the doubles just the exact lower-case words count, so "NaN" and "120" in
// quotation marks are refused. Those messages quote the text itself, while a text given for an
// integer is reported as "a text".
INSTANTIATE_TEST_SUITE_P(
    Scenario, TransportRefused,
    testing::Values(
        RefusedRow{"numerator_two_to_the_forty", R"({ "numerator": 1099511627776 })", "",
                   "transport.numerator",
                   "expected a time signature's value: an integer from -2147483648 to "
                   "2147483647, not 1099511627776"},
        RefusedRow{"denominator_below_int32", R"({ "denominator": -2147483649 })", "",
                   "transport.denominator",
                   "expected a time signature's value: an integer from -2147483648 to "
                   "2147483647, not -2147483649"},
        RefusedRow{"numerator_fraction", R"({ "numerator": 1.5 })", "", "transport.numerator",
                   "expected a time signature's value: an integer from -2147483648 to "
                   "2147483647, not 1.5"},
        RefusedRow{"numerator_text", R"({ "numerator": "4" })", "", "transport.numerator",
                   "expected a time signature's value: an integer from -2147483648 to "
                   "2147483647, not a text"},
        RefusedRow{"tempo_word", R"({ "tempo": "fast" })", "", "transport.tempo",
                   "expected a tempo in BPM: a number, \"nan\", \"inf\" or \"-inf\", not "
                   "\"fast\""},
        RefusedRow{"tempo_nan_in_capitals", R"({ "tempo": "NaN" })", "", "transport.tempo",
                   "expected a tempo in BPM: a number, \"nan\", \"inf\" or \"-inf\", not "
                   "\"NaN\""},
        RefusedRow{"ppq_boolean", R"({ "ppq": true })", "", "transport.ppq",
                   "expected a quarter-note position: a number, \"nan\", \"inf\" or \"-inf\", "
                   "not a boolean"},
        RefusedRow{"sample_position_null", R"({ "samplePosition": null })", "",
                   "transport.samplePosition",
                   "expected a sample position: a number, \"nan\", \"inf\" or \"-inf\", not null"},
        RefusedRow{"event_tempo_number_in_a_text", "", R"({ "tempo": "120" })",
                   "events[0].transport.tempo",
                   "expected a tempo in BPM: a number, \"nan\", \"inf\" or \"-inf\", not "
                   "\"120\""},
        RefusedRow{"event_denominator_two_to_the_forty", "", R"({ "denominator": 1099511627776 })",
                   "events[0].transport.denominator",
                   "expected a time signature's value: an integer from -2147483648 to "
                   "2147483647, not 1099511627776"}),
    [](const testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.label); });

}  // namespace
