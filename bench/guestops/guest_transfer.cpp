// The library's side of the guest-transfer benchmark, one transfer per process:
//
//   guest-transfer URL THUMBPRINT VM_PATH download GUEST_PATH LOCAL_PATH
//   guest-transfer URL THUMBPRINT VM_PATH upload LOCAL_PATH GUEST_PATH
//
// Logs in as the user in GUEST_BENCH_USER with the password in
// GUEST_BENCH_PASSWORD, finds the virtual machine by inventory path and moves
// the file through guest operations (initiate, TransferURL, streamed PUT or
// GET). Prints "bytes=N seconds=S" (S: the transfer alone).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "tarn25/client/client.h"
#include "tarn25/guest/transfer.h"
#include "tarn25/object/object.h"
#include "tarn25/session/session.h"
#include "tarn25/soap/client.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/GuestFileAttributes.h"
#include "tarn25/types/types/NamePasswordAuthentication.h"

namespace {

base::Error Run(int argc, char** argv) {
  if (argc != 7) {
    return base::Error("usage: guest-transfer URL THUMBPRINT VM_PATH download|upload FROM TO");
  }
  const std::string mode = argv[4], from = argv[5], to = argv[6];
  if (mode != "download" && mode != "upload") return base::Error("unknown mode " + mode);
  const char* user = std::getenv("GUEST_BENCH_USER");
  const char* password = std::getenv("GUEST_BENCH_PASSWORD");
  if (user == nullptr || password == nullptr) return base::Error("GUEST_BENCH_USER and GUEST_BENCH_PASSWORD are needed");

  base::Context ctx = base::Context::Background();
  BASE_ASSIGN_OR_RETURN(auto sc, tarn25::soap::Client::New(argv[1], false));
  sc->SetThumbprint(sc->URL().host, argv[2]);
  BASE_ASSIGN_OR_RETURN(auto api, tarn25::client::Client::New(ctx, sc));
  tarn25::tessoly::Client root{api, tarn25::session::NewManager(api)};
  BASE_RETURN_IF_ERROR(root.Login(ctx, tarn25::session::UserInfo{user, std::string(password)}));
  BASE_ASSIGN_OR_RETURN(auto vm, tarn25::object::NewSearchIndex(api).FindByInventoryPath(ctx, argv[3]));
  if (!vm) return base::Error(std::string("no virtual machine at ") + argv[3]);
  BASE_ASSIGN_OR_RETURN(auto fm, tarn25::guest::NewOperationsManager(api, vm->Reference()).FileManager(ctx));
  tarn25::types::NamePasswordAuthentication auth;
  auth.Username = "root";
  auth.Password = "guest";

  auto start = std::chrono::steady_clock::now();
  base::Error err = mode == "download"
                        ? tarn25::guest::Download(ctx, fm, auth, from, to)
                        : tarn25::guest::Upload(ctx, fm, auth, from, to, tarn25::types::GuestFileAttributes(), true);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  BASE_RETURN_IF_ERROR(err);
  BASE_ASSIGN_OR_RETURN(base::FileInfo st, base::Stat(mode == "download" ? to : from));
  std::printf("bytes=%lld seconds=%.3f\n", static_cast<long long>(st.size), secs);
  (void)root.Logout(ctx);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (base::Error err = Run(argc, argv)) {
    std::fprintf(stderr, "guest-transfer: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
