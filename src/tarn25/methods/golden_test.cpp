// Request envelopes of wrappers across the method families, compared with
// envelopes written out by hand from the wire forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tarn25/methods/methods.h"
#include "tarn25/methods/service.h"
#include "tarn25/types/types.h"

namespace tarn25::methods {
namespace {

using types::ManagedObjectReference;

ManagedObjectReference Ref(std::string type, std::string value) {
  ManagedObjectReference r;
  r.Type = std::move(type);
  r.Value = std::move(value);
  return r;
}

// Captures the whole envelope a wrapper's call would send; answers nothing.
class EnvelopeCapture : public soap::RoundTripper {
 public:
  std::string envelope;
  base::Error RoundTrip(const base::Context&, const soap::HasFault& req, soap::HasFault&) override {
    auto env = soap::MarshalEnvelope(soap::Envelope{nullptr, &req});
    if (!env.ok()) return env.error();
    envelope = *env;
    return base::Error("captured");
  }
};

template <class Req, class Wrapper>
std::function<std::string()> Send(Wrapper w, std::function<void(Req&)> fill) {
  return [w, fill] {
    Req req;
    fill(req);
    EnvelopeCapture cap;
    auto res = w(base::Context::Background(), cap, req);
    if (!res.ok() && res.error().Message() != "captured") return "error: " + res.error().Message();
    return cap.envelope;
  };
}

const std::string kXsi = "xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" XMLSchema-instance:type=";

std::string Env(const std::string& body) {
  return "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><Body>" +
         body + "</Body></Envelope>";
}

types::NamePasswordAuthentication GuestAuth() {
  types::NamePasswordAuthentication a;
  a.Username = "root";
  a.Password = "pw";
  return a;
}
const std::string kGuestAuth = "<auth " + kXsi +
                               "\"NamePasswordAuthentication\"><interactiveSession>false</interactiveSession>"
                               "<username>root</username><password>pw</password></auth>";
const std::string kVm = "<vm type=\"VirtualMachine\">vm-42</vm>";

TEST(Golden, RequestEnvelopes) {
  struct Case {
    std::string name;
    std::function<std::string()> send;
    std::string want;
  } cases[] = {
      // Sessions.
      {"Login", Send<types::Login>(Login, [](auto& r) {
         r.This = Ref("SessionManager", "SessionManager");
         r.UserName = "admin";
         r.Password = "";
       }),
       Env("<Login xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">SessionManager</_this>"
           "<userName>admin</userName><password></password></Login>")},
      {"LoginByToken", Send<types::LoginByToken>(LoginByToken, [](auto& r) {
         r.This = Ref("SessionManager", "SessionManager");
         r.Locale = "de";
       }),
       Env("<LoginByToken xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">SessionManager</_this>"
           "<locale>de</locale></LoginByToken>")},
      {"Logout", Send<types::Logout>(Logout, [](auto& r) { r.This = Ref("SessionManager", "sm"); }),
       Env("<Logout xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this></Logout>")},
      {"SessionIsActive", Send<types::SessionIsActive>(SessionIsActive, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
         r.SessionID = "52a1";
         r.UserName = "u@x";
       }),
       Env("<SessionIsActive xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this>"
           "<sessionID>52a1</sessionID><userName>u@x</userName></SessionIsActive>")},
      {"TerminateSession", Send<types::TerminateSession>(TerminateSession, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
         r.SessionId = {"a", "b"};
       }),
       Env("<TerminateSession xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this>"
           "<sessionId>a</sessionId><sessionId>b</sessionId></TerminateSession>")},
      {"AcquireCloneTicket", Send<types::AcquireCloneTicket>(AcquireCloneTicket, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
       }),
       Env("<AcquireCloneTicket xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this></AcquireCloneTicket>")},
      {"CloneSession", Send<types::CloneSession>(CloneSession, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
         r.CloneTicket = "cst-1";
       }),
       Env("<CloneSession xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this>"
           "<cloneTicket>cst-1</cloneTicket></CloneSession>")},
      {"ImpersonateUser (locale left out)", Send<types::ImpersonateUser>(ImpersonateUser, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
         r.UserName = "ops";
       }),
       Env("<ImpersonateUser xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this>"
           "<userName>ops</userName></ImpersonateUser>")},
      {"SetLocale (locale always written)", Send<types::SetLocale>(SetLocale, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
       }),
       Env("<SetLocale xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this><locale></locale></SetLocale>")},
      {"AcquireGenericServiceTicket", Send<types::AcquireGenericServiceTicket>(AcquireGenericServiceTicket, [](auto& r) {
         r.This = Ref("SessionManager", "sm");
         types::SessionManagerHttpServiceRequestSpec spec;
         spec.Method = "httpGet";
         spec.Url = "https://h/folder?a=1&b=2";
         r.Spec = spec;
       }),
       Env("<AcquireGenericServiceTicket xmlns=\"urn:tarn25\"><_this type=\"SessionManager\">sm</_this><spec " + kXsi +
           "\"SessionManagerHttpServiceRequestSpec\"><method>httpGet</method><url>https://h/folder?a=1&amp;b=2</url>"
           "</spec></AcquireGenericServiceTicket>")},
      // Service instance.
      {"RetrieveServiceContent", Send<types::RetrieveServiceContent>(RetrieveServiceContent, [](auto& r) {
         r.This = ServiceInstance();
       }),
       Env("<RetrieveServiceContent xmlns=\"urn:tarn25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
           "</RetrieveServiceContent>")},
      // Property collector.
      {"RetrievePropertiesEx", Send<types::RetrievePropertiesEx>(RetrievePropertiesEx, [](auto& r) {
         r.This = Ref("PropertyCollector", "propertyCollector");
         types::PropertyFilterSpec fs;
         types::PropertySpec ps;
         ps.Type = "VirtualMachine";
         ps.PathSet = {"name", "runtime.powerState"};
         fs.PropSet.emplace().push_back(ps);
         types::ObjectSpec os;
         os.Obj = Ref("ContainerView", "session[1]view-1");
         os.Skip = true;
         types::TraversalSpec ts;
         ts.Type = "ContainerView";
         ts.Path = "view";
         ts.Skip = false;
         os.SelectSet.push_back(ts);
         fs.ObjectSet.emplace().push_back(os);
         r.SpecSet.emplace().push_back(fs);
         r.Options.MaxObjects = 100;
       }),
       Env("<RetrievePropertiesEx xmlns=\"urn:tarn25\"><_this type=\"PropertyCollector\">propertyCollector</_this>"
           "<specSet><propSet><type>VirtualMachine</type><pathSet>name</pathSet><pathSet>runtime.powerState</pathSet>"
           "</propSet><objectSet><obj type=\"ContainerView\">session[1]view-1</obj><skip>true</skip><selectSet " +
           kXsi + "\"TraversalSpec\"><type>ContainerView</type><path>view</path><skip>false</skip></selectSet>"
                  "</objectSet></specSet><options><maxObjects>100</maxObjects></options></RetrievePropertiesEx>")},
      {"ContinueRetrievePropertiesEx", Send<types::ContinueRetrievePropertiesEx>(ContinueRetrievePropertiesEx, [](auto& r) {
         r.This = Ref("PropertyCollector", "pc");
         r.Token = "2";
       }),
       Env("<ContinueRetrievePropertiesEx xmlns=\"urn:tarn25\"><_this type=\"PropertyCollector\">pc</_this>"
           "<token>2</token></ContinueRetrievePropertiesEx>")},
      {"WaitForUpdatesEx", Send<types::WaitForUpdatesEx>(WaitForUpdatesEx, [](auto& r) {
         r.This = Ref("PropertyCollector", "session[1]pc");
         r.Version = "3";
         types::WaitOptions o;
         o.MaxWaitSeconds = 0;
         r.Options = o;
       }),
       Env("<WaitForUpdatesEx xmlns=\"urn:tarn25\"><_this type=\"PropertyCollector\">session[1]pc</_this>"
           "<version>3</version><options><maxWaitSeconds>0</maxWaitSeconds></options></WaitForUpdatesEx>")},
      {"CreateFilter", Send<types::CreateFilter>(CreateFilter, [](auto& r) {
         r.This = Ref("PropertyCollector", "pc");
         types::PropertySpec ps;
         ps.Type = "Task";
         ps.All = false;
         r.Spec.PropSet.emplace().push_back(ps);
         types::ObjectSpec os;
         os.Obj = Ref("Task", "task-7");
         r.Spec.ObjectSet.emplace().push_back(os);
         r.Spec.ReportMissingObjectsInResults = true;
         r.PartialUpdates = false;
       }),
       Env("<CreateFilter xmlns=\"urn:tarn25\"><_this type=\"PropertyCollector\">pc</_this><spec><propSet>"
           "<type>Task</type><all>false</all></propSet><objectSet><obj type=\"Task\">task-7</obj></objectSet>"
           "<reportMissingObjectsInResults>true</reportMissingObjectsInResults></spec>"
           "<partialUpdates>false</partialUpdates></CreateFilter>")},
      {"CreatePropertyCollector", Send<types::CreatePropertyCollector>(CreatePropertyCollector, [](auto& r) {
         r.This = Ref("PropertyCollector", "propertyCollector");
       }),
       Env("<CreatePropertyCollector xmlns=\"urn:tarn25\"><_this type=\"PropertyCollector\">propertyCollector</_this>"
           "</CreatePropertyCollector>")},
      {"DestroyPropertyFilter", Send<types::DestroyPropertyFilter>(DestroyPropertyFilter, [](auto& r) {
         r.This = Ref("PropertyFilter", "session[1]f");
       }),
       Env("<DestroyPropertyFilter xmlns=\"urn:tarn25\"><_this type=\"PropertyFilter\">session[1]f</_this>"
           "</DestroyPropertyFilter>")},
      // Views and search.
      {"CreateContainerView", Send<types::CreateContainerView>(CreateContainerView, [](auto& r) {
         r.This = Ref("ViewManager", "ViewManager");
         r.Container = Ref("Folder", "group-d1");
         r.Type = {"VirtualMachine"};
         r.Recursive = true;
       }),
       Env("<CreateContainerView xmlns=\"urn:tarn25\"><_this type=\"ViewManager\">ViewManager</_this>"
           "<container type=\"Folder\">group-d1</container><type>VirtualMachine</type><recursive>true</recursive>"
           "</CreateContainerView>")},
      {"FindByInventoryPath (escaped text)", Send<types::FindByInventoryPath>(FindByInventoryPath, [](auto& r) {
         r.This = Ref("SearchIndex", "SearchIndex");
         r.InventoryPath = "/DC <1>/vm";
       }),
       Env("<FindByInventoryPath xmlns=\"urn:tarn25\"><_this type=\"SearchIndex\">SearchIndex</_this>"
           "<inventoryPath>/DC &lt;1&gt;/vm</inventoryPath></FindByInventoryPath>")},
      // Tasks.
      {"CancelTask", Send<types::CancelTask>(CancelTask, [](auto& r) { r.This = Ref("Task", "task-9"); }),
       Env("<CancelTask xmlns=\"urn:tarn25\"><_this type=\"Task\">task-9</_this></CancelTask>")},
      {"UpdateProgress", Send<types::UpdateProgress>(UpdateProgress, [](auto& r) {
         r.This = Ref("Task", "task-9");
         r.PercentDone = 40;
       }),
       Env("<UpdateProgress xmlns=\"urn:tarn25\"><_this type=\"Task\">task-9</_this><percentDone>40</percentDone>"
           "</UpdateProgress>")},
      {"SetTaskState with a text result", Send<types::SetTaskState>(SetTaskState, [](auto& r) {
         r.This = Ref("Task", "task-9");
         r.State.value = "success";
         r.Result = std::string("done");
       }),
       Env("<SetTaskState xmlns=\"urn:tarn25\"><_this type=\"Task\">task-9</_this><state>success</state><result " +
           kXsi + "\"xsd:string\">done</result></SetTaskState>")},
      // Guest operations.
      {"StartProgramInGuest", Send<types::StartProgramInGuest>(StartProgramInGuest, [](auto& r) {
         r.This = Ref("GuestProcessManager", "gpm");
         r.Vm = Ref("VirtualMachine", "vm-42");
         r.Auth = GuestAuth();
         types::GuestProgramSpec spec;
         spec.ProgramPath = "/bin/sh";
         spec.Arguments = "-c 'echo ok'";
         spec.EnvVariables = {"A=1"};
         r.Spec = spec;
       }),
       Env("<StartProgramInGuest xmlns=\"urn:tarn25\"><_this type=\"GuestProcessManager\">gpm</_this>" + kVm +
           kGuestAuth + "<spec " + kXsi +
           "\"GuestProgramSpec\"><programPath>/bin/sh</programPath><arguments>-c &#39;echo ok&#39;</arguments>"
           "<envVariables>A=1</envVariables></spec></StartProgramInGuest>")},
      {"ListProcessesInGuest", Send<types::ListProcessesInGuest>(ListProcessesInGuest, [](auto& r) {
         r.This = Ref("GuestProcessManager", "gpm");
         r.Vm = Ref("VirtualMachine", "vm-42");
         r.Auth = GuestAuth();
         r.Pids = {7, 9000000000};
       }),
       Env("<ListProcessesInGuest xmlns=\"urn:tarn25\"><_this type=\"GuestProcessManager\">gpm</_this>" + kVm +
           kGuestAuth + "<pids>7</pids><pids>9000000000</pids></ListProcessesInGuest>")},
      {"InitiateFileTransferToGuest", Send<types::InitiateFileTransferToGuest>(InitiateFileTransferToGuest, [](auto& r) {
         r.This = Ref("GuestFileManager", "gfm");
         r.Vm = Ref("VirtualMachine", "vm-42");
         r.Auth = GuestAuth();
         r.GuestFilePath = "/tmp/x.sh";
         types::GuestPosixFileAttributes attrs;
         attrs.Permissions = 0755;
         r.FileAttributes = attrs;
         r.FileSize = 12;
         r.Overwrite = true;
       }),
       Env("<InitiateFileTransferToGuest xmlns=\"urn:tarn25\"><_this type=\"GuestFileManager\">gfm</_this>" + kVm +
           kGuestAuth + "<guestFilePath>/tmp/x.sh</guestFilePath><fileAttributes " + kXsi +
           "\"GuestPosixFileAttributes\"><permissions>493</permissions></fileAttributes><fileSize>12</fileSize>"
           "<overwrite>true</overwrite></InitiateFileTransferToGuest>")},
      {"DeleteFileInGuest", Send<types::DeleteFileInGuest>(DeleteFileInGuest, [](auto& r) {
         r.This = Ref("GuestFileManager", "gfm");
         r.Vm = Ref("VirtualMachine", "vm-42");
         r.Auth = GuestAuth();
         r.FilePath = "/tmp/x.sh";
       }),
       Env("<DeleteFileInGuest xmlns=\"urn:tarn25\"><_this type=\"GuestFileManager\">gfm</_this>" + kVm + kGuestAuth +
           "<filePath>/tmp/x.sh</filePath></DeleteFileInGuest>")},
      {"MoveFileInGuest", Send<types::MoveFileInGuest>(MoveFileInGuest, [](auto& r) {
         r.This = Ref("GuestFileManager", "gfm");
         r.Vm = Ref("VirtualMachine", "vm-42");
         r.Auth = GuestAuth();
         r.SrcFilePath = "/a";
         r.DstFilePath = "/b";
       }),
       Env("<MoveFileInGuest xmlns=\"urn:tarn25\"><_this type=\"GuestFileManager\">gfm</_this>" + kVm + kGuestAuth +
           "<srcFilePath>/a</srcFilePath><dstFilePath>/b</dstFilePath><overwrite>false</overwrite></MoveFileInGuest>")},
      // Inventory objects.
      {"CreateFolder", Send<types::CreateFolder>(CreateFolder, [](auto& r) {
         r.This = Ref("Folder", "group-v3");
         r.Name = "new";
       }),
       Env("<CreateFolder xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-v3</_this><name>new</name></CreateFolder>")},
      {"Rename_Task", Send<types::Rename_Task>(Rename_Task, [](auto& r) {
         r.This = Ref("VirtualMachine", "vm-42");
         r.NewName = "web & db";
       }),
       Env("<Rename_Task xmlns=\"urn:tarn25\"><_this type=\"VirtualMachine\">vm-42</_this>"
           "<newName>web &amp; db</newName></Rename_Task>")},
      {"PowerOnVM_Task (no host)", Send<types::PowerOnVM_Task>(PowerOnVM_Task, [](auto& r) {
         r.This = Ref("VirtualMachine", "vm-42");
       }),
       Env("<PowerOnVM_Task xmlns=\"urn:tarn25\"><_this type=\"VirtualMachine\">vm-42</_this></PowerOnVM_Task>")},
      {"MoveIntoFolder_Task", Send<types::MoveIntoFolder_Task>(MoveIntoFolder_Task, [](auto& r) {
         r.This = Ref("Folder", "group-v3");
         r.List.emplace();
         r.List->push_back(Ref("VirtualMachine", "vm-1"));
         r.List->push_back(Ref("VirtualMachine", "vm-2"));
       }),
       Env("<MoveIntoFolder_Task xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-v3</_this>"
           "<list type=\"VirtualMachine\">vm-1</list><list type=\"VirtualMachine\">vm-2</list></MoveIntoFolder_Task>")},
      {"RegisterVM_Task", Send<types::RegisterVM_Task>(RegisterVM_Task, [](auto& r) {
         r.This = Ref("Folder", "group-v3");
         r.Path = "[ds1] web/web.vmcfg";
         r.AsTemplate = false;
         r.Pool = Ref("ResourcePool", "resgroup-8");
       }),
       Env("<RegisterVM_Task xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-v3</_this>"
           "<path>[ds1] web/web.vmcfg</path><asTemplate>false</asTemplate><pool type=\"ResourcePool\">resgroup-8</pool>"
           "</RegisterVM_Task>")},
      {"CreateSnapshot_Task", Send<types::CreateSnapshot_Task>(CreateSnapshot_Task, [](auto& r) {
         r.This = Ref("VirtualMachine", "vm-42");
         r.Name = "before";
         r.Memory = true;
       }),
       Env("<CreateSnapshot_Task xmlns=\"urn:tarn25\"><_this type=\"VirtualMachine\">vm-42</_this><name>before</name>"
           "<memory>true</memory><quiesce>false</quiesce></CreateSnapshot_Task>")},
      {"HttpNfcLeaseProgress", Send<types::HttpNfcLeaseProgress>(HttpNfcLeaseProgress, [](auto& r) {
         r.This = Ref("HttpNfcLease", "lease-1");
         r.Percent = 100;
       }),
       Env("<HttpNfcLeaseProgress xmlns=\"urn:tarn25\"><_this type=\"HttpNfcLease\">lease-1</_this>"
           "<percent>100</percent></HttpNfcLeaseProgress>")},
      // Authorization and options.
      {"AddAuthorizationRole", Send<types::AddAuthorizationRole>(AddAuthorizationRole, [](auto& r) {
         r.This = Ref("AuthorizationManager", "AuthorizationManager");
         r.Name = "guest-ops";
         r.PrivIds = {"VirtualMachine.GuestOperations.Execute", "VirtualMachine.GuestOperations.Query"};
       }),
       Env("<AddAuthorizationRole xmlns=\"urn:tarn25\"><_this type=\"AuthorizationManager\">AuthorizationManager"
           "</_this><name>guest-ops</name><privIds>VirtualMachine.GuestOperations.Execute</privIds>"
           "<privIds>VirtualMachine.GuestOperations.Query</privIds></AddAuthorizationRole>")},
      {"SetEntityPermissions", Send<types::SetEntityPermissions>(SetEntityPermissions, [](auto& r) {
         r.This = Ref("AuthorizationManager", "am");
         r.Entity = Ref("Folder", "group-d1");
         types::Permission p;
         p.Principal = "WENDREL.LOCAL\\tmp-user";
         p.RoleId = -5;
         p.Propagate = true;
         r.Permission.push_back(p);
       }),
       Env("<SetEntityPermissions xmlns=\"urn:tarn25\"><_this type=\"AuthorizationManager\">am</_this>"
           "<entity type=\"Folder\">group-d1</entity><permission><principal>WENDREL.LOCAL\\tmp-user</principal>"
           "<group>false</group><roleId>-5</roleId><propagate>true</propagate></permission></SetEntityPermissions>")},
      {"RemoveEntityPermission", Send<types::RemoveEntityPermission>(RemoveEntityPermission, [](auto& r) {
         r.This = Ref("AuthorizationManager", "am");
         r.Entity = Ref("Folder", "group-d1");
         r.User = "tmp-user";
       }),
       Env("<RemoveEntityPermission xmlns=\"urn:tarn25\"><_this type=\"AuthorizationManager\">am</_this>"
           "<entity type=\"Folder\">group-d1</entity><user>tmp-user</user><isGroup>false</isGroup>"
           "</RemoveEntityPermission>")},
      {"QueryOptions", Send<types::QueryOptions>(QueryOptions, [](auto& r) {
         r.This = Ref("OptionManager", "HalvexSettings");
         r.Name = "config.qorvd.sso.sts.uri";
       }),
       Env("<QueryOptions xmlns=\"urn:tarn25\"><_this type=\"OptionManager\">HalvexSettings</_this>"
           "<name>config.qorvd.sso.sts.uri</name></QueryOptions>")},
      {"UpdateOptions", Send<types::UpdateOptions>(UpdateOptions, [](auto& r) {
         r.This = Ref("OptionManager", "HalvexSettings");
         types::OptionValue o;
         o.Key = "k";
         o.Value = int32_t{3};
         r.ChangedValue.emplace().push_back(o);
       }),
       Env("<UpdateOptions xmlns=\"urn:tarn25\"><_this type=\"OptionManager\">HalvexSettings</_this><changedValue " +
           kXsi + "\"OptionValue\"><key>k</key><value XMLSchema-instance:type=\"xsd:int\">3</value></changedValue></UpdateOptions>")},
      {"SetCustomValue", Send<types::SetCustomValue>(SetCustomValue, [](auto& r) {
         r.This = Ref("VirtualMachine", "vm-42");
         r.Key = "owner";
         r.Value = "ops";
       }),
       Env("<setCustomValue xmlns=\"urn:tarn25\"><_this type=\"VirtualMachine\">vm-42</_this><key>owner</key>"
           "<value>ops</value></setCustomValue>")},
      {"PlaceVmsXCluster", Send<types::PlaceVmsXCluster>(PlaceVmsXCluster, [](auto& r) {
         r.This = Ref("Folder", "group-d1");
         r.PlacementSpec.PlacementType = "createAndPowerOn";
       }),
       Env("<PlaceVmsXCluster xmlns=\"urn:tarn25\"><_this type=\"Folder\">group-d1</_this><placementSpec>"
           "<placementType>createAndPowerOn</placementType></placementSpec></PlaceVmsXCluster>")},
  };
  EXPECT_GE(std::size(cases), 30u);
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarn25::methods
