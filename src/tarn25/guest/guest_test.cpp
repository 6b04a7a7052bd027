// The guest managers and transfer addresses against a scripted server.
#include "tarn25/guest/guest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tarn25/guest/file.h"
#include "tarn25/methods/methods.h"
#include "tarn25/mo/test_refs.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/types/ArrayOfVirtualNicManagerNetConfig.h"
#include "tarn25/types/types/GuestProgramSpec.h"
#include "tarn25/types/types/HostVirtualNic.h"
#include "tarn25/types/types/ListProcessesInGuestResponse.h"
#include "tarn25/types/types/NamePasswordAuthentication.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/PropertySpec.h"
#include "tarn25/types/types/RetrievePropertiesEx.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"
#include "tarn25/types/types/StartProgramInGuestResponse.h"
#include "tarn25/types/types/VirtualNicManagerNetConfig.h"

namespace tarn25::guest {
namespace {

using mo::Ref;

// Answers property reads from a table of objects and the guest calls with
// fixed replies; logs every request.
class Server : public soap::RoundTripper {
 public:
  std::map<std::string, std::map<std::string, rt::Any>> objects;  // value -> path -> value
  std::vector<std::string> reads;                                  // "vm-1 name,runtime.host"
  std::vector<std::string> bodies;                                 // guest request XML
  base::Error fault;                                               // returned by guest calls when set

  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault& res) override {
    if (auto* rp = dynamic_cast<const methods::RetrievePropertiesExBody*>(&req)) {
      const types::PropertyFilterSpec& spec = rp->Req->SpecSet.value()[0];
      const types::ManagedObjectReference& obj = spec.ObjectSet.value()[0].Obj;
      const std::vector<std::string>& paths = spec.PropSet.value()[0].PathSet;
      std::string log = obj.Value + " ";
      for (size_t i = 0; i < paths.size(); i++) log += (i ? "," : "") + paths[i];
      reads.push_back(log);
      auto* out = static_cast<types::RetrievePropertiesExResponse*>(res.Response());
      types::ObjectContent& c = out->Returnval.emplace().Objects.emplace().emplace_back();
      c.Obj = obj;
      for (const std::string& p : paths) {
        auto it = objects[obj.Value].find(p);
        if (it == objects[obj.Value].end()) continue;
        types::DynamicProperty& d = c.PropSet.emplace_back();
        d.Name = p;
        d.Val = it->second;
      }
      return {};
    }
    auto xml = soap::MarshalBody(req);
    bodies.push_back(xml.ok() ? *xml : xml.error().Message());
    if (fault) return fault;
    if (dynamic_cast<const methods::StartProgramInGuestBody*>(&req)) {
      static_cast<types::StartProgramInGuestResponse*>(res.Response())->Returnval = 42;
    } else if (dynamic_cast<const methods::ListProcessesInGuestBody*>(&req)) {
      types::GuestProcessInfo p;
      p.Pid = 42;
      p.ExitCode = 3;
      static_cast<types::ListProcessesInGuestResponse*>(res.Response())->Returnval.push_back(p);
    }
    return {};
  }
};

struct Fixture {
  std::shared_ptr<Server> server = std::make_shared<Server>();
  std::shared_ptr<client::Client> api = std::make_shared<client::Client>();
  base::Context ctx = base::Context::Background();

  explicit Fixture(bool vq = true, const char* url = "https://moltrix.example/sdk") {
    api->RoundTripper = server;
    api->SoapClient = *soap::Client::New(url, false);
    api->ServiceContent.PropertyCollector = Ref("PropertyCollector", "propertyCollector");
    api->ServiceContent.GuestOperationsManager = Ref("GuestOperationsManager", "guestOperationsManager");
    if (vq) api->ServiceContent.About.ApiType = "Fernwald";
    auto& gom = server->objects["guestOperationsManager"];
    gom["processManager"] = Ref("GuestProcessManager", "guestOperationsProcessManager");
    gom["authManager"] = Ref("GuestAuthManager", "guestOperationsAuthManager");
    gom["fileManager"] = Ref("GuestFileManager", "guestOperationsFileManager");
    server->objects["vm-1"]["name"] = std::string("node-1");
    server->objects["vm-1"]["runtime.host"] = Ref("HostSystem", "host-7");
    auto& host = server->objects["host-7"];
    host["name"] = std::string("h7");
    host["runtime.connectionState"] = std::string("connected");
    host["summary.config.sslThumbprint"] = std::string("AA:BB");
  }

  // The host's management NICs with these addresses.
  void ManagementIPs(std::vector<std::string> ips) {
    types::VirtualNicManagerNetConfig mgmt;
    mgmt.NicType = "management";
    for (size_t i = 0; i < ips.size(); i++) {
      types::HostVirtualNic n;
      n.Key = "vnic" + std::to_string(i);
      n.Spec.Ip.emplace();
      n.Spec.Ip->IpAddress = ips[i];
      mgmt.CandidateVnic.push_back(n);
      mgmt.SelectedVnic.push_back(n.Key);
    }
    types::ArrayOfVirtualNicManagerNetConfig configs;
    configs.VirtualNicManagerNetConfig.push_back(mgmt);
    server->objects["host-7"]["config.virtualNicManagerInfo.netConfig"] = configs;
  }

  FileManager Files() { return *NewOperationsManager(api, Ref("VirtualMachine", "vm-1")).FileManager(ctx); }
};

types::BaseGuestAuthentication Login() {
  types::NamePasswordAuthentication a;
  a.Username = "root";
  a.Password = "secret";
  return a;
}

TEST(Guest, ProcessOperationsSendOneRequestEach) {
  Fixture f;
  auto ops = NewOperationsManager(f.api, Ref("VirtualMachine", "vm-1"));
  auto pm = ops.ProcessManager(f.ctx);
  ASSERT_TRUE(pm.ok()) << pm.error().Message();
  EXPECT_EQ(pm->Reference().Value, "guestOperationsProcessManager");
  ASSERT_TRUE(ops.ProcessManager(f.ctx).ok());
  EXPECT_EQ(f.server->reads, (std::vector<std::string>{"guestOperationsManager processManager",
                                                        "guestOperationsManager processManager"}));

  types::GuestProgramSpec spec;
  spec.ProgramPath = "/bin/true";
  auto pid = pm->StartProgram(f.ctx, Login(), spec);
  ASSERT_TRUE(pid.ok()) << pid.error().Message();
  EXPECT_EQ(*pid, 42);
  auto procs = pm->ListProcesses(f.ctx, Login(), {});
  ASSERT_TRUE(procs.ok()) << procs.error().Message();
  ASSERT_EQ(procs->size(), 1u);
  EXPECT_EQ((*procs)[0].ExitCode, 3);
  ASSERT_TRUE(pm->ReadEnvironmentVariable(f.ctx, Login(), {}).ok());

  ASSERT_EQ(f.server->bodies.size(), 3u);
  const std::string& start = f.server->bodies[0];
  EXPECT_NE(start.find("<arguments></arguments>"), std::string::npos) << start;
  EXPECT_EQ(start.find("workingDirectory"), std::string::npos) << start;
  EXPECT_NE(start.find("NamePasswordAuthentication"), std::string::npos) << start;
  EXPECT_NE(start.find(">vm-1<"), std::string::npos) << start;
  EXPECT_EQ(f.server->bodies[1].find("pids"), std::string::npos) << f.server->bodies[1];
  EXPECT_EQ(f.server->bodies[2].find("names"), std::string::npos) << f.server->bodies[2];
}

TEST(Guest, AuthOperationsAndFaults) {
  Fixture f;
  auto am = NewOperationsManager(f.api, Ref("VirtualMachine", "vm-1")).AuthManager(f.ctx);
  ASSERT_TRUE(am.ok()) << am.error().Message();
  ASSERT_TRUE(am->AcquireCredentials(f.ctx, Login(), 0).ok());
  EXPECT_EQ(f.server->bodies.at(0).find("sessionID"), std::string::npos) << f.server->bodies[0];
  EXPECT_NE(f.server->bodies.at(0).find("requestedAuth"), std::string::npos) << f.server->bodies[0];

  soap::Fault fault;
  fault.Code = "ServerFaultCode";
  fault.String = "invalid guest login";
  f.server->fault = soap::WrapSoapFault(fault);
  base::Error err = am->ValidateCredentials(f.ctx, Login());
  ASSERT_TRUE(soap::IsSoapFault(err)) << err.Message();
  EXPECT_EQ(soap::ToSoapFault(err)->String, "invalid guest login");
}

TEST(Guest, MissingManagersAreErrors) {
  Fixture f;
  f.server->objects["guestOperationsManager"].erase("fileManager");
  auto fm = NewOperationsManager(f.api, Ref("VirtualMachine", "vm-1")).FileManager(f.ctx);
  ASSERT_FALSE(fm.ok());
  f.api->ServiceContent.GuestOperationsManager = std::nullopt;
  EXPECT_FALSE(NewOperationsManager(f.api, Ref("VirtualMachine", "vm-1")).ProcessManager(f.ctx).ok());
}

TEST(TransferURL, WildcardHostIsTheConnectionsHost) {
  for (bool vq : {false, true}) {
    SCOPED_TRACE(vq);
    Fixture f(vq, "https://moltrix.example:8443/sdk");
    f.api->SoapClient->SetThumbprint("moltrix.example:8443", "CC:DD");
    FileManager fm = f.Files();
    f.server->reads.clear();
    auto u = fm.TransferURL(f.ctx, "https://user:pw@*:443/guestFile?id=1");
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->String(), "https://moltrix.example:8443/guestFile?id=1");
    EXPECT_TRUE(f.server->reads.empty());
    EXPECT_EQ(f.api->SoapClient->Thumbprint("moltrix.example:8443"), "CC:DD");
  }
}

TEST(TransferURL, AnAddressThatDoesNotParseIsNamedMasked) {
  Fixture f(false);
  FileManager fm = f.Files();
  auto u = fm.TransferURL(f.ctx, "https://h7/guest%zzFile?id=1&token=5ec2e7");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Message(), "parse \"https://h7/guest%zzFile?********\": invalid URL escape \"%zz\"");
}

TEST(TransferURL, SingleHostNeedsNoLookup) {
  Fixture f(false);
  FileManager fm = f.Files();
  f.server->reads.clear();
  auto u = fm.TransferURL(f.ctx, "https://h7:443/guestFile");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "https://h7:443/guestFile");
  EXPECT_TRUE(f.server->reads.empty());
}

TEST(TransferURL, ManagementAddresses) {
  struct Case {
    std::vector<std::string> ips;
    std::string url;
    std::string want;  // URL returned and cached host part
    std::optional<std::string> use_ip = std::nullopt;  // the client's switch; none: as read
  } cases[] = {
      {{"10.0.0.5"}, "https://h7:443/f", "https://10.0.0.5:443/f"},
      {{"10.0.0.5"}, "https://h7:443/f", "https://10.0.0.5:443/f", "FALSE"},
      {{"10.0.0.5"}, "https://h7:443/f", "https://h7:443/f", "false"},
      {{"10.0.0.5", "10.0.0.6"}, "https://h7:443/f", "https://h7:443/f"},
      {{}, "https://h7:443/f", "https://h7:443/f"},
      {{"fd00::5"}, "https://h7/f", "https://[fd00::5]/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    f.ManagementIPs(c.ips);
    if (c.use_ip) {
      soap::Settings s = f.api->SoapClient->Settings();
      s.UseGuestTransferIP = c.use_ip;
      f.api->SoapClient->SetSettings(s);
    }
    FileManager fm = f.Files();
    auto u = fm.TransferURL(f.ctx, c.url);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(u->String(), c.want);
    EXPECT_EQ(f.api->SoapClient->Thumbprint(u->host), "AA:BB");
    // Cached: a copy of the manager makes no further reads.
    size_t reads = f.server->reads.size();
    FileManager copy = fm;
    auto again = copy.TransferURL(f.ctx, c.url);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->String(), c.want);
    EXPECT_EQ(f.server->reads.size(), reads);
  }
}

TEST(TransferURL, CacheIsKeyedByHostAndPort) {
  Fixture f;
  f.ManagementIPs({"10.0.0.5"});
  FileManager fm = f.Files();
  ASSERT_EQ(fm.TransferURL(f.ctx, "https://h7:443/f")->String(), "https://10.0.0.5:443/f");
  size_t reads = f.server->reads.size();
  auto other = fm.TransferURL(f.ctx, "https://h7:9443/f");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->String(), "https://10.0.0.5:9443/f");
  EXPECT_GT(f.server->reads.size(), reads);
}

TEST(TransferURL, AddressNeedsNoConfiguration) {
  Fixture f;
  FileManager fm = f.Files();
  f.server->reads.clear();
  auto u = fm.TransferURL(f.ctx, "https://192.168.1.9:443/f");
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->String(), "https://192.168.1.9:443/f");
  EXPECT_EQ(f.server->reads.back(), "host-7 name,runtime.connectionState,summary.config.sslThumbprint");
  EXPECT_EQ(f.api->SoapClient->Thumbprint("192.168.1.9:443"), "AA:BB");
}

TEST(TransferURL, MissingConfigurationIsNamed) {
  Fixture f;
  FileManager fm = f.Files();
  auto u = fm.TransferURL(f.ctx, "https://h7:443/f");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Message(),
            "guest TransferURL failed for vm \"node-1\" (VirtualMachine:vm-1): host \"h7\" (HostSystem:host-7) "
            "config==nil, connectionState==connected");
}

TEST(TransferURL, VirtualMachineWithoutHostIsLookedUpAgain) {
  Fixture f;
  f.server->objects["vm-1"].erase("runtime.host");
  FileManager fm = f.Files();
  f.server->reads.clear();
  ASSERT_EQ(fm.TransferURL(f.ctx, "https://h7:443/f")->String(), "https://h7:443/f");
  ASSERT_TRUE(fm.TransferURL(f.ctx, "https://h7:443/f").ok());
  EXPECT_EQ(f.server->reads.size(), 2u);
}

TEST(TransferURL, EmptyThumbprintRemovesThePin) {
  Fixture f;
  f.ManagementIPs({"10.0.0.5", "10.0.0.6"});
  f.server->objects["host-7"].erase("summary.config.sslThumbprint");
  f.api->SoapClient->SetThumbprint("h7:443", "OLD");
  ASSERT_TRUE(f.Files().TransferURL(f.ctx, "https://h7:443/f").ok());
  EXPECT_EQ(f.api->SoapClient->Thumbprint("h7:443"), "");
}

TEST(TransferURL, SwitchIsOffOnlyForExactFalse) {
  EXPECT_TRUE(GuestTransferIPSwitch(nullptr));
  EXPECT_TRUE(GuestTransferIPSwitch(""));
  EXPECT_TRUE(GuestTransferIPSwitch("FALSE"));
  EXPECT_TRUE(GuestTransferIPSwitch("0"));
  EXPECT_FALSE(GuestTransferIPSwitch("false"));
}

}  // namespace
}  // namespace tarn25::guest
