/*
 * Stores a long list of doubles as runs of equal values, with everything from stored_end_ up to
 * size_ read as zero. Writes at or past stored_end_ go through append, which pads any gap with a
 * zero run, then extends the last run or opens a new one. Writes inside the stored part rebuild
 * the runs around the changed range. Reads find a run by binary search, while the iterator and
 * equality walk the runs in order.
 */
#include "deck/value_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tavo {
namespace {

// Runs join only values that are the same bits, so that -0.0 and 0.0 stay apart.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

ValueList::ValueList(std::initializer_list<double> values) {
  std::size_t index = 0;
  for (double value : values) set(index++, value);
}

ValueList::ValueList(const std::vector<double>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) set(i, values[i]);
}

std::size_t ValueList::run_at(std::size_t index) const {
  // upper_bound finds the first run that begins after index, so the run before it holds index; the
  // first run always begins at 0 because append pads from 0, so the subtraction never underflows
  // while index < stored_end_.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                      [](std::size_t i, const Run& run) { return i < run.begin; });
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

double ValueList::operator[](std::size_t index) const {
  if (index >= stored_end_) return 0.0;
  return runs_[run_at(index)].value;
}

void ValueList::append(std::size_t first, std::size_t count, double value) {
  if (first > stored_end_) append(stored_end_, first - stored_end_, 0.0);
  // Merging only bit-identical neighbours is what makes in-order writes cost one run per change of
  // value.
  if (runs_.empty() || !same_bits(runs_.back().value, value)) runs_.push_back(Run{first, value});
  stored_end_ = first + count;
  size_ = std::max(size_, stored_end_);
}

void ValueList::set(std::size_t first, std::size_t count, double value) {
  if (count == 0) return;
  if (first >= stored_end_) {
    append(first, count, value);
    return;
  }
  // Overwriting stored values: rebuild the runs around [first, first + count). Only callers that
  // change single values of a small list come here.
  const std::size_t last = first + count;
  // Worked case: with runs {0:1},{3:2} and stored_end_ 5, set(1, 1, 7) keeps no earlier runs,
  // re-appends 1 over [0,1), then 7 at 1, then the tail value 1 over [2,3), then {3:2} up to 5,
  // giving 1,7,1,2,2.
  std::vector<Run> before(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(run_at(first)));
  const double cut_value = runs_[run_at(first)].value;
  const std::size_t cut_begin = runs_[run_at(first)].begin;
  const bool tail_stored = last < stored_end_;
  const double tail_value = tail_stored ? (*this)[last] : 0.0;
  std::vector<Run> after;
  if (tail_stored) {
    const std::size_t tail_run = run_at(last);
    after.assign(runs_.begin() + static_cast<std::ptrdiff_t>(tail_run) + 1, runs_.end());
  }
  const std::size_t old_end = stored_end_;
  runs_ = std::move(before);
  stored_end_ = cut_begin;
  if (cut_begin < first) append(cut_begin, first - cut_begin, cut_value);
  append(first, count, value);
  if (tail_stored) {
    const std::size_t tail_end = after.empty() ? old_end : after.front().begin;
    append(last, tail_end - last, tail_value);
    for (std::size_t i = 0; i < after.size(); ++i) {
      const std::size_t end = i + 1 < after.size() ? after[i + 1].begin : old_end;
      append(after[i].begin, end - after[i].begin, after[i].value);
    }
  }
}

void ValueList::resize(std::size_t size) {
  if (size < stored_end_) {
    // Keeps runs up to and including the one holding size - 1; a size of 0 drops them all.
    const std::size_t keep = run_at(size == 0 ? 0 : size - 1) + (size == 0 ? 0 : 1);
    runs_.resize(keep);
    stored_end_ = size;
  }
  size_ = size;
}

std::vector<double> ValueList::to_vector() const { return {begin(), end()}; }

double ValueList::const_iterator::operator*() const {
  return index_ < list_->stored_end_ ? list_->runs_[run_].value : 0.0;
}

ValueList::const_iterator& ValueList::const_iterator::operator++() {
  ++index_;
  // At a run's end run_ moves to the next run; after the last run it equals runs_.size(), as in
  // end(), and the bounds check holds it there for the zeros.
  if (run_ < list_->runs_.size() && index_ >= list_->run_end(run_)) ++run_;
  return *this;
}

bool operator==(const ValueList& a, const ValueList& b) {
  if (a.size() != b.size()) return false;
  // Walk both lists by stretches over which neither changes value.
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia.index_ < a.size()) {
    if (!(*ia == *ib)) return false;
    const std::size_t end_a =
        ia.index_ < a.stored_end_ ? a.run_end(ia.run_) : a.size();
    const std::size_t end_b =
        ib.index_ < b.stored_end_ ? b.run_end(ib.run_) : b.size();
    const std::size_t next = std::min(end_a, end_b);
    // Jump to the first index where either list may change value.
    ia.index_ = next - 1;
    ib.index_ = next - 1;
    ++ia;
    ++ib;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const ValueList& list) {
  constexpr std::size_t kShown = 32;
  os << '{';
  std::size_t shown = 0;
  for (auto it = list.begin(); it != list.end() && shown < kShown; ++it, ++shown) {
    os << (shown > 0 ? ", " : "") << *it;
  }
  if (list.size() > kShown) os << ", ... (" << list.size() << " values)";
  return os << '}';
}

}  // namespace tavo
