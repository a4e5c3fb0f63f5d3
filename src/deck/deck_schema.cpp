/*
 * Builds the constant table of deck rows, in deck order, and answers the lookups over it. The
 * builders fill a DeckField from a Quantity, a value kind, its classic entry number, its keyword
 * section and member pointers, and only_with and output_point chain onto a built row. The table
 * passes PhysicalParameters members where TransportInput members are expected, which the language
 * allows only because PhysicalParameters is a base of TransportInput. entry_of groups rows by
 * equal adjacent entry numbers, so the rows of one classic entry must stay next to each other.
 * is_list_count finds counts by comparing member pointers.
 */
#include "deck/deck_schema.h"

#include <array>
#include <charconv>

namespace tavo {
namespace {

using In = TransportInput;
using P = PhysicalParameters;
using At = DeckLines;

// Shared messages: the decay rates and the concentrations differ only in the range text that names
// each value.
constexpr const char* kGrowth = "is a growth rate, not a decay rate";
constexpr const char* kNegative = "is a negative concentration";

// The range rules, one per value: the expected range names the value.
constexpr RangeRule kRHOb{kAtLeastZero, "is not a bulk density", "RHOb >= 0"};
// The range texts pair kShare with 0 < value <= 1 and kFraction with 0 <= value <= 1.
constexpr RangeRule kTHETA{kShare, "is not a water content", "0 < THETA <= 1"};
// A negative Darcy flux would run out through the inlet, hence this message rather than a plain
// range complaint.
constexpr RangeRule kQ{kAtLeastZero, "is a flow out through the inlet", "Q >= 0, 0 for no flow"};
constexpr RangeRule kD{kAboveZero, "is not a dispersion coefficient", "D > 0"};
constexpr RangeRule kPHI{kShare, "is not a share of the water content", "0 < PHI <= 1"};
constexpr RangeRule kf{kFraction, "is not a fraction", "0 <= f <= 1"};
constexpr RangeRule kALFA{kAtLeastZero, "is not a transfer rate", "ALFA >= 0"};
constexpr RangeRule kFM{kFraction, "is not a fraction", "0 <= FM <= 1"};
constexpr RangeRule kFIM{kFraction, "is not a fraction", "0 <= FIM <= 1"};
constexpr RangeRule kKM{kAtLeastZero, "is not a sorption coefficient", "KM >= 0"};
constexpr RangeRule kKIM{kAtLeastZero, "is not a sorption coefficient", "KIM >= 0"};
constexpr RangeRule kkm2{kAtLeastZero, "is not a sorption rate", "km2 >= 0"};
constexpr RangeRule kkim2{kAtLeastZero, "is not a sorption rate", "kim2 >= 0"};
constexpr RangeRule kLM{kAtLeastZero, kGrowth, "LM >= 0"};
constexpr RangeRule kLM1{kAtLeastZero, kGrowth, "LM1 >= 0"};
constexpr RangeRule kLM2{kAtLeastZero, kGrowth, "LM2 >= 0"};
constexpr RangeRule kLIM{kAtLeastZero, kGrowth, "LIM >= 0"};
constexpr RangeRule kLIM1{kAtLeastZero, kGrowth, "LIM1 >= 0"};
constexpr RangeRule kLIM2{kAtLeastZero, kGrowth, "LIM2 >= 0"};
constexpr RangeRule kCL{kAtLeastZero, kNegative, "CL >= 0"};
constexpr RangeRule kCM0{kAtLeastZero, kNegative, "CM0 >= 0"};
constexpr RangeRule kCIM0{kAtLeastZero, kNegative, "CIM0 >= 0"};
constexpr RangeRule kSM20{kAtLeastZero, kNegative, "SM20 >= 0"};
constexpr RangeRule kSIM20{kAtLeastZero, kNegative, "SIM20 >= 0"};

// Sets what every kind shares; the member pointers of the other kinds stay null, so only the
// pointer matching `kind` is set.
constexpr DeckField row(Quantity quantity, ValueKind kind, int entry, std::string_view section) {
  DeckField field{quantity};
  field.kind = kind;
  field.entry = entry;
  field.section = section;
  return field;
}

// The rule defaults to none for values checked together with others, such as L, X0 and T0 in the
// table.
constexpr DeckField real(Quantity quantity, int entry, std::string_view section, double In::*member,
                         int At::*line, const RangeRule* rule = nullptr) {
  DeckField field = row(quantity, ValueKind::real, entry, section);
  field.real = member;
  field.line = line;
  field.rule = rule;
  return field;
}

// Integer rows never get a range rule: boundary types and counts are checked elsewhere.
constexpr DeckField integer(Quantity quantity, int entry, std::string_view section,
                            std::int32_t In::*member, int At::*line) {
  DeckField field = row(quantity, ValueKind::integer, entry, section);
  field.integer = member;
  field.line = line;
  return field;
}

// `count` is the member pointer of the integer that gives the length; THIST and CHIST both pass
// &In::NHIST, so one count drives both lists.
constexpr DeckField list(Quantity quantity, int entry, std::string_view section,
                         std::vector<double> In::*member, std::vector<int> At::*lines,
                         std::int32_t In::*count) {
  DeckField field = row(quantity, ValueKind::list, entry, section);
  field.list = member;
  field.lines = lines;
  field.count = count;
  return field;
}

// The title is entry 1 and has no keyword section, so its section stays empty.
constexpr DeckField title() {
  DeckField field = row({"TITLE", "title"}, ValueKind::text, 1, "");
  field.text = &In::TITLE;
  field.line = &At::TITLE;
  return field;
}

// Sections of the keyword deck.
constexpr std::string_view kTransport = "transport";
// Each name is the keyword section that holds a row; rows of one classic entry share a section.
constexpr std::string_view kInflow = "inflow";
constexpr std::string_view kOutflow = "outflow";
constexpr std::string_view kInitial = "initial";
constexpr std::string_view kProfiles = "profiles";
constexpr std::string_view kBreakthrough = "breakthrough";

// Units as powers of length, time, mass and concentration.
constexpr std::array kFields = {
    title(),
    real({"RHOb", "bulk density", -3, 0, 1, 0}, 2, kTransport, &P::RHOb, &At::RHOb, &kRHOb),
    real({"THETA", "volumetric water content"}, 3, kTransport, &P::THETA, &At::THETA, &kTHETA),
    real({"Q", "Darcy flux", 1, -1}, 4, kTransport, &P::Q, &At::Q, &kQ),
    real({"D", "dispersion coefficient", 2, -1}, 5, kTransport, &P::D, &At::D, &kD),
    real({"PHI", "mobile share of the water"}, 6, kTransport, &P::PHI, &At::PHI, &kPHI),
    real({"f", "sorbent share in contact with mobile water"}, 7, kTransport, &P::f, &At::f, &kf),
    real({"ALFA", "mobile-immobile mass transfer coefficient", 0, -1}, 8, kTransport, &P::ALFA,
         &At::ALFA, &kALFA),
    real({"FM", "instantaneous share of the mobile sorption sites"}, 9, kTransport, &P::FM, &At::FM,
         &kFM),
    real({"FIM", "instantaneous share of the immobile sorption sites"}, 10, kTransport, &P::FIM,
         &At::FIM, &kFIM),
    real({"KM", "sorption coefficient, mobile region", 3, 0, -1}, 11, kTransport, &P::KM, &At::KM,
         &kKM),
    real({"KIM", "sorption coefficient, immobile region", 3, 0, -1}, 12, kTransport, &P::KIM,
         &At::KIM, &kKIM),
    real({"km2", "sorption rate, mobile rate-limited sites", 0, -1}, 13, kTransport, &P::km2,
         &At::km2, &kkm2),
    real({"kim2", "sorption rate, immobile rate-limited sites", 0, -1}, 14, kTransport, &P::kim2,
         &At::kim2, &kkim2),
    real({"LM", "decay rate, mobile water", 0, -1}, 15, kTransport, &P::LM, &At::LM, &kLM),
    real({"LM1", "decay rate, mobile instantaneous sites", 0, -1}, 16, kTransport, &P::LM1,
         &At::LM1, &kLM1),
    real({"LM2", "decay rate, mobile rate-limited sites", 0, -1}, 17, kTransport, &P::LM2, &At::LM2,
         &kLM2),
    real({"LIM", "decay rate, immobile water", 0, -1}, 18, kTransport, &P::LIM, &At::LIM, &kLIM),
    real({"LIM1", "decay rate, immobile instantaneous sites", 0, -1}, 19, kTransport, &P::LIM1,
         &At::LIM1, &kLIM1),
    real({"LIM2", "decay rate, immobile rate-limited sites", 0, -1}, 20, kTransport, &P::LIM2,
         &At::LIM2, &kLIM2),
    integer({"INFLOW_TYPE", "inflow boundary: 1 concentration, 3 flux"}, 21, kInflow,
            &In::INFLOW_TYPE, &At::INFLOW_TYPE),
    integer({"NHIST", "number of inflow observations"}, 22, kInflow, &In::NHIST, &At::NHIST),
    list({"THIST", "inflow observation time", 0, 1}, 23, kInflow, &In::THIST, &At::THIST,
         &In::NHIST),
    list({"CHIST", "inflow concentration", 0, 0, 0, 1}, 23, kInflow, &In::CHIST, &At::CHIST,
         &In::NHIST),
    integer({"OUTFLOW_TYPE",
             "outflow boundary: 1 semi-infinite, 2 zero gradient, 3 fixed concentration"},
            24, kOutflow, &In::OUTFLOW_TYPE, &At::OUTFLOW_TYPE),
    real({"L", "column length", 1}, 25, kOutflow, &In::L, &At::L),
    real({"CL", "outlet concentration", 0, 0, 0, 1}, 26, kOutflow, &In::CL, &At::CL, &kCL),
    real({"CM0", "initial concentration, mobile water", 0, 0, 0, 1}, 27, kInitial, &In::CM0,
         &At::CM0, &kCM0),
    real({"CIM0", "initial concentration, immobile water", 0, 0, 0, 1}, 28, kInitial, &In::CIM0,
         &At::CIM0, &kCIM0),
    real({"SM20", "initial sorbed concentration, mobile rate-limited sites", 3, 0, -1, 1}, 29,
         kInitial, &In::SM20, &At::SM20, &kSM20),
    real({"SIM20", "initial sorbed concentration, immobile rate-limited sites", 3, 0, -1, 1}, 30,
         kInitial, &In::SIM20, &At::SIM20, &kSIM20),
    integer({"NPROF", "number of profile times"}, 31, kProfiles, &In::NPROF, &At::NPROF),
    real({"X0", "first profile depth", 1}, 32, kProfiles, &In::X0, &At::X0)
        .only_with(&In::NPROF)
        .output_point(),
    real({"XMAX", "last profile depth", 1}, 32, kProfiles, &In::XMAX, &At::XMAX)
        .only_with(&In::NPROF)
        .output_point(),
    real({"DX", "profile depth step", 1}, 32, kProfiles, &In::DX, &At::DX)
        .only_with(&In::NPROF)
        .output_point(),
    list({"TPROF", "profile time", 0, 1}, 33, kProfiles, &In::TPROF, &At::TPROF, &In::NPROF)
        .only_with(&In::NPROF)
        .output_point(),
    integer({"NBTC", "number of breakthrough depths"}, 34, kBreakthrough, &In::NBTC, &At::NBTC),
    real({"T0", "first breakthrough time", 0, 1}, 35, kBreakthrough, &In::T0, &At::T0)
        .only_with(&In::NBTC)
        .output_point(),
    real({"TMAX", "last breakthrough time", 0, 1}, 35, kBreakthrough, &In::TMAX, &At::TMAX)
        .only_with(&In::NBTC)
        .output_point(),
    real({"DT", "breakthrough time step", 0, 1}, 35, kBreakthrough, &In::DT, &At::DT)
        .only_with(&In::NBTC)
        .output_point(),
    list({"XBTC", "breakthrough depth", 1}, 36, kBreakthrough, &In::XBTC, &At::XBTC, &In::NBTC)
        .only_with(&In::NBTC)
        .output_point(),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole program.
std::span<const DeckField> deck_fields() {
  return kFields;
}

// A linear scan with exact, case-sensitive comparison. "THIST(2)" finds nothing; split it with
// split_list_entry first, then look up "THIST".
const DeckField* find_deck_field(std::string_view name) {
  for (const DeckField& field : kFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Matches the member pointer itself, so NHIST, NPROF and NBTC are counts while INFLOW_TYPE, which
// no list names, is not.
bool is_list_count(const DeckField& field) {
  if (field.kind != ValueKind::integer) return false;
  for (const DeckField& other : kFields) {
    if (other.kind == ValueKind::list && other.count == field.integer) return true;
  }
  return false;
}

// Checks only the shape, not whether the list exists. Trace for "THIST(2)": open is 5, the digits
// are "2", the number is 2, the list is "THIST" and the index is 1. "(2)", "THIST()", "THIST(0)",
// "THIST(-1)" and "A(1)(2)" all give false.
bool split_list_entry(std::string_view name, std::string_view& list, std::size_t& index) {
  const std::size_t open = name.find('(');
  if (open == std::string_view::npos || open == 0 || !name.ends_with(')')) return false;
  // The length leaves out both the '(' and the closing ')'.
  const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
  if (digits.empty()) return false;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // An overflowing number makes from_chars report result_out_of_range. Trailing text leaves `end`
  // short of the end. Entry 0 does not exist in a list counted from 1. All three give false.
  if (error != std::errc() || end != digits.data() + digits.size() || number == 0) return false;
  list = name.substr(0, open);
  // Deck names count from 1 and indexes from 0.
  index = number - 1;
  return true;
}

// The inverse of split_list_entry: list "CHIST" with index 0 gives "CHIST(1)".
std::string list_entry_name(std::string_view list, std::size_t index) {
  return std::string(list) + "(" + std::to_string(index + 1) + ")";
}

// Walks back and forward from the row while the entry number stays the same. For DX at entry 32 it
// walks back to X0 and gives X0, XMAX and DX. For CHIST it gives THIST and CHIST.
std::span<const DeckField> entry_of(const DeckField& field) {
  // The pointer difference is the row's index, so `field` must point into kFields itself; a copy
  // of a row breaks this.
  std::size_t first = static_cast<std::size_t>(&field - kFields.data());
  while (first > 0 && kFields[first - 1].entry == field.entry) --first;
  std::size_t end = first + 1;
  while (end < kFields.size() && kFields[end].entry == field.entry) ++end;
  // [first, end) covers the whole run of equal entry numbers, the row itself included.
  return std::span<const DeckField>(kFields).subspan(first, end - first);
}

// A list row reads its per-entry line vector, so an index past the lines gives 0. A single value
// ignores `index`. A row with no line member gives 0 as well.
int line_of(const DeckLines& lines, const DeckField& field, std::size_t index) {
  if (field.lines != nullptr) {
    const std::vector<int>& list = lines.*field.lines;
    return index < list.size() ? list[index] : 0;
  }
  return field.line != nullptr ? lines.*field.line : 0;
}

}  // namespace tavo
