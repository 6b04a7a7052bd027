#include "tarn25/debug/debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"

namespace tarn25::debug {
namespace {

// Every split of the text into two writes gives the same masked result.
std::string ScrubSplit(std::string_view text, bool headers, size_t at) {
  Scrubber s(headers);
  std::string out = s.Write(text.substr(0, at));
  out += s.Write(text.substr(at));
  out += s.Finish();
  return out;
}

TEST(Scrub, MasksSecretsWhereverTheWritesSplit) {
  struct Case {
    std::string name, in, want;
    bool headers = false;
  } cases[] = {
      {"login password", "<Login xmlns=\"urn:tarn25\"><userName>u</userName><password>canary-pw</password></Login>",
       "<Login xmlns=\"urn:tarn25\"><userName>u</userName><password>********</password></Login>"},
      {"prefixed, other case", "<a:Password>canary-pw</a:Password>", "<a:Password>********</a:Password>"},
      {"guest credentials and new passwords",
       "<auth><username>root</username><password>canary-pw</password></auth><newPassword>canary-pw</newPassword>",
       "<auth><username>root</username><password>********</password></auth><newPassword>********</newPassword>"},
      {"session cookie element", "<Header><vqSessionCookie>canary-tok</vqSessionCookie></Header>",
       "<Header><vqSessionCookie>********</vqSessionCookie></Header>"},
      {"token assertion", "<saml2:Assertion ID=\"_1\"><x>canary-tok</x></saml2:Assertion>",
       "<saml2:Assertion ID=\"_1\">********</saml2:Assertion>"},
      {"clone ticket reply",
       "<AcquireCloneTicketResponse xmlns=\"urn:tarn25\"><returnval>canary-tok</returnval></AcquireCloneTicketResponse>",
       "<AcquireCloneTicketResponse xmlns=\"urn:tarn25\"><returnval>********</returnval></AcquireCloneTicketResponse>"},
      {"other replies stay readable", "<CurrentTimeResponse><returnval>2026</returnval></CurrentTimeResponse>",
       "<CurrentTimeResponse><returnval>2026</returnval></CurrentTimeResponse>"},
      {"session key", "<LoginResponse><returnval><key>canary-tok</key><userName>u</userName></returnval></LoginResponse>",
       "<LoginResponse><returnval><key>********</key><userName>u</userName></returnval></LoginResponse>"},
      {"json password", "{\"userName\":\"u\",\"password\" : \"can\\\"ary-pw\",\"x\":1}",
       "{\"userName\":\"u\",\"password\" : \"********\",\"x\":1}"},
      {"guest upload address",
       "<InitiateFileTransferToGuestResponse xmlns=\"urn:tarn25\"><returnval>https://host-01.test:443/guestFile?id=7"
       "&amp;token=canary-tok</returnval></InitiateFileTransferToGuestResponse>",
       "<InitiateFileTransferToGuestResponse xmlns=\"urn:tarn25\"><returnval>https://host-01.test:443/guestFile?********"
       "</returnval></InitiateFileTransferToGuestResponse>"},
      {"guest download address after other members",
       "<returnval><size>12</size><attributes xsi:type=\"GuestPosixFileAttributes\"><ownerId>0</ownerId></attributes>"
       "<url>\n  HTTPS://u:canary-pw@host-01.test/guestFile?id=8&amp;token=canary-tok\n</url></returnval>",
       "<returnval><size>12</size><attributes xsi:type=\"GuestPosixFileAttributes\"><ownerId>0</ownerId></attributes>"
       "<url>\n  HTTPS://u:********@host-01.test/guestFile?********\n</url></returnval>"},
      {"json transfer addresses",
       "[\"https://host-01.test/guestFile?id=7&token=canary-tok\",{\"size\":1,\"url\":\"http://h/x?token=canary-tok\"}]",
       "[\"https://host-01.test/guestFile?********\",{\"size\":1,\"url\":\"http://h/x?********\"}]"},
      {"addresses without a query, and texts that only mention one",
       "<url>https://host-01.test/folder/a.log</url><msg>see https://h/x?token=t</msg><v>httpx://h?q</v>",
       "<url>https://host-01.test/folder/a.log</url><msg>see https://h/x?token=t</msg><v>httpx://h?q</v>"},
      {"headers",
       "POST /sdk HTTP/1.1\r\nCookie: halvex_soap_session=canary-tok\r\nAuthorization: Bearer canary-tok\r\n"
       "halvex-api-session-id: canary-tok\r\nSOAPAction: urn:tarn25/8.0.3.0\r\n\r\n",
       "POST /sdk HTTP/1.1\r\nCookie: ********\r\nAuthorization: ********\r\nhalvex-api-session-id: ********\r\n"
       "SOAPAction: urn:tarn25/8.0.3.0\r\n\r\n",
       true},
      {"set-cookie", "HTTP/1.1 200 OK\nSet-Cookie: halvex_soap_session=canary-tok; Path=/\n",
       "HTTP/1.1 200 OK\nSet-Cookie: ********\n", true},
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at <= c.in.size(); ++at) {
      std::string got = ScrubSplit(c.in, c.headers, at);
      ASSERT_EQ(got, c.want) << c.name << ", split at " << at;
    }
    EXPECT_EQ(Scrub(c.in, c.headers), c.want) << c.name;
  }
  // A secret whose end never comes stays masked.
  EXPECT_EQ(Scrub("<password>canary-pw"), "<password>********");
}

TEST(FileProvider, FilesArePrivateAndScrubbed) {
  auto dir = base::MkdirTemp("", "qel-trace-");
  ASSERT_TRUE(dir.ok());
  auto p = std::make_shared<FileProvider>(*dir);
  SetProvider(p);
  EXPECT_TRUE(Enabled());
  auto f = NewFile("1-0001.req.xml");
  ASSERT_NE(f, nullptr);
  ASSERT_FALSE(f->Write("<password>cana"));
  ASSERT_FALSE(f->Write("ry-pw</password>"));
  p->Flush();
  EXPECT_FALSE(f->Close());  // a second close does nothing
  struct stat st;
  ASSERT_EQ(stat((*dir + "/1-0001.req.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = base::ReadFile(*dir + "/1-0001.req.xml");
  EXPECT_EQ(*text, "<password>********</password>");
  SetProvider(nullptr);
  EXPECT_FALSE(Enabled());
  EXPECT_EQ(NewFile("x"), nullptr);
  EXPECT_FALSE(base::RemoveAll(*dir));
}

}  // namespace
}  // namespace tarn25::debug
