/*
 * Fills a record of any described type with random content by walking its descriptor. A few
 * special types are matched by identity first and get values from short lists or simple patterns.
 * The rest goes by kind, and structs, pointers and slices call back into the same function for
 * their parts. The random engine and the serial counter are shared by all calls on one filler, so
 * a record depends on the seed and on what was filled before it.
 */
#include "kelvoro/random_test_util.h"

#include <cstring>
#include <string>

#include "kelvoro/platform.h"
#include "kube/meta/v1.h"

namespace kelvoro::testing {
namespace {
// Past this depth pointers stay as they are and slices get no elements, which ends the walk of a
// type that contains itself.
constexpr int kMaxDepth = 12;
}

void RandomFiller::Value(const rt::Type* t, void* p, int depth) {
  // The identity checks stand before the switch because filling by kind would ignore the format
  // these values need.
  if (t == rt::TypeOf<kube::meta::Time>()) {
    // The remainder is 0 to 8, so the month is one digit from 1 to 9 and the leading zero fits: 8
    // gives "2024-09-11T10:20:30Z".
    static_cast<kube::meta::Time*>(p)->value = "2024-0" + std::to_string(1 + rng_() % 9) + "-11T10:20:30Z";
    return;
  }
  if (t == rt::TypeOf<kube::meta::Duration>()) {
    // As the platform writes durations: never the empty text.
    static const char* kD[] = {"0s", "10s", "1m30s", "72h0m0.5s", "-1ms"};
    static_cast<kube::meta::Duration*>(p)->value = kD[rng_() % std::size(kD)];
    return;
  }
  if (t == rt::TypeOf<kube::meta::Quantity>()) {
    // Canonical texts, as a decoded quantity holds.
    static const char* kQ[] = {"1", "500m", "2Gi", "1500m", "100M", "3e3"};
    static_cast<kube::meta::Quantity*>(p)->value = kQ[rng_() % std::size(kQ)];
    return;
  }
  if (t == rt::TypeOf<platform::RawJSON>()) {
    // The twenty-digit number exceeds int64 and has no exact double, so it shows whether raw text
    // survives without passing through a number type.
    static const char* kRaw[] = {"", R"({"a":[1,"x"],"b":{"c":null}})", R"("text")", R"([["ls","-l"],"echo"])",
                                 "12345678901234567890", "true"};
    static_cast<platform::RawJSON*>(p)->value = kRaw[rng_() % std::size(kRaw)];
    return;
  }
  if (t == rt::TypeOf<platform::IntOrString>()) {
    auto* v = static_cast<platform::IntOrString*>(p);
    // The integer branch leaves Type as the caller's value has it, so p should be newly made.
    if (Chance(50)) {
      v->Type = 1;
      v->StrVal = "port-" + std::to_string(serial_++);
    } else {
      v->IntVal = static_cast<int32_t>(rng_() % 65536);
    }
    return;
  }
  switch (t->kind) {
    case rt::Kind::kBool:
      *static_cast<bool*>(p) = Chance(50);
      return;
    case rt::Kind::kInt32: {
      // The cast comes before the remainder, so negative values occur and the range is -999 to
      // 999: 4294967295 becomes -1 and stays -1.
      int32_t v = static_cast<int32_t>(rng_()) % 1000;
      std::memcpy(p, &v, sizeof v);
      return;
    }
    case rt::Kind::kInt64: {
      // About one value in five lies above 2^60, beyond the integers a double holds exactly, yet
      // well inside int64.
      int64_t v = Chance(20) ? (int64_t{1} << 60) + rng_() : static_cast<int64_t>(rng_() % 100000);
      std::memcpy(p, &v, sizeof v);
      return;
    }
    case rt::Kind::kString:
      if (Chance(85)) *static_cast<std::string*>(p) = "s" + std::to_string(serial_++);
      return;
    case rt::Kind::kStruct:
      for (uint32_t i = 0; i < t->num_fields; ++i) {
        const rt::Field& f = t->fields[i];
        Value(f.type, f.Addr(p), depth + 1);
      }
      return;
    case rt::Kind::kPointer: {
      if (depth > kMaxDepth || Chance(30)) return;
      void* e = t->ptr->emplace(p);
      Value(t->elem, e, depth + 1);
      // A list or map that is there holds something: the JSON form leaves
      // out an empty one.
      if (t->elem->kind == rt::Kind::kSlice && t->elem->seq->size(e) == 0) {
        t->elem->seq->resize(e, 1);
        // The element is two levels below the pointer, the same depth the slice case would have
        // given it.
        Value(t->elem->elem, t->elem->seq->at(e, 0), depth + 2);
      }
      if (t->elem->kind == rt::Kind::kMap && t->elem->map->size(e) == 0) {
        std::string k = "k" + std::to_string(serial_++), v = "v";
        t->elem->map->insert(e, &k, &v);
      }
      return;
    }
    case rt::Kind::kSlice: {
      size_t n = depth > kMaxDepth ? 0 : rng_() % 3;
      t->seq->resize(p, n);
      for (size_t i = 0; i < n; ++i) Value(t->elem, t->seq->at(p, i), depth + 1);
      return;
    }
    case rt::Kind::kMap: {
      // Only string-to-string maps are filled here; other maps are left as they were.
      if (t->key->kind != rt::Kind::kString || t->elem->kind != rt::Kind::kString) return;
      size_t n = rng_() % 3;
      for (size_t i = 0; i < n; ++i) {
        std::string k = "k" + std::to_string(serial_++), v = "v" + std::to_string(serial_++);
        t->map->insert(p, &k, &v);
      }
      return;
    }
    default:
      return;  // rt::Any and the like stay empty
  }
}

}  // namespace kelvoro::testing
