// Model choice by information criteria over synthetic experiments whose generating models differ
// visibly: equilibrium transport against two-region (mobile-immobile) water for a tracer, and
// equilibrium sorption against two-site kinetic sorption for a sorbing solute. Each data set is
// fitted with both candidates; the criterion should name the model that made the data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "fit/fit.h"
#include "fit/information_criteria.h"

namespace tavo {
namespace {

// A 30 cm column, effluent (flux-averaged) samples every 5 h, a 20 h pulse.
TransportInput column() {
  TransportInput deck;
  deck.RHOb = 1.6, deck.THETA = 0.4, deck.Q = 0.2, deck.D = 1.0;
  deck.PHI = 1, deck.f = 1, deck.FM = 1, deck.FIM = 1;
  deck.INFLOW_TYPE = 1;
  deck.NHIST = 2;
  deck.THIST = {0, 20};
  deck.CHIST = {1, 0};
  deck.OUTFLOW_TYPE = 1;
  deck.L = 30;
  return deck;
}

struct Candidate {
  TransportInput start;
  std::vector<FreeParameter> free;
};

struct Family {
  const char* name;
  TransportInput simple_truth, complex_truth;
  Candidate simple, complex;
  double last_time;
};

std::vector<Family> families() {
  std::vector<Family> out;
  {
    // Tracer: equilibrium, or two-region water with BETA = 0.6 and OMEGA = 1.
    TransportInput simple = column();
    simple.RHOb = 0;
    TransportInput mim = simple;
    mim.PHI = 0.6, mim.f = 0.6, mim.ALFA = 1.0 * mim.Q / mim.L;
    TransportInput mim_start = simple;
    mim_start.PHI = 0.8, mim_start.f = 0.8, mim_start.ALFA = 0.3 * mim.Q / mim.L;
    out.push_back({"tracer: equilibrium / two-region",
                   simple,
                   mim,
                   {simple, {{"v"}, {"D"}}},
                   {mim_start, {{"v"}, {"D"}, {"BETA"}, {"OMEGA"}}},
                   150});
  }
  {
    // Sorbing solute, R = 3: equilibrium, or two-site with BETA = 0.5 and KM0 = 0.5.
    TransportInput simple = column();
    simple.KM = simple.KIM = 0.5;
    TransportInput two_site = simple;
    two_site.FM = 0.25;
    two_site.km2 =
        0.5 * two_site.Q / (two_site.L * two_site.RHOb * (1 - two_site.FM) * two_site.KM);
    TransportInput start = simple;
    start.FM = 0.7;
    start.km2 = 0.5 * two_site.km2;
    out.push_back({"sorbing: equilibrium / two-site",
                   simple,
                   two_site,
                   {simple, {{"v"}, {"D"}, {"R"}}},
                   {start, {{"v"}, {"D"}, {"R"}, {"BETA"}, {"KM0"}}},
                   300});
  }
  return out;
}

TEST(ModelChoice, InformationCriteriaNameTheGeneratingModel) {
  constexpr int kReplicates = 8;
  constexpr double kNoise = 0.01;  // of concentrations that peak near 0.3 to 0.6
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0.0, kNoise);
  // The simple models are fitted from their deck and one drawn start; the richer ones from four,
  // enough that each reaches an SSQ below its nested simple model's in every case here.
  FitOptions simple_options;
  simple_options.starts = 2;
  simple_options.profiles = false;
  FitOptions options = simple_options;
  options.starts = 4;
  int cases = 0, by_aicc = 0, by_aic = 0, by_bic = 0;
  for (const Family& family : families()) {
    for (int complex_made = 0; complex_made < 2; ++complex_made) {
      const TransportInput& truth = complex_made ? family.complex_truth : family.simple_truth;
      std::vector<Observation> rows;
      for (double t = 5; t <= family.last_time; t += 5) {
        Observation row;
        row.time = t;
        row.position = truth.L;
        row.observe = Observed::flux;
        rows.push_back(row);
      }
      const std::vector<double> exact =
          ForwardModel(truth, {}, rows, fit_evaluation_options()).values({});
      for (int r = 0; r < kReplicates; ++r) {
        for (std::size_t i = 0; i < rows.size(); ++i)
          rows[i].concentration = exact[i] + noise(random);
        const FitResult simple =
            fit_deck(family.simple.start, rows, family.simple.free, simple_options);
        const FitResult complex =
            fit_deck(family.complex.start, rows, family.complex.free, options);
        EXPECT_LE(complex.ssq, simple.ssq * (1 + 1e-9)) << family.name;
        const InformationCriteria& a = simple.information;
        const InformationCriteria& b = complex.information;
        ++cases;
        by_aicc += ((*b.aicc < *a.aicc) == (complex_made == 1)) ? 1 : 0;
        by_aic += ((b.aic < a.aic) == (complex_made == 1)) ? 1 : 0;
        by_bic += ((b.bic < a.bic) == (complex_made == 1)) ? 1 : 0;
      }
    }
  }
  std::printf("model choice: %d cases, right by AICc %d, AIC %d, BIC %d\n", cases, by_aicc, by_aic,
              by_bic);
  EXPECT_GE(by_aicc, 0.9 * cases);
  EXPECT_GE(by_bic, 0.9 * cases);
}

}  // namespace
}  // namespace tavo
