// The catalogue's last third as the registry sees it: every name its
// definition files register resolves to the type they declare, and the
// registrations add up by kind. The names come from the definition files
// themselves (defs/tarn25/catalogue/last), the kinds from the registry's
// descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/decode.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types.h"
#include "xml/decoder.h"
#include "xml/marshal.h"

namespace tarn25::types {
namespace {

constexpr const char* kDir = "defs/tarn25/catalogue/last";

struct Decl {
  std::string code;   // name in the code
  std::string wire;   // registered name
  std::string since;  // registered minimum version, or empty
  bool alias = false; // "alias XFault BaseX": a polymorphic fault alias
  bool registered = true;  // false for the response records
};

// The declaring lines of the third's files (stubs of other thirds left out).
std::vector<Decl> ReadAllDecls() {
  std::vector<Decl> out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(kDir)) {
    if (e.path().extension() == ".def" && e.path().filename() != "pending.def") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kw, name, w;
      words >> kw >> name;
      if (kw == "alias") {
        out.push_back({name, name, "", true});
        continue;
      }
      if (kw != "record" && kw != "scalar") continue;
      Decl d{name, name, "", false};
      while (words >> w) {
        if (w.starts_with("wire=")) d.wire = w.substr(5);
        if (w.starts_with("since=")) d.since = w.substr(6);
        if (w == "unregistered") d.registered = false;
      }
      out.push_back(d);
    }
  }
  return out;
}

std::vector<Decl> ReadDecls() {
  std::vector<Decl> all = ReadAllDecls(), out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [](const Decl& d) { return d.registered; });
  return out;
}

// Whether t is `name` or extends it through its embedded bases.
bool Reaches(const rt::Type* t, std::string_view name) {
  while (t != nullptr) {
    if (t->name == name) return true;
    const rt::Type* base = nullptr;
    for (uint32_t i = 0; i < t->num_fields; ++i) {
      if (t->fields[i].embedded() && t->fields[i].type->kind == rt::Kind::kStruct) base = t->fields[i].type;
    }
    t = base;
  }
  return false;
}

bool IsMethodRecord(const rt::Type* t) {
  return t->kind == rt::Kind::kStruct && t->num_fields > 0 && t->fields[0].xml_name == "_this";
}

TEST(CatalogueLast, EveryNameResolvesToItsDeclaration) {
  std::vector<Decl> decls = ReadDecls();
  ASSERT_FALSE(decls.empty());
  std::set<std::string> seen;
  for (const Decl& d : decls) {
    SCOPED_TRACE(d.wire);
    EXPECT_TRUE(seen.insert(d.wire).second) << "registered twice";
    const rt::Type* t = Lookup(d.wire);
    ASSERT_NE(t, nullptr);
    if (d.alias) {
      // The alias of a base admits the base's family: its interface, not a record.
      EXPECT_EQ(t->kind, rt::Kind::kInterface);
      ASSERT_NE(t->elem, nullptr);
      EXPECT_EQ(std::string(t->elem->name) + "Fault", d.wire);
    } else {
      EXPECT_EQ(t->name, d.wire) << "written under its registered name";
    }
    if (d.code != d.wire) {
      EXPECT_EQ(Lookup(d.code), nullptr) << d.code << " is not registered";
    }
  }
}

TEST(CatalogueLast, RegistrationsAddUpByKind) {
  std::map<std::string, int> kinds;
  int versions_data = 0, versions_request = 0, renamed = 0;
  for (const Decl& d : ReadDecls()) {
    const rt::Type* t = Lookup(d.wire);
    ASSERT_NE(t, nullptr) << d.wire;
    std::string kind;
    if (d.alias || Reaches(t, "MethodFault")) {
      kind = "fault";
    } else if (Reaches(t, "Event")) {
      kind = "event";
    } else if (IsMethodRecord(t)) {
      kind = d.wire.ends_with("RequestType") ? "request" : "element";
    } else {
      kind = "data";
    }
    ++kinds[kind];
    if (d.alias) ++kinds["fault alias"];
    if (d.code != d.wire) ++renamed;
    std::string_view v = TypeMinimumVersion(d.wire);
    EXPECT_EQ(v, d.since) << d.wire;
    if (!v.empty()) ++(kind == "request" ? versions_request : versions_data);
  }
  // The cross-cluster placement kinds are an enumeration of the same third.
  const rt::Type* placement = Lookup("PlaceVmsXClusterSpecPlacementType");
  ASSERT_NE(placement, nullptr);
  EXPECT_NE(placement->kind, rt::Kind::kStruct);
  ++kinds["data"];

  EXPECT_EQ(kinds["data"], 686);
  EXPECT_EQ(kinds["fault"], 378);
  EXPECT_EQ(kinds["fault alias"], 23);
  EXPECT_EQ(kinds["event"], 184);
  EXPECT_EQ(kinds["element"], 488);
  EXPECT_EQ(kinds["request"], 488);
  EXPECT_EQ(kinds["data"] + kinds["fault"] + kinds["event"] + kinds["element"] + kinds["request"], 2224);
  EXPECT_EQ(versions_data, 36);
  EXPECT_EQ(versions_request, 18);
  EXPECT_EQ(renamed, 38);
}

// Response records are decoded only as a request's declared result.
TEST(CatalogueLast, ResponseRecordsStayUnregistered) {
  int n = 0;
  for (const Decl& d : ReadAllDecls()) {
    if (d.registered) continue;
    ++n;
    EXPECT_TRUE(d.code.ends_with("Response")) << d.code;
    EXPECT_EQ(Lookup(d.code), nullptr) << d.code;
  }
  EXPECT_EQ(n, 104);
}

TEST(CatalogueLast, Lookups) {
  Func resolve = TypeFunc();
  const rt::Type* product = Lookup("ProductComponentInfo");
  ASSERT_NE(product, nullptr);
  struct Case {
    const char* name;
    const rt::Type* want;
  };
  const rt::Type* element = Lookup("configureTrumel_Task");
  const Case cases[] = {
      {"tarn25:ProductComponentInfo", product},
      {"tarn25:tarn25:ProductComponentInfo", nullptr},  // one prefix only
      {"VersionURI", nullptr},                          // names are case-sensitive
      {"ConfigureTrumel_Task", nullptr},
      {"configureTrumel_Task", element},
      {"RetrievePropertiesExResponse", nullptr},  // response records are not registered
      {"UnsupportedDatastoreForGlimra", nullptr},  // the capital S is part of the name
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.name), c.want) << c.name;
  ASSERT_NE(element, nullptr);
  EXPECT_NE(resolve("versionURI"), nullptr);
  EXPECT_NE(resolve("UnSupportedDatastoreForGlimra"), nullptr);
  EXPECT_NE(resolve("UnSupportedDatastoreForGlimraFault"), nullptr);

  // A base's alias stands for its family; a leaf fault's alias is a record like it.
  const rt::Type* in_progress = resolve("TaskInProgressFault");
  ASSERT_NE(in_progress, nullptr);
  EXPECT_EQ(in_progress->kind, rt::Kind::kInterface);
  EXPECT_EQ(in_progress->elem, Lookup("TaskInProgress"));
  const rt::Type* lumbox = Lookup("LumboxTaskInProgress");
  ASSERT_NE(lumbox, nullptr);
  EXPECT_TRUE(std::find(in_progress->impls, in_progress->impls + in_progress->num_impls, lumbox) !=
              in_progress->impls + in_progress->num_impls);
  const rt::Type* canceled = resolve("RequestCanceledFault");
  ASSERT_NE(canceled, nullptr);
  EXPECT_EQ(canceled->kind, rt::Kind::kStruct);
  EXPECT_TRUE(Reaches(canceled, "RuntimeFault"));

  EXPECT_EQ(TypeMinimumVersion("ProvisionServerPrivateKeyRequestType"), "8.0.3.0");
  EXPECT_EQ(TypeMinimumVersion("ProvisionServerPrivateKey"), "");
}

// The cross-cluster placement records travel without JSON names: members go
// under their code names and are never left out.
TEST(CatalogueLast, CrossClusterPlacementForms) {
  PlaceVmsXClusterSpec spec;
  auto doc = xml::Marshal(spec);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(*doc, "<PlaceVmsXClusterSpec></PlaceVmsXClusterSpec>");

  std::string out;
  json::StringWriter w(&out);
  ASSERT_FALSE(NewJSONEncoder(&w)->Encode(rt::TypeOf<PlaceVmsXClusterSpec>(), &spec, false));
  for (const char* member : {"\"ResourcePools\":null", "\"PlacementType\":\"\"", "\"VmPlacementSpecs\":null",
                             "\"HostRecommRequired\":null", "\"DatastoreRecommRequired\":null"}) {
    EXPECT_NE(out.find(member), std::string::npos) << member << " in " << out;
  }

  // Members that arrive under their XML wire names still fill the record.
  for (const char* doc : {R"({"placementInfos":[{"vmName":"a"}],"faults":[]})",
                          R"({"PlacementInfos":[{"VmName":"a"}],"Faults":[]})"}) {
    SCOPED_TRACE(doc);
    PlaceVmsXClusterResult r;
    ASSERT_FALSE(json::Unmarshal(doc, &r));
    ASSERT_TRUE(r.PlacementInfos.has_value());
    ASSERT_EQ(r.PlacementInfos->size(), 1u);
    EXPECT_EQ((*r.PlacementInfos)[0].VmName, "a");
    ASSERT_TRUE(r.Faults.has_value());
    EXPECT_EQ(r.Faults->size(), 0u);
  }
}

// Faults arrive by their own name or by an alias; a base's alias names no
// record that can be created, so the value it types does not decode.
TEST(CatalogueLast, FaultsDecodeByNameAndAlias) {
  struct Case {
    const char* type;
    const char* want;  // record decoded, or nullptr for an error
  } cases[] = {
      {"TaskInProgress", "TaskInProgress"},
      {"tarn25:LumboxTaskInProgress", "LumboxTaskInProgress"},
      {"RequestCanceledFault", "RequestCanceledFault"},
      {"TaskInProgressFault", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string doc = std::string("<PolyHolder xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">") +
                      "<fault xsi:type=\"" + c.type + "\"><faultMessage><key>k</key></faultMessage></fault></PolyHolder>";
    xml::StringReader in(doc);
    xml::Decoder d(&in);
    d.TypeFunc = TypeFunc();
    PolyHolder h;
    base::Error err = xml::Decode(d, rt::TypeOf<PolyHolder>(), &h);
    if (c.want == nullptr) {
      EXPECT_TRUE(err || h.Faults.empty() || !h.Faults[0].has_value()) << "decoded through an alias of a base";
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(h.Faults.size(), 1u);
    ASSERT_TRUE(h.Faults[0].has_value());
    EXPECT_EQ(h.Faults[0].type()->name, c.want);
    ASSERT_EQ(h.Faults[0]->FaultMessage.size(), 1u);
    EXPECT_EQ(h.Faults[0]->FaultMessage[0].Key, "k");
  }
}

// Every type of this third that other parts of the system name is there.
TEST(CatalogueLast, NamedByTheRestOfTheSystem) {
  std::ifstream in("src/tarn25/types/testdata/last_third_named.txt");
  ASSERT_TRUE(in.good());
  std::string name;
  int n = 0;
  while (std::getline(in, name)) {
    if (name.empty() || name[0] == '#') continue;
    ++n;
    EXPECT_NE(Lookup(name), nullptr) << name;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace tarn25::types
