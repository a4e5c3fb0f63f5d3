/*
 * Checks the name-to-field lookup for a transport input. find_deck_value gives a pointer straight
 * into the struct for a plain value or for one entry of a list, using a one-based index in
 * parentheses. deck_value_names lists every name that lookup accepts.
 */
#include "deck/deck_parameters.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(DeckParameters, EveryNamedValueIsTheDeckField) {
  TransportInput in;
  // The lists are filled so that entries such as THIST(2) and XBTC(2) exist; an entry beyond a
  // list's current size is not found.
  in.NHIST = 2, in.THIST = {0, 10}, in.CHIST = {1, 0};
  in.NPROF = 1, in.TPROF = {4};
  in.NBTC = 2, in.XBTC = {1, 2};
  const struct {
    const char* name;
    double* field;
  } cases[] = {{"RHOb", &in.RHOb},
               {"D", &in.D},
               {"kim2", &in.kim2},
               {"LIM2", &in.LIM2},
               {"L", &in.L},
               {"CL", &in.CL},
               {"SIM20", &in.SIM20},
               {"DX", &in.DX},
               {"TMAX", &in.TMAX},
               {"THIST(2)", &in.THIST[1]},
               {"CHIST(1)", &in.CHIST[0]},
               {"TPROF(1)", &in.TPROF[0]},
               {"XBTC(2)", &in.XBTC[1]}};
  for (const auto& c : cases) EXPECT_EQ(find_deck_value(in, c.name), c.field) << c.name;

  *find_deck_value(in, "THIST(2)") = 20;
  EXPECT_EQ(in.THIST[1], 20.0);
  // The count is 38 in all, and each name in the list must resolve to a field.
  EXPECT_EQ(deck_value_names(in).size(), 19u + 4u + 6u + 3u + 1u + 3u + 2u);
  for (const std::string& name : deck_value_names(in)) {
    EXPECT_NE(find_deck_value(in, name), nullptr) << name;
  }
}

TEST(DeckParameters, UnknownNamesAndEntriesBeyondTheListsAreNotFound) {
  TransportInput in;
  in.THIST = {0, 10};
  // Lookup is exact and case-sensitive. Counts and type codes (NHIST, OUTFLOW_TYPE) are not real
  // values. Indices start at 1 and must lie within the list. XBTC is empty here, so even XBTC(1)
  // fails.
  for (const char* name : {"d", "THETA ", "NHIST", "OUTFLOW_TYPE", "THIST(0)", "THIST(3)",
                           "THIST()", "THIST(1", "THIST(x)", "(1)", "XBTC(1)", ""}) {
    EXPECT_EQ(find_deck_value(in, name), nullptr) << name;
  }
}

}  // namespace
}  // namespace tavo
