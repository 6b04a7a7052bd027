/*
 * Checks the enum types from three sides: the value lists they hand out, the names and minimum
 * versions the registry keeps for them, and the way one value travels through XML and JSON. The
 * last test chains both codecs: XML text is decoded into a PolyHolder, written back as XML, then
 * encoded as JSON and decoded once more. Several counts are asserted exactly, so adding an enum
 * type or a version row means changing the matching number here.
 */
#include "tarn25/types/enums.h"

#include <gtest/gtest.h>

#include "tarn25/types/registry.h"
#include "tarn25/types/types/PolyHolder.h"
#include "tarn25/types/types_fwd.h"
#include "xml/marshal.h"

namespace tarn25::types {
namespace {

TEST(Enums, ValuesInDeclaredOrder) {
  struct Case {
    std::vector<std::string> got;
    std::vector<std::string> want;
  } cases[] = {
      {HostSystemConnectionState().Strings(), {"connected", "notResponding", "disconnected"}},
      {DiagnosticManagerLogFormat().Strings(), {"plain"}},
      {DatastoreAccessible().Strings(), {"True", "False"}},
      {HostMountMode().Strings(), {"readWrite", "readOnly"}},
      {VirtualDeviceConfigSpecOperation().Strings(), {"add", "remove", "edit"}},
      {ArrayUpdateOperation().Strings(), {"add", "remove", "edit"}},
      {VirtualSCSISharing().Strings(), {"noSharing", "virtualSharing", "physicalSharing"}},
      {HostSystemPowerState().Strings(), {"poweredOn", "poweredOff", "standBy", "unknown"}},
      {PlaceVmsXClusterSpecPlacementType().Strings(), {"createAndPowerOn", "reconfigure", "relocate"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  auto fs = HostFileSystemVolumeFileSystemType().Strings();
  // Stops the test before back(), which is undefined on an empty vector. Only the tail of this
  // list is pinned: "dorselD", then "OTHER".
  ASSERT_FALSE(fs.empty());
  EXPECT_EQ(fs.back(), "OTHER");
  EXPECT_EQ(fs[fs.size() - 2], "dorselD");
  EXPECT_EQ(VirtualMachineGuestOsIdentifier().Values().size(), 196u);

  // Each call builds a new list.
  std::vector<HostSystemConnectionState> v = HostSystemConnectionState("x").Values();
  // Both lists are changed and then asked for afresh; if calls shared storage, "changed" would
  // show up at index 0 or 1 below.
  v[0].value = "changed";
  std::vector<std::string> s = HostSystemConnectionState().Strings();
  s[1] = "changed";
  EXPECT_EQ(HostSystemConnectionState().Values()[0].value, "connected");
  EXPECT_EQ(HostSystemConnectionState().Strings()[1], "notResponding");
}

TEST(Enums, Registrations) {
  // Names are matched by their wire spelling, case included: "oxletDiskInfoFlag" is found, while
  // the C++ spelling with a capital O gives nullptr. The "tarn25:" prefix is optional and leads to
  // the same descriptor.
  struct Case {
    std::string name;
    const rt::Type* want;
  } cases[] = {
      {"HostSystemConnectionState", rt::TypeOf<HostSystemConnectionState>()},
      {"tarn25:HostSystemConnectionState", rt::TypeOf<HostSystemConnectionState>()},
      {"oxletDiskInfoFlag", rt::TypeOf<OxletDiskInfoFlag>()},
      {"OxletDiskInfoFlag", nullptr},
      {"oxletDroskelObjectControlFlag", rt::TypeOf<OxletDroskelObjectControlFlag>()},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeFunc()(c.name), c.want) << c.name;
  EXPECT_EQ(kEnumTypes.size, 425u);  // 203 + 113 + 109, the placement type among them

  struct Version {
    std::string name, value, want;
  } versions[] = {
      {"HostMemoryTierFlags", "", "7.0.3.0"},
      {"HostMemoryTierFlags", "unmappableTier", "8.0.3.0"},
      {"HostMemoryTierFlags", "memoryTier", ""},
      {"CustomizationFailedReasonCode", "customizationDisabled", "7.0.1.0"},
      {"CustomizationFailedReasonCode", "userDefinedScriptDisabled", ""},
      {"HostTrustAuthorityAttestationInfoAttestationStatus", "", "7.0.1.0"},
      {"HostVirtualNicManagerNicType", "nvmeRdma", "7.0.3.0"},
      {"HostSystemConnectionState", "", ""},
  };
  for (const Version& v : versions) {
    EXPECT_EQ(v.value.empty() ? TypeMinimumVersion(v.name) : EnumValueMinimumVersion(v.name, v.value), v.want)
        << v.name << " " << v.value;
  }
  EXPECT_EQ(kEnumTypeVersions.size(), 29u + 3u + 12u);
  EXPECT_EQ(kEnumValueVersions.size(), 20u + 8u + 40u);
}

TEST(Enums, WireNamesBothCodecs) {
  const std::string xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  // "maintenance" is not among the declared values of HostSystemConnectionState, yet it must pass
  // through both codecs unchanged: decoding does not check the text against the value list.
  struct Case {
    std::string type, text;
    const rt::Type* want;
  } cases[] = {
      {"HostSystemConnectionState", "notResponding", rt::TypeOf<HostSystemConnectionState>()},
      {"HostSystemConnectionState", "maintenance", rt::TypeOf<HostSystemConnectionState>()},
      {"oxletDiskInfoFlag", "path", rt::TypeOf<OxletDiskInfoFlag>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    std::string doc = "<PolyHolder " + xsi + "><any xsi:type=\"" + c.type + "\">" + c.text + "</any></PolyHolder>";
    xml::StringReader in(doc);
    xml::Decoder d(&in);
    d.TypeFunc = TypeFunc();
    PolyHolder h;
    base::Error err = xml::Decode(d, rt::TypeOf<PolyHolder>(), &h);
    ASSERT_FALSE(err) << err.Message();
    // Must hold before the cast below, which reads the untyped pointer as a std::string and so
    // relies on the enum's storage beginning with its text. That lets one loop serve different
    // enum types.
    ASSERT_EQ(h.Any.type(), c.want);
    EXPECT_EQ(static_cast<const std::string*>(h.Any.value())->c_str(), c.text);
    // Written back under the name the registry knows.
    auto out = xml::Marshal(h);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Only this fragment is compared, so the attribute's prefix and the namespace declarations may
    // vary.
    EXPECT_NE(out->find("type=\"" + c.type + "\">" + c.text + "<"), std::string::npos) << *out;

    std::string js;
    json::StringWriter w(&js);
    ASSERT_FALSE(NewJSONEncoder(&w)->Encode(h));
    // An enum has no members of its own to sit beside "_typeName", so its text goes into "_value".
    EXPECT_NE(js.find("{\"_typeName\":\"" + c.type + "\",\"_value\":\"" + c.text + "\"}"), std::string::npos) << js;
    json::StringReader jin(js);
    PolyHolder back;
    ASSERT_FALSE(NewJSONDecoder(&jin)->Decode(&back));
    EXPECT_TRUE(back == h);
  }
}

}  // namespace
}  // namespace tarn25::types
