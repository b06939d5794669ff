// Comparing a row's text with a generalized text without building the generalized copy: the
// answer must be exactly whether generalizing the row's text gives that text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/eval/types/row_text.h"
#include "quorvane/eval/row_parse_cache.h"

namespace quorvane::eval {
namespace {

TEST(RowTextCompare, AgreesWithBuildingTheGeneralizedText) {
  struct Row {
    const char* text;
    const char* path;
  };
  // Texts of rows 3 and 4 (1-based) of one group and of a nested group, with indexes that are
  // and are not the row's own, non-canonical indexes, brackets left open and texts that end
  // inside a bracket.
  const Row rows[] = {
      {"$items[3].qty > 0", "items[2].check"},
      {"$items[4].qty > 0", "items[3].check"},
      {"$items[3].qty > $items[4].qty", "items[2].check"},
      {"$items[4].qty > $items[4].qty", "items[3].check"},
      {"$items[3].qty > $items[3].qty", "items[2].check"},
      {"$items[03].qty > 0", "items[2].check"},
      {"$items[3].qty > 0 and [3]", "items[2].check"},
      {"$items[4].qty > 0 and [4]", "items[3].check"},
      {"$items[4].qty > 0 and [4", "items[3].check"},
      {"$items[3].qty > 0 and [3", "items[2].check"},
      {"$o[2].lines[3].qty", "o[1].lines[2].qty"},
      {"$o[5].lines[6].qty", "o[4].lines[5].qty"},
      {"$o[3].lines[2].qty", "o[1].lines[2].qty"},
      {"$o[6].lines[5].qty", "o[4].lines[5].qty"},
      {"$items[3].qty > 0 ", "items[2].check"},
      {"$items[3].qty > 1", "items[2].check"},
      {"$total > 0", "items[2].check"},
      {"", "items[2].check"},
      {"[]", "items[2].check"},
      {"[3]", "items[2].check"},
      // Longer texts, compared a word at a time: brackets at every offset of a word, texts
      // that differ before, at and after a bracket, and beyond a long equal run.
      {"$items[3].quantity * $items[3].unit_price_in_cents", "items[2].check"},
      {"$items[4].quantity * $items[4].unit_price_in_cents", "items[3].check"},
      {"$items[3].quantity * $items[3].unit_price_in_dollar", "items[2].check"},
      {"$items[3].quantity * $items[4].unit_price_in_cents", "items[2].check"},
      {"$items[3].quantitz * $items[3].unit_price_in_cents", "items[2].check"},
      {"x[3]", "items[2].check"},
      {"xxxxxx[3]xxxxxxxxxxxxxxx", "items[2].check"},
      {"xxxxxxx[3]xxxxxxxxxxxxxx", "items[2].check"},
      {"xxxxxxxx[3]xxxxxxxxxxxxx", "items[2].check"},
      {"xxxxxxxx[4]xxxxxxxxxxxxx", "items[3].check"},
      {"xxxxxxxy[3]xxxxxxxxxxxxx", "items[2].check"},
      {"xxxxxxxxxxxxxxxx[3][3][3]", "items[2].check"},
      {"xxxxxxxxxxxxxxxx[3][4][3]", "items[2].check"},
      {"xxxxxxxxxxxxxxxx[03][3]xx", "items[2].check"},
  };
  std::vector<std::string> generals;
  for (const Row& row : rows) {
    std::size_t replaced = 0;
    generals.push_back(generalize_row_text(row.text, *row_indexes_of(row.path), replaced));
  }
  for (const Row& row : rows) {
    const RowIndexes indexes = *row_indexes_of(row.path);
    std::size_t replaced = 0;
    const std::string own = generalize_row_text(row.text, indexes, replaced);
    EXPECT_TRUE(generalizes_to(row.text, indexes, own)) << row.text;
    for (const std::string& general : generals) {
      EXPECT_EQ(generalizes_to(row.text, indexes, general), own == general)
          << row.text << " against " << general;
    }
    // A generalized text that is a prefix of, or runs on past, the row's own.
    if (!own.empty()) {
      EXPECT_FALSE(generalizes_to(row.text, indexes, own.substr(0, own.size() - 1))) << row.text;
    }
    EXPECT_FALSE(generalizes_to(row.text, indexes, own + "]")) << row.text;
  }
}

}  // namespace
}  // namespace quorvane::eval
