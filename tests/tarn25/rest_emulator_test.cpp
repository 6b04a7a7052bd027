// The automation REST client's session and the tagging service against the
// emulated management server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/file.h"

#include "emulator.h"
#include "tarn25/client/client.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/lorap/tags/tags.h"

namespace tarn25 {
namespace {

using lorap::rest::UserInfo;
using testing::Emulator;

// Drives the REST client and the tagging manager against one emulated server and checks results,
// error texts and the requests that arrived. The fixture starts the emulator once for the suite
// and gives each test a new REST client built on a new SOAP client; most tests then log in and put
// a tagging manager on top. The server's state outlives a single test, so tests delete the
// categories and tags they create. Control calls inject a reply for a coming request, end the
// sessions, or read back the request log.
base::Context Bg() { return base::Context::Background(); }

types::ManagedObjectReference Ref(const char* type, const char* value) {
  types::ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

lorap::tags::Category Cat(const char* name, const char* cardinality) {
  lorap::tags::Category c;
  c.Name = name;
  c.Cardinality = cardinality;
  return c;
}

// An empty argument leaves its field empty. The update below relies on this to change only a
// description, and the deletions pass nothing but the id.
lorap::tags::Tag NewTag(std::string id, std::string name, std::string description, std::string category) {
  lorap::tags::Tag t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  t.Description = std::move(description);
  t.CategoryID = std::move(category);
  return t;
}

// The emulator is shared by the suite while the REST client is new for each test, so a session id
// does not carry over from one test to the next, but categories and tags on the server do.
class RestEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start({"--plain-http"});
    ASSERT_TRUE(e.ok()) << e.error().Message();
    // Ownership moves from the smart pointer to the static raw pointer; TearDownTestSuite deletes
    // it.
    emu_ = e->release();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    // When the emulator failed to start, emu_ is still null, and this check ends the test's set-up
    // before the pointer is used.
    ASSERT_TRUE(emu_);
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    auto api = client::Client::New(Bg(), *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    rest_ = lorap::rest::NewClient(**api);
  }
  // The fatal assertion ends only this helper when the login fails; the calling test runs on with
  // a client that has no session.
  void Login() { ASSERT_FALSE(rest_->Login(Bg(), UserInfo{"admin", std::string("secret")})); }

  static Emulator* emu_;
  std::shared_ptr<lorap::rest::Client> rest_;
};

Emulator* RestEmulatorTest::emu_ = nullptr;

// Walks one client through its session states in order: none, refused login, logged in, ended by
// the server, logged in again, logged out. Each step starts from the state the one before it left.
TEST_F(RestEmulatorTest, SessionLoginExpiryLogout) {
  // Without a session the server answers 401: no session and no error.
  auto none = rest_->Session(Bg());
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_FALSE(none->has_value());

  // A wrong password keeps the client without a session.
  base::Error bad = rest_->Login(Bg(), UserInfo{"admin", std::string("wrong")});
  ASSERT_TRUE(bad);
  EXPECT_NE(bad.Message().find("401 Unauthorized"), std::string::npos) << bad.Message();
  EXPECT_EQ(rest_->SessionID(), "");

  Login();
  // Kept for two later checks: the id must not show up in an error text, and the second login must
  // produce a different one.
  std::string id = rest_->SessionID();
  ASSERT_FALSE(id.empty());
  auto s = rest_->Session(Bg());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->User, "admin");
  EXPECT_FALSE((*s)->CreatedTime.empty());

  // A session the server ends is reported as none; requests then get 401.
  ASSERT_TRUE(emu_->Control("POST", "/_control/sessions/expire", "{}").ok());
  auto gone = rest_->Session(Bg());
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  // The client still holds the ended session's id, so ListTags does go to the server. Its 401
  // comes back as an error here, while Session turned the same state into an empty result.
  lorap::tags::Manager m(rest_);
  auto ids = m.ListTags(Bg());
  ASSERT_FALSE(ids.ok());
  EXPECT_NE(ids.error().Message().find("GET "), std::string::npos);
  EXPECT_NE(ids.error().Message().find(": 401 Unauthorized"), std::string::npos);
  EXPECT_EQ(ids.error().Message().find(id), std::string::npos) << "the session id reached an error";

  // Logout ends the session on the server but keeps the id.
  Login();
  std::string second = rest_->SessionID();
  EXPECT_NE(second, id);
  ASSERT_FALSE(rest_->Logout(Bg()));
  EXPECT_EQ(rest_->SessionID(), second);
  auto after = rest_->Session(Bg());
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

// Saves the client as JSON and restores it as a second client. No login happens in between, so the
// restored client can answer for the user only by carrying the saved session id.
TEST_F(RestEmulatorTest, SessionKeptBetweenRuns) {
  Login();
  auto restored = lorap::rest::Client::UnmarshalJSON(rest_->MarshalJSON());
  ASSERT_TRUE(restored.ok()) << restored.error().Message();
  EXPECT_EQ((*restored)->SessionID(), rest_->SessionID());
  auto s = (*restored)->Session(Bg());
  ASSERT_TRUE(s.ok()) << s.error().Message();
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->User, "admin");
  // Both clients hold the same id, so this logout ends the one server session for rest_ as well.
  ASSERT_FALSE((*restored)->Logout(Bg()));
}

TEST_F(RestEmulatorTest, TransfersCarryTheSessionHeader) {
  Login();
  // Starting from a copy of the client's own URL keeps the emulator's host and port; only the path
  // is replaced, and raw_path, which belonged to the old path, is cleared with it.
  base::URL u = rest_->SoapClient()->URL();
  u.path = "/folder/a.txt";
  u.raw_path.clear();
  struct Case {
    const char* name;
    const char* preset;  // a session header the caller set; null for none
    // The first case takes the live session id, so the table has to be built after Login.
    std::string want;
  } cases[] = {
      {"added", nullptr, rest_->SessionID()},
      {"caller's kept", "other", "other"},
  };
  for (const auto& c : cases) {
    soap::Upload p;
    // Without a preset the map stays empty, which leaves it to Upload to add the header.
    if (c.preset) p.Headers[std::string(lorap::rest::kSessionHeader)] = c.preset;
    json::StringReader r("data");
    ASSERT_FALSE(rest_->Upload(Bg(), &r, u, &p)) << c.name;
    // Upload writes the header into the caller's own struct, so it can be read back here; the
    // request log below then shows that the same value was sent.
    EXPECT_EQ(p.Headers[std::string(lorap::rest::kSessionHeader)], c.want) << c.name;
    auto log = emu_->Control("GET", "/_control/requests?since=0");
    ASSERT_TRUE(log.ok());
    const json::Value* items = log->Find("items");
    ASSERT_TRUE(items && items->size() > 0);
    // The log holds requests in order and Upload was the latest one, so its entry is the last. A
    // request sent between the upload and this read would break the check.
    const json::Value& last = (*items)[items->size() - 1];
    EXPECT_EQ(last.GetString({"path"}).value_or(""), "/folder/a.txt") << c.name;
    EXPECT_EQ(last.GetString({"headers", "halvex-api-session-id"}).value_or(""), c.want) << c.name;
  }
}

// Signs a request by adding an Authorization header, or, when built with fail set, returns an
// error and leaves the request as it was.
class HeaderSigner : public lorap::rest::Signer {
 public:
  explicit HeaderSigner(bool fail) : fail_(fail) {}
  base::Error SignRequest(http::Request& req) const override {
    if (fail_) return base::Error("no key");
    req.headers.push_back({"Authorization", "SIGN token=\"t\""});
    return {};
  }

 private:
  bool fail_;
};

TEST_F(RestEmulatorTest, ContextHeadersAndSigner) {
  Login();
  lorap::tags::Manager m(rest_);
  // Each With call wraps the context before it, so the final ctx carries the operation id, the
  // extra headers and the signer together.
  base::Context ctx = soap::WithOperationID(Bg(), "op-7");
  ctx = lorap::rest::WithHeader(ctx, {{"X-Extra", {"a"}}, {"X-More", {"b"}}});
  ctx = lorap::rest::WithSigner(ctx, std::make_shared<HeaderSigner>(false));
  ASSERT_TRUE(m.ListTags(ctx).ok());
  auto log = emu_->Control("GET", "/_control/requests?since=0");
  ASSERT_TRUE(log.ok());
  const json::Value& items = *log->Find("items");
  const json::Value& last = items[items.size() - 1];
  // The operation id travels as the X-Request-ID header.
  EXPECT_EQ(last.GetString({"headers", "X-Request-ID"}).value_or(""), "op-7");
  EXPECT_EQ(last.GetString({"headers", "Authorization"}).value_or(""), "SIGN token=\"t\"");
  EXPECT_EQ(last.GetString({"headers", "X-Extra"}).value_or(""), "a");
  EXPECT_EQ(last.GetString({"headers", "X-More"}).value_or(""), "b");

  // A signer's failure stops the request before it is sent.
  auto before = emu_->RequestCount();
  auto failed = m.ListTags(lorap::rest::WithSigner(Bg(), std::make_shared<HeaderSigner>(true)));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("no key"), std::string::npos);
  // An unchanged count shows that the signer runs before anything goes out.
  EXPECT_EQ(*emu_->RequestCount(), *before);
}

// Takes a category and two tags through creation, lookup, attachment, update and deletion. The
// steps build on each other: the expected counts follow from the attachments made earlier, and the
// last checks expect the server to be empty again.
TEST_F(RestEmulatorTest, TaggingRoundTrips) {
  Login();
  lorap::tags::Manager m(rest_);
  auto cid = m.CreateCategory(Bg(), Cat("region", "SINGLE"));
  ASSERT_TRUE(cid.ok()) << cid.error().Message();
  EXPECT_TRUE(cid->starts_with("urn:"));

  // The category by name and by id.
  for (const std::string& key : std::vector<std::string>{"region", *cid}) {
    // GetCategory takes a name or an id, and both must lead to the same category.
    auto c = m.GetCategory(Bg(), key);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    EXPECT_EQ(c->ID, *cid);
    EXPECT_EQ(c->Name, "region");
    // Cat sets no associable types, and the list comes back empty too.
    EXPECT_TRUE(c->AssociableTypes.empty());
  }
  // A name no category has is sent as an identifier; the server's 404 decides.
  auto missing = m.GetCategory(Bg(), "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("/id:nowhere: 404 Not Found"), std::string::npos)
      << missing.error().Message();

  // Tags named by category name.
  auto t1 = m.CreateTag(Bg(), NewTag("", "r1", "", "region"));
  // The second tag names its category by id where the first used the name; the listing below finds
  // both in the same category.
  auto t2 = m.CreateTag(Bg(), NewTag("", "r2", "second", *cid));
  ASSERT_TRUE(t1.ok()) << t1.error().Message();
  ASSERT_TRUE(t2.ok()) << t2.error().Message();
  auto in_cat = m.GetTagsForCategory(Bg(), "region");
  ASSERT_TRUE(in_cat.ok()) << in_cat.error().Message();
  ASSERT_EQ(in_cat->size(), 2u);
  EXPECT_EQ((*in_cat)[0].Name, "r1");
  EXPECT_EQ((*in_cat)[1].Description, "second");
  auto found = m.GetTagForCategory(Bg(), "r2", "region");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->ID, *t2);
  auto not_in = m.GetTagForCategory(Bg(), "r3", "region");
  ASSERT_FALSE(not_in.ok());
  // The whole text is compared here, as it holds no request address or status line, unlike the 404
  // for the unknown category above.
  EXPECT_EQ(not_in.error().Message(), "tag \"r3\" not found in category \"region\"");

  // Attach by name and by id, list both ways, detach.
  auto vm = Ref("VirtualMachine", "vm-42"), host = Ref("HostSystem", "host-7");
  ASSERT_FALSE(m.AttachTag(Bg(), "r1", vm));
  ASSERT_FALSE(m.AttachTag(Bg(), *t2, vm));
  // The three attachments give r1 one object and r2 two; seen from the objects, the machine has
  // two tags and the host one. The counts below rest on this.
  ASSERT_FALSE(m.AttachTag(Bg(), *t2, host));
  auto on_vm = m.GetAttachedTags(Bg(), vm);
  ASSERT_TRUE(on_vm.ok()) << on_vm.error().Message();
  ASSERT_EQ(on_vm->size(), 2u);
  EXPECT_EQ((*on_vm)[0].Name, "r1");
  EXPECT_EQ((*on_vm)[1].Name, "r2");
  auto objs = m.ListAttachedObjects(Bg(), "r2");
  ASSERT_TRUE(objs.ok()) << objs.error().Message();
  ASSERT_EQ(objs->size(), 2u);
  EXPECT_EQ((*objs)[0].Value, "vm-42");
  EXPECT_EQ((*objs)[1].Type, "HostSystem");
  // Results come in the order of the objects passed in: index 0 is the machine, index 1 the host.
  auto many = m.GetAttachedTagsOnObjects(Bg(), {vm, host});
  ASSERT_TRUE(many.ok()) << many.error().Message();
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[0].Tags.size(), 2u);
  ASSERT_EQ((*many)[1].Tags.size(), 1u);
  EXPECT_EQ((*many)[1].Tags[0].ID, *t2);

  // A name and an id can be mixed in one call, and the answers again follow the order of the
  // input.
  auto on_tags = m.GetAttachedObjectsOnTags(Bg(), {"r1", *t2});
  ASSERT_TRUE(on_tags.ok()) << on_tags.error().Message();
  ASSERT_EQ(on_tags->size(), 2u);
  ASSERT_TRUE((*on_tags)[0].Tag.has_value());
  EXPECT_EQ((*on_tags)[0].Tag->Name, "r1");
  EXPECT_EQ((*on_tags)[0].ObjectIDs.size(), 1u);
  EXPECT_EQ((*on_tags)[1].TagID, *t2);
  EXPECT_EQ((*on_tags)[1].ObjectIDs.size(), 2u);

  ASSERT_FALSE(m.DetachTag(Bg(), "r1", vm));
  auto ids = m.ListAttachedTags(Bg(), vm);
  ASSERT_TRUE(ids.ok());
  // Only r1 was detached, so the machine keeps r2.
  EXPECT_EQ(*ids, std::vector<std::string>(1, *t2));

  // Update keeps what the update leaves out.
  ASSERT_FALSE(m.UpdateTag(Bg(), NewTag(*t1, "", "first", "")));
  auto t1r = m.GetTag(Bg(), *t1);
  ASSERT_TRUE(t1r.ok());
  // The update passed an empty name, and the old one survived.
  EXPECT_EQ(t1r->Name, "r1");
  EXPECT_EQ(t1r->Description, "first");

  // Delete a tag, then the category with the rest.
  ASSERT_FALSE(m.DeleteTag(Bg(), NewTag(*t1, "", "", "")));
  auto left = m.ListTags(Bg());
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, std::vector<std::string>(1, *t2));
  // The lambda runs on the spot and yields a category that has only its id set, which is all the
  // deletion needs.
  ASSERT_FALSE(m.DeleteCategory(Bg(), [&] {
    lorap::tags::Category c;
    c.ID = *cid;
    return c;
  }()));
  auto cats = m.GetCategories(Bg());
  ASSERT_TRUE(cats.ok());
  // An empty list also depends on the other tests having deleted their categories, since the
  // emulator is shared.
  EXPECT_TRUE(cats->empty());
  // Deleting the category took r2 with it, and with r2 its attachment to the machine.
  auto none = m.ListAttachedTags(Bg(), vm);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(RestEmulatorTest, GetCategoriesSkipsVanishedOnes) {
  Login();
  lorap::tags::Manager m(rest_);
  auto a = m.CreateCategory(Bg(), Cat("vanishing", "SINGLE"));
  auto b = m.CreateCategory(Bg(), Cat("staying", "MULTIPLE"));
  ASSERT_TRUE(a.ok() && b.ok());
  // The rule matches only the read of the first category, so the list request still names both and
  // the 404 arrives while the walk reads them one by one.
  std::string rule = R"({"method": "REST", "status": 404, "path": "/rest/com/halvex/wendrel/tagging/category/id:)" +
                     *a + "\"}";
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", rule).ok());
  auto cats = m.GetCategories(Bg());
  ASSERT_TRUE(cats.ok()) << cats.error().Message();
  ASSERT_EQ(cats->size(), 1u);
  EXPECT_EQ((*cats)[0].Name, "staying");
  // Any other failure names the category.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "REST", "status": 500, "skip": 1})").ok());
  // With skip set to 1 the list request passes and the next REST request gets the 500. That is the
  // read of the first category, hence its id in the error.
  auto failed = m.GetCategories(Bg());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("get category " + *a + ": GET "), std::string::npos)
      << failed.error().Message();
  // The injected replies left both categories in place on the server, so they are removed for the
  // tests that follow.
  for (const auto& id : {*a, *b}) {
    lorap::tags::Category c;
    c.ID = id;
    ASSERT_FALSE(m.DeleteCategory(Bg(), c));
  }
}

// A walk over every category or tag names the step that failed; a tag gone
// between the list and its read is no reason to leave it out.
TEST_F(RestEmulatorTest, ListingFailuresNameTheirStep) {
  Login();
  lorap::tags::Manager m(rest_);
  auto cid = m.CreateCategory(Bg(), Cat("walked", "SINGLE"));
  ASSERT_TRUE(cid.ok()) << cid.error().Message();
  auto tid = m.CreateTag(Bg(), NewTag("", "w1", "", *cid));
  ASSERT_TRUE(tid.ok()) << tid.error().Message();
  const std::string tagging = "/rest/com/halvex/wendrel/tagging/";
  // Case stores a reference to its callable, so the three functions are named variables that live
  // as long as the table.
  const std::function<base::Error()> categories = [&] { return m.GetCategories(Bg()).error(); };
  const std::function<base::Error()> tags = [&] { return m.GetTags(Bg()).error(); };
  const std::function<base::Error()> by_name = [&] { return m.GetTag(Bg(), "w1").error(); };
  // Each case names the call to make, the path and status to inject, and how the resulting error
  // must begin and end.
  struct Case {
    const char* name;
    const std::function<base::Error()>& call;
    std::string path;  // the requests that fail, once
    int status;
    std::string want_start, want_end;
  } cases[] = {
      {"the category list", categories, tagging + "category", 500, "list categories: GET ",
       ": 500 Internal Server Error"},
      {"the tag list", tags, tagging + "tag", 500, "get tags failed for: GET ", ": 500 Internal Server Error"},
      {"a tag gone", tags, tagging + "tag/id:" + *tid, 404, "get tag " + *tid + ": GET ", ": 404 Not Found"},
      {"a tag gone, looked for by name", by_name, tagging + "tag/id:" + *tid, 404, "get tag " + *tid + ": GET ",
       ": 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the third case this gives status 404 for the path ending in tag/id: and the tag's id.
    // The tag list itself is still answered, and only the read after it fails.
    std::string rule = R"({"method": "REST", "status": )" + std::to_string(c.status) + R"(, "path": ")" + c.path + "\"}";
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults", rule).ok());
    std::string got = c.call().Message();
    // Only the two ends are compared, because the part between them holds the requested address.
    EXPECT_TRUE(got.starts_with(c.want_start)) << got;
    EXPECT_TRUE(got.ends_with(c.want_end)) << got;
  }
  ASSERT_FALSE(m.DeleteTag(Bg(), NewTag(*tid, "", "", "")));
  lorap::tags::Category c;
  c.ID = *cid;
  ASSERT_FALSE(m.DeleteCategory(Bg(), c));
}

TEST_F(RestEmulatorTest, BatchRefusesNamesBeforeSending) {
  Login();
  lorap::tags::Manager m(rest_);
  auto before = emu_->RequestCount();
  ASSERT_TRUE(before.ok());
  // The first entry has the urn: prefix and the second does not. One bad entry refuses the whole
  // batch, and the unchanged request count below shows that the good one was not sent either.
  base::Error err = m.AttachMultipleTagsToObject(Bg(), {"urn:a", "zone-1"}, Ref("VirtualMachine", "vm-1"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "specified tag is not a URN: \"zone-1\"");
  auto after = emu_->RequestCount();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
}

// Covers how a batch call turns replies into errors: HTTP statuses first, then a 200 whose JSON
// body says the batch failed.
TEST_F(RestEmulatorTest, StatusesAndBatchAnswers) {
  Login();
  lorap::tags::Manager m(rest_);
  auto vm = Ref("VirtualMachine", "vm-1");
  struct Case {
    const char* name;
    const char* rule;  // injected for the next REST call
    const char* want;  // the error's text, or part of it
  } cases[] = {
      {"400 gives the status line and the trimmed body",
       R"({"method": "REST", "status": 400, "body": "  bad spec \n", "contentType": "text/plain"})",
       "400 Bad Request: bad spec"},
      {"203 is an error", R"({"method": "REST", "status": 203, "body": ""})",
       "/tag-association?~action=attach-multiple-tags-to-object: 203 Non-Authoritative Information"},
      {"failed batch with messages",
       R"({"method": "REST", "jsonReply": {"value": {"success": false, "error_messages": [
           {"id": "not_found", "default_message": "no tag"}, {"id": "denied", "default_message": "no"}]}}})",
       "[error: 0 type: not_found reason: no tag],[error: 1 type: denied reason: no]"},
      {"failed batch without messages", R"({"method": "REST", "jsonReply": {"value": {"success": false}}})",
       "invalid batch error"},
  };
  for (const auto& c : cases) {
    // A rule serves one REST call, so each case has to post its own right before the attach.
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults", c.rule).ok()) << c.name;
    base::Error err = m.AttachMultipleTagsToObject(Bg(), {"urn:a"}, vm);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.name << ": " << err.Message();
  }
  // An empty tag list is still sent; the 404 below could not come back otherwise.
  auto batch = m.AttachMultipleTagsToObject(Bg(), {}, vm);
  // The emulator has no batch action of its own: an unknown action is a 404.
  ASSERT_TRUE(batch);
  EXPECT_NE(batch.Message().find("404 Not Found"), std::string::npos) << batch.Message();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"({"method": "REST", "jsonReply": {"value": {"success": true}}})")
                  .ok());
  EXPECT_FALSE(m.AttachMultipleTagsToObject(Bg(), {"urn:a"}, vm));
}

// Checks which file name a download ends up with. A name from the caller wins; otherwise the
// server's header supplies it, reduced to its last path element, and hidden, dot-dot, dash or
// absent names are refused.
TEST_F(RestEmulatorTest, DownloadAttachmentNames) {
  auto dir = base::MkdirTemp("", "attach");
  ASSERT_TRUE(dir.ok());
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Downloads without a caller's path land in the working directory, so the test moves into an
  // empty temporary one.
  ASSERT_EQ(chdir(dir->c_str()), 0);
  // This file must survive the case in which the server proposes the same name.
  ASSERT_FALSE(base::WriteFile("kept.txt", "mine", 0644));
  struct Case {
    const char* name;
    const char* given;        // the caller's file name
    const char* disposition;  // the server's header; null for none
    const char* file;         // where the body lands; null when refused
    const char* error;        // part of the error when refused
  } cases[] = {
      {"server name", "", "attachment; filename=\"report.txt\"", "report.txt", nullptr},
      {"directory parts dropped", "", "attachment; filename=\"../../up/x.txt\"", "x.txt", nullptr},
      {"existing file kept", "", "attachment; filename=kept.txt", nullptr, "kept.txt"},
      {"hidden name refused", "", "attachment; filename=\".profile\"", nullptr, "refused"},
      {"dot-dot refused", "", "attachment; filename=\"a/..\"", nullptr, "refused"},
      {"dash refused", "", "attachment; filename=-", nullptr, "refused"},
      {"no name", "", nullptr, nullptr, "refused"},
      {"caller's name", "mine.bin", "attachment; filename=other.txt", "mine.bin", nullptr},
  };
  for (const auto& c : cases) {
    std::string rule = R"({"method": "REST", "status": 200, "body": "payload", "contentType": "text/plain")";
    if (c.disposition) {
      json::Value h = json::Value::Object();
      // Going through a JSON value escapes the quotes inside the header, as in
      // filename="report.txt", which would otherwise end the string early.
      h["Content-Disposition"] = c.disposition;
      rule += ", \"headers\": " + h.ToString();
    }
    rule += "}";
    ASSERT_TRUE(emu_->Control("POST", "/_control/faults", rule).ok()) << c.name;
    // The injected reply answers this GET, which is why the test gets by without a login.
    http::Request req = rest_->Resource("/com/halvex/wendrel/attachment").Request("GET");
    base::Error err = rest_->DownloadAttachment(Bg(), req, c.given);
    // A null file marks a case that must be refused; then the error text is checked instead of the
    // contents.
    if (c.file) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      auto got = base::ReadFile(c.file);
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, "payload") << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_NE(err.Message().find(c.error), std::string::npos) << c.name << ": " << err.Message();
    }
  }
  auto kept = base::ReadFile("kept.txt");
  EXPECT_EQ(kept.ok() ? *kept : "", "mine");
  auto names = base::ReadDir(".");
  ASSERT_TRUE(names.ok());
  // Exactly four entries also means that the refused downloads left no partial file behind.
  EXPECT_EQ(names->size(), 4u);  // kept.txt, report.txt, x.txt, mine.bin
  // The working directory belongs to the whole process, so it is restored for later tests before
  // the temporary one is removed.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(base::RemoveAll(*dir));
}

}  // namespace
}  // namespace tarn25
