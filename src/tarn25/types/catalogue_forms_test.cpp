// Rules every record of the catalogue keeps, whichever third declares it,
// checked over every record the registry creates.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "json/stream.h"
#include "rt/type.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/HostTpmVersionEventDetails.h"
#include "tarn25/types/types_fwd.h"
#include "xml/marshal.h"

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

// The members of every record that JSON writes whatever they hold and whose
// type is of kind k held by value. An array record's "_value" is its own
// form, written for an empty list too.
std::vector<std::string> AlwaysWrittenByValue(rt::Kind k) {
  std::vector<std::string> out;
  for (const rt::Type* t : Records()) {
    for (uint32_t i = 0; i < t->num_fields; i++) {
      const rt::Field& f = t->fields[i];
      if (f.embedded() || f.has(rt::kJsonSkip) || f.has(rt::kJsonOmitEmpty) || f.json_name == "_value") continue;
      if (f.type->kind == k) out.push_back(std::string(t->name) + "." + std::string(f.name));
    }
  }
  return out;
}

// A new record of the registered name read from the JSON members (none when
// empty) and written back.
std::string Reencoded(std::string_view name, const std::string& members) {
  const rt::Type* t = Lookup(name);
  if (t == nullptr) return "no record " + std::string(name);
  void* v = t->New();
  std::string in = "{\"_typeName\":\"" + std::string(name) + "\"" + (members.empty() ? "" : "," + members) + "}";
  json::StringReader r(in);
  std::string out;
  json::StringWriter w(&out);
  base::Error err = NewJSONDecoder(&r)->Decode(t, v);
  if (!err) err = NewJSONEncoder(&w)->Encode(t, v, false);
  t->Delete(v);
  return err ? err.Message() : out;
}

// A new record of the registered name read from XML and written as JSON.
std::string FromXML(std::string_view name, const std::string& doc) {
  const rt::Type* t = Lookup(name);
  if (t == nullptr) return "no record " + std::string(name);
  void* v = t->New();
  xml::StringReader in(doc);
  xml::Decoder d(&in);
  d.TypeFunc = TypeFunc();
  std::string out;
  json::StringWriter w(&out);
  base::Error err = xml::Decode(d, t, v);
  if (!err) err = NewJSONEncoder(&w)->Encode(t, v, false);
  t->Delete(v);
  return err ? err.Message() : out;
}

struct FormCase {
  const char* record;
  std::string in;  // JSON members, or an XML document when it starts with '<'
  std::string want;  // found in what is written back
};

void CheckForms(std::span<const FormCase> cases) {
  for (const FormCase& c : cases) {
    std::string got = c.in.starts_with("<") ? FromXML(c.record, c.in) : Reencoded(c.record, c.in);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.record << " " << c.in << ": " << got;
  }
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

// A list never given a value is null in JSON, one given no items an empty
// array: no record holds a list that JSON always writes as a plain value.
TEST(CatalogueForms, ListsNeverSetAreNull) {
  std::vector<std::string> plain = AlwaysWrittenByValue(rt::Kind::kSlice);
  EXPECT_TRUE(plain.empty()) << plain.size() << " lists cannot be null, the first " << plain.front();

  const FormCase cases[] = {
      {"HostScsiDisk", "", R"("operationalState":null)"},
      {"HostScsiDisk", R"("operationalState":null)", R"("operationalState":null)"},
      {"HostScsiDisk", R"("operationalState":[])", R"("operationalState":[])"},
      {"HostScsiDisk", R"("operationalState":["ok"])", R"("operationalState":["ok"])"},
      {"HostScsiDisk", "<HostScsiDisk><uuid>u</uuid></HostScsiDisk>", R"("operationalState":null)"},
      {"HostScsiDisk", "<HostScsiDisk><operationalState>ok</operationalState></HostScsiDisk>",
       R"("operationalState":["ok"])"},
      {"VirtualMachineSnapshotInfo", "", R"("rootSnapshotList":null)"},
      {"VirtualMachineSnapshotInfo", R"("rootSnapshotList":[])", R"("rootSnapshotList":[])"},
      {"OutOfSyncDvsHost", "", R"("hostOutOfSync":null)"},
      {"PropertyFilterSpec", "", R"("propSet":null,"objectSet":null)"},
  };
  CheckForms(cases);
}

// A byte string never set is null in JSON, one set empty the empty text; XML
// writes an unset one as nothing and a set empty one as an empty element.
TEST(CatalogueForms, ByteStringsNeverSetAreNull) {
  std::vector<std::string> plain = AlwaysWrittenByValue(rt::Kind::kBytes);
  EXPECT_TRUE(plain.empty()) << plain.size() << " byte strings cannot be null, the first " << plain.front();

  const FormCase cases[] = {
      {"HostTpmVersionEventDetails", "", R"("dataHash":null,"version":null)"},
      {"HostTpmVersionEventDetails", R"("version":null)", R"("version":null)"},
      {"HostTpmVersionEventDetails", R"("dataHash":"","version":"")", R"("dataHash":"","version":"")"},
      {"HostTpmVersionEventDetails", R"("dataHash":"AcgA","version":"djI=")", R"("dataHash":"AcgA","version":"djI=")"},
      {"HostTpmVersionEventDetails", "<x></x>", R"("dataHash":null,"version":null)"},
      {"HostTpmVersionEventDetails", "<x><version></version></x>", R"("version":"")"},
      {"HostTpmVersionEventDetails", "<x><dataHash>1</dataHash><dataHash>-56</dataHash><version>v2</version></x>",
       R"("dataHash":"Acg=","version":"djI=")"},
      {"EntityBackupConfig", "", R"("configBlob":null)"},
      {"EntityBackupConfig", R"("configBlob":"")", R"("configBlob":"")"},
      {"HostDigestInfo", "", R"("digestValue":null)"},
      {"HostNvmeOpaqueTransportParameters", "", R"("tsas":null)"},
  };
  CheckForms(cases);

  const rt::Type* t = Lookup("HostTpmVersionEventDetails");
  ASSERT_NE(t, nullptr);
  void* v = t->New();
  auto never = xml::Marshal(t, v);
  static_cast<HostTpmVersionEventDetails*>(v)->Version.emplace();
  auto empty = xml::Marshal(t, v);
  t->Delete(v);
  ASSERT_TRUE(never.ok() && empty.ok());
  // Required in XML: written empty whether never set or set empty.
  EXPECT_NE(never->find("<version></version>"), std::string::npos) << *never;
  EXPECT_EQ(*never, *empty);
}

}  // namespace
}  // namespace tarn25::types
