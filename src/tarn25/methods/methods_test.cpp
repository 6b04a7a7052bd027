/*
 * Drives the method wrappers and the service helpers end to end without a network. A round tripper
 * held in memory encodes the request, puts a prepared body into a SOAP envelope and passes it to
 * the real decoder, so a test sets the reply, makes the call, then inspects both the result and
 * the recorded request. Two tests call the envelope decoder directly, because they need its strict
 * flag or the half-read body that a wrapper does not hand out. One walk over the method table
 * covers the wrappers as a group; the other tests pin single replies and their error texts.
 */
#include "tarn25/methods/methods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "tarn25/methods/service.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/CancelTask.h"
#include "tarn25/types/types/CancelTaskResponse.h"
#include "tarn25/types/types/NotAuthenticated.h"
#include "tarn25/types/types/RetrievePropertiesEx.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/SetCustomValue.h"
#include "tarn25/types/types/SetCustomValueResponse.h"
#include "tarn25/types/types/CurrentTime.h"
#include "tarn25/types/types/CurrentTimeResponse.h"

namespace tarn25::methods {
namespace {

constexpr std::string_view kEnvOpen = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>";
constexpr std::string_view kEnvClose = "</soapenv:Body></soapenv:Envelope>";

// Records what a wrapper sends and answers with a canned reply body, decoded
// as the SOAP exchange decodes it.
class CannedTripper : public soap::RoundTripper {
 public:
  // An example of the empty case: for CancelTask the reply becomes <CancelTaskResponse
  // xmlns="urn:tarn25"/>, built from the response name that the body itself describes. This lets
  // one tripper serve any wrapper in the table.
  std::string reply_body;           // inside the reply's Body; empty: the method's empty response
  std::string sent;                 // the request element as encoded
  const std::type_info* sent_type = nullptr;  // the request body's record type
  // Comes last in precedence: a decoding error or a server fault wins over it. When it is
  // returned, the response has therefore already been filled.
  base::Error fail;                 // returned after decoding when set
  int calls = 0;

  // Encoding comes first, so the request is on record even when the reply then fails to decode or
  // carries a fault. If encoding itself fails, the call is counted and the type noted, but sent
  // keeps its earlier value.
  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault& res) override {
    ++calls;
    // The argument is a reference to a polymorphic base, so typeid yields the concrete body type.
    // Type information lives as long as the program, which keeps the stored pointer valid after
    // the request is gone.
    sent_type = &typeid(req);
    auto body = soap::MarshalBody(req);
    if (!body.ok()) return body.error();
    sent = *body;
    std::string inner = reply_body;
    if (inner.empty()) inner = "<" + std::string(res.Describe().response) + " xmlns=\"urn:tarn25\"/>";
    std::string reply = std::string(kEnvOpen) + inner + std::string(kEnvClose);
    base::Error err = soap::DecodeEnvelope(reply, types::TypeFunc(), res);
    // The decoder reports success for a well-formed fault and leaves it in the body, so the fault
    // has to be turned into an error here. Without this step a refused call would look like one
    // that succeeded.
    if (!err && res.Fault() != nullptr) err = soap::WrapSoapFault(*res.Fault());
    return err ? err : fail;
  }
};

// Every wrapper sends its method's request element in urn:tarn25 and reads
// the method's response element; names and counts are those of the list.
TEST(Methods, EveryWrapperNamesItsElements) {
  std::span<const MethodEntry> all = AllMethods();
  // The table has 217 entries but the test counts 216 wrappers: one entry has a null call pointer.
  // Its names are still checked before the loop skips it. Both numbers change when a method is
  // added.
  EXPECT_EQ(all.size(), 217u);
  size_t wrappers = 0;
  std::set<std::string_view> names;
  for (const MethodEntry& e : all) {
    const soap::Method& m = *e.method;
    SCOPED_TRACE(std::string(m.name));
    // The insertion reports false for a name already present, so a duplicate entry in the table
    // fails here.
    EXPECT_TRUE(names.insert(m.name).second);
    EXPECT_EQ(m.space, "urn:tarn25");
    // The request record's descriptor carries the element name it is written under.
    EXPECT_EQ(m.request_type->name, m.request);
    // Record names follow the method name while element names follow the request element. For
    // SetCustomValue the record is SetCustomValueResponse and the element is
    // setCustomValueResponse, so the two checks are not interchangeable.
    EXPECT_EQ(m.response_type->name, std::string(m.name) + "Response");
    EXPECT_EQ(m.response, std::string(m.request) + "Response");
    // Compares two booleans: the request element must equal the method name everywhere except for
    // SetCustomValue, where it must differ. A second exception, or the loss of this one, fails the
    // test.
    EXPECT_EQ(m.request == m.name, m.name != "SetCustomValue");
    if (e.call == nullptr) continue;
    ++wrappers;
    // The record is created untyped, so it has to be destroyed through the same descriptor, which
    // knows its real type.
    void* req = m.request_type->New();
    CannedTripper rt;
    base::Error err = e.call(base::Context::Background(), rt, req);
    // Freed before the assertion below, since a failing ASSERT returns from the test at once and
    // would leak the record.
    m.request_type->Delete(req);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(rt.calls, 1);
    // A default request has an empty reference, so CancelTask must begin with <CancelTask
    // xmlns="urn:tarn25"><_this type=""></_this>. This also pins _this as the first child and the
    // namespace as the sole attribute of the request element.
    std::string open = "<" + std::string(m.request) + " xmlns=\"urn:tarn25\">";
    EXPECT_TRUE(rt.sent.starts_with(open + "<_this type=\"\"></_this>")) << rt.sent;
    EXPECT_TRUE(rt.sent.ends_with("</" + std::string(m.request) + ">")) << rt.sent;
  }
  EXPECT_EQ(wrappers, 216u);
}

// The response element is matched by its local name in whatever namespace it stands, while a fault
// counts only inside the envelope's namespace. A body that matches neither is an error naming the
// expected element, not an empty success. The fault case has an empty faultstring, so its message
// falls back to the type of the detail.
TEST(Methods, ReplyForms) {
  types::CancelTask req;
  req.This.Type = "Task";
  req.This.Value = "task-1";
  struct Case {
    std::string name, reply;
    std::string want_err;  // empty: success with a response record
  } cases[] = {
      {"empty response element", "<CancelTaskResponse xmlns=\"urn:tarn25\"/>", ""},
      {"response in another namespace", "<CancelTaskResponse xmlns=\"urn:other\"></CancelTaskResponse>", ""},
      {"response in no namespace", "<CancelTaskResponse/>", ""},
      {"fault",
       "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring></faultstring><detail>"
       "<NotAuthenticatedFault xmlns=\"urn:tarn25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:type=\"NotAuthenticated\"><privilegeId>System.View</privilegeId></NotAuthenticatedFault></detail>"
       "</soapenv:Fault>",
       "ServerFaultCode: NotAuthenticated"},
      {"fault outside the envelope namespace", "<Fault><faultcode>X</faultcode></Fault>",
       "soap: the reply holds neither <CancelTaskResponse> nor a fault"},
      {"neither", "<Other/>", "soap: the reply holds neither <CancelTaskResponse> nor a fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedTripper rt;
    rt.reply_body = c.reply;
    auto res = CancelTask(base::Context::Background(), rt, req);
    // Checked for the failing replies too, as the request does not depend on what comes back.
    EXPECT_EQ(rt.sent, "<CancelTask xmlns=\"urn:tarn25\"><_this type=\"Task\">task-1</_this></CancelTask>");
    if (c.want_err.empty()) {
      ASSERT_TRUE(res.ok()) << res.error().Message();
      // An ok result can still hold a null record, so the record is tested separately from the
      // status.
      EXPECT_TRUE(static_cast<bool>(*res));
      continue;
    }
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), c.want_err);
  }
}

// A type name the registry does not know fails the call instead of
// leaving a null value or a list with a hole.
TEST(Methods, UnknownTypeNameFailsTheCall) {
  const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
  // Builds a reply with one object and one property, leaving the value element as the only
  // difference between the cases.
  auto props = [&](const std::string& val) {
    return "<RetrievePropertiesExResponse xmlns=\"urn:tarn25\"" + xsi + "><returnval><objects>"
           "<obj type=\"Folder\">group-d1</obj><propSet><name>p</name>" + val +
           "</propSet></objects></returnval></RetrievePropertiesExResponse>";
  };
  struct Case {
    std::string name, reply;
    std::string want_err;  // empty: the value decodes
  } cases[] = {
      {"known type", props("<val xsi:type=\"xsd:string\">ok</val>"), ""},
      {"property value", props("<val xsi:type=\"NoSuchTypeAnywhere\">x</val>"),
       "xml: unknown type \"NoSuchTypeAnywhere\" in <val>"},
      {"list element",
       props("<val xsi:type=\"ArrayOfAnyType\"><anyType xsi:type=\"xsd:int\">1</anyType>"
             "<anyType xsi:type=\"NoSuchTypeAnywhere\">x</anyType></val>"),
       "xml: unknown type \"NoSuchTypeAnywhere\" in <anyType>"},
  };
  // The last case has a good element before the bad one: the integer 1 decodes, then the unknown
  // name must fail the whole call and not yield a list of one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedTripper rt;
    rt.reply_body = c.reply;
    types::RetrievePropertiesEx req;
    auto res = RetrievePropertiesEx(base::Context::Background(), rt, req);
    if (c.want_err.empty()) {
      ASSERT_TRUE(res.ok()) << res.error().Message();
      // The levels are optional and are tested from the outside in, so that none is dereferenced
      // while absent and index 0 exists when it is read below.
      ASSERT_TRUE(*res && (*res)->Returnval && (*res)->Returnval->Objects && !(*res)->Returnval->Objects->empty());
      const types::ObjectContent& o = (*(*res)->Returnval->Objects)[0];
      ASSERT_FALSE(o.PropSet.empty());
      const types::DynamicProperty& p = o.PropSet[0];
      // The typed access yields null when the value holds another type, so this proves that the
      // value was decoded as a string before it is compared.
      ASSERT_NE(p.Val.As<std::string>(), nullptr);
      EXPECT_EQ(*p.Val.As<std::string>(), "ok");
      continue;
    }
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), c.want_err);
    // Callers tell a reply that could not be read from a refusal by the server through this test,
    // so a decoding error must not pass as a fault.
    EXPECT_FALSE(soap::IsSoapFault(res.error()));
  }
  // A fault keeps its code and text, whatever type its detail names; an
  // empty text is the detail's type name, known or not.
  struct Fault {
    std::string text, type, want;
  } faults[] = {
      {"", "NoSuchTypeAnywhere", "ServerFaultCode: NoSuchTypeAnywhere"},
      {"Principal 'u' already exists", "NoSuchTypeAnywhere", "ServerFaultCode: Principal 'u' already exists"},
      {"", "NotAuthenticated", "ServerFaultCode: NotAuthenticated"},
  };
  // The detail's type name is used only to fill an empty text. With the text "Principal 'u'
  // already exists" the unknown type name does not appear in the message at all.
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.want);
    CannedTripper rt;
    rt.reply_body = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + f.text +
                    "</faultstring><detail><Detail xmlns=\"urn:tarn25\"" + xsi + "xsi:type=\"" + f.type +
                    "\"/></detail></soapenv:Fault>";
    types::RetrievePropertiesEx req;
    auto res = RetrievePropertiesEx(base::Context::Background(), rt, req);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Message(), f.want);
    ASSERT_TRUE(soap::IsSoapFault(res.error()));
    // The stored fault keeps the text as it was sent. In the first case the message reads
    // "ServerFaultCode: NoSuchTypeAnywhere" while String stays empty, so the fallback belongs to
    // the message and is not written back.
    EXPECT_EQ(soap::ToSoapFault(res.error())->String, f.text);
  }
}

// A fault's detail survives the way through the wrapper as a typed record, so a caller can branch
// on its type and read its fields instead of parsing the message.
TEST(Methods, FaultDetailIsTyped) {
  CannedTripper rt;
  rt.reply_body =
      "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>gone</faultstring><detail>"
      "<NotAuthenticatedFault xmlns=\"urn:tarn25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:type=\"NotAuthenticated\"><privilegeId>System.View</privilegeId></NotAuthenticatedFault></detail>"
      "</soapenv:Fault>";
  types::CancelTask req;
  auto res = CancelTask(base::Context::Background(), rt, req);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(soap::IsSoapFault(res.error()));
  // Two steps are needed: the error is searched for a payload that carries a fault, then that
  // fault is asked for the concrete type. Either gives null on a mismatch, hence the assertions
  // before each dereference.
  const auto* typed = res.error().Find<types::HasFault>();
  ASSERT_NE(typed, nullptr);
  const auto* na = typed->Fault().As<types::NotAuthenticated>();
  ASSERT_NE(na, nullptr);
  EXPECT_EQ(na->PrivilegeId, "System.View");
}

// Strict decoding holds every xsi:type of a reply to the resolver: over a
// declared record and inside a fault's detail too, where the lenient one
// reads the record as declared and keeps the fault without its detail.
TEST(Methods, StrictTypeNames) {
  const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";
  // Puts the type name on returnval, whose type the response record already declares, so the
  // lenient decoder can do without it.
  auto result = [&](const std::string& type) {
    return "<RetrievePropertiesExResponse xmlns=\"urn:tarn25\"" + xsi + "><returnval xsi:type=\"" + type +
           "\"><token>t</token></returnval></RetrievePropertiesExResponse>";
  };
  auto fault = [&](const std::string& type) {
    return "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>refused</faultstring><detail>"
           "<Detail xmlns=\"urn:tarn25\"" + xsi + "xsi:type=\"" + type + "\"/></detail></soapenv:Fault>";
  };
  struct Case {
    std::string name, body;
    const char* lenient;  // the call's error; empty: the token is read
    const char* strict;
  } cases[] = {
      {"known name over a record", result("RetrieveResult"), "", ""},
      {"unknown name over a record", result("foo:RetrieveResult"), "",
       "xml: unknown type \"foo:RetrieveResult\" in <returnval>"},
      {"known fault", fault("NotAuthenticated"), "ServerFaultCode: refused", "ServerFaultCode: refused"},
      {"unknown fault", fault("foo:NotAuthenticated"), "ServerFaultCode: refused",
       "xml: unknown type \"foo:NotAuthenticated\" in <Detail>: ServerFaultCode: refused"},
  };
  // Each body is decoded twice, lenient first. For "foo:RetrieveResult" the lenient pass reads the
  // token "t", while the strict pass stops with an unknown type error in <returnval>.
  for (const Case& c : cases) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(c.name + (strict ? " strict" : " lenient"));
      const std::string want = strict ? c.strict : c.lenient;
      // A fresh body for each pass, so nothing left by the lenient decode can satisfy the checks
      // on the strict one.
      RetrievePropertiesExBody res;
      // Goes to the decoder directly because the canned tripper does not pass the strict argument.
      base::Error err = soap::DecodeEnvelope(std::string(kEnvOpen) + c.body + std::string(kEnvClose),
                                             types::TypeFunc(), res, strict);
      if (!err && res.Fault() != nullptr) err = soap::WrapSoapFault(*res.Fault());
      if (want.empty()) {
        ASSERT_FALSE(err) << err.Message();
        ASSERT_TRUE(res.Res && res.Res->Returnval);
        EXPECT_EQ(res.Res->Returnval->Token, "t");
        continue;
      }
      ASSERT_TRUE(err);
      // For the unknown fault the strict message has two parts, the decoding error first and then
      // "ServerFaultCode: refused", so the server's reason is still shown although the error does
      // not count as a fault.
      EXPECT_EQ(err.Message(), want);
      // A decoding error is no fault of the server's, and leaves nothing read.
      bool decoding = want.starts_with("xml:");
      // The prefix of the expected text decides the kind: the "xml:" messages must not be faults,
      // the "ServerFaultCode" ones must be.
      EXPECT_EQ(soap::IsSoapFault(err), !decoding);
      if (decoding) {
        EXPECT_FALSE(res.Res || res.Fault());
      }
    }
  }
}

// This method's elements begin with a lower-case letter on the wire, in the request and in the
// reply, while the C++ names keep the capital. The exact text also fixes the order of the
// children: _this, key, value.
TEST(Methods, SetCustomValueUsesTheServersElementNames) {
  CannedTripper rt;
  rt.reply_body = "<setCustomValueResponse xmlns=\"urn:tarn25\"/>";
  types::SetCustomValue req;
  req.This.Type = "VirtualMachine";
  req.This.Value = "vm-1";
  req.Key = "owner";
  req.Value = "ops";
  auto res = SetCustomValue(base::Context::Background(), rt, req);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(rt.sent,
            "<setCustomValue xmlns=\"urn:tarn25\"><_this type=\"VirtualMachine\">vm-1</_this>"
            "<key>owner</key><value>ops</value></setCustomValue>");
  // The type is compared as well as the text, to show that the wrapper used this method's own body
  // type.
  EXPECT_EQ(*rt.sent_type, typeid(SetCustomValueBody));
}

// A request record leads to its own method record and wrapper, also where
// the request element is not the method's name.
TEST(Methods, ForRequestNamesTheRecordsMethod) {
  // Addresses are compared, not contents: the trait must lead to the very same method record, so a
  // copy with equal fields would fail.
  EXPECT_EQ(&ForRequest<types::CancelTask>::kMethod, &kCancelTaskMethod);
  EXPECT_EQ(ForRequest<types::CancelTask>::kWrapper, &CancelTask);
  EXPECT_EQ(&ForRequest<types::SetCustomValue>::kMethod, &kSetCustomValueMethod);
  EXPECT_EQ(ForRequest<types::SetCustomValue>::kMethod.name, "SetCustomValue");
  static_assert(std::is_same_v<ForRequest<types::SetCustomValue>::Response, types::SetCustomValueResponse>);

  CannedTripper rt;
  rt.reply_body = "<setCustomValueResponse xmlns=\"urn:tarn25\"/>";
  types::SetCustomValue req;
  // Calls through the trait's pointer, as generic code that knows only the request type would.
  auto res = ForRequest<types::SetCustomValue>::kWrapper(base::Context::Background(), rt, req);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(*rt.sent_type, typeid(SetCustomValueBody));
}

// The fault and the response element are both complete before the text ends inside the closing
// Body tag. The decoder has thus had the chance to read both, and must drop them once the envelope
// proves broken.
TEST(Methods, ReplyThatBreaksOffLeavesNothingDecoded) {
  CancelTaskBody body;
  base::Error err = soap::DecodeEnvelope(
      std::string(kEnvOpen) + "<soapenv:Fault><faultcode>X</faultcode></soapenv:Fault><CancelTaskResponse/></soapenv:Bo",
      types::TypeFunc(), body);
  ASSERT_TRUE(err);
  EXPECT_EQ(body.Fault(), nullptr);
  EXPECT_FALSE(body.Res);
}

// With no reply body set, the default response decodes well and only then is the error returned.
// The wrapper must give the error priority over the record it already has.
TEST(Methods, FailureAfterPartialDecodeReturnsNoRecord) {
  CannedTripper rt;
  rt.fail = base::Error("connection reset");
  types::CancelTask req;
  auto res = CancelTask(base::Context::Background(), rt, req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().Message(), "connection reset");
}

// Succeeds without filling the response, as a careless round tripper might.
class SilentTripper : public soap::RoundTripper {
 public:
  // A default error means success, so the wrapper sees no failure and a response that was never
  // set.
  base::Error RoundTrip(const base::Context&, const soap::HasFault&, soap::HasFault&) override { return {}; }
};

// The helpers turn this silent success into an error before they touch the missing record. One
// call is checked by its message, the other by its payload, which lets callers recognise the case
// without comparing text.
TEST(Service, NoResponseIsAnError) {
  SilentTripper rt;
  auto sc = GetServiceContent(base::Context::Background(), rt);
  ASSERT_FALSE(sc.ok());
  EXPECT_EQ(sc.error().Message(), "RetrieveServiceContent: the reply holds no response");
  auto t = GetCurrentTime(base::Context::Background(), rt);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().Find<soap::EmptyReply>(), nullptr);
}

TEST(Service, ServiceInstanceCalls) {
  CannedTripper rt;
  rt.reply_body = "<CurrentTimeResponse xmlns=\"urn:tarn25\"><returnval>2026-01-02T03:04:05Z</returnval></CurrentTimeResponse>";
  auto now = GetCurrentTime(base::Context::Background(), rt);
  ASSERT_TRUE(now.ok()) << now.error().Message();
  EXPECT_EQ(rt.sent,
            "<CurrentTime xmlns=\"urn:tarn25\"><_this type=\"ServiceInstance\">ServiceInstance</_this></CurrentTime>");
  // Midnight UTC on 2 January 2026 is 1767312000; 3 h 4 min 5 s add 11045 seconds, which gives
  // 1767323045. A zone offset applied by mistake would show up here.
  EXPECT_EQ(now->Unix(), 1767323045);

  // This fault has no detail element at all, so the message is built from the code and the text
  // alone.
  CannedTripper bad;
  bad.reply_body = "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>no</faultstring></soapenv:Fault>";
  auto sc = GetServiceContent(base::Context::Background(), bad);
  ASSERT_FALSE(sc.ok());
  EXPECT_EQ(sc.error().Message(), "ServerFaultCode: no");
  EXPECT_EQ(bad.sent,
            "<RetrieveServiceContent xmlns=\"urn:tarn25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
            "</RetrieveServiceContent>");
}

}  // namespace
}  // namespace tarn25::methods
