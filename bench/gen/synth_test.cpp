// Every type of the synthetic catalogue: a zero value, a copy equal to it,
// and a changed copy that is not.
#include <gtest/gtest.h>

#include <string>

#include "bench/synth/synth.h"

namespace {

TEST(SynthTest, EveryRegisteredTypeConstructsCopiesAndCompares) {
  const rt::TypeTable& table = synth::kTypes;
  ASSERT_GT(table.size, 0u);
  for (size_t i = 0; i < table.size; i++) {
    const rt::Type* t = table.entries[i].type;
    void* a = t->New();
    void* b = t->New();
    t->ops->copy(b, a);
    EXPECT_TRUE(t->ops->equal(a, b)) << table.entries[i].name;
    t->Delete(a);
    t->Delete(b);
  }
}

TEST(SynthTest, AStringFieldTakesPartInEquality) {
  // Find a record with a plain string field and change only it.
  for (size_t i = 0; i < synth::kTypes.size; i++) {
    const rt::Type* t = synth::kTypes.entries[i].type;
    if (t->kind != rt::Kind::kStruct) continue;
    for (uint32_t f = 0; f < t->num_fields; f++) {
      if (t->fields[f].type != &rt::kStringType) continue;
      void* a = t->New();
      void* b = t->New();
      *static_cast<std::string*>(t->fields[f].Addr(b)) = "x";
      EXPECT_FALSE(t->ops->equal(a, b)) << t->name;
      t->Delete(a);
      t->Delete(b);
      return;
    }
  }
  FAIL() << "no record with a string field";
}

}  // namespace
