/*
 * Tests ValueList, a fixed-length sequence of doubles read by index, against a plain vector model.
 * Random stores and resizes check that indexing, to_vector and comparison with a vector all agree
 * with the model. A two-billion-element list checks that storage follows the number of runs of
 * equal values rather than the length. Equality is checked to compare element by element with
 * double ==.
 */
#include "deck/value_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tavo {
namespace {

// The list must read exactly like the vector it stands for.
void expect_reads_like(const ValueList& list, const std::vector<double>& model) {
  ASSERT_EQ(list.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) {
    // Sign bits are compared first because EXPECT_EQ treats -0.0 and 0.0 as equal, so merging them
    // into one run would otherwise pass.
    EXPECT_EQ(std::signbit(list[i]), std::signbit(model[i])) << "index " << i;
    EXPECT_EQ(list[i], model[i]) << "index " << i;
  }
  EXPECT_EQ(list.to_vector(), model);
  EXPECT_EQ(list, model);
}

TEST(ValueListTest, RandomStoresReadLikeAVector) {
  // Stores in increasing order (the deck reader's way) and overwrites anywhere, with few
  // distinct values so that runs join and split; -0.0 must stay apart from 0.0.
  std::mt19937 random(12345);
  const double values[] = {0.0, -0.0, 1.5, 2.5};
  for (int trial = 0; trial < 200; ++trial) {
    // Stores may reach past the current size; the model then grows as set is expected to grow the
    // list.
    const std::size_t size = random() % 40;
    ValueList list(size);
    std::vector<double> model(size, 0.0);
    std::size_t next = 0;
    for (int step = 0; step < 30; ++step) {
      const double value = values[random() % 4];
      const bool in_order = random() % 3 != 0;
      // In-order stores start at the last stored end or up to two past it, leaving zero gaps;
      // other stores fall anywhere up to two past the size.
      const std::size_t first = in_order ? next + random() % 3 : random() % (size + 3);
      const std::size_t count = random() % 5;
      list.set(first, count, value);
      // A store past the end grows the list and fills the gap with 0.0, while a zero-count store
      // changes nothing, not even the size.
      if (count > 0 && first + count > model.size()) model.resize(first + count, 0.0);
      for (std::size_t i = first; i < first + count; ++i) model[i] = value;
      if (count > 0) next = std::max(next, first + count);
      if (random() % 10 == 0) {
        // The cut ranges up to one past the model size, so resize both shrinks and grows.
        const std::size_t cut = random() % (model.size() + 2);
        list.resize(cut);
        model.resize(cut, 0.0);
        // Keeps the in-order cursor inside the new size.
        next = std::min(next, cut);
      }
    }
    SCOPED_TRACE(trial);
    expect_reads_like(list, model);
  }
}

TEST(ValueListTest, MemoryGrowsWithRunsNotWithLength) {
  // Two billion doubles would take 16 GB, so this can pass only if memory does not grow with
  // length.
  constexpr std::size_t kLength = 2'000'000'000;
  ValueList list(kLength);
  // The two-argument set stores one value; the three-argument set stores a count of copies from
  // the given index.
  list.set(0, 2.5);
  list.set(1, kLength - 1, 7.0);  // as "1999999999*7"
  EXPECT_EQ(list.size(), kLength);
  EXPECT_LE(list.run_count(), 2u);
  EXPECT_EQ(list[0], 2.5);
  EXPECT_EQ(list[kLength - 1], 7.0);

  ValueList empty_tail(kLength);  // as "1.5 /"
  empty_tail.set(0, 1.5);
  // The unset tail costs no run: it reads as 0.0 without being stored.
  EXPECT_EQ(empty_tail.run_count(), 1u);
  EXPECT_EQ(empty_tail[kLength - 1], 0.0);
}

TEST(ValueListTest, EqualityIsElementByElement) {
  ValueList padded(3);
  padded.set(0, 1.0);
  EXPECT_EQ(padded, ValueList({1, 0, 0}));
  // Comparison follows double ==, so 0.0 equals -0.0, NaN equals nothing, and a longer list
  // differs even when its extra elements are zero.
  EXPECT_EQ(ValueList({0.0}), ValueList({-0.0}));
  EXPECT_FALSE(ValueList({NAN}) == ValueList({NAN}));
  EXPECT_FALSE(ValueList({1, 2}) == ValueList({1, 2, 0}));
}

}  // namespace
}  // namespace tavo
