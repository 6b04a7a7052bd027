// Random VM-service records for property tests, filled through their
// descriptors: every field set or left at random, texts unique, values the
// JSON form reads back as written.
#pragma once

#include <cstdint>
#include <random>

#include "rt/type.h"

namespace kelvoro::testing {

class RandomFiller {
 public:
  explicit RandomFiller(uint32_t seed) : rng_(seed) {}
  void Fill(const rt::Type* t, void* p) { Value(t, p, 0); }
  template <class T>
  T Make() {
    T v;
    Fill(rt::TypeOf<T>(), &v);
    return v;
  }

 private:
  void Value(const rt::Type* t, void* p, int depth);
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  std::mt19937 rng_;
  uint64_t serial_ = 0;
};

}  // namespace kelvoro::testing
