/*
 * Tests derive_parameters against hand-worked dimensionless groups of a deck with every mechanism
 * switched on. It also covers zero flux, where unbounded groups become 1.0E6, a negative flux, no
 * sorption, and zero divisors that give IEEE infinities or NaN rather than errors.
 */
#include "model/model_parameters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "deck/transport_input.h"

namespace tavo {
namespace {

// A deck with every mechanism switched on; the expected groups below were worked out by hand
// from the closed forms (KM0 = km2 L f RHOb (1 - FM) KM / Q and so on).
TransportInput full_deck() {
  TransportInput in;
  // Each field differs, so a group that picks up the wrong input shows a different value.
  in.RHOb = 1.5, in.THETA = 0.4, in.Q = 0.8, in.D = 2, in.PHI = 0.7, in.f = 0.6, in.ALFA = 0.3;
  in.FM = 0.5, in.FIM = 0.4, in.KM = 0.9, in.KIM = 1.2, in.km2 = 0.25, in.kim2 = 0.15;
  in.LM = 0.01, in.LM1 = 0.02, in.LM2 = 0.03, in.LIM = 0.04, in.LIM1 = 0.05, in.LIM2 = 0.06;
  in.L = 3;
  return in;
}

DimensionlessGroups groups_of(const TransportInput& in) {
  // The deck's own L serves as the length.
  return derive_parameters(in, in.L);
}

// Relative tolerance of a few roundings per formula.
constexpr double kRel = 1e-14;

TEST(DeriveParameters, GroupsOfAFullDeck) {
  // For example, KM0 = 0.25 * 3 * 0.6 * 1.5 * (1 - 0.5) * 0.9 / 0.8 = 0.3796875.
  const DimensionlessGroups g = groups_of(full_deck());
  const struct {
    const char* name;
    double actual, expected;
  } cases[] = {
      {"R", g.R, 4.825},
      {"P", g.P, 2.4 / 0.56},
      {"OMEGA", g.OMEGA, 1.125},
      {"KM0", g.KM0, 0.3796875},
      {"KIM0", g.KIM0, 0.243},
      {"BETA1", g.BETA1, 1.7125 / 4.825},
      {"BETA2", g.BETA2, 0.405 / 1.93},
      {"BETA3", g.BETA3, 1.02 / 4.825},
      {"BETA4", g.BETA4, 0.432 / 1.93},
      {"EM1", g.EM1, 0.040875},
      {"EM2", g.EM2, 0.0455625},
      {"EIM1", g.EIM1, 0.072},
      {"EIM2", g.EIM2, 0.0972},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.actual, c.expected, kRel * std::fabs(c.expected)) << c.name;
  }
  // The four fractional retardation factors must sum to one.
  EXPECT_NEAR(g.BETA1 + g.BETA2 + g.BETA3 + g.BETA4, 1.0, kRel);
}

TEST(DeriveParameters, ZeroFluxReplacesTheUnboundedGroups) {
  // Both signed zeros count as zero flux.
  for (double zero : {0.0, -0.0}) {
    TransportInput in = full_deck();
    in.Q = zero;
    const DimensionlessGroups g = groups_of(in);
    for (double group : {g.OMEGA, g.KM0, g.KIM0, g.EM1, g.EM2, g.EIM1, g.EIM2}) {
      // Every group with Q as divisor is replaced by 1.0E6.
      EXPECT_EQ(group, 1.0E6);
    }
    EXPECT_EQ(g.P, 0.0);
    const DimensionlessGroups flowing = groups_of(full_deck());
    // R and the BETA fractions do not depend on Q, so they equal the flowing deck's exactly.
    EXPECT_EQ(g.R, flowing.R);
    EXPECT_EQ(g.BETA1, flowing.BETA1);
    EXPECT_EQ(g.BETA4, flowing.BETA4);
  }
}

TEST(DeriveParameters, NegativeFluxKeepsItsSign) {
  TransportInput in = full_deck();
  in.Q = -in.Q;
  const DimensionlessGroups neg = groups_of(in);
  const DimensionlessGroups pos = groups_of(full_deck());
  // Exact negation: the sign of Q passes straight through P and each flux-divided group, while R
  // keeps its value.
  EXPECT_EQ(neg.P, -pos.P);
  EXPECT_EQ(neg.OMEGA, -pos.OMEGA);
  EXPECT_EQ(neg.KM0, -pos.KM0);
  EXPECT_EQ(neg.KIM0, -pos.KIM0);
  EXPECT_EQ(neg.EM1, -pos.EM1);
  EXPECT_EQ(neg.EM2, -pos.EM2);
  EXPECT_EQ(neg.EIM1, -pos.EIM1);
  EXPECT_EQ(neg.EIM2, -pos.EIM2);
  EXPECT_EQ(neg.R, pos.R);
}

TEST(DeriveParameters, NoSorption) {
  TransportInput in = full_deck();
  in.KM = in.KIM = 0;
  const DimensionlessGroups g = groups_of(in);
  // Without sorption R = 1, and the mobile and immobile fractions reduce to PHI and 1 - PHI.
  EXPECT_EQ(g.R, 1.0);
  EXPECT_EQ(g.BETA1, in.PHI);
  EXPECT_EQ(g.BETA3, 1.0 - in.PHI);
  EXPECT_EQ(g.BETA2, 0.0);
  EXPECT_EQ(g.BETA4, 0.0);
  EXPECT_EQ(g.KM0, 0.0);
  EXPECT_EQ(g.KIM0, 0.0);
}

TEST(DeriveParameters, ZeroDivisorsGiveIeeeValues) {
  TransportInput in = full_deck();
  in.D = 0;
  // D = 0 yields an infinite P rather than an error.
  EXPECT_TRUE(std::isinf(groups_of(in).P));
  in = full_deck();
  in.THETA = 0;
  const DimensionlessGroups g = groups_of(in);
  // THETA = 0 leaves R and BETA1 infinite or NaN, both accepted here.
  EXPECT_FALSE(std::isfinite(g.R));
  EXPECT_FALSE(std::isfinite(g.BETA1));
}

}  // namespace
}  // namespace tavo
