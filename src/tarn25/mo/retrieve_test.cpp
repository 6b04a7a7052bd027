// Paged retrieval against a scripted round tripper.
#include "tarn25/mo/retrieve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn25/methods/methods.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/test_refs.h"
#include "tarn25/types/types/ContinueRetrievePropertiesExResponse.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"

namespace tarn25::mo {
namespace {

// Serves pages in order: each a folder id list and the token to the next
// page ("" for the last); a page marked failing returns an error instead.
struct Page {
  std::vector<std::string> folders;
  std::string token;
  bool fail = false;
};

class Pages : public soap::RoundTripper {
 public:
  explicit Pages(std::vector<Page> pages, bool empty_first = false) : pages_(std::move(pages)), empty_(empty_first) {}

  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault& res) override {
    if (auto* first = dynamic_cast<const methods::RetrievePropertiesExBody*>(&req)) {
      calls.push_back("RetrievePropertiesEx " + first->Req->This.Value + " max=" +
                      std::to_string(first->Req->Options.MaxObjects));
      auto* out = static_cast<types::RetrievePropertiesExResponse*>(res.Response());
      if (empty_) return {};
      return Fill(out->Returnval.emplace());
    }
    if (auto* next = dynamic_cast<const methods::ContinueRetrievePropertiesExBody*>(&req)) {
      calls.push_back("Continue " + next->Req->This.Value + " " + next->Req->Token);
      return Fill(static_cast<types::ContinueRetrievePropertiesExResponse*>(res.Response())->Returnval);
    }
    return base::Error("unexpected request");
  }

  std::vector<std::string> calls;

 private:
  base::Error Fill(types::RetrieveResult& r) {
    const Page& p = pages_.at(next_++);
    if (p.fail) return base::Error("page failed");
    for (const std::string& id : p.folders) {
      if (!r.Objects) r.Objects.emplace();  // a page without objects holds none
      types::ObjectContent& c = r.Objects->emplace_back();
      c.Obj = Ref("Folder", id);
      types::DynamicProperty& name = c.PropSet.emplace_back();
      name.Name = "name";
      name.Val = "name-" + id;
    }
    r.Token = p.token;
    return {};
  }

  std::vector<Page> pages_;
  bool empty_;
  size_t next_ = 0;
};

types::RetrievePropertiesEx Request() {
  types::RetrievePropertiesEx req;
  req.This = Ref("PropertyCollector", "propertyCollector");
  req.SpecSet.emplace().emplace_back();
  return req;
}

std::vector<std::string> Ids(const rt::List<types::ObjectContent>& objects) {
  std::vector<std::string> ids;
  for (const types::ObjectContent& c : objects) ids.push_back(c.Obj.Value);
  return ids;
}

TEST(Retrieve, JoinsPagesInOrder) {
  Pages server({{{"a", "b"}, "t1"}, {{"c"}, "t2"}, {{"d"}, ""}});
  types::RetrievePropertiesEx req = Request();
  req.Options.MaxObjects = 2;
  auto objects = RetrievePropertiesEx(base::Context::Background(), server, req);
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  EXPECT_EQ(Ids(*objects), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(server.calls, (std::vector<std::string>{"RetrievePropertiesEx propertyCollector max=2",
                                                    "Continue propertyCollector t1",
                                                    "Continue propertyCollector t2"}));
}

TEST(Retrieve, FailuresAndEmptyReplies) {
  Pages second_fails({{{"a"}, "t1"}, {{"b"}, "t2"}, {{}, "", true}});
  auto r = RetrievePropertiesEx(base::Context::Background(), second_fails, Request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "page failed");
  EXPECT_EQ(second_fails.calls.size(), 3u);

  Pages first_fails({{{}, "", true}});
  EXPECT_EQ(RetrievePropertiesEx(base::Context::Background(), first_fails, Request()).error().Message(),
            "page failed");

  Pages no_result({}, true);
  auto none = RetrievePropertiesEx(base::Context::Background(), no_result, Request());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(Retrieve, IntoRecords) {
  Pages server({{{"a"}, "t1"}, {{"b"}, ""}});
  types::RetrieveProperties req;
  req.This = Ref("PropertyCollector", "pc-2");
  req.SpecSet.emplace().emplace_back();
  rt::List<Folder> folders;
  ASSERT_FALSE(RetrievePropertiesForRequest(base::Context::Background(), server, req, &folders));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].Name, "name-b");
  EXPECT_EQ(folders[1].Self.Value, "b");
  EXPECT_EQ(server.calls.front(), "RetrievePropertiesEx pc-2 max=0");

  Pages two({{{"a", "b"}, ""}});
  Folder one;
  EXPECT_EQ(RetrievePropertiesForRequest(base::Context::Background(), two, req, &one).Message(),
            "more than 1 result");
}

}  // namespace
}  // namespace tarn25::mo
