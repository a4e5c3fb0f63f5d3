/*
 * Tests make_transport_problem, which copies a deck into a TransportProblem of model, boundary,
 * initial values and histogram. It returns an empty optional for outflow codes such as 0, 4, -1
 * and the largest int. inflow_type maps only code 3 to the flux condition.
 */
#include "model/transport_problem.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TransportInput pulse_deck() {
  TransportInput in;
  in.RHOb = 1.5, in.THETA = 0.4, in.Q = 0.8, in.D = 2, in.PHI = 0.7, in.f = 0.6, in.ALFA = 0.3;
  in.FM = 0.5, in.FIM = 0.4, in.KM = 0.9, in.KIM = 1.2, in.km2 = 0.25, in.kim2 = 0.15;
  in.LM = 0.01, in.LM1 = 0.02, in.LM2 = 0.03, in.LIM = 0.04, in.LIM1 = 0.05, in.LIM2 = 0.06;
  in.NHIST = 2, in.THIST = {0, 10}, in.CHIST = {1, 0};
  in.OUTFLOW_TYPE = 2, in.L = 3, in.CL = 0.5;
  in.CM0 = 0.1, in.CIM0 = 0.2, in.SM20 = 0.3, in.SIM20 = 0.4;
  return in;
}

TEST(MakeTransportProblem, TakesEveryRecordFromTheDeck) {
  const TransportInput in = pulse_deck();
  const std::optional<TransportProblem> pr = make_transport_problem(in);
  ASSERT_TRUE(pr);
  // model is compared with the PhysicalParameters base of the deck, so every physical field must
  // come across unchanged.
  EXPECT_EQ(pr->model, static_cast<const PhysicalParameters&>(in));
  EXPECT_EQ(pr->boundary.outflow, OutflowType::zero_gradient);
  // pulse_deck sets no INFLOW_TYPE, so the default gives the concentration condition.
  EXPECT_EQ(pr->boundary.inflow, InflowType::concentration);
  EXPECT_EQ(pr->boundary.L, 3.0);
  EXPECT_EQ(pr->boundary.CL, 0.5);
  EXPECT_EQ(pr->initial.CM0, 0.1);
  EXPECT_EQ(pr->initial.SIM20, 0.4);
  ASSERT_EQ(pr->histogram.steps.size(), 2u);
  // The second step time 5 is the midpoint of the observations at 0 and 10.
  EXPECT_EQ(pr->histogram.steps[1].TSTEP, 5.0);
}

TEST(MakeTransportProblem, BoundaryTypesFromTheirCodes) {
  for (std::int32_t code : {0, 4, -1, 2147483647}) {
    TransportInput in = pulse_deck();
    in.OUTFLOW_TYPE = code;
    EXPECT_FALSE(make_transport_problem(in)) << "OUTFLOW_TYPE " << code;
  }
  // Only 3 selects the flux condition at the inlet.
  const struct {
    std::int32_t code;
    InflowType type;
  } inflow[] = {{1, InflowType::concentration},
                {2, InflowType::concentration},
                {0, InflowType::concentration},
                {-7, InflowType::concentration},
                {3, InflowType::flux}};
  // Every code but 3, including 0 and negative ones, gives the concentration condition.
  for (const auto& c : inflow) EXPECT_EQ(inflow_type(c.code), c.type) << c.code;
}

}  // namespace
}  // namespace tavo
