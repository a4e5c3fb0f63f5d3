// The line layouts of the report and the data file, as constant tables. Each table's comment
// names the values it takes, in order; report.cpp applies them with write_layout.
#pragma once

#include <string_view>

#include "output/line_layout.h"
#include "output/version.h"

namespace tavo {
namespace layout_parts {

inline constexpr std::string_view kHyphens =
    "----------------------------------------------------------------------";  // 70

constexpr FieldDescriptor hyphens(std::size_t count) {
  return field::literal(kHyphens.substr(0, count));
}

inline constexpr FieldDescriptor kIndent = field::blanks(5);
inline constexpr FieldDescriptor kReal = field::scientific(12, 6);
// The concentrations keep room for a minus sign.
inline constexpr FieldDescriptor kConcentration = field::scientific(15, 6);
inline constexpr FieldDescriptor kBoundaryType = field::integer(2);
inline constexpr FieldDescriptor kTitle = field::text(60);
inline constexpr FieldDescriptor kBreak = field::line_break;

}  // namespace layout_parts

// The tables are laid out by hand so that each row of source reads as a line of the report.
// clang-format off

// No values.
inline constexpr FieldDescriptor BannerLayout[] = {
    layout_parts::kIndent, field::literal("TAVO ANALYTICAL SOLUTION FOR 1-D TRANSPORT"),
    layout_parts::kBreak,  layout_parts::kIndent,
    field::literal("VERSION " TAVO_VERSION_NUMBER), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("==========="),
    layout_parts::kBreak,
};

// TITLE; the line is followed by an empty line.
inline constexpr FieldDescriptor TitleLayout[] = {
    layout_parts::kIndent,
    layout_parts::kTitle,
    layout_parts::kBreak,
};

// RHOb, THETA, Q, D.
inline constexpr FieldDescriptor BasicInputLayout[] = {
    layout_parts::kIndent, field::literal("BASIC INPUT DATA"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(16), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("RHOb  : BULK DENSITY                       "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("THETA : TOTAL WATER CONTENT                "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("Q     : DARCY FLUX                         "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("D     : HYDRODYNAMIC DISPERSION COEFF.     "),
    layout_parts::kReal,
};

// PHI, f, ALFA, FM, FIM, KM, KIM, km2, kim2.
inline constexpr FieldDescriptor ModelDataLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("MODEL SPECIFIC DATA"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(19), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("PHI   : PROPORTION OF MOBILE PORE WATER    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("f     : MASS FRACTION OF SORBENT COMPRISING"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        MOBILE REGION                      "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("ALFA  : FIRST-ORDER MASS TRANSFER COEFF.   "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("FM    : FRACTION OF SORBENT IN MOBILE REGION"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        FOR INSTANTANEOUS SORPTION         "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("FIM   : FRACTION OF SORBENT IN IMMOBILE REGION"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        FOR INSTANTANEOUS SORPTION         "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("KM    : MOBILE EQUIL. SORPTION COEFF.      "),
    layout_parts::kReal, layout_parts::kBreak,
    // "IMMMOBILE" is how the report has always spelt it.
    layout_parts::kIndent, field::literal("KIM   : IMMMOBILE EQUIL. SORPTION COEFF.   "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("km2   : FIRST-ORDER SORPTION KINETIC COEFF."),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        FOR MOBILE REGION                  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("kim2  : FIRST-ORDER SORPTION KINETIC COEFF."),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        FOR IMMOBILE REGION                "),
    layout_parts::kReal,
};

// LM, LM1, LM2, LIM, LIM1, LIM2.
inline constexpr FieldDescriptor DecayCoefficientLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("FIRST-ORDER DECAY COEFFICIENTS"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(30), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM     : MOBILE REGION                     "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM1    : MOBILE REGION INSTANTANEOUS SITES "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM2    : MOBILE REGION RATE-LIMITED SITES  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM    : IMMOBILE REGION                   "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM1   : IMMOBILE REGION FOR INSTANTANEOUS "),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("         SORPTION SITES                    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM2   : IMMOBILE REGION FOR RATE-LIMITED  "),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("         SORPTION SITES                    "),
    layout_parts::kReal,
};

// CM0, CIM0, SM20, SIM20.
inline constexpr FieldDescriptor InitialConcentrationLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("INITIAL CONCENTRATIONS"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(22), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CM0   :                                    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CIM0  :                                    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SM20  :                                    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SIM20 :                                    "),
    layout_parts::kReal,
};

// Yield, the member's KM, KIM, FM, FIM, km2, kim2, its six decay rates and CL, CM0, CIM0, SM20,
// SIM20: a decay chain member's values under its heading (report.cpp), only in the report of a
// deck with a chain; its results table follows.
inline constexpr FieldDescriptor ChainMemberLayout[] = {
    layout_parts::kIndent, field::literal("YIELD : PER MASS OF PARENT DECAYED         "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("KM    : MOBILE DISTRIBUTION COEFFICIENT    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("KIM   : IMMOBILE DISTRIBUTION COEFFICIENT  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("FM    : MOBILE INSTANTANEOUS FRACTION      "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("FIM   : IMMOBILE INSTANTANEOUS FRACTION    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("km2   : MOBILE RATE-LIMITED SORPTION RATE  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("kim2  : IMMOBILE RATE-LIMITED SORPTION     "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM    : DECAY, MOBILE WATER                "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM1   : DECAY, MOBILE INSTANTANEOUS SITES  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LM2   : DECAY, MOBILE RATE-LIMITED SITES   "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM   : DECAY, IMMOBILE WATER              "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM1  : DECAY, IMMOBILE INSTANT. SITES     "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LIM2  : DECAY, IMMOBILE RATE-LIMITED SITES "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CL    : OUTLET CONCENTRATION               "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CM0   : INITIAL MOBILE CONCENTRATION       "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CIM0  : INITIAL IMMOBILE CONCENTRATION     "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SM20  : INITIAL MOBILE KINETIC SORBED      "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SIM20 : INITIAL IMMOBILE KINETIC SORBED    "),
    layout_parts::kReal, layout_parts::kBreak,
};

// GM, GM1, GM2, GIM, GIM1, GIM2: a section only in the report of a deck with production.
inline constexpr FieldDescriptor ProductionLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("ZERO-ORDER PRODUCTION RATES"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(27), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GM     : MOBILE REGION                     "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GM1    : MOBILE REGION INSTANTANEOUS SITES "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GM2    : MOBILE REGION RATE-LIMITED SITES  "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GIM    : IMMOBILE REGION                   "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GIM1   : IMMOBILE REGION FOR INSTANTANEOUS "),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("         SORPTION SITES                    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("GIM2   : IMMOBILE REGION FOR RATE-LIMITED  "),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("         SORPTION SITES                    "),
    layout_parts::kReal,
};

// Cb and lambda of CM0, CIM0, SM20, SIM20: a section only in the report of a deck whose initial
// values vary in depth (Ca, the uniform value, stands with the initial values).
inline constexpr FieldDescriptor InitialProfileLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("INITIAL VALUES VARYING IN DEPTH: Ca + Cb EXP(-lambda X)"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(55), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("                      Cb          lambda"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CM0    :"), field::blanks(4), layout_parts::kReal,
    field::blanks(4), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CIM0   :"), field::blanks(4), layout_parts::kReal,
    field::blanks(4), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SM20   :"), field::blanks(4), layout_parts::kReal,
    field::blanks(4), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("SIM20  :"), field::blanks(4), layout_parts::kReal,
    field::blanks(4), layout_parts::kReal,
};

// No values: the heading of the initial values given in layers, a section only in the report of
// a deck that has them; a row of InitialLayerLayout per layer follows.
inline constexpr FieldDescriptor InitialLayersHeadingLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("INITIAL VALUES IN LAYERS"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(24), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("                 TOP          BOTTOM           VALUE"),
};

// The phase's name, the layer's top, bottom and value.
inline constexpr FieldDescriptor InitialLayerLayout[] = {
    layout_parts::kIndent, field::text(6), field::literal(" :"), field::blanks(4),
    layout_parts::kReal, field::blanks(4), layout_parts::kReal, field::blanks(4),
    layout_parts::kReal,
};

// The same for a layer that reaches the bottom of the column: the top and the value.
inline constexpr FieldDescriptor InitialLayerToEndLayout[] = {
    layout_parts::kIndent, field::text(6), field::literal(" :"), field::blanks(4),
    layout_parts::kReal, field::blanks(4), field::literal("    INFINITY"), field::blanks(4),
    layout_parts::kReal,
};

// No values: the heading of production in layers, a section only in the report of a deck that
// has it; each layer's ProductionLayerLayout or ProductionLayerToEndLayout follows.
inline constexpr FieldDescriptor ProductionLayersHeadingLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("ZERO-ORDER PRODUCTION RATES IN LAYERS"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(37),
};

// The layer's top and bottom, then GM, GM1, GM2, GIM, GIM1, GIM2 in it.
inline constexpr FieldDescriptor ProductionLayerLayout[] = {
    layout_parts::kIndent, field::literal("LAYER FROM"), field::blanks(4), layout_parts::kReal,
    field::literal("  TO"), field::blanks(4), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  GM   GM1  GM2 :"), field::blanks(1),
    layout_parts::kReal, field::blanks(1), layout_parts::kReal, field::blanks(1),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  GIM  GIM1 GIM2:"), field::blanks(1),
    layout_parts::kReal, field::blanks(1), layout_parts::kReal, field::blanks(1),
    layout_parts::kReal,
};

// The same for a layer that reaches the bottom of the column: its top, then the six rates.
inline constexpr FieldDescriptor ProductionLayerToEndLayout[] = {
    layout_parts::kIndent, field::literal("LAYER FROM"), field::blanks(4), layout_parts::kReal,
    field::literal("  TO"), field::blanks(4), field::literal("    INFINITY"), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  GM   GM1  GM2 :"), field::blanks(1),
    layout_parts::kReal, field::blanks(1), layout_parts::kReal, field::blanks(1),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  GIM  GIM1 GIM2:"), field::blanks(1),
    layout_parts::kReal, field::blanks(1), layout_parts::kReal, field::blanks(1),
    layout_parts::kReal,
};

// R, P, OMEGA, KM0, KIM0.
inline constexpr FieldDescriptor DimensionlessLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CALCULATED DIMENSIONLESS PARAMETERS"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(35), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("R     : TOTAL RETARDATION FACTOR           "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("P     : PECLET NUMBER                      "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("OMEGA : DAMKOHLER # REPRESENTING PNE       "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("KM0   : DAMKOHLER # REPRESENTING MOBILE"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        REGION SORPTION NON-EQUILIBRIUM    "),
    layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("KIM0  : DAMKOHLER # REPRESENTING IMMOBILE"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("        REGION SORPTION NON-EQUILIBRIUM    "),
    layout_parts::kReal,
};

// BETA1, BETA2, BETA3, BETA4. The labels are 44 characters, one more than in the input echo.
inline constexpr FieldDescriptor RetardationLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CALCULATED FRACTIONAL RETARDATION FACTORS"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(41), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("BETA1"), field::blanks(39), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("BETA2"), field::blanks(39), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("BETA3"), field::blanks(39), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("BETA4"), field::blanks(39), layout_parts::kReal,
};

// EM1, EM2, EIM1, EIM2.
inline constexpr FieldDescriptor DecayParameterLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CALCULATED DIMENSIONLESS DECAY PARAMETERS"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(41), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("EM1"), field::blanks(41), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("EM2"), field::blanks(41), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("EIM1"), field::blanks(40), layout_parts::kReal,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("EIM2"), field::blanks(40), layout_parts::kReal,
};

// INFLOW_TYPE.
inline constexpr FieldDescriptor InflowBoundaryLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("INFLOW BOUNDARY CONDITION DATA"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(30), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("INFLOW BOUNDARY CONDITION TYPE  "),
    layout_parts::kBoundaryType,
};

// No values: two empty lines, the heading and the column titles of the histogram table.
inline constexpr FieldDescriptor HistogramHeaderLayout[] = {
    layout_parts::kBreak,
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("CONSTRUCTED INFLOW CONCENTRATION HISTOGRAM"),
    layout_parts::kBreak,
    field::blanks(15), field::literal("TIME INTERVAL"), field::blanks(11),
    field::literal("CONCENTRATION"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(48),
};

// Interval start, interval end, interval concentration.
inline constexpr FieldDescriptor HistogramIntervalLayout[] = {
    layout_parts::kIndent, layout_parts::kReal, field::literal(" - "), layout_parts::kReal,
    field::blanks(6),      layout_parts::kReal,
};

// Interval start, interval concentration: the last interval never ends.
inline constexpr FieldDescriptor HistogramLastIntervalLayout[] = {
    layout_parts::kIndent, layout_parts::kReal, field::literal(" --> INFINITY "),
    field::blanks(7),      layout_parts::kReal,
};

// OUTFLOW_TYPE, L.
inline constexpr FieldDescriptor OutflowBoundaryLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("OUTFLOW BOUNDARY CONDITION DATA"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(31), layout_parts::kBreak,
    layout_parts::kIndent, field::literal("OUTFLOW BOUNDARY CONDITION TYPE "),
    layout_parts::kBoundaryType, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("LENGTH OF DOMAIN (FOR FINITE DOMAIN)        "),
    layout_parts::kReal,
};

// CL.
inline constexpr FieldDescriptor OutflowConcentrationLayout[] = {
    layout_parts::kIndent,
    field::literal("CONCENTRATION AT OUTFLOW BOUNDARY, CL       "),
    layout_parts::kReal,
};

// No values: the heading of the inflow conditions beyond the histogram (a keyword deck's pulses,
// exponential inputs and linear series), which only decks with such conditions have.
inline constexpr FieldDescriptor InflowConditionsHeaderLayout[] = {
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("OTHER INFLOW CONDITIONS"), layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(23),
};

// Mass per unit cross-section, time.
inline constexpr FieldDescriptor DiracInputLayout[] = {
    layout_parts::kIndent, field::literal("DIRAC INPUT, MASS "), layout_parts::kReal,
    field::literal(" AT TIME "), layout_parts::kReal,
};

// Ca, Cb, lambda, start, end.
inline constexpr FieldDescriptor ExponentialInputLayout[] = {
    layout_parts::kIndent, field::literal("EXPONENTIAL INPUT CA + CB EXP(-LAMBDA (T - START))"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  CA "), layout_parts::kReal,
    field::literal("  CB "), layout_parts::kReal,
    field::literal("  LAMBDA "), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  FROM "), layout_parts::kReal,
    field::literal(" TO "), layout_parts::kReal,
};

// Ca, Cb, lambda, start: an input that never ends.
inline constexpr FieldDescriptor EndlessExponentialInputLayout[] = {
    layout_parts::kIndent, field::literal("EXPONENTIAL INPUT CA + CB EXP(-LAMBDA (T - START))"),
    layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  CA "), layout_parts::kReal,
    field::literal("  CB "), layout_parts::kReal,
    field::literal("  LAMBDA "), layout_parts::kReal, layout_parts::kBreak,
    layout_parts::kIndent, field::literal("  FROM "), layout_parts::kReal,
    field::literal(" --> INFINITY"),
};

// No values: the heading and column titles of a linear series.
inline constexpr FieldDescriptor LinearSeriesHeaderLayout[] = {
    layout_parts::kIndent, field::literal("LINEAR INFLOW SERIES, LAST VALUE HELD"),
    layout_parts::kBreak,
    field::blanks(13), field::literal("TIME"), field::blanks(4),
    field::literal("CONCENTRATION"),
};

// Time, concentration of one point of a linear series.
inline constexpr FieldDescriptor LinearSeriesPointLayout[] = {
    layout_parts::kIndent, layout_parts::kReal, field::blanks(5), layout_parts::kReal,
};

// No values: two empty lines, the column titles over the result fields and a hyphen line.
inline constexpr FieldDescriptor ResultsHeaderLayout[] = {
    layout_parts::kBreak,
    layout_parts::kBreak,
    field::blanks(10), field::literal("TIME"), field::blanks(13), field::literal("X"),
    field::blanks(17), field::literal("Cm"),   field::blanks(18), field::literal("Cim"),
    layout_parts::kBreak,
    layout_parts::kIndent, layout_parts::hyphens(70),
};

// Current time, current position, Cm, Cim: one line of the report and of the data file.
inline constexpr FieldDescriptor ResultLineLayout[] = {
    layout_parts::kIndent, layout_parts::kReal,
    field::blanks(5),      layout_parts::kReal,
    field::blanks(5),      layout_parts::kConcentration,
    field::blanks(5),      layout_parts::kConcentration,
};
// clang-format on

}  // namespace tavo
