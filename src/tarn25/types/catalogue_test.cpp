// The catalogue's first third against the registry: what its definition
// files register, resolves, under the right names and versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/stream.h"
#include "rt/type.h"
#include "tarn25/types/registry.h"
// The records used here only: the whole catalogue's header nearly doubles this unit's memory.
#include "tarn25/types/types_fwd.h"
#include "tarn25/types/types/AcquireTicket.h"
#include "tarn25/types/types/AlarmSpec.h"
#include "tarn25/types/types/AlarmState.h"
#include "tarn25/types/types/ArrayOfOxletInfrastructureObjectPolicy.h"
#include "tarn25/types/types/ArrayOfString.h"
#include "tarn25/types/types/AttachDisk_Task.h"
#include "tarn25/types/types/ConfigureDatastorePrincipal.h"
#include "tarn25/types/types/DeleteDorselObjects.h"
#include "tarn25/types/types/DestroyIpPool.h"
#include "tarn25/types/types/DynamicArray.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "xml/marshal.h"

namespace tarn25::types {
namespace {

namespace fs = std::filesystem;

// Relative to the working directory, as are the other paths in these tests, so they have to run
// from the root of the source tree. QEL_SOURCE_DIR is not consulted here.
const fs::path kFirst = "defs/tarn25/catalogue/first";

// What one definition file registers: names (records under their wire name,
// aliases), the alias names among them, and the first versions of records.
struct Registrations {
  std::vector<std::string> names;
  std::set<std::string> aliases;
  std::map<std::string, std::string> since;
};

// Goes by the first word of each line and skips lines with other keywords. "record Foo wire=foo"
// registers "foo" and not "Foo". A file that can't be opened gives an empty result, which ReadAll
// turns into a failure.
Registrations Read(const fs::path& file) {
  Registrations r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kw, name;
    words >> kw >> name;
    if (kw == "alias") {
      r.names.push_back(name);
      r.aliases.insert(name);
    } else if (kw == "interface") {
      r.names.push_back(name);
    } else if (kw == "record") {
      std::string wire = name, since, w;
      bool registered = true;
      while (words >> w) {
        if (w.starts_with("wire=")) wire = w.substr(5);
        if (w.starts_with("since=")) since = w.substr(6);
        if (w == "unregistered") registered = false;
      }
      // Checked after the options are read, because the word may stand anywhere behind the name.
      // Such a record adds neither a name nor a version.
      if (!registered) continue;
      r.names.push_back(wire);
      if (!since.empty()) r.since[wire] = since;
    }
  }
  return r;
}

// Joins several files into one family. Names are appended with their duplicates, so a repeated one
// still shows up in the counts and in the caller's uniqueness check.
Registrations ReadAll(const std::vector<std::string>& files) {
  Registrations all;
  for (const std::string& f : files) {
    Registrations r = Read(kFirst / (f + ".def"));
    EXPECT_FALSE(r.names.empty()) << f;
    all.names.insert(all.names.end(), r.names.begin(), r.names.end());
    all.aliases.insert(r.aliases.begin(), r.aliases.end());
    all.since.insert(r.since.begin(), r.since.end());
  }
  return all;
}

// These 14 files are counted as a single family of 283 names, so a record may move from one to
// another without changing an expected number.
const std::vector<std::string> kDataFiles = {
    "product_alarm", "host_profile",     "authorization_general",    "cluster_compute", "cluster_config",
    "cluster_action", "cluster_ha",      "cluster_scheduling",       "cluster_rules",   "compliance_config_target",
    "crypto_keys",   "custom_fields_tasks", "guest_customization",   "dvs_port"};

// Checks the counts of each family, then resolves each name and tests that the kind fits:
// interface for aliases, struct for the others. The last ten rows are the files that
// SubsystemsSixAndSevenTotals adds to its own, with 509 names and 11 versions between them.
TEST(Catalogue, FamiliesRegisterTheirCounts) {
  struct Case {
    std::vector<std::string> files;
    size_t names;
    size_t versions;
  };
  const Case cases[] = {
      {{"arrays"}, 595, 34},
      {{"methods_a"}, 374, 3},
      {{"faults_a"}, 130, 0},
      {{"events_a"}, 58, 0},
      {kDataFiles, 283, 26},
      {{"dynamic_data"}, 3, 0},
      {{"guest_deletion"}, 8, 0},
      {{"methods_delete"}, 110, 3},
      {{"datacenter_datastore"}, 39, 1},
      {{"dvs_config"}, 68, 2},
      {{"dvs_events_faults"}, 51, 0},
      {{"virtual_disk"}, 49, 0},
      {{"scheduling_events_hosts"}, 49, 4},
      {{"events_migration"}, 70, 0},
      {{"methods_e"}, 62, 1},
  };
  // Lives outside the loop, so a name registered by two different families is caught too.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    Registrations r = ReadAll(c.files);
    EXPECT_EQ(r.names.size(), c.names) << c.files[0];
    EXPECT_EQ(r.since.size(), c.versions) << c.files[0];
    for (const std::string& n : r.names) {
      EXPECT_TRUE(seen.insert(n).second) << n << " registered twice";
      const rt::Type* t = Lookup(n);
      // Fatal, because the checks below read the type. One unresolved name ends the test for the
      // remaining families.
      ASSERT_NE(t, nullptr) << n;
      if (r.aliases.contains(n)) {
        // A fault companion over an extended fault is the family's interface.
        EXPECT_EQ(t->kind, rt::Kind::kInterface) << n;
      } else {
        EXPECT_EQ(t->kind, rt::Kind::kStruct) << n;
        // The descriptor has to carry the wire name it was looked up by, not the C++ name where
        // the two differ.
        EXPECT_EQ(t->name, n);
      }
    }
    for (const auto& [n, v] : r.since) EXPECT_EQ(TypeMinimumVersion(n), v) << n;
  }
}

TEST(Catalogue, BaseInterfacesStandForTheirRecords) {
  // Each third declares the interfaces next to its records; together with the model's they are all.
  std::set<std::string> bases;
  std::vector<fs::path> files = {"defs/tarn25_model.def"};
  // Takes in each file of each subdirectory. The order of a directory listing is unspecified,
  // which does no harm because the names go into a set.
  for (const auto& dir : fs::directory_iterator("defs/tarn25/catalogue")) {
    for (const auto& f : fs::directory_iterator(dir.path())) files.push_back(f.path());
  }
  for (const fs::path& f : files) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      // "interface " has 10 characters, and the name runs from there to the next space. If no
      // space follows, the length becomes huge and substr stops at the end of the line. An
      // indented line is not matched.
      if (line.starts_with("interface ")) bases.insert(line.substr(10, line.find(' ', 10) - 10));
    }
  }
  EXPECT_EQ(bases.size(), 342u);
  for (const std::string& n : bases) {
    const rt::Type* t = Lookup(n);
    ASSERT_NE(t, nullptr) << n;
    EXPECT_EQ(t->kind, rt::Kind::kStruct) << n;
    // Looking up a base interface's name gives the record it stands for: "BaseX" has to answer
    // with the struct named "X".
    EXPECT_EQ("Base" + std::string(t->name), n);
  }
}

// The whole registry: enumerations, base interfaces and the three thirds of
// the catalogue, every name once.
TEST(Catalogue, RegistryTotals) {
  EXPECT_EQ(RegisteredNames(), 6917u);
  // Enumerations live in a table of their own. A name present in both tables would have two
  // meanings, so none of the other types may appear among the enumerations.
  for (size_t i = 0; i < kTypes.size; ++i) {
    EXPECT_EQ(kEnumTypes.Find(kTypes.entries[i].name), nullptr) << kTypes.entries[i].name;
  }
  EXPECT_EQ(kEnumTypeVersions.size() + kTypesVersions.size(), 218u);
  // A set, because several values may share one name. The expected 24 is the number of distinct
  // names and not of table entries.
  std::set<std::string_view> later_values;
  for (const ValueVersion& v : kEnumValueVersions) later_values.insert(v.name);
  EXPECT_EQ(later_values.size(), 24u);
}

// Each name has to resolve both bare and with the "tarn25:" prefix. The lower bound of 600 at the
// end makes the test fail if the list can't be opened or has been cut short.
TEST(Catalogue, NamesTheRestOfTheSystemUsesResolve) {
  std::ifstream in("src/tarn25/types/testdata/catalogue_first_names.txt");
  std::string name;
  size_t n = 0;
  while (std::getline(in, name)) {
    if (name.empty() || name[0] == '#') continue;
    ++n;
    EXPECT_NE(TypeFunc()(name), nullptr) << name;
    EXPECT_NE(TypeFunc()("tarn25:" + name), nullptr) << name;
  }
  EXPECT_GT(n, 600u);
}

TEST(Catalogue, WireNamesAndMarks) {
  // The record whose wire name has a small letter answers to that name only.
  const rt::Type* t = Lookup("ArrayOfoxletInfrastructureObjectPolicy");
  ASSERT_NE(t, nullptr);
  // The same descriptor object, not just an equal one: the registry and the C++ type have to lead
  // to one rt::Type.
  EXPECT_EQ(t, rt::TypeOf<ArrayOfOxletInfrastructureObjectPolicy>());
  EXPECT_EQ(Lookup("ArrayOfOxletInfrastructureObjectPolicy"), nullptr);

  // Searches by the field's member name, such as "This", and not by its wire name "_this". Members
  // of an embedded base are not searched, and a name not found gives null.
  auto field = [](const rt::Type* type, std::string_view name) -> const rt::Field* {
    for (size_t i = 0; i < type->num_fields; ++i) {
      if (type->fields[i].name == name) return &type->fields[i];
    }
    return nullptr;
  };
  const rt::Type* principal = rt::TypeOf<ConfigureDatastorePrincipal>();
  const rt::Field* password = field(principal, "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->has(rt::kSecret));
  const rt::Field* user = field(principal, "UserName");
  ASSERT_NE(user, nullptr);
  // The counterpart of the check above: the mark belongs to the password alone and not to the
  // whole record.
  EXPECT_FALSE(user->has(rt::kSecret));
}

// An encoding error fails the test but doesn't end it, so the comparison that follows runs on
// whatever was written.
std::string ToJSON(const rt::Type* t, const void* v) {
  std::string out;
  json::StringWriter w(&out);
  auto e = NewJSONEncoder(&w);
  EXPECT_FALSE(e->Encode(t, v, false)) << t->name;
  if (!out.empty()) out.pop_back();  // the line feed
  return out;
}

TEST(Catalogue, MethodAndArrayRecordForms) {
  AcquireTicket call;
  call.This.Type = "VirtualMachine";
  call.This.Value = "vm-1";
  call.TicketType = "tlz";
  auto doc = xml::Marshal(call);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc.value().find("<_this type=\"VirtualMachine\">vm-1</_this>"), std::string::npos) << doc.value();
  // The target travels in the request path, never in the JSON body.
  EXPECT_EQ(ToJSON(rt::TypeOf<AcquireTicket>(), &call), R"({"_typeName":"AcquireTicket","ticketType":"tlz"})");

  // "_value" is written also for an empty list.
  ArrayOfString empty;
  // Looks for the key alone, as the text written for an empty list is not the point of this check.
  EXPECT_NE(ToJSON(rt::TypeOf<ArrayOfString>(), &empty).find("\"_value\":"), std::string::npos);
  ArrayOfString two;
  two.String = {"a", "b"};
  EXPECT_EQ(ToJSON(rt::TypeOf<ArrayOfString>(), &two), R"({"_typeName":"ArrayOfString","_value":["a","b"]})");
}

// Which members an encoder writes: set-or-unset members write a set zero or
// false, plain optional ones leave their zero out, required ones always write.
TEST(Catalogue, PresenceOfMembers) {
  struct Case {
    std::string what;
    std::string xml, json;
    std::vector<std::string> present, absent;  // texts of both forms
  };
  std::vector<Case> cases;
  // Encodes at once and keeps only the texts, so one record can be changed and added again, as
  // attach is below. The assertion returns from this lambda only: a record that fails to encode is
  // left out while the others are still checked.
  auto add = [&](std::string what, const auto& v, std::vector<std::string> present, std::vector<std::string> absent) {
    auto doc = xml::Marshal(v);
    ASSERT_TRUE(doc.ok()) << what;
    using T = std::decay_t<decltype(v)>;
    cases.push_back({what, doc.value(), ToJSON(rt::TypeOf<T>(), &v), present, absent});
  };
  AttachDisk_Task attach;
  add("unit number unset", attach, {}, {"unitNumber", "controllerKey"});
  // Zero is also the number's default, so only the act of setting it can tell this case from the
  // one before.
  attach.UnitNumber = 0;
  add("unit number set to 0", attach, {"unitNumber"}, {"controllerKey"});
  AlarmState state;
  state.Acknowledged = false;
  add("optional false", state, {"acknowledged", "key"}, {"disabled"});
  // Left untouched, so the texts show what a default record writes: name and enabled appear though
  // empty, actionFrequency and systemName don't.
  AlarmSpec spec;
  add("optional zero and empty", spec, {"name", "enabled"}, {"actionFrequency", "systemName"});
  DestroyIpPool destroy;
  add("required zero and false", destroy, {"id", "force"}, {});
  DeleteDorselObjects del;
  add("optional bool unset", del, {}, {"force"});
  del.Force = false;
  add("optional bool set to false", del, {"force"}, {});
  for (const Case& c : cases) {
    for (const std::string& m : c.present) {
      // Matches the opening tag without attributes. A member that is written with attributes would
      // not be found, so it can't be used in these lists.
      EXPECT_NE(c.xml.find("<" + m + ">"), std::string::npos) << c.what << ": " << c.xml;
      EXPECT_NE(c.json.find("\"" + m + "\":"), std::string::npos) << c.what << ": " << c.json;
    }
    for (const std::string& m : c.absent) {
      EXPECT_EQ(c.xml.find("<" + m + ">"), std::string::npos) << c.what << ": " << c.xml;
      EXPECT_EQ(c.json.find("\"" + m + "\":"), std::string::npos) << c.what << ": " << c.json;
    }
  }
}

TEST(Catalogue, EmptyPolymorphicAndNeverSetLists) {
  DynamicProperty p;
  auto doc = xml::Marshal(p);
  ASSERT_TRUE(doc.ok());
  // The tag is left open so that an element with attributes, such as a type name, would be found
  // as well. XML leaves the empty value out, while JSON writes it as null.
  EXPECT_EQ(doc.value().find("<val"), std::string::npos) << doc.value();
  EXPECT_NE(doc.value().find("<name></name>"), std::string::npos) << doc.value();
  EXPECT_NE(ToJSON(rt::TypeOf<DynamicProperty>(), &p).find("\"val\":null"), std::string::npos);

  DynamicArray never, empty;
  // Sets the optional list without adding to it. This alone turns "val":null into "val":[], so a
  // reader of the JSON can tell an empty list from one never set.
  empty.Val.emplace();
  EXPECT_NE(ToJSON(rt::TypeOf<DynamicArray>(), &never).find("\"val\":null"), std::string::npos);
  EXPECT_NE(ToJSON(rt::TypeOf<DynamicArray>(), &empty).find("\"val\":[]"), std::string::npos);
}

}  // namespace
}  // namespace tarn25::types
