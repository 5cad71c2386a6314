// What the command-line suites share: the JSON files and folders a run
// writes read back, the test data by path, and the environment that finds
// the test modules.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "modhost_test_support.h"

namespace modhost_test {

// The file parsed as `JsonType` (ordered_json where key order is checked);
// null, with a test failure, if it does not parse.
template <typename JsonType = nlohmann::json>
JsonType readJson(const std::string& path) {
  try {
    return JsonType::parse(readFile(path));
  } catch (const typename JsonType::parse_error& error) {
    ADD_FAILURE() << path << ": " << error.what();
    return JsonType();
  }
}

// The names of the files in `folder`.
inline std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A file of tests/data, in the system's form.
inline std::string dataFile(const std::string& name) {
  return se_test::systemPath(std::string(SE_TEST_DATA_DIR) + "/" + name);
}

// MODHOST_PATH naming the test modules' folder, for data files that name
// the fixtures as deliverables.
inline const std::map<std::string, std::string>& testModuleSearchPath() {
  static const std::map<std::string, std::string> environment = {
      {"MODHOST_PATH", se_test::systemPath(SE_TEST_MODULE_DIR)}};
  return environment;
}

}  // namespace modhost_test
