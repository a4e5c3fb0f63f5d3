#include "deck/deck_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "deck/deck_parameters.h"
#include "deck/deck_writer.h"
#include "deck/input_deck.h"

namespace tavo {
namespace {

// The number of the line of `text` (CR LF lines) that holds `word` as a whole remark word.
int line_naming(const std::string& text, const std::string& word) {
  int line = 1;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    std::string row = " ";
    row.append(text, start, end - start);
    row += ' ';
    const std::string padded = ' ' + word + ' ';
    if (row.find(padded) != std::string::npos) return line;
    ++line;
    start = end + 2;
  }
  return 0;
}

// Every row of the schema is written to and read from its own place: each value comes back from
// the deck the writer makes, with the line the writer's remark names it on, and lookup by name
// reaches the same member.
TEST(DeckSchema, EveryValueIsWrittenReadAndFoundWhereItsRowSays) {
  TransportInput in;
  in.TITLE.replace(0, 5, "rows ");
  in.INFLOW_TYPE = 3, in.OUTFLOW_TYPE = 2, in.NHIST = 2, in.NPROF = 2, in.NBTC = 2;
  in.THIST = {0, 10}, in.CHIST = {1, 0.5}, in.TPROF = {2, 4}, in.XBTC = {7, 9};
  double next = 0.25;
  for (const DeckField& field : deck_fields()) {
    if (field.kind == ValueKind::real) in.*field.real = (next += 1);
  }
  const std::string text = write_input_deck(in);
  DeckLines lines;
  const auto read = read_input_deck(text, &lines);
  ASSERT_TRUE(std::holds_alternative<TransportInput>(read));
  EXPECT_EQ(std::get<TransportInput>(read), in);
  for (const DeckField& field : deck_fields()) {
    SCOPED_TRACE(std::string(field.name));
    EXPECT_EQ(find_deck_field(field.name), &field);
    if (field.kind == ValueKind::real) {
      EXPECT_EQ(find_deck_value(in, field.name), &(in.*field.real));
      EXPECT_EQ(line_of(lines, field), line_naming(text, std::string(field.name)));
    } else if (field.kind == ValueKind::integer) {
      EXPECT_EQ(line_of(lines, field), line_naming(text, std::string(field.name)));
    } else if (field.kind == ValueKind::list) {
      EXPECT_EQ(find_deck_value(in, list_entry_name(field.name, 1)), &(in.*field.list)[1]);
      EXPECT_GT(line_of(lines, field, 1), line_of(lines, *find_deck_field("TITLE")));
    }
  }
}

TEST(DeckSchema, ListEntryNames) {
  std::string_view list;
  std::size_t index = 0;
  ASSERT_TRUE(split_list_entry("THIST(12)", list, index));
  EXPECT_EQ(list, "THIST");
  EXPECT_EQ(index, 11u);
  EXPECT_EQ(list_entry_name(list, index), "THIST(12)");
  for (const char* name : {"THIST(0)", "THIST()", "(1)", "THIST(1", "THIST(-1)", "THIST(1x)"}) {
    EXPECT_FALSE(split_list_entry(name, list, index)) << name;
  }
  EXPECT_EQ(entry_of(*find_deck_field("CHIST")).size(), 2u);
  EXPECT_EQ(entry_of(*find_deck_field("XMAX")).front().name, "X0");
  EXPECT_TRUE(is_list_count(*find_deck_field("NPROF")));
  EXPECT_FALSE(is_list_count(*find_deck_field("OUTFLOW_TYPE")));
}

}  // namespace
}  // namespace tavo
