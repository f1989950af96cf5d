// Readable names of table rows as GoogleTest takes them for the cases of a
// parameterized suite: letters, digits and '_' only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zel_test {

// `text` as a test name: letters and digits kept, signs and points spelt out
// (so that "-5" and "5", "30." and "30/" stay apart), anything else one '_'.
inline std::string GtestName(std::string_view text) {
  std::string name;
  const auto word = [&name](std::string_view w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name += w;
    name += '_';
  };
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9')) {
      name += c;
    } else if (c == '-') {
      word("minus");
    } else if (c == '+') {
      word("plus");
    } else if (c == '.') {
      word("point");
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? std::string("empty") : name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows with a `name`.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return GtestName(info.param.name);
  }
};

}  // namespace zel_test
