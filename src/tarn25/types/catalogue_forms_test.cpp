// Rules every record of the catalogue keeps, whichever third declares it,
// checked over every record the registry creates.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rt/type.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::types {
namespace {

// Each record type the registry creates, once.
std::vector<const rt::Type*> Records() {
  std::vector<const rt::Type*> out;
  std::set<const rt::Type*> seen;
  for (size_t i = 0; i < kTypes.size; i++) {
    const rt::TypeEntry& e = kTypes.entries[i];
    if (e.type->kind != rt::Kind::kStruct || Lookup(e.name) != e.type || !seen.insert(e.type).second) continue;
    out.push_back(e.type);
  }
  return out;
}

const rt::Field* FieldOf(const rt::Type* t, std::string_view name) {
  for (uint32_t i = 0; t != nullptr && i < t->num_fields; i++) {
    if (t->fields[i].name == name) return &t->fields[i];
  }
  return nullptr;
}

bool IsVersion(std::string_view v) {
  int numbers = 0;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit) return false;
      numbers++;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit && numbers == 3;
}

// A member's first version is metadata under one tag key in every third.
TEST(CatalogueForms, MemberVersionsUnderOneKey) {
  for (const rt::Type* t : Records()) {
    for (uint32_t i = 0; i < t->num_fields; i++) {
      const rt::Field& f = t->fields[i];
      std::string other;
      EXPECT_FALSE(f.LookupTag("since", &other)) << t->name << "." << f.name;
      std::string v = f.Tag("tarn");
      EXPECT_TRUE(v.empty() || IsVersion(v)) << t->name << "." << f.name << ": " << v;
    }
  }

  struct Case {
    const char* record;
    const char* member;
    const char* version;  // empty: none
  } cases[] = {
      {"BaseConfigInfo", "Metadata", "7.0.2.0"},
      {"PhysicalNic", "DriverVersion", "8.0.0.1"},
      {"VirtualMachineRuntimeInfo", "IommuActive", "8.0.1.0"},
      {"VirtualMachineRuntimeInfo", "PowerState", ""},
  };
  for (const Case& c : cases) {
    const rt::Field* f = FieldOf(Lookup(c.record), c.member);
    ASSERT_NE(f, nullptr) << c.record << "." << c.member;
    EXPECT_EQ(f->Tag("tarn"), c.version) << c.record << "." << c.member;
  }
}

}  // namespace
}  // namespace tarn25::types
