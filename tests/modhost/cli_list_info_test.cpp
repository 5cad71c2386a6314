// `modhost list` and `modhost info`: the deliverables found through
// MODHOST_PATH (and beside modhost), and a module's descriptor and pin table
// as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "modhost_test_support.h"
#include "run/module_info.h"

namespace {

using Json = nlohmann::json;

// Blank lines are dropped, so each row holds at least one word and callers may take front() and
// back() unchecked. Splitting at whitespace means that back() is the whole path only as long as
// the path holds no space.
std::vector<std::vector<std::string>> listedRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string word;
    while (words >> word) row.push_back(word);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The pointer leads into `rows`, so the vector must outlive it and stay unchanged. Null means no
// such name, which is why the tests assert on it before they dereference. Of several rows with one
// name the first is returned.
const std::vector<std::string>* rowOf(const std::vector<std::vector<std::string>>& rows,
                                      const std::string& name) {
  for (const auto& row : rows) {
    if (row.front() == name) return &row;
  }
  return nullptr;
}

TEST(ListCommand, ListsRateInfo) {
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"list"}, {{"MODHOST_PATH", MODHOST_TEST_BIN_DIR}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = listedRows(run.out);
  const std::vector<std::string>* rateInfo = rowOf(rows, "rate_info");
  ASSERT_NE(rateInfo, nullptr) << run.out;
  // Column 0 is the name that `modhost list` uses and column 1 the form. The module's own name
  // differs from column 0, so the next check looks for it anywhere in the output.
  EXPECT_EQ((*rateInfo)[1], "current");
  EXPECT_NE(run.out.find("QZ_Sample_Rate"), std::string::npos) << run.out;
  EXPECT_EQ(rowOf(rows, "probe"), nullptr) << "test modules live elsewhere";
}

// Folders of MODHOST_PATH come first; modhost's own folder is still searched.
TEST(ListCommand, SearchesModhostPathFolders) {
  // The second entry of the list does not exist. Status 0 together with the rows of the first
  // folder shows that such an entry is passed over and does not end the search.
  const modhost_test::ProcessResult run = modhost_test::runModhost(
      {"list"}, {{"MODHOST_PATH", std::string(SE_TEST_MODULE_DIR) + se_test::kPathListSeparator +
                                      "/nonexistent/folder"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = listedRows(run.out);
  const std::vector<std::string>* probe = rowOf(rows, "probe");
  const std::vector<std::string>* older = rowOf(rows, "older_probe");
  ASSERT_NE(probe, nullptr) << run.out;
  ASSERT_NE(older, nullptr) << run.out;
  EXPECT_EQ((*probe)[1], "current");
  EXPECT_EQ((*older)[1], "older");
  EXPECT_NE(rowOf(rows, "rate_info"), nullptr) << "beside modhost: " << run.out;
  // The order must hold over the whole table, not folder by folder: rate_info comes from another
  // folder than the two probes and still has to stand in its sorted place. The comparison is by
  // character code.
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.front());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << run.out;
}

// A name in several folders is listed once, from the first folder; files
// that are no module library are left out.
TEST(ListCommand, FirstFolderWinsAndNonModulesAreLeftOut) {
  modhost_test::TempFolder folder;
  const std::filesystem::path first = folder.path() / "first";
  const std::filesystem::path second = folder.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  const std::string suffix = SE_MODULE_SUFFIX;
  // One library is copied under two file names, so its descriptor is the same everywhere. That
  // another_rate gets a row of its own shows that the listed name comes from the file and not from
  // the descriptor.
  std::filesystem::copy_file(modhost_test::rateInfoPath(), first / ("rate_info" + suffix));
  std::filesystem::copy_file(modhost_test::rateInfoPath(), second / ("rate_info" + suffix));
  std::filesystem::copy_file(modhost_test::rateInfoPath(), second / ("another_rate" + suffix));
  // The junk file carries the module suffix, so its name alone cannot rule it out; only its
  // content tells that it is no library.
  folder.write("first/junk" + suffix, "no library\n");
  const modhost_test::ProcessResult run = modhost_test::runModhost(
      {"list"}, {{"MODHOST_PATH", first.string() + se_test::kPathListSeparator + second.string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = listedRows(run.out);
  const std::vector<std::string>* rateInfo = rowOf(rows, "rate_info");
  ASSERT_NE(rateInfo, nullptr) << run.out;
  // The listed path is the library's canonical one: compare the files.
  EXPECT_TRUE(std::filesystem::equivalent(rateInfo->back(), first / ("rate_info" + suffix)))
      << run.out;
  // rowOf stops at the first match and would hide a repeated row, so the rows are counted. Three
  // folders offer a rate_info here: first, second and modhost's own.
  size_t rateInfoRows = 0;
  for (const auto& row : rows) rateInfoRows += row.front() == "rate_info" ? 1 : 0;
  EXPECT_EQ(rateInfoRows, 1u) << run.out;
  // This name exists in the second folder only. Its row shows that the second folder is searched
  // too, and that rate_info was dropped there for its name and not because the folder was ignored.
  const std::vector<std::string>* another = rowOf(rows, "another_rate");
  ASSERT_NE(another, nullptr) << run.out;
  EXPECT_TRUE(std::filesystem::equivalent(another->back(), second / ("another_rate" + suffix)))
      << run.out;
  EXPECT_EQ(rowOf(rows, "junk"), nullptr) << run.out;
}

struct ExpectedPin {
  std::string name;
  std::string direction;
  std::string datatype;
  // Held as Json so that one comparison covers both cases: nullptr becomes a JSON null, while a
  // default is the text of the pin, "0" and not the number 0, even for a choice.
  Json defaultValue;  // null: none
};

TEST(InfoCommand, RateInfoPinTableAsJson) {
  const modhost_test::ProcessResult run = modhost_test::runModhost(
      {"info", "rate_info", "--json"}, {{"MODHOST_PATH", MODHOST_TEST_BIN_DIR}});
  ASSERT_EQ(run.status, 0) << run.err;
  Json info;
  ASSERT_NO_THROW(info = Json::parse(run.out)) << run.out;
  EXPECT_EQ(info["module"], "rate_info");
  EXPECT_EQ(info["name"], "QZ_Sample_Rate");
  EXPECT_EQ(info["id"], "HOST_SAMPLE_RATE_QZ2003");
  EXPECT_EQ(info["form"], "current");

  // The position in this list is the expected pin index: seven outputs at 0 to 6, then the only
  // input at 7. Reordering the rows breaks the index check in the loop and the use of pins[7]
  // after it.
  const std::vector<ExpectedPin> expected = {{"Sample Rate", "out", "DT_FSAMPLE", nullptr},
                                             {"1/Sample Rate", "out", "DT_FSAMPLE", nullptr},
                                             {"Pi/Sample Rate", "out", "DT_FSAMPLE", nullptr},
                                             {"Nyquist", "out", "DT_FSAMPLE", nullptr},
                                             {"1/Nyquist", "out", "DT_FSAMPLE", nullptr},
                                             {"(2Pi/SR) Pi/Nyquist", "out", "DT_FSAMPLE", nullptr},
                                             {"Pi", "out", "DT_FSAMPLE", nullptr},
                                             {"Output Mode", "in", "DT_CHOICE", "0"}};
  const Json& pins = info["pins"];
  ASSERT_TRUE(pins.is_array());
  // This has to be an ASSERT: `pins` is const, and reading a const JSON array past its end is
  // undefined. With eight pins confirmed, the loop and pins[7] stay inside the array.
  ASSERT_EQ(pins.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pins[i]["index"], i);
    EXPECT_EQ(pins[i]["name"], expected[i].name) << i;
    EXPECT_EQ(pins[i]["direction"], expected[i].direction) << i;
    EXPECT_EQ(pins[i]["datatype"], expected[i].datatype) << i;
    EXPECT_EQ(pins[i]["default"], expected[i].defaultValue) << i;
  }
  const Json& mode = pins[7];
  EXPECT_EQ(mode["extra"], "Hz,Khz");
  // The items are the text of "extra" taken apart at the comma and numbered from 0: "Hz,Khz" gives
  // Hz=0 and Khz=1.
  EXPECT_EQ(mode["items"], (Json::parse(R"([{"text": "Hz", "value": 0},
                                             {"text": "Khz", "value": 1}])")));
  EXPECT_EQ(mode["defaultParses"], true);
}

// The probe by path: items of its choice pin, the range of its audio input.
TEST(InfoCommand, ItemsAndRangeOfATestModule) {
  // The module is given as a path, so this run needs no MODHOST_PATH, unlike the one above that
  // names rate_info.
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"info", modhost_test::testModulePath("probe"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json info = Json::parse(run.out);
  EXPECT_EQ(info["form"], "current");
  const Json& pins = info["pins"];
  ASSERT_EQ(pins.size(), 10u);
  EXPECT_EQ(pins[0]["name"], "In");
  // JSON objects compare by key and value, so the order in which upper and lower are printed does
  // not matter.
  EXPECT_EQ(pins[0]["range"], (Json{{"upper", 10.0}, {"lower", -10.0}}));
  EXPECT_EQ(pins[0]["default"], "0");
  // The values jump from 1 to 5, so an item's value cannot be taken from its position: "Five" is
  // third in the list but has the value 5.
  EXPECT_EQ(pins[1]["items"], Json::parse(R"([{"text": "Zero", "value": 0},
      {"text": "One", "value": 1}, {"text": "Five", "value": 5}, {"text": "Six", "value": 6}])"));
  EXPECT_EQ(pins[3]["datatype"], "DT_MIDI");
  // A pin without a default still has the key, with null as its value. The range of an output,
  // below, is left out altogether, so readers of the JSON must treat the two differently.
  EXPECT_TRUE(pins[3]["default"].is_null());
  EXPECT_FALSE(pins[4].contains("range")) << "outputs have no range";
}

TEST(InfoCommand, OlderFormByPath) {
  const modhost_test::ProcessResult run =
      modhost_test::runModhost({"info", modhost_test::testModulePath("older_probe"), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json info = Json::parse(run.out);
  // The older form is reported under the same keys as the current one; only the value of "form"
  // tells them apart.
  EXPECT_EQ(info["form"], "older");
  EXPECT_EQ(info["name"], "QZ_Older_Probe");
  ASSERT_EQ(info["pins"].size(), 5u);
  EXPECT_EQ(info["pins"][2]["name"], "Text");
  EXPECT_EQ(info["pins"][2]["datatype"], "DT_STRING");
}

// GUI pin names wider than every DSP pin name (here there are none) still
// leave a gap before the direction column.
TEST(InfoCommand, GuiPinColumnsFitTheirNames) {
  // The info is put together by hand: `pins` stays empty, so the width of the name column can come
  // from the GUI pins alone.
  modhost::ModuleInfo info;
  info.library = modhost::Library::load(modhost_test::testModulePath("probe"));
  info.guiPins = {{0, "A Long Gui Input", DT_FLOAT, DR_IN, 0.0f},
                  {1, "Out", DT_BOOLEAN, DR_OUT, 0.0f}};
  const std::string text = modhost::moduleInfoText(info);
  const size_t gui = text.find("gui pins (2)\n");
  ASSERT_NE(gui, std::string::npos) << text;
  // The text is cut at the GUI heading, so the first line read is that heading and the next two
  // are the pins, in the order of guiPins.
  std::istringstream lines(text.substr(gui));
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(first.find("A Long Gui Input  in"), std::string::npos) << first;
  // Both searches find the blank just before the direction, so equal positions mean an aligned
  // column. They respect case: the name "Out" is not taken for the direction "out".
  EXPECT_EQ(first.find(" in "), second.find(" out ")) << first << "\n" << second;
}

}  // namespace
