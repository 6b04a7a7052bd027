/*
 * Computes the hashes by which KeyIndex and PlainValueHash place keys. HashPlainValue folds a
 * value's kind and contents together, recursing into nested values; Scramble then spreads the
 * finished hash with the process's seed, once per key and not at each level.
 */
#include "yaml/internal/key_index.h"

#include <cstdint>
#include <cstring>

#include "base/random.h"
#include "yaml/ordered_map.h"

namespace yaml::internal {

namespace {

size_t Mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

size_t Bits(double d) {
  // Comparing ignores the sign of zero but the copied bits do not, so without this two equal keys
  // would get different hashes.
  if (d == 0) d = 0;  // -0.0 equals 0.0
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return static_cast<size_t>(u);
}

uint64_t Seed() {
  uint64_t s;
  base::MustRandomBytes(&s, sizeof s);
  return s;
}

}  // namespace

size_t Scramble(size_t h) {
  // Drawn on the first call and then fixed: stored hashes are compared with later ones, so it must
  // not change.
  static const uint64_t seed = Seed();
  uint64_t k = static_cast<uint64_t>(h) + seed;
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return static_cast<size_t>(k);
}

size_t HashPlainValue(const PlainValue& v) {
  // Starting from the kind sets 1 and "1" apart, which are never equal.
  size_t h = static_cast<size_t>(v.kind()) + 1;
  switch (v.kind()) {
    case Kind::kNull:
      return h;
    case Kind::kBool:
      return Mix(h, v.AsBool() ? 1 : 0);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return Mix(h, Bits(v.AsDouble()));
    case Kind::kString:
      return Mix(h, std::hash<std::string_view>()(v.AsString()));
    case Kind::kTime: {
      const Timestamp& t = v.AsTime();
      h = Mix(h, static_cast<size_t>(t.unix_seconds));
      h = Mix(h, static_cast<size_t>(t.nanos));
      return Mix(h, static_cast<size_t>(t.offset_seconds));
    }
    case Kind::kList:
      for (const PlainValue& e : *v.AsList()) h = Mix(h, HashPlainValue(e));
      return h;
    case Kind::kMapSlice:
      for (const MapItem& it : *v.AsMapSlice()) {
        h = Mix(h, HashPlainValue(it.key));
        h = Mix(h, HashPlainValue(it.value));
        // Lines take part in equality: {k: 1} on two different lines makes two keys.
        h = Mix(h, static_cast<size_t>(it.line));
      }
      return h;
    case Kind::kArrayItem:
      h = Mix(h, static_cast<size_t>(v.AsArrayItem()->line));
      return Mix(h, HashPlainValue(v.AsArrayItem()->value));
    // Maps of equal size collide here, and the equality test has to tell them apart.
    case Kind::kOrderedMap:
      return Mix(h, v.AsOrderedMap()->Len());
    case Kind::kStringMap:
      return Mix(h, v.AsStringMap()->size());
    case Kind::kAnyMap:
      return Mix(h, v.AsAnyMap()->size());
    case Kind::kNode:  // compared by identity
      return Mix(h, std::hash<const void*>()(v.AsNode().get()));
    case Kind::kHost:
      return h;
    default:  // integers of one width
      return Mix(h, v.IsSigned() ? static_cast<size_t>(v.AsInt64()) : static_cast<size_t>(v.AsUint64()));
  }
}

}  // namespace yaml::internal

namespace yaml {

size_t PlainValueHash::operator()(const PlainValue& v) const { return internal::Scramble(internal::HashPlainValue(v)); }

}  // namespace yaml
