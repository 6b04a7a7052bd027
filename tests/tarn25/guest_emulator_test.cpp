// Guest programs and file transfers against the emulated management server,
// over HTTPS pinned by thumbprint.
#include <gtest/gtest.h>

#include "bundle/guestops/communicator.h"
#include "bundle/guestops/guestops.h"
#include "base/format.h"
#include "json/stream.h"
#include "tarn25/client/client.h"
#include "tarn25/debug/debug.h"
#include "tarn25/guest/file.h"
#include "tarn25/guest/transfer.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/model.h"
#include "base/file.h"
#include "http/http.h"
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
  // Built on the first call and kept. A failed start leaves a null pointer that stays for the
  // whole run, so the emulator is not started again and each later SetUp stops at its check of
  // emu_. EXPECT is used because an ASSERT returns void, which a lambda that returns a value
  // cannot do.
  static std::unique_ptr<Emulator> emu = [] {
    auto e = Emulator::Start({"--demo"});
    EXPECT_TRUE(e.ok()) << e.error().Message();
    return e.ok() ? std::move(*e) : nullptr;
  }();
  return emu.get();
}

// Each test gets its own client and login, but the emulator behind them is shared. Guest files,
// the transfer host mode and the host's thumbprint outlive a test, so a test sets the ones it
// depends on before it transfers anything.
class GuestEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = Shared();
    ASSERT_TRUE(emu_);
    // The thumbprint must be set before client::Client::New, which is given the context and this
    // SOAP client and can already fail on a connection that is not trusted.
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    (*sc)->SetThumbprint("127.0.0.1:" + std::to_string(emu_->port()), emu_->sha256());
    auto api = client::Client::New(ctx_, *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    api_ = *api;
    root_ = tessoly::Client{api_, session::NewManager(api_)};
    // A base::Error tests true when it holds a failure, so ASSERT_FALSE or EXPECT_FALSE around a
    // call means here, and in the tests below, that the call must succeed.
    ASSERT_FALSE(root_.Login(ctx_, session::UserInfo{"admin", std::string("secret")}));
    // The search can succeed and still hold a null object when no inventory item has this path.
    // Both layers are checked before the reference is taken, and the message tells the two cases
    // apart.
    auto vm = object::NewSearchIndex(api_).FindByInventoryPath(ctx_, "/DC1/vm/web-01");
    ASSERT_TRUE(vm.ok() && *vm) << (vm.ok() ? "not found" : vm.error().Message());
    vm_ = (*vm)->Reference();
    // Injected faults live in the emulator until they are used up or deleted. A test may leave
    // some behind: RunsAScriptedProgram queues two rejected logins for a run that is not retried.
    // Without this request the next test would meet the leftover.
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
  }

  // The SHA-1 thumbprint of the guest file listener; empty when unknown.
  std::string ListenerSHA1() {
    // A failed request and an answer without the field both come back as an empty string, so a
    // caller cannot tell them apart and can only check for empty.
    auto listener = emu_->Control("GET", "/_control/guest");
    return listener.ok() ? std::string((*listener)["fileListener"].GetString({"sha1"}).value_or("")) : "";
  }
  // Records `tp` as the thumbprint of the test VM's host.
  base::Error SetHostThumbprint(const std::string& tp) {
    // The thumbprint is a property of the host, not of the VM, so the VM's runtime.host is looked
    // up first and the property is then set on that object. The value goes into the JSON text as
    // it is, so it must hold no quote or backslash.
    mo::VirtualMachine vm;
    BASE_RETURN_IF_ERROR(property::DefaultCollector(api_).RetrieveOne(ctx_, vm_, {"runtime.host"}, &vm));
    if (!vm.Runtime.Host) return base::Error("the VM has no host");
    return emu_
        ->Control("POST", "/_control/properties",
                  "{\"obj\": \"" + types::String(*vm.Runtime.Host) +
                      "\", \"path\": \"summary.config.sslThumbprint\", \"value\": \"" + tp + "\"}")
        .error();
  }

  base::Context ctx_ = base::Context::Background();
  Emulator* emu_ = nullptr;
  std::shared_ptr<client::Client> api_;
  tessoly::Client root_;
  // The Value part is also the VM's key in the control requests, and a folder name in the paths
  // under which guest files are planted: /folder/guest/<Value>/tmp/remote is /tmp/remote inside
  // the guest.
  types::ManagedObjectReference vm_;
};

// Covers three outcomes of a guest command: a program that ends with its own exit code, a start
// that is refused for a while, and a start that is refused for good.
TEST_F(GuestEmulatorTest, RunsAScriptedProgram) {
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest",
                            "{\"vm\": \"" + vm_.Value + "\", \"program\": \"/usr/bin/bash\", \"exitCode\": 3, \"polls\": 2}")
                  .ok());
  // The clock travels inside the context, so waits made by the helper are counted here. It is
  // shared by the three runs below and its count keeps growing.
  base::FakeClock clock;
  bundle::Context ctx{base::Context::WithClock(ctx_, clock)};
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  bundle::guestops::VMGuestOpsClientHelper helper(ops, bundle::guestops::GetVMAuth("root", "pw"));
  // The argument holds an apostrophe, which has to get through the building of the guest command
  // line without failing the run.
  bundle::guestops::GuestCmdResult r = helper.RunCmd(ctx, "/usr/bin/bash", {"it's"}, "", {});
  // A nonzero exit code is a result, not an error: Err stays empty while Rc carries the program's
  // 3. The two polls set above show up as two sleeps.
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(r.Rc, 3);
  EXPECT_EQ(clock.SleepCount(), 2);

  // A busy guest is retried; a rejected login is not.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"StartProgramInGuest\", \"fault\": \"TaskInProgress\", \"count\": 2}")
                  .ok());
  // Two busy answers are queued, so the first two starts fail and the third one goes through,
  // which gives the scripted exit code again.
  r = helper.RunCmd(ctx, "/usr/bin/bash", {}, "", {});
  EXPECT_EQ(r.Rc, 3) << r.Err.Message();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"StartProgramInGuest\", \"fault\": \"InvalidGuestLogin\", \"count\": 2}")
                  .ok());
  // Taken just before the run, because the earlier runs have already added their sleeps to the
  // same clock.
  int sleeps = clock.SleepCount();
  r = helper.RunCmd(ctx, "/usr/bin/bash", {}, "", {});
  // 255 is what the helper reports when the program could not be started. Had the login been
  // retried like the busy guest, the two queued faults would have run out and the result would be
  // 3. The unchanged sleep count shows that it gave up without waiting.
  EXPECT_EQ(r.Rc, 255);
  EXPECT_EQ(clock.SleepCount(), sleeps);
  auto started = emu_->Control("GET", "/_control/guest");
  ASSERT_TRUE(started.ok());
  // The two entries are the first run and the busy run that got through in the end. Starts that
  // were answered with a fault are not listed.
  EXPECT_EQ((*started)["started"].items().size(), 2u);
}

// A local file of `size` bytes of a pattern that repeats every 251 bytes.
std::string PatternFile(const std::string& path, size_t size) {
  std::string data(size, '\0');
  // 251 is prime, so the pattern does not line up with power-of-two blocks: the byte at 65536 is
  // 65536 % 251 = 25, not 0. A block of 64 KiB that is lost, doubled or swapped therefore changes
  // the content and fails the comparison.
  for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(i % 251);
  EXPECT_FALSE(base::WriteFile(path, data, 0600));
  return data;
}

// Runs the same upload and download for each form of host the server can put into a transfer
// address, and checks both the address the client works out and the listener that really received
// the bytes.
TEST_F(GuestEmulatorTest, FilesMoveThroughTheHostListener) {
  auto listener = emu_->Control("GET", "/_control/guest");
  ASSERT_TRUE(listener.ok());
  // A missing port becomes 0, which then fails the host comparison in the loop instead of stopping
  // here.
  const std::string guest_port = std::to_string((*listener)["fileListener"].GetInt64({"port"}).value_or(0));
  const std::string main_host = "127.0.0.1:" + std::to_string(emu_->port());
  struct Case {
    std::string mode;
    std::string host;      // the host part the transfers use
    std::string listener;  // which listener the emulator saw
  } cases[] = {
      {"name", "127.0.0.1:" + guest_port, "guest"},  // by host name, through its one management address
      {"ip", "127.0.0.1:" + guest_port, "guest"},
      {"*", main_host, "main"},                       // the connection's own host
  };
  auto dir = base::MkdirTemp("", "guest-xfer-");
  ASSERT_TRUE(dir.ok());
  types::BaseGuestAuthentication auth = bundle::guestops::GetVMAuth("root", "pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(emu_->Control("POST", "/_control/guest", "{\"transferHost\": \"" + c.mode + "\"}").ok());
    // Made anew for each mode, after the mode is set, so that nothing a file manager remembers
    // from the previous mode decides where this one connects.
    auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
    ASSERT_TRUE(fm.ok()) << fm.error().Message();
    // Starts a transfer just to get an address to look at. No bytes are sent to it, and the real
    // upload below asks for an address of its own.
    auto to = fm->InitiateFileTransferToGuest(ctx_, auth, "/tmp/probe", types::GuestFileAttributes(), 1, true);
    ASSERT_TRUE(to.ok()) << to.error().Message();
    auto u = fm->TransferURL(ctx_, *to);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    // The host field includes the port, which is what tells the two listeners apart, since both
    // are on 127.0.0.1.
    EXPECT_EQ(u->host, c.host);

    const std::string local = *dir + "/up-" + c.mode, back = *dir + "/down-" + c.mode;
    // 3145745 bytes: large enough to need many reads, and the extra 17 keep the length from being
    // a multiple of a block size, so the last piece is a short one.
    std::string content = PatternFile(local, (3 << 20) + 17);
    ASSERT_FALSE(guest::Upload(ctx_, *fm, auth, local, "/tmp/data.bin", types::GuestFileAttributes(), true));
    ASSERT_FALSE(guest::Download(ctx_, *fm, auth, "/tmp/data.bin", back));
    auto got = base::ReadFile(back);
    ASSERT_TRUE(got.ok());
    // Compared as a bool so that a failure prints the length received and not two strings of 3 MB.
    EXPECT_TRUE(*got == content) << got->size();
    auto seen = emu_->Control("GET", "/_control/guest");
    ASSERT_TRUE(seen.ok());
    const auto& transfers = (*seen)["transfers"].items();
    // Guards the subtraction in the loop below: size() is unsigned, so size() - 2 on a shorter
    // list would wrap to a huge index.
    ASSERT_GE(transfers.size(), 2u);
    // The list keeps growing from mode to mode, so the last two entries are taken: the upload and
    // the download just made.
    for (size_t i = transfers.size() - 2; i < transfers.size(); i++) {
      EXPECT_EQ(transfers[i].GetString({"listener"}).value_or(""), c.listener);
      EXPECT_EQ(transfers[i].GetInt64({"bytes"}).value_or(0), static_cast<int64_t>(content.size()));
    }
    // An existing guest file is kept without overwrite.
    EXPECT_TRUE(guest::Upload(ctx_, *fm, auth, local, "/tmp/data.bin", types::GuestFileAttributes(), false));
  }
  // The last case left the mode at "*", and the emulator is shared with the tests that follow.
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest", "{\"transferHost\": \"name\"}").ok());

  // A refused download names the answer and leaves an earlier local file as it was.
  auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
  ASSERT_TRUE(fm.ok());
  // Gives the download an existing target, so that the check below can tell an untouched file from
  // one that was emptied or replaced before the answer was known.
  ASSERT_FALSE(base::WriteFile(*dir + "/kept", "old", 0600));
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"Transfer\", \"status\": 503}").ok());
  base::Error err = guest::Download(ctx_, *fm, auth, "/tmp/data.bin", *dir + "/kept");
  EXPECT_NE(err.Message().find("503 Service Unavailable"), std::string::npos) << err.Message();
  EXPECT_EQ(*base::ReadFile(*dir + "/kept"), "old");
  // A name with ".part-" would be a partly written download. The refused one must not leave such a
  // file next to its target.
  auto names = base::ReadDir(*dir);
  ASSERT_TRUE(names.ok());
  for (const std::string& name : *names) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
  (void)base::RemoveAll(*dir);
}

TEST_F(GuestEmulatorTest, WrongHostThumbprintIsRefused) {
  // By name, transfers reach the host's listener, whose pin is checked.
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest", "{\"transferHost\": \"name\"}").ok());
  const std::string right = ListenerSHA1();
  ASSERT_FALSE(right.empty());
  auto dir = base::MkdirTemp("", "guest-xfer-");
  ASSERT_TRUE(dir.ok());
  types::BaseGuestAuthentication auth = bundle::guestops::GetVMAuth("root", "pw");
  PatternFile(*dir + "/up", 1000);
  // Plants the file to download directly in the emulator's store, so the downloads here do not
  // depend on an upload having worked.
  ASSERT_TRUE(emu_->Control("POST", "/_control/files",
                            "{\"path\": \"/folder/guest/" + vm_.Value + "/tmp/remote\", \"size\": 1000}")
                  .ok());

  // With the right pin both go through, and the client keeps the connection.
  {
    auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
    ASSERT_TRUE(fm.ok());
    ASSERT_FALSE(SetHostThumbprint(right));
    EXPECT_FALSE(guest::Upload(ctx_, *fm, auth, *dir + "/up", "/tmp/pinned", types::GuestFileAttributes(), true));
    EXPECT_FALSE(guest::Download(ctx_, *fm, auth, "/tmp/remote", *dir + "/down"));
    EXPECT_EQ(base::ReadFile(*dir + "/down")->size(), 1000u);
    // Has to go before the refused download: the later check that /down does not exist would
    // otherwise find this copy.
    ASSERT_FALSE(base::RemoveAll(*dir + "/down"));
  }

  // The main listener's own certificate is no pin for the host's listener,
  // and the kept connection is no way around the new pin (a fresh cache
  // reads it).
  ASSERT_FALSE(SetHostThumbprint(emu_->sha1()));
  auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
  ASSERT_TRUE(fm.ok());
  // The count of transfers is taken before and after the refused calls. Equal counts show that the
  // refusal came before the listener recorded a transfer, not after the content had gone over.
  auto before = emu_->Control("GET", "/_control/guest");
  base::Error err = guest::Upload(ctx_, *fm, auth, *dir + "/up", "/tmp/pinned", types::GuestFileAttributes(), true);
  // Either error type will do. Both say that the certificate was turned down, which is the point
  // here, as opposed to a failure for some other reason.
  EXPECT_TRUE(err.Find<http::ThumbprintMismatch>() || err.Find<http::CertificateUntrusted>()) << err.Message();
  // A refused download leaves no local file.
  EXPECT_TRUE(guest::Download(ctx_, *fm, auth, "/tmp/remote", *dir + "/down"));
  EXPECT_FALSE(base::Exists(*dir + "/down"));
  // The one entry left is the local file "up", so no partial download under another name remains
  // either.
  EXPECT_EQ(base::ReadDir(*dir)->size(), 1u);
  auto after = emu_->Control("GET", "/_control/guest");
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ((*after)["transfers"].items().size(), (*before)["transfers"].items().size());
  (void)base::RemoveAll(*dir);
}

// A verbose trace of guest transfers, over SOAP and JSON, shows each
// transfer address with its query masked: the one-use token stays out.
TEST_F(GuestEmulatorTest, TracesMaskTheTransferTokens) {
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest", "{\"transferHost\": \"name\"}").ok());
  ASSERT_FALSE(SetHostThumbprint(ListenerSHA1()));
  auto dir = base::MkdirTemp("", "qel-traces-");
  ASSERT_TRUE(dir.ok());
  PatternFile(*dir + "/up", 100);
  types::BaseGuestAuthentication auth = bundle::guestops::GetVMAuth("root", "pw");
  // Each protocol gets its own client and its own trace directory, so the count of masked
  // addresses starts from zero and a failure names the protocol.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "soap");
    const std::string traces = *dir + (json ? "/json" : "/soap");
    ASSERT_FALSE(base::MkdirAll(traces, 0700));
    // Set before the client is made, so the login and the transfers are both traced. The provider
    // is global to the process and has to be taken away again before the files are read.
    debug::SetProvider(std::make_shared<debug::FileProvider>(traces));
    auto sc = soap::Client::New(emu_->url(), false);
    ASSERT_TRUE(sc.ok());
    (*sc)->SetThumbprint("127.0.0.1:" + std::to_string(emu_->port()), emu_->sha256());
    (*sc)->UseJSON(json);
    auto api = client::Client::New(ctx_, *sc);
    ASSERT_TRUE(api.ok()) << api.error().Message();
    tessoly::Client root{*api, session::NewManager(*api)};
    ASSERT_FALSE(root.Login(ctx_, session::UserInfo{"admin", std::string("secret")}));
    auto fm = guest::NewOperationsManager(*api, vm_).FileManager(ctx_);
    ASSERT_TRUE(fm.ok()) << fm.error().Message();
    ASSERT_FALSE(guest::Upload(ctx_, *fm, auth, *dir + "/up", "/tmp/traced", types::GuestFileAttributes(), true));
    ASSERT_FALSE(guest::Download(ctx_, *fm, auth, "/tmp/traced", *dir + "/down"));
    debug::SetProvider(nullptr);  // flushes
    auto names = base::ReadDir(traces);
    ASSERT_TRUE(names.ok());
    int masked = 0;
    // The token must be absent from each trace file. The counter goes up once per file, however
    // often the masked address occurs in it, so the 2 expected below means two separate files.
    for (const std::string& name : *names) {
      auto text = base::ReadFile(traces + "/" + name);
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(text->find("token="), std::string::npos) << name << ": " << *text;
      if (text->find("/guestFile?********") != std::string::npos) ++masked;
    }
    EXPECT_EQ(masked, 2) << "the upload's and the download's address";
  }
  (void)base::RemoveAll(*dir);
}

// Error messages tend to be logged, so a failed transfer must not quote its one-use token. Four
// ways to transfer are each made to fail twice, once in the TLS handshake and once by an HTTP
// status.
TEST_F(GuestEmulatorTest, RefusedTransfersDoNotNameTheirToken) {
  // The emulator's transfer addresses end in "?id=N&token=T"; by name they
  // reach the host's listener, whose pin is checked.
  ASSERT_TRUE(emu_->Control("POST", "/_control/guest", "{\"transferHost\": \"name\"}").ok());
  auto dir = base::MkdirTemp("", "guest-xfer-");
  ASSERT_TRUE(dir.ok());
  PatternFile(*dir + "/up", 100);
  ASSERT_TRUE(emu_->Control("POST", "/_control/files",
                            "{\"path\": \"/folder/guest/" + vm_.Value + "/tmp/remote\", \"size\": 100}")
                  .ok());
  types::BaseGuestAuthentication auth = bundle::guestops::GetVMAuth("root", "pw");
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  auto helper = bundle::guestops::NewVMGuestOpsClientHelper(ops, auth, api_->SoapClient);
  const bundle::Context bctx{ctx_};
  // Puts the four calls behind one signature so the loop can treat them alike. The collector ways
  // ignore the file manager they are handed, since the helper gets its own through ops.
  struct Way {
    const char* name;
    bool download;
    std::function<base::Error(const guest::FileManager&)> run;
  } ways[] = {
      {"guest download", true,
       [&](const guest::FileManager& fm) { return guest::Download(ctx_, fm, auth, "/tmp/remote", *dir + "/down"); }},
      {"guest upload", false,
       [&](const guest::FileManager& fm) {
         return guest::Upload(ctx_, fm, auth, *dir + "/up", "/tmp/up", types::GuestFileAttributes(), true);
       }},
      {"collector download", true,
       [&](const guest::FileManager&) {
         auto r = helper->DownloadFile(bctx, "/tmp/remote");
         // An unexpected success is turned into an error whose text names no address. The check
         // for the masked address, which applies to both download ways in both rounds, then fails
         // and shows this message.
         return r.ok() ? base::Error("the download went through") : r.error();
       }},
      {"collector upload", false,
       [&](const guest::FileManager&) { return helper->UploadFile(bctx, "x", "/tmp/up", 420, true); }},
  };
  const std::string right = ListenerSHA1();
  ASSERT_FALSE(right.empty());
  // The host takes its listener's address and pin with the first address it
  // hands out; a pin set later stands.
  auto first = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);
  ASSERT_TRUE(first.ok());
  // Must come before the first SetHostThumbprint below. If the host handed out its first address
  // later, it would replace the wrong pin with the right one and the handshake would not be
  // refused.
  ASSERT_TRUE(first->InitiateFileTransferFromGuest(ctx_, auth, "/tmp/remote").ok());
  // Refused in the handshake (a pin the host's listener does not match),
  // then by the host's answer.
  for (bool pinned_wrong : {true, false}) {
    // The wrong pin is the main listener's thumbprint: a real certificate of the same emulator,
    // but not the one the host's listener presents.
    ASSERT_FALSE(SetHostThumbprint(pinned_wrong ? emu_->sha1() : right));
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(w.name) + (pinned_wrong ? ", wrong pin" : ", 503"));
      if (!pinned_wrong) {
        // One fault serves one transfer, so it is queued again for each way. In the wrong-pin
        // round none is queued: no request gets as far as the listener, and the fault would stay
        // behind for a later transfer.
        ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"Transfer\", \"status\": 503}").ok());
      }
      auto fm = guest::NewOperationsManager(api_, vm_).FileManager(ctx_);  // looks the pin up again
      ASSERT_TRUE(fm.ok());
      base::Error err = w.run(*fm);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message().find("token="), std::string::npos) << err.Message();
      // The address is named, its query masked, where the error names it.
      if (pinned_wrong || w.download) {
        EXPECT_NE(err.Message().find("/guestFile?********"), std::string::npos) << err.Message();
      }
    }
  }
  ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
  (void)base::RemoveAll(*dir);
}

// Reads until a read returns 0 bytes, which is the end of the data and not an error. A failed read
// returns its error and drops what was read so far. Closing the reader is left to the caller.
base::Result<std::string> ReadAll(bundle::Reader& r) {
  std::string got;
  char buf[65536];
  for (;;) {
    BASE_ASSIGN_OR_RETURN(size_t n, r.Read(buf, sizeof buf));
    if (n == 0) return got;
    got.append(buf, n);
  }
}

TEST_F(GuestEmulatorTest, CollectorClientMovesFilesBothWays) {
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  auto helper = bundle::guestops::NewVMGuestOpsClientHelper(ops, bundle::guestops::GetVMAuth("root", "pw"),
                                                            api_->SoapClient);
  const bundle::Context ctx{ctx_};
  // The empty file checks that zero bytes still make a valid upload and download. The 5 MiB file
  // fills ReadAll's 64 KiB buffer 80 times. It has to stay last, because the checks after the loop
  // expect the guest file to be 5 MiB long.
  for (size_t size : {size_t{0}, size_t{5 << 20}}) {
    SCOPED_TRACE(size);
    std::string content(size, 'a');
    // Marks one byte in every 4099 with a value that depends on its position, for instance 4099 %
    // 251 = 83 and 8198 % 251 = 166, so misplaced pieces show up among the equal letters. With
    // size 0 the loop does not run and nothing is indexed.
    for (size_t i = 0; i < size; i += 4099) content[i] = static_cast<char>(i % 251);
    ASSERT_FALSE(helper->UploadFile(ctx, content, "/tmp/bundle.sh", 0755, true));
    auto r = helper->DownloadFile(ctx, "/tmp/bundle.sh");
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto got = ReadAll(**r);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE((*r)->Close());
    EXPECT_EQ(*got, content);

    // The writer gets the size, the content and the name.
    int64_t seen_size = -1;
    std::string seen_name, seen;
    EXPECT_FALSE(helper->WriteFileTo(ctx, "/tmp/bundle.sh", "node-1.tar.gz",
                                     [&](int64_t n, bundle::Reader& body, const std::string& name) {
                                       seen_size = n;
                                       seen_name = name;
                                       // On a read error the macro returns from the lambda, so the
                                       // error becomes the writer's result and fails the
                                       // surrounding WriteFileTo.
                                       BASE_ASSIGN_OR_RETURN(seen, ReadAll(body));
                                       return base::Error();
                                     }));
    // For the empty file the right answer is 0, which is why the variable starts at -1: a writer
    // that was not called cannot pass for one that was told 0.
    EXPECT_EQ(seen_size, static_cast<int64_t>(size));
    EXPECT_EQ(seen_name, "node-1.tar.gz");
    EXPECT_TRUE(seen == content);
  }
  // The size is the one the guest reported, even when the body is shorter;
  // the writer's error is the call's.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"Transfer\", \"body\": \"abc\"}").ok());
  int64_t seen_size = -1;
  base::Error werr = helper->WriteFileTo(ctx, "/tmp/bundle.sh", "n", [&](int64_t n, bundle::Reader& body, const std::string&) {
    seen_size = n;
    auto got = ReadAll(body);
    // Fails on purpose, and puts the number of bytes it saw in the message. The exact comparison
    // below shows that the text comes back with nothing added around it.
    return base::Errorf("writer saw %d bytes", got.ok() ? got->size() : 0);
  });
  EXPECT_EQ(werr.Message(), "writer saw 3 bytes");
  // The writer was told 5242880 while the body held the 3 bytes of "abc": the size is not measured
  // from the body, so a writer cannot take it as proof that the content is complete.
  EXPECT_EQ(seen_size, 5 << 20);

  // A refused transfer fails the download call itself, before any read.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"Transfer\", \"status\": 503}").ok());
  auto refused = helper->DownloadFile(ctx, "/tmp/bundle.sh");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("503 Service Unavailable"), std::string::npos) << refused.error().Message();
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", "{\"method\": \"Transfer\", \"status\": 503}").ok());
  bool called = false;
  werr = helper->WriteFileTo(ctx, "/tmp/bundle.sh", "n", [&](int64_t, bundle::Reader&, const std::string&) {
    called = true;
    return base::Error();
  });
  EXPECT_NE(werr.Message().find("503 Service Unavailable"), std::string::npos) << werr.Message();
  // With a refused transfer there is no body to hand over, so the writer must not run at all.
  // Otherwise it could create an archive entry for a file that was not received.
  EXPECT_FALSE(called);

  // An upload goes to a temporary name first and is then moved into place. The fault hits the
  // move, so the transfer itself has already succeeded when the call fails.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            "{\"method\": \"MoveFileInGuest\", \"fault\": \"InvalidGuestLogin\", \"message\": \"bad login\"}")
                  .ok());
  base::Error err = helper->UploadFile(ctx, "x", "/tmp/y", 420, true);
  // The size is that of "x", and the permissions are printed in decimal: 420 is octal 0644.
  EXPECT_EQ(err.Message(), "MoveFile Failed, size :1, path :/tmp/y permissions :420 : ServerFaultCode: bad login");
  auto missing = helper->DownloadFile(ctx, "/tmp/none");
  EXPECT_FALSE(missing.ok());
}

// Guest operations that note each move's source and, on the first move, run
// `before_first_move` ahead of it.
struct MoveWatch : bundle::guestops::GuestOperationsManagerIf {
  using FileManagerIf = bundle::guestops::FileManagerIf;
  using Auth = types::BaseGuestAuthentication;

  // Passes each call on to the wrapped file manager and adds behaviour in MoveFile alone. It owns
  // the wrapped manager but holds a plain pointer to the MoveWatch, which must therefore outlive
  // it.
  struct Files : FileManagerIf {
    Files(std::unique_ptr<FileManagerIf> inner, MoveWatch* watch) : inner(std::move(inner)), watch(watch) {}
    base::Error DeleteFile(const base::Context& c, const Auth& a, const std::string& p) override {
      return inner->DeleteFile(c, a, p);
    }
    base::Result<types::FileTransferInformation> InitiateFileTransferFromGuest(const base::Context& c, const Auth& a,
                                                                               const std::string& p) override {
      return inner->InitiateFileTransferFromGuest(c, a, p);
    }
    base::Result<std::string> InitiateFileTransferToGuest(const base::Context& c, const Auth& a, const std::string& p,
                                                          const types::BaseGuestFileAttributes& at, int64_t n,
                                                          bool o) override {
      return inner->InitiateFileTransferToGuest(c, a, p, at, n, o);
    }
    base::Error MoveFile(const base::Context& c, const Auth& a, const std::string& src, const std::string& dst,
                         bool o) override {
      // Noted before the hook and before the move itself. The outer upload's source therefore
      // comes first in the list although its file is moved last, and a move that fails is listed
      // too.
      watch->moved_from.push_back(src);
      // The hook is emptied before it is called. It starts another upload through the same
      // MoveWatch and so comes back into MoveFile. Were it still set, each nested move would start
      // one more upload without end.
      if (auto hook = std::exchange(watch->before_first_move, nullptr)) hook();
      return inner->MoveFile(c, a, src, dst, o);
    }
    base::Result<base::URL> TransferURL(const base::Context& c, const std::string& u) override {
      return inner->TransferURL(c, u);
    }
    std::unique_ptr<FileManagerIf> inner;
    MoveWatch* watch;
  };

  explicit MoveWatch(std::shared_ptr<bundle::guestops::GuestOperationsManagerIf> ops) : ops(std::move(ops)) {}
  base::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const base::Context& ctx) override {
    // Each file manager handed out gets its own wrapper, but they all report to this one object,
    // so moves are seen whichever manager an upload happens to use.
    BASE_ASSIGN_OR_RETURN(auto inner, ops->GetFileManager(ctx));
    return std::unique_ptr<FileManagerIf>(std::make_unique<Files>(std::move(inner), this));
  }
  base::Result<std::unique_ptr<bundle::guestops::ProcessManagerIf>> GetProcessManager(const base::Context& ctx) override {
    return ops->GetProcessManager(ctx);
  }

  std::shared_ptr<bundle::guestops::GuestOperationsManagerIf> ops;
  std::function<void()> before_first_move;
  std::vector<std::string> moved_from;
};

// A second upload of the same path, begun and ended while the first waits to
// move its file into place, leaves the first one's file alone.
TEST_F(GuestEmulatorTest, UploadsOfOnePathDoNotCollide) {
  auto watch = std::make_shared<MoveWatch>(
      std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_)));
  auto helper = bundle::guestops::NewVMGuestOpsClientHelper(watch, bundle::guestops::GetVMAuth("root", "pw"),
                                                            api_->SoapClient);
  const bundle::Context ctx{ctx_};
  const std::string path = "/tmp/wendrel-collect.sh";
  base::Error second;
  // Runs inside the first upload, after its content was transferred and before its move. The whole
  // second upload, move included, happens in that gap. helper and second are captured by reference
  // and live until the test ends.
  watch->before_first_move = [&] { second = helper->UploadFile(ctx, "echo second\n", path, 0755, true); };
  ASSERT_FALSE(helper->UploadFile(ctx, "echo first\n", path, 0755, true));
  EXPECT_FALSE(second) << second.Message();

  // The first upload moved last: its bytes are the file's.
  auto r = helper->DownloadFile(ctx, path);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto got = ReadAll(**r);
  EXPECT_FALSE((*r)->Close());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // If both uploads shared a temporary name, the second would overwrite the first one's content
  // and then move it away, and the first one's move would find nothing to move.
  EXPECT_EQ(*got, "echo first\n");

  // Also proves that the hook ran: `second` starts out as success, so its own check would pass
  // even if no second upload had taken place.
  ASSERT_EQ(watch->moved_from.size(), 2u);
  EXPECT_NE(watch->moved_from[0], watch->moved_from[1]);
  for (const std::string& tmp : watch->moved_from) {
    EXPECT_TRUE(tmp.starts_with(path + ".") && tmp.ends_with(".tmp")) << tmp;  // beside the file
  }
}

// Checks the Linux and the Windows communicator against the same VM, first on a file that does not
// exist, then with a download large enough to show that the content can be read in pieces.
TEST_F(GuestEmulatorTest, CommunicatorsRunScriptsAndStreamLargeFiles) {
  auto ops = std::make_shared<bundle::guestops::GuestOperationsManagerWithRetry>(guest::NewOperationsManager(api_, vm_));
  auto client = bundle::guestops::NewVMGuestOpsClientHelper(ops, bundle::guestops::GetVMAuth("root", "pw"),
                                                            api_->SoapClient);
  const std::string ps = bundle::guestops::GetPowerShellLocation({});
  // Both programs are set to exit with 1. The communicators have to take that as "the file is not
  // there" and return false, not an error.
  for (const std::string& program : {std::string("/usr/bin/cat"), ps}) {
    // The program goes through %q because a Windows path holds backslashes, which would break the
    // JSON text if they were pasted in as they are.
    std::string body = "{\"vm\": \"" + vm_.Value + "\", \"program\": " + base::Sprintf("%q", program) +
                       ", \"exitCode\": 1}";
    ASSERT_TRUE(emu_->Control("POST", "/_control/guest", body).ok());
  }
  base::FakeClock clock;
  bundle::Context ctx;
  // The waits between polls go to the fake clock here as well, through the cancel context that the
  // communicators are given.
  ctx.cancel = base::Context::WithClock(ctx_, clock);
  auto linux_node = bundle::guestops::NewLinuxGuestOpsCommunicator(client, "node-1", vm_.Value);
  auto windows_node = bundle::guestops::NewWindowsGuestOpsCommunicator(client, "win-1", vm_.Value, ps);
  for (auto* comm : {linux_node.get(), windows_node.get()}) {
    auto exists = comm->CheckFileExists(ctx, "/nowhere");
    ASSERT_TRUE(exists.ok()) << exists.error().Message();
    EXPECT_FALSE(*exists);
  }

  const int64_t size = 40 << 20;
  // The emulator is told the size alone, and the test knows nothing of the content, so the bytes
  // are counted below and not compared.
  ASSERT_TRUE(emu_->Control("POST", "/_control/files",
                            "{\"path\": \"/folder/guest/" + vm_.Value + "/var/big.tar.gz\", \"size\": " +
                                std::to_string(size) + "}")
                  .ok());
  auto r = linux_node->DownloadFile(ctx, "/var/big.tar.gz");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  int64_t total = 0;
  // One buffer of 64 KiB is reused for every read, so the 41943040 bytes arrive in at least 640
  // reads and are not gathered in memory by the test.
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = (*r)->Read(buf.data(), buf.size());
    ASSERT_TRUE(n.ok()) << n.error().Message();
    // Zero bytes marks the end. A short read before that is normal, which is why the loop does not
    // stop on a buffer that is not full.
    if (*n == 0) break;
    total += static_cast<int64_t>(*n);
  }
  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(total, size);
}

}  // namespace
}  // namespace tarn25
