#include "solve/classic_flux.h"

#include <gtest/gtest.h>

#include <cmath>

#include "closed_forms.h"
#include "solve/accurate_evaluation.h"

namespace tavo {
namespace {

// A single-region column with a flux inlet: its flux-averaged concentration is the Ogata-Banks
// resident solution of closed_forms.h. The classic inversion is good to about 1e-4 here.
TEST(ClassicFlux, FollowsTheClosedFormToClassicAccuracy) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.4, m.PHI = 1, m.f = 1, m.Q = 0.4, m.D = 0.1;  // v = 1, D = 0.1
  pr.boundary.inflow = InflowType::flux;
  pr.histogram.steps = {{0.0, 1.0, 1.0}};
  const testing::EquilibriumColumn col{1.0L, 0.1L, 1.0L, 0.0L};
  for (double x : {0.0, 0.5, 2.0}) {
    for (double t : {0.3, 1.0, 2.5}) {
      const double ref = static_cast<double>(testing::first_type_resident(col, x, t));
      EXPECT_NEAR(classic_flux_at(pr, t, x, InversionOptions{}), ref, 2e-3) << x << " " << t;
    }
  }
  EXPECT_EQ(classic_flux_at(pr, 0.0, 1.0, InversionOptions{}), pr.initial.CM0);
  pr.model.Q = 0;
  EXPECT_TRUE(std::isnan(classic_flux_at(pr, 1.0, 1.0, InversionOptions{})));
}

}  // namespace
}  // namespace tavo
