// Guest programs and file transfers against the emulated management server,
// over HTTPS pinned by thumbprint.
#include <gtest/gtest.h>

#include "bundle/guestops/communicator.h"
#include "bundle/guestops/guestops.h"
#include "base/format.h"
#include "json/stream.h"
#include "tarn25/client/client.h"
#include "tarn25/guest/file.h"
#include "tarn25/object/object.h"
#include "tarn25/session/session.h"
#include "tarn25/soap/client.h"
#include "tarn25/tessoly/tessoly.h"
#include "emulator.h"

namespace tarn25 {
namespace {

using testing::Emulator;

// One emulator over HTTPS for the file; stopped at exit.
Emulator* Shared() {
  static std::unique_ptr<Emulator> emu = [] {
    auto e = Emulator::Start({"--demo"});
    EXPECT_TRUE(e.ok()) << e.error().Message();
    return e.ok() ? std::move(*e) : nullptr;
  }();
  return emu.get();
}

class GuestEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = Shared();
    ASSERT_TRUE(emu_);
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    (*sc)->SetThumbprint("127.0.0.1:" + std::to_string(emu_->port()), emu_->sha256());
    auto api = client::Client::New(ctx_, *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    api_ = *api;
    root_ = tessoly::Client{api_, session::NewManager(api_)};
    ASSERT_FALSE(root_.Login(ctx_, session::UserInfo{"admin", std::string("secret")}));
    auto vm = object::NewSearchIndex(api_).FindByInventoryPath(ctx_, "/DC1/vm/web-01");
    ASSERT_TRUE(vm.ok() && *vm) << (vm.ok() ? "not found" : vm.error().Message());
    vm_ = (*vm)->Reference();
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
  }

  base::Context ctx_ = base::Context::Background();
  Emulator* emu_ = nullptr;
  std::shared_ptr<client::Client> api_;
  tessoly::Client root_;
  types::ManagedObjectReference vm_;
};

TEST_F(GuestEmulatorTest, RunsAScriptedProgram) {
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest",
                            "{\"vm\": \"" + vm_.Value + "\", \"program\": \"/usr/bin/bash\", \"exitCode\": 3, \"polls\": 2}")
                  .ok());
  base::FakeClock clock;
  base::Context ctx = base::Context::WithClock(ctx_, clock);
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  bundle::guestops::VMGuestOpsClientHelper helper(ops, bundle::guestops::getVMAuth("root", "pw"));
  bundle::guestops::GuestCmdResult r = helper.RunCmd(ctx, "/usr/bin/bash", {"it's"}, "", {});
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(r.Rc, 3);
  EXPECT_EQ(clock.SleepCount(), 2);

  // A busy guest is retried; a rejected login is not.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"StartProgramInGuest\", \"fault\": \"TaskInProgress\", \"count\": 2}")
                  .ok());
  r = helper.RunCmd(ctx, "/usr/bin/bash", {}, "", {});
  EXPECT_EQ(r.Rc, 3) << r.Err.Message();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"StartProgramInGuest\", \"fault\": \"InvalidGuestLogin\", \"count\": 2}")
                  .ok());
  int sleeps = clock.SleepCount();
  r = helper.RunCmd(ctx, "/usr/bin/bash", {}, "", {});
  EXPECT_EQ(r.Rc, 255);
  EXPECT_EQ(clock.SleepCount(), sleeps);
  auto started = emu_->Control("GET", "/_control/guest");
  ASSERT_TRUE(started.ok());
  EXPECT_EQ((*started)["started"].items().size(), 2u);
}

TEST_F(GuestEmulatorTest, UploadsAndDownloadsThroughTheConnection) {
  auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
  ASSERT_TRUE(fm.ok()) << fm.error().Message();
  types::BaseGuestAuthentication auth = bundle::guestops::getVMAuth("root", "pw");
  std::string content(3 << 20, 'x');
  content[12345] = 'y';
  auto to = fm->InitiateFileTransferToGuest(ctx_, auth, "/tmp/s.sh.tmp", types::GuestFileAttributes(),
                                            static_cast<int64_t>(content.size()), true);
  ASSERT_TRUE(to.ok()) << to.error().Message();
  auto u = fm->TransferURL(ctx_, *to);
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->host, "127.0.0.1:" + std::to_string(emu_->port()));
  json::StringReader body(content);
  soap::Upload up;
  up.ContentLength = static_cast<int64_t>(content.size());
  ASSERT_FALSE(api_->SoapClient->UploadData(ctx_, &body, *u, up));
  ASSERT_FALSE(fm->MoveFile(ctx_, auth, "/tmp/s.sh.tmp", "/tmp/s.sh", true));

  auto from = fm->InitiateFileTransferFromGuest(ctx_, auth, "/tmp/s.sh");
  ASSERT_TRUE(from.ok()) << from.error().Message();
  EXPECT_EQ(from->Size, static_cast<int64_t>(content.size()));
  auto du = fm->TransferURL(ctx_, from->Url);
  ASSERT_TRUE(du.ok());
  std::string got;
  auto n = api_->SoapClient->DownloadTo(ctx_, *du, soap::Download(), [&](std::string_view piece) {
    got.append(piece);
    return base::Error();
  });
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(got, content);

  // The temporary file was moved into place.
  EXPECT_TRUE(fm->InitiateFileTransferFromGuest(ctx_, auth, "/tmp/s.sh.tmp").error());
}

TEST_F(GuestEmulatorTest, CollectorClientMovesFilesBothWays) {
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  bundle::guestops::VMGuestOpsClientHelper helper(ops, bundle::guestops::getVMAuth("root", "pw"), api_->SoapClient);
  for (size_t size : {size_t{0}, size_t{5 << 20}}) {
    SCOPED_TRACE(size);
    std::string content(size, 'a');
    for (size_t i = 0; i < size; i += 4099) content[i] = static_cast<char>(i % 251);
    ASSERT_FALSE(helper.UploadFile(ctx_, content, "/tmp/bundle.sh", 0755, true));
    auto r = helper.DownloadFile(ctx_, "/tmp/bundle.sh");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string got;
    char buf[65536];
    for (;;) {
      auto n = (*r)->Read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_FALSE((*r)->Close());
    EXPECT_EQ(got, content);
  }

  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"MoveFileInGuest\", \"fault\": \"InvalidGuestLogin\", \"message\": \"bad login\"}")
                  .ok());
  base::Error err = helper.UploadFile(ctx_, "x", "/tmp/y", 420, true);
  EXPECT_EQ(err.Message(), "MoveFile Failed, size :1, path :/tmp/y permissions :420 : ServerFaultCode: bad login");
  auto missing = helper.DownloadFile(ctx_, "/tmp/none");
  EXPECT_FALSE(missing.ok());
}

TEST_F(GuestEmulatorTest, CommunicatorsRunScriptsAndStreamLargeFiles) {
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  auto client = std::make_shared<bundle::guestops::VMGuestOpsClientHelper>(
      ops, bundle::guestops::getVMAuth("root", "pw"), api_->SoapClient);
  const std::string ps = bundle::guestops::GetPowerShellLocation();
  for (const std::string& program : {std::string("/usr/bin/cat"), ps}) {
    std::string body = "{\"vm\": \"" + vm_.Value + "\", \"program\": " + base::Sprintf("%q", program) +
                       ", \"exitCode\": 1}";
    ASSERT_TRUE(emu_->Control("POST", "/_control/guest", body).ok());
  }
  base::FakeClock clock;
  bundle::Context ctx;
  ctx.cancel = base::Context::WithClock(ctx_, clock);
  auto linux_node = bundle::guestops::NewLinuxGuestOpsCommunicator(client, "node-1", vm_.Value);
  auto windows_node = bundle::guestops::NewWindowsGuestOpsCommunicator(client, "win-1", vm_.Value);
  for (auto* comm : {linux_node.get(), windows_node.get()}) {
    auto exists = comm->CheckFileExists(ctx, "/nowhere");
    ASSERT_TRUE(exists.ok()) << exists.error().Message();
    EXPECT_FALSE(*exists);
  }

  const int64_t size = 40 << 20;
  ASSERT_TRUE(emu_->Control("POST", "/_control/files",
                            "{\"path\": \"/folder/guest/" + vm_.Value + "/var/big.tar.gz\", \"size\": " +
                                std::to_string(size) + "}")
                  .ok());
  auto r = linux_node->DownloadFile(ctx, "/var/big.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  int64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = (*r)->Read(buf.data(), buf.size());
    ASSERT_TRUE(n.ok()) << n.error().Message();
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
  }
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(total, size);
}

}  // namespace
}  // namespace tarn25
