/*
 * Tests parsing of a KEY=UNIT list into Units and building the unit text of named quantities from
 * it. parse_units returns either Units or a problem string naming what is wrong. find_quantity
 * looks a quantity name up, and unit_text or with_unit compose its unit from the declared length,
 * time, mass and concentration units.
 */
#include "deck/units.h"

#include <gtest/gtest.h>

#include <string>

namespace tavo {
namespace {

// The streamed message is built only when the expectation fails, so std::get<std::string> runs
// only when the string alternative is held.
Units units_of(std::string_view list) {
  auto parsed = parse_units(list);
  EXPECT_TRUE(std::holds_alternative<Units>(parsed)) << std::get<std::string>(parsed);
  return std::get<Units>(parsed);
}

// The lookup is dereferenced without a check, so every name passed here must be one find_quantity
// knows.
std::string unit_of(std::string_view name, const Units& units) {
  return unit_text(*find_quantity(name), units);
}

TEST(Units, ComposeTheUnitOfEveryKindOfQuantity) {
  const Units units = units_of("length=cm,time=h,mass=g,concentration=mg/L");
  // A concentration multiplied by another unit is parenthesised, as in (mg/L) h, and squares are
  // written with a trailing 2; dimensionless THETA gives empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"THETA", ""},          {"Q", "cm/h"},
      {"D", "cm2/h"},         {"RHOb", "g/cm3"},
      {"KM", "cm3/g"},        {"ALFA", "1/h"},
      {"THIST(2)", "h"},      {"CHIST", "mg/L"},
      {"Cflux", "mg/L"},      {"SM20", "(mg/L) cm3/g"},
      {"zeroth", "(mg/L) h"}, {"variance", "h2"},
      {"mass", "(mg/L) cm"},  {"velocity", "cm/h"},
      {"position", "cm"},
  };
  for (const auto& [name, unit] : cases) EXPECT_EQ(unit_of(name, units), unit) << name;
}

TEST(Units, RelativeConcentrationIsCOverC0) {
  const Units units = units_of("concentration=relative,time=d");
  EXPECT_EQ(unit_of("Cm", units), "C/C0");
  EXPECT_EQ(unit_of("zeroth", units), "(C/C0) d");
  EXPECT_EQ(unit_of("D", units), "");  // the length is not declared
  EXPECT_EQ(with_unit("Cm_error", "Cm", units), "Cm_error [C/C0]");
  // with_unit appends the bracketed unit only when it is not empty, so with no units declared the
  // name stays bare.
  EXPECT_EQ(with_unit("time", "time", Units{}), "time");
  EXPECT_FALSE(Units{}.any());
}

TEST(Units, ListsThatAreNotUnitsAreNamed) {
  // Each problem text names the offending key or unit kind so the user can find it in the list.
  const std::pair<const char*, const char*> cases[] = {
      {"length", "\"length\" is not KEY=UNIT (for example length=cm,time=h)"},
      {"depth=cm", "\"depth\" is not a unit key (length, time, mass, concentration)"},
      {"time=", "the time unit is empty"},
      {"mass=g\"",
       "the mass unit may not hold a comma, an equals sign, a quote or a character "
       "that is not printable ASCII"},
  };
  for (const auto& [list, problem] : cases) {
    const auto parsed = parse_units(list);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << list;
    EXPECT_EQ(std::get<std::string>(parsed), problem);
  }
  // An unknown quantity name gives a false result.
  EXPECT_FALSE(find_quantity("NOPE"));
}

}  // namespace
}  // namespace tavo
