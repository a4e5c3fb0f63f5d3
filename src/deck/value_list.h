// A deck list (THIST, CHIST, TPROF, XBTC) of a stated length whose memory grows with the values
// the deck actually wrote, not with the length it claims: values are kept as runs of equal values,
// and the values after the last one written are zero (null values keep the zero every item starts
// with). A list of 2147483647 times ended by "/" or written as "2147483647*1.5" takes a few bytes.
// Reads like a std::vector<double> of `size()` values.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <vector>

namespace tavo {

class ValueList {
 public:
  ValueList() = default;
  // `size` values, all zero.
  explicit ValueList(std::size_t size) : size_(size) {}
  // Implicit, so that a list can be written as {1.0, 2.0} or assigned from a vector.
  ValueList(std::initializer_list<double> values);
  ValueList(const std::vector<double>& values);  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The value at `index`; `index` < size().
  double operator[](std::size_t index) const;

  // Sets the `count` values from `first` on to `value`, growing the list when they reach past
  // its end. Storing runs in increasing index order, as the deck reader does, costs one run per
  // change of value.
  void set(std::size_t first, std::size_t count, double value);
  void set(std::size_t index, double value) { set(index, 1, value); }

  // Cuts the list, or extends it with zeros.
  void resize(std::size_t size);

  std::vector<double> to_vector() const;

  // Runs of equal values kept: what the list's memory grows with.
  std::size_t run_count() const { return runs_.size(); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double*;
    using reference = double;

    const_iterator() = default;
    double operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    friend class ValueList;
    friend bool operator==(const ValueList& a, const ValueList& b);
    const_iterator(const ValueList* list, std::size_t index, std::size_t run)
        : list_(list), index_(index), run_(run) {}
    const ValueList* list_ = nullptr;
    std::size_t index_ = 0;
    std::size_t run_ = 0;  // run holding index_, when index_ lies inside the stored runs
  };

  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, size_, runs_.size()}; }

  // Element by element, as for vectors (so a NaN is never equal).
  friend bool operator==(const ValueList& a, const ValueList& b);
  friend bool operator==(const ValueList& a, const std::vector<double>& b) {
    return a == ValueList(b);
  }

 private:
  // Values from `begin` up to the next run's begin (or stored_end_ for the last run).
  struct Run {
    std::size_t begin = 0;
    double value = 0;
  };

  std::size_t run_end(std::size_t run) const {
    return run + 1 < runs_.size() ? runs_[run + 1].begin : stored_end_;
  }
  std::size_t run_at(std::size_t index) const;  // index < stored_end_
  void append(std::size_t first, std::size_t count, double value);

  std::vector<Run> runs_;
  std::size_t stored_end_ = 0;  // runs cover [0, stored_end_); zeros from there to size_
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& os, const ValueList& list);

}  // namespace tavo
