#pragma once
// The table of writable records over their golden files, shared by the
// golden-bytes test and the tests that vary the golden texts.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace records_test {

struct GoldenCase {
  std::string golden;       // file under tests/data/records
  std::string record_name;  // as reader messages name it
  std::size_t key_count;    // keys the record declares
  std::string written;      // the writer's bytes for the fixture
  // Reads the bytes; on success says whether the record equals the fixture
  // and gives the writer's bytes for what was read.
  std::function<launcher_core::json::Result<std::pair<bool, std::string>>(std::string_view)> reread;
};

const std::vector<GoldenCase>& golden_cases();

}  // namespace records_test
