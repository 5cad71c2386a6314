// Shared tables: owned by the host, keyed by name and rate, shared by every
// instance of every library; "created" only for the request that made one.
#include "core/shared_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "modhost_test_support.h"
#include "run/trace_json.h"

namespace {

using modhost_test::PrintTo;

using modhost::Instance;
using modhost::InstanceOptions;
using modhost::SharedTables;

// Checks the table registry at two levels: by direct requests replayed against a fresh
// SharedTables, and through Instances whose modules ask for a table while they open. Instances
// meet in one table when their options point to the same registry; their traces, the recorder's
// log and a final direct request must then agree on who made it and where it lies. The recorder's
// log lives outside the instances, so tests that read it clear it before they open one.
struct Request {
  std::string name;
  float rate;
  // Counted in floats: a size of 16 adds 64 bytes to the totals.
  int32_t size;
  bool created;
  // Separate from created: a repeated request is granted but not created, a refused one is
  // neither.
  bool granted;
  int sameAs;  // index of an earlier request that got the same table, or -1
};

struct RegistryCase {
  const char* name;
  std::vector<Request> requests;
  // The totals after the last request. Repeated and refused requests add nothing to either.
  size_t tables;
  size_t bytes;
};

class Registry : public testing::TestWithParam<RegistryCase> {};

TEST_P(Registry, GrantsAndSizes) {
  SharedTables tables;
  // Takes one entry per request, null for a refused one, so that sameAs can index it by the
  // request's number.
  std::vector<float*> granted;
  for (size_t i = 0; i < GetParam().requests.size(); ++i) {
    const Request& request = GetParam().requests[i];
    const modhost::SharedTableGrant grant =
        tables.request(request.name, request.rate, request.size);
    EXPECT_EQ(grant.created, request.created) << "request " << i;
    EXPECT_EQ(grant.table != nullptr, request.granted) << "request " << i;
    if (request.sameAs >= 0) {
      EXPECT_EQ(grant.table, granted[static_cast<size_t>(request.sameAs)]) << "request " << i;
    } else if (grant.table != nullptr) {
      // A granted table without a sameAs must be a new address. Null entries of refused requests
      // do no harm here, as grant.table is known not to be null.
      for (float* earlier : granted) EXPECT_NE(grant.table, earlier) << "request " << i;
    }
    // Zeros are expected of a new table only: the 1.0 written below stays in its last float, and a
    // later request for the same key gets that memory as it is.
    if (grant.created) {
      for (int32_t k = 0; k < request.size; ++k) ASSERT_EQ(grant.table[k], 0.0f) << "zeroed";
      grant.table[request.size - 1] = 1.0f;  // the whole size is usable
    }
    granted.push_back(grant.table);
  }
  EXPECT_EQ(tables.tableCount(), GetParam().tables);
  EXPECT_EQ(tables.totalBytes(), GetParam().bytes);
}

// The byte totals follow from the sizes that made the tables. RateIsPartOfTheKey makes 16, 8 and 8
// floats, so 128 bytes, and its fourth request finds the table of request 1. NamesAreDistinct
// makes 2 + 3 + 4 = 9 floats, so 36 bytes; case and a trailing space both tell names apart. A
// request for 17 neither enlarges nor replaces the table of 16.
INSTANTIATE_TEST_SUITE_P(
    SharedTables, Registry,
    testing::Values(
        RegistryCase{"SameNameSameTable",
                     {{"A", -1.0f, 16, true, true, -1}, {"A", -1.0f, 16, false, true, 0}},
                     1,
                     64},
        RegistryCase{"SmallerRequestGetsTheTable",
                     {{"A", -1.0f, 16, true, true, -1}, {"A", -1.0f, 4, false, true, 0}},
                     1,
                     64},
        RegistryCase{"LargerRequestGetsNone",
                     {{"A", -1.0f, 16, true, true, -1}, {"A", -1.0f, 17, false, false, -1}},
                     1,
                     64},
        RegistryCase{"RateIsPartOfTheKey",
                     {{"A", -1.0f, 16, true, true, -1},
                      {"A", 44100.0f, 8, true, true, -1},
                      {"A", 48000.0f, 8, true, true, -1},
                      {"A", 44100.0f, 8, false, true, 1}},
                     3,
                     64 + 32 + 32},
        RegistryCase{"NamesAreDistinct",
                     {{"A", -1.0f, 2, true, true, -1},
                      {"a", -1.0f, 3, true, true, -1},
                      {"A ", -1.0f, 4, true, true, -1}},
                     3,
                     36},
        RegistryCase{"NoSizeNoTable",
                     {{"A", -1.0f, 0, false, false, -1}, {"B", -1.0f, -5, false, false, -1}},
                     0,
                     0}),
    [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

TEST(SharedTables, TableSizeIsTheFirstRequestsSize) {
  SharedTables tables;
  tables.request("T", -1.0f, 10);
  tables.request("T", -1.0f, 5);
  // The size is in floats, and the later request for 5 did not shrink it. An unknown key answers 0
  // and not an error, also when the name exists at another rate.
  EXPECT_EQ(tables.tableSize("T", -1.0f), 10u);
  EXPECT_EQ(tables.tableSize("T", 44100.0f), 0u);
  EXPECT_EQ(tables.tableSize("U", -1.0f), 0u);
}

std::vector<modhost::TraceEntry> tableCalls(const Instance& instance) {
  return modhost_test::callsOf(instance.trace(), modhost::Call::sharedTable);
}

// Two probes: the first makes and fills the table, the second gets it.
TEST(SharedTables, TwoInstancesShareOneTable) {
  SharedTables tables;
  InstanceOptions options;
  // The registry is declared before the instances and so destroyed after them, which keeps this
  // pointer valid for as long as they live.
  options.sharedTables = &tables;
  Instance first(modhost_test::probe(), options);
  Instance second(modhost_test::probe(), options);
  first.open(44100.0f, 64);
  second.open(44100.0f, 64);

  const auto firstCalls = tableCalls(first);
  const auto secondCalls = tableCalls(second);
  ASSERT_EQ(firstCalls.size(), 1u);
  ASSERT_EQ(secondCalls.size(), 1u);
  EXPECT_EQ(firstCalls[0].name, "PROBE_TABLE");
  EXPECT_TRUE(firstCalls[0].created);
  EXPECT_FALSE(secondCalls[0].created);
  EXPECT_EQ(firstCalls[0].size, 16);
  EXPECT_EQ(firstCalls[0].tableRate, -1.0f);

  const modhost::OrderedJson json = modhost::traceEntryJson(firstCalls[0]);
  EXPECT_EQ(json["call"], "sharedTable");
  EXPECT_EQ(json["name"], "PROBE_TABLE");
  EXPECT_EQ(json["created"], true);
  EXPECT_EQ(json["size"], 16);
  EXPECT_EQ(json["sampleRate"], -1.0);
  EXPECT_FALSE(json.contains("granted")) << "only a refused request says so";
  EXPECT_EQ(modhost::traceEntryJson(secondCalls[0])["created"], false);

  // Asking once more with the modules' key is the way to look into their table. The values 0 to 15
  // are the first probe's, so the second open left them alone, and the count of 1 shows that this
  // request made nothing new.
  const modhost::SharedTableGrant grant = tables.request("PROBE_TABLE", -1.0f, 16);
  EXPECT_FALSE(grant.created);
  ASSERT_NE(grant.table, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grant.table[i], static_cast<float>(i));
  EXPECT_EQ(tables.tableCount(), 1u);
}

struct LibraryOrderCase {
  const char* name;
  bool probeFirst;
};

class TablesAcrossLibraries : public testing::TestWithParam<LibraryOrderCase> {};

// The probe and another library ask for "PROBE_TABLE": whichever asks first
// makes it; both hold the same address.
TEST_P(TablesAcrossLibraries, OneTableForBoth) {
  SharedTables tables;
  InstanceOptions options;
  options.sharedTables = &tables;
  modhost_test::clearRecorderLog();
  // Both instances are built in a fixed order before either opens. Since the expected maker
  // follows the order of the opens, a request made during construction would fail one of the two
  // rows.
  Instance probe(modhost_test::probe(), options);
  Instance other(modhost_test::recorderLibrary(), options);
  if (GetParam().probeFirst) {
    probe.open(44100.0f, 64);
    other.open(44100.0f, 64);
  } else {
    other.open(44100.0f, 64);
    probe.open(44100.0f, 64);
  }
  const bool probeFirst = GetParam().probeFirst;
  const auto probeCalls = tableCalls(probe);
  const auto otherCalls = tableCalls(other);
  ASSERT_EQ(probeCalls.size(), 1u);
  ASSERT_EQ(otherCalls.size(), 1u);
  // Exactly one side may report that it made the table, so the two flags are each other's opposite
  // in both rows.
  EXPECT_EQ(probeCalls[0].created, probeFirst);
  EXPECT_EQ(otherCalls[0].created, !probeFirst);

  const recorder::Log& log = modhost_test::recorderLog();
  EXPECT_EQ(log.tableCreated, probeFirst ? 0 : 1) << "the module's answer matches the trace";
  const modhost::SharedTableGrant grant = tables.request("PROBE_TABLE", -1.0f, 16);
  ASSERT_NE(grant.table, nullptr);
  EXPECT_EQ(log.table, grant.table) << "the same address in both libraries";
  // The probe fills the table only when it made it.
  for (int i = 0; i < 16; ++i) {
    // With the other library first, the probe gets a table it did not make and leaves it, so the
    // zeros remain. With the probe first, index i holds i.
    EXPECT_EQ(log.table[i], probeFirst ? static_cast<float>(i) : 0.0f) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(SharedTables, TablesAcrossLibraries,
                         testing::Values(LibraryOrderCase{"ProbeFirst", true},
                                         LibraryOrderCase{"OtherFirst", false}),
                         [](const testing::TestParamInfo<LibraryOrderCase>& info) {
                           return std::string(info.param.name);
                         });

// A table made smaller than a later module asks for is not handed out: the
// module gets null (and 0), the trace says it was not granted.
TEST(SharedTables, SmallerExistingTableIsRefused) {
  SharedTables tables;
  // 8 floats are fewer than the 16 the module asks for. ASSERT, because the rest means nothing
  // unless this table is in place before the open.
  ASSERT_TRUE(tables.request("PROBE_TABLE", -1.0f, 8).created);
  InstanceOptions options;
  options.sharedTables = &tables;
  modhost_test::clearRecorderLog();
  Instance instance(modhost_test::recorderLibrary(), options);
  // The open must complete although the request is refused: the module learns of it from a null
  // pointer, not from an exception.
  instance.open(44100.0f, 64);
  const recorder::Log& log = modhost_test::recorderLog();
  EXPECT_EQ(log.table, nullptr);
  EXPECT_EQ(log.tableCreated, 0);
  const auto calls = tableCalls(instance);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].granted);
  EXPECT_FALSE(calls[0].created);
  EXPECT_EQ(modhost::traceEntryJson(calls[0])["granted"], false);
  EXPECT_EQ(tables.tableSize("PROBE_TABLE", -1.0f), 8u) << "the table keeps its size";
}

// Without a registry of their own, instances use the process-wide one.
TEST(SharedTables, ProcessRegistryByDefault) {
  Instance first(modhost_test::probe());
  first.open(44100.0f, 64);
  Instance second(modhost_test::probe());
  second.open(44100.0f, 64);
  // Only the second instance's flag is checked. The process-wide registry outlives a test, so
  // whether the first open makes the table depends on what ran earlier in the same program.
  ASSERT_EQ(tableCalls(second).size(), 1u);
  EXPECT_FALSE(tableCalls(second)[0].created) << "the table exists since the first open";
  // Compares addresses: it must be the very same registry, not one with equal contents.
  EXPECT_EQ(&first.sharedTables(), &SharedTables::process());
  EXPECT_EQ(SharedTables::process().tableSize("PROBE_TABLE", -1.0f), 16u);
  EXPECT_FALSE(SharedTables::process().request("PROBE_TABLE", -1.0f, 16).created);
}

}  // namespace
