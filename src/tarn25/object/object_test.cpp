#include "tarn25/object/object.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarn25/object/host_network.h"
#include "tarn25/object/host_storage.h"
#include "tarn25/object/lease.h"
#include "tarn25/object/virtual_machine.h"
#include "tarn25/soap/soap.h"

namespace tarn25::object {
namespace {

types::ManagedObjectReference Ref(const char* type, const char* value) {
  types::ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

TEST(ObjectTest, NameAndString) {
  Common c(nullptr, Ref("Datacenter", "datacenter-3"));
  EXPECT_EQ(c.Name(), "");
  EXPECT_EQ(c.String(), "Datacenter:datacenter-3");
  c.SetInventoryPath("/DC1");
  EXPECT_EQ(c.String(), "Datacenter:datacenter-3 @ /DC1");
  c.SetInventoryPath("/DC1/vm/");
  EXPECT_EQ(c.Name(), "vm");
  c.SetInventoryPath("/");
  EXPECT_EQ(c.Name(), "/");
}

TEST(ObjectTest, ReferenceFromString) {
  struct Case {
    const char* text;
    const char* type;  // null: no result
    const char* value;
  } cases[] = {
      {"VirtualMachine:vm-42", "VirtualMachine", "vm-42"},
      {"vm-42", "VirtualMachine", "vm-42"},
      {"Datacenter:datacenter-3", "Datacenter", "datacenter-3"},
      {"domain-c7", "ClusterComputeResource", "domain-c7"},
      {"domain-s9", "ComputeResource", "domain-s9"},
      {"group-p4", "StoragePod", "group-p4"},
      {"group-h4", "Folder", "group-h4"},
      {"resgroup-v12", "VirtualApp", "resgroup-v12"},
      {"resgroup-12", "ResourcePool", "resgroup-12"},
      {"Foo:bar", nullptr, nullptr},
      {"Foo:a-b", nullptr, nullptr},
      {"snap-1", nullptr, nullptr},
      {"web", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ReferenceFromString(c.text);
    if (c.type == nullptr) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Type, c.type);
    EXPECT_EQ(r->Value, c.value);
  }
}

TEST(ObjectTest, NewReferenceChoosesTheWrapper) {
  auto dvs = NewReference(nullptr, Ref("HalvexDistributedVirtualSwitch", "dvs-1"));
  ASSERT_TRUE(dvs.ok());
  EXPECT_TRUE(dynamic_cast<DistributedVirtualSwitch*>(dvs->get()));
  auto pod = NewReference(nullptr, Ref("StoragePod", "group-p1"));
  ASSERT_TRUE(pod.ok());
  EXPECT_TRUE(dynamic_cast<Folder*>(pod->get()));
  EXPECT_EQ((*pod)->InventoryPath, "");
  auto alarm = NewReference(nullptr, Ref("Alarm", "alarm-1"));
  ASSERT_FALSE(alarm.ok());
  EXPECT_EQ(alarm.error().Message(), "Unknown managed entity: Alarm");
}

// Records each request as encoded; answers without a response element, or
// fails the call.
class Recorder : public soap::RoundTripper {
 public:
  std::string sent;
  base::Error fail;
  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault&) override {
    auto body = soap::MarshalBody(req);
    sent += body.ok() ? *body : body.error().Message();
    return fail;
  }
};

std::string Outcome(const base::Error& err) { return err ? err.Message() : "ok"; }
template <class T>
std::string Outcome(const base::Result<T>& res) {
  return res.ok() ? "ok" : res.error().Message();
}

// Every kind of operation sends its own method with "_this" set to its
// object, and an empty reply is an error only where the result is needed.
TEST(ObjectTest, OperationsSendTheirMethodOnTheirObject) {
  auto rec = std::make_shared<Recorder>();
  auto c = std::make_shared<client::Client>();
  c->RoundTripper = rec;
  base::Context ctx = base::Context::Background();
  VirtualMachine vm(c, Ref("VirtualMachine", "vm-1"));
  Folder folder(c, Ref("Folder", "group-1"));
  EnvironmentBrowser browser(c, Ref("EnvironmentBrowser", "envbrowser-1"));
  HostNetworkSystem net(c, Ref("HostNetworkSystem", "networkSystem-1"));
  HostStorageSystem storage(c, Ref("HostStorageSystem", "storage-1"));
  nfc::Lease lease(c, Ref("HttpNfcLease", "lease-1"));
  const std::string vm_this = "<_this type=\"VirtualMachine\">vm-1</_this>";
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string sent;
    std::string outcome;
  } cases[] = {
      {"task", [&] { return Outcome(vm.PowerOn(ctx)); },
       "<PowerOnVM_Task xmlns=\"urn:tarn25\">" + vm_this + "</PowerOnVM_Task>",
       "PowerOnVM_Task: the reply holds no response"},
      {"task with one member", [&] { return Outcome(storage.MarkAsSsd(ctx, "disk-1")); },
       "<MarkAsSsd_Task xmlns=\"urn:tarn25\"><_this type=\"HostStorageSystem\">storage-1</_this>"
       "<scsiDiskUuid>disk-1</scsiDiskUuid></MarkAsSsd_Task>",
       "MarkAsSsd_Task: the reply holds no response"},
      {"reply unread, element named apart", [&] { return Outcome(vm.SetCustomValue(ctx, "owner", "team-a")); },
       "<setCustomValue xmlns=\"urn:tarn25\">" + vm_this + "<key>owner</key><value>team-a</value></setCustomValue>",
       "ok"},
      {"created wrapper", [&] { return Outcome(folder.CreateFolder(ctx, "prod-1")); },
       "<CreateFolder xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-1</_this><name>prod-1</name></CreateFolder>",
       "CreateFolder: the reply holds no response"},
      {"created datacenter", [&] { return Outcome(folder.CreateDatacenter(ctx, "dc-1")); },
       "<CreateDatacenter xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-1</_this><name>dc-1</name>"
       "</CreateDatacenter>",
       "CreateDatacenter: the reply holds no response"},
      {"result needed", [&] { return Outcome(vm.AcquireTicket(ctx, "webmks")); },
       "<AcquireTicket xmlns=\"urn:tarn25\">" + vm_this + "<ticketType>webmks</ticketType></AcquireTicket>",
       "AcquireTicket: the reply holds no response"},
      {"result or empty", [&] { return Outcome(net.AddVirtualNic(ctx, "pg-1", types::HostVirtualNicSpec())); },
       "<AddVirtualNic xmlns=\"urn:tarn25\"><_this type=\"HostNetworkSystem\">networkSystem-1</_this>"
       "<portgroup>pg-1</portgroup><nic></nic></AddVirtualNic>",
       "ok"},
      {"list", [&] { return Outcome(browser.QueryConfigOptionDescriptor(ctx)); },
       "<QueryConfigOptionDescriptor xmlns=\"urn:tarn25\"><_this type=\"EnvironmentBrowser\">envbrowser-1</_this>"
       "</QueryConfigOptionDescriptor>",
       "ok"},
      {"on another object", [&] { return Outcome(vm.ExportSnapshot(ctx, Ref("VirtualMachineSnapshot", "snap-9"))); },
       "<ExportSnapshot xmlns=\"urn:tarn25\"><_this type=\"VirtualMachineSnapshot\">snap-9</_this>"
       "</ExportSnapshot>",
       "ExportSnapshot: the reply holds no response"},
      {"lease", [&] { return Outcome(lease.Progress(ctx, 40)); },
       "<HttpNfcLeaseProgress xmlns=\"urn:tarn25\"><_this type=\"HttpNfcLease\">lease-1</_this>"
       "<percent>40</percent></HttpNfcLeaseProgress>",
       "ok"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec->sent.clear();
    rec->fail = base::Error();
    EXPECT_EQ(k.call(), k.outcome);
    EXPECT_EQ(rec->sent, k.sent);
    // A failed round trip comes back unchanged, whatever the result.
    rec->fail = base::Error("connection reset");
    EXPECT_EQ(k.call(), "connection reset");
  }
}

}  // namespace
}  // namespace tarn25::object
