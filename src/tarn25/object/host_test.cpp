// The host wrappers' parts that need no server: name texts, the certificate
// report, the column writer and the storage-cluster attribute decoding.
#include <gtest/gtest.h>

#include <sstream>

#include "tarn25/object/host_certificate.h"
#include "tarn25/object/host_config_manager.h"
#include "tarn25/object/host_storage_cluster.h"
#include "tarn25/object/tabwriter.h"

namespace tarn25::object {
namespace {

DistinguishedName Name(std::string cn, std::vector<std::string> ou = {}, std::vector<std::string> o = {}) {
  DistinguishedName n;
  n.CommonName = std::move(cn);
  n.OrganizationalUnit = std::move(ou);
  n.Organization = std::move(o);
  return n;
}

TEST(HostCertificateTest, NameText) {
  DistinguishedName full = Name("host-01", {"a", "b"}, {"Org"});
  full.Locality = {"Town"};
  full.Province = {"State"};
  full.Country = {"US"};
  full.Names = {{"2.5.4.3", "host-01"}, {std::string(kEmailAddressOID), "ops@example.test"}};
  struct Case {
    DistinguishedName name;
    const char* text;
  } cases[] = {
      {Name("host-01"), "CN=host-01"},
      {Name(""), "CN="},
      {Name("host-01", {"a", "b"}), "CN=host-01,OU=a,OU=b"},
      {full, "emailAddress=ops@example.test,CN=host-01,OU=a,OU=b,O=Org,L=Town,ST=State,C=US"},
  };
  for (const Case& c : cases) EXPECT_EQ(NameText(c.name), c.text);
}

TEST(HostCertificateTest, TextToName) {
  struct Case {
    const char* text;
    const char* cn;
    std::vector<std::string> ou, o;
    size_t emails;
  } cases[] = {
      {"CN=a,OU=b, O=c", "a", {"b"}, {}, 0},  // " O" is no key
      {"CN=a=b", "a=b", {}, {}, 0},
      {"junk,CN=x", "x", {}, {}, 0},
      {"Cn=first,CN=second", "second", {}, {}, 0},
      {"O=p,O=q,emailAddress=m@x,EMAILADDRESS=n@x", "", {}, {"p", "q"}, 2},
      {"", "", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DistinguishedName n = toName(c.text);
    EXPECT_EQ(n.CommonName, c.cn);
    EXPECT_EQ(n.OrganizationalUnit, c.ou);
    EXPECT_EQ(n.Organization, c.o);
    ASSERT_EQ(n.Names.size(), c.emails);
    for (const auto& a : n.Names) EXPECT_EQ(a.Type, kEmailAddressOID);
  }
}

TEST(HostCertificateTest, TLSAddress) {
  struct Case {
    const char* host;
    const char* addr;
  } cases[] = {
      {"host-01.example.test", "host-01.example.test:443"},
      {"host-01.example.test:8443", "host-01.example.test:8443"},
      {"10.0.0.1", "10.0.0.1:443"},
      {"[fe80::1]", "[fe80::1]:443"},
      {"[fe80::1]:9443", "[fe80::1]:9443"},
  };
  for (const Case& c : cases) EXPECT_EQ(TLSAddress(c.host), c.addr);
}

TEST(HostCertificateTest, AlignColumns) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a:\tx\nlonger:\ty\n", "a:       x\nlonger:  y\n"},
      {"a\tb\tc\nlong\td\n", "a     b  c\nlong  d\n"},  // the second column holds one line
      {"no tabs\na\tb\n", "no tabs\na  b\n"},             // a line without a cell ends the block
      {"x\t\n", "x  \n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AlignColumns(c.in, {.min_width = 2, .padding = 2}), c.out) << c.in;
}

// One report line: the label padded to the widest label plus two.
std::string Row(const std::string& label, const std::string& value, size_t width) {
  return label + std::string(width - label.size(), ' ') + value + "\n";
}

TEST(HostCertificateTest, WriteReport) {
  HostCertificateInfo info;
  info.Status = "good";
  info.Subject = "CN=host-01,OU=Hypervisors,O=Pellora,O=Labs";
  info.Issuer = "O=Pellora";
  info.NotBefore = base::Time::Date(2026, 1, 1, 0, 0, 0);
  info.ThumbprintSHA1 = "AA:BB";
  std::ostringstream out;
  ASSERT_FALSE(info.Write(out));
  const size_t w = std::string("  Organizational Unit (OU):").size() + 2;
  std::string want = Row("Certificate Status:", "good", w) + Row("Issued To:", "", w) +
                     Row("  Common Name (CN):", "host-01", w) + Row("  Organization (O):", "Pellora,Labs", w) +
                     Row("  Organizational Unit (OU):", "Hypervisors", w) + Row("Issued By:", "", w) +
                     Row("  Common Name (CN):", "<Not Part Of Certificate>", w) +
                     Row("  Organization (O):", "Pellora", w) +
                     Row("  Organizational Unit (OU):", "<Not Part Of Certificate>", w) +
                     Row("Validity Period:", "", w) + Row("  Issued On:", "2026-01-01 00:00:00 +0000 UTC", w) +
                     Row("  Expires On:", "<nil>", w) + Row("Thumbprints:", "", w) +
                     Row("  SHA-1 Thumbprint:", "AA:BB", w);
  EXPECT_EQ(out.str(), want);

  // A SHA-256 thumbprint alone prints no thumbprint lines; an error replaces the status.
  info.ThumbprintSHA1.clear();
  info.ThumbprintSHA256 = "CC:DD";
  info.Err = base::Error("x509: certificate signed by unknown authority");
  std::ostringstream out2;
  ASSERT_FALSE(info.Write(out2));
  EXPECT_EQ(out2.str().find("Thumbprint"), std::string::npos);
  EXPECT_EQ(out2.str().substr(0, out2.str().find('\n') + 1),
            Row("Certificate Status:", "ERROR x509: certificate signed by unknown authority", w));

  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_TRUE(info.Write(failed));
}

TEST(HostCertificateTest, FromPEMWithoutABlock) {
  HostCertificateInfo info;
  base::Error err = info.FromPEM("no pem here");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to pem.Decode cert");
  err = info.FromPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  ASSERT_TRUE(err);  // a block, but no certificate in it
  EXPECT_TRUE(err.Message().starts_with("x509: ")) << err.Message();
  EXPECT_TRUE(info.Status.empty());
}

TEST(HostCertificateTest, JSONForm) {
  HostCertificateInfo info;
  info.Status = "unknown";
  info.Subject = "CN=x";
  info.ThumbprintSHA1 = "AA";
  info.Err = base::Error("untrusted");
  EXPECT_EQ(info.ToJSON().ToString(),
            R"({"subject":"CN=x","status":"unknown","thumbprintSHA1":"AA","thumbprintSHA256":"","err":"untrusted"})");
}

TEST(HostStorageClusterTest, DatastorePath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* want;
  } cases[] = {
      {"/ornex/volumes/ds/web/web.vdisk", "/ornex/vo", "lumes/ds/web/web.vdisk"},  // bytes, not compared
      {"/short", "/a/much/longer/folder", "/short"},
      {"/same", "/same", "web.vdisk"},
      {"", "", "web.vdisk"},
  };
  for (const Case& c : cases) {
    DorselObjExtAttrs a;
    a.Path = c.path;
    a.Name = "web.vdisk";
    EXPECT_EQ(a.DatastorePath(c.dir), c.want) << c.path << " " << c.dir;
  }
}

TEST(HostStorageClusterTest, DecodeAttributes) {
  auto [m, err] = DecodeDorselObjExtAttrs(
      R"({"u1":{"Object type":"vdisk","object CLASS":"vdisk","Object size":"10","Object path":"/p",)"
      R"("User friendly name":"n","Other":"x"},"u2":null})");
  EXPECT_FALSE(err) << err.Message();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["u1"].Type, "vdisk");
  EXPECT_EQ(m["u1"].Class, "vdisk");
  EXPECT_EQ(m["u1"].Size, "10");
  EXPECT_EQ(m["u1"].Path, "/p");
  EXPECT_EQ(m["u1"].Name, "n");
  EXPECT_EQ(m["u2"].Type, "");

  auto [bad, bad_err] = DecodeDorselObjExtAttrs("{not json");
  EXPECT_TRUE(bad_err);
  EXPECT_TRUE(bad.empty());

  // A mismatch is the error; what decoded around it stays.
  auto [part, part_err] = DecodeDorselObjExtAttrs(R"({"a":{"Object type":7},"b":{"Object type":"vdisk"}})");
  EXPECT_TRUE(part_err);
  EXPECT_EQ(part["b"].Type, "vdisk");
}

TEST(HostConfigManagerTest, FeatureUnsupportedIsOneValue) {
  EXPECT_EQ(ErrFeatureUnsupported.Message(), "product/version specific feature not supported by target");
  base::Error same_text("product/version specific feature not supported by target");
  EXPECT_FALSE(same_text.Is(ErrFeatureUnsupported));
  EXPECT_TRUE(base::Wrap(ErrFeatureUnsupported, "dorsel").Is(ErrFeatureUnsupported));
}

}  // namespace
}  // namespace tarn25::object
