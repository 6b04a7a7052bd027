// Transfer leases: the server's permission to move a virtual machine's
// files over HTTPS for an import or an export.
//
//   nfc::Lease lease = ...;                                  // from Export or ImportLumbox
//   BASE_ASSIGN_OR_RETURN(nfc::LeaseInfo info, lease.Wait(ctx, {}));
//   std::unique_ptr<nfc::LeaseUpdater> u = lease.StartUpdater(ctx, info);
//   for (nfc::FileItem& item : info.Items) err = lease.DownloadFile(ctx, path, item, {});
//   u->Done();
//   err ? lease.Abort(ctx, nullptr) : lease.Complete(ctx);
//
// The updater reports the overall percentage to the server every two
// seconds while the files move, from the progress of each item's transfer;
// its timer runs on the clock of the context it was started with.
//
// Thread-safety: a Lease is a small value over the shared API client; an
// item's progress channel serves one transfer; Done may be called from any
// thread, and more than once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/url.h"
#include "json/stream.h"
#include "tarn25/client/client.h"
#include "tarn25/progress/progress.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/types/HttpNfcLeaseInfo.h"
#include "tarn25/types/types/HttpNfcLeaseManifestEntry.h"
#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/OvfFile.h"
#include "tarn25/types/types/OvfFileItem.h"

namespace tarn25::nfc {

// One file of a lease: what it is, where it moves, and the progress channel
// of its one transfer. Copies share the channel.
class FileItem : public progress::Sinker {
 public:
  FileItem() = default;
  types::OvfFileItem Item;
  base::URL URL;
  std::string Thumbprint;  // the host's certificate thumbprint, for imports

  std::shared_ptr<progress::Channel> Sink() override { return ch_; }
  // The OVF file entry of the item: device id, path and size.
  types::OvfFile File() const;

 private:
  friend FileItem NewFileItem(const base::URL& u, const types::OvfFileItem& item);
  std::shared_ptr<progress::Channel> ch_;
};

FileItem NewFileItem(const base::URL& u, const types::OvfFileItem& item);

// The server's lease information and the items built from it.
struct LeaseInfo {
  types::HttpNfcLeaseInfo Info;
  std::vector<FileItem> Items;
};

class Lease;

// Reports progress of a lease's transfers until Done.
class LeaseUpdater {
 public:
  // How often the percentage is reported, and how long one report may take.
  static constexpr base::Duration kInterval = 2 * base::Second;
  static constexpr base::Duration kReportTimeout = 30 * base::Second;

  ~LeaseUpdater();
  LeaseUpdater(const LeaseUpdater&) = delete;
  LeaseUpdater& operator=(const LeaseUpdater&) = delete;

  // Stops the updater and waits for its tasks; later calls do nothing.
  void Done();
  // Bytes counted as transferred so far, and the sum of the items' sizes.
  int64_t Position() const { return state_->pos.load(); }
  int64_t Total() const { return state_->total; }

 private:
  friend class Lease;
  struct State {
    std::atomic<int64_t> pos{0};
    int64_t total = 0;
    std::atomic<bool> stopping{false};
    std::mutex mu;  // with cv: the reporting task's timer
    std::condition_variable cv;
  };
  // `clock` must outlive the updater.
  LeaseUpdater(const Lease& lease, base::Clock& clock, std::vector<FileItem> items);
  static void Run(std::shared_ptr<State> st, Lease lease, base::Clock& clock);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> items_;
  std::thread reporter_;
  std::once_flag done_;
};

class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<client::Client> c, types::ManagedObjectReference r) : c_(std::move(c)), r_(std::move(r)) {}

  const types::ManagedObjectReference& Reference() const { return r_; }
  const std::shared_ptr<client::Client>& Client() const { return c_; }
  // The reference's text form, "HttpNfcLease:<value>".
  std::string String() const;

  // HttpNfcLeaseAbort; the fault is sent only when given.
  base::Error Abort(const base::Context& ctx, const types::LocalizedMethodFault* fault) const;
  base::Error Complete(const base::Context& ctx) const;
  base::Result<std::vector<types::HttpNfcLeaseManifestEntry>> GetManifest(const base::Context& ctx) const;
  base::Error Progress(const base::Context& ctx, int32_t percent) const;

  // Waits until the server has prepared the lease: its information with the
  // items of an export (no `items`) or those of `items` the lease names.
  // A lease that ends otherwise fails with its fault as a task error, or
  // with "unexpected nfc lease state: %s".
  base::Result<LeaseInfo> Wait(const base::Context& ctx, const std::vector<types::OvfFileItem>& items) const;
  // A running updater over the information's items, on ctx's clock.
  std::unique_ptr<LeaseUpdater> StartUpdater(const base::Context& ctx, const LeaseInfo& info) const;

  // Sends the reader's bytes to the item's URL: PUT with only the header
  // "Overwrite: t" for an item to create, else POST as a streamed disk. The
  // item is the progress sink unless `p` names one.
  base::Error Upload(const base::Context& ctx, const FileItem& item, json::Reader* r, soap::Upload p) const;
  // Fetches the item's URL into a new local file.
  base::Error DownloadFile(const base::Context& ctx, const std::string& path, const FileItem& item,
                           soap::Download p) const;

 private:
  std::shared_ptr<client::Client> c_;
  types::ManagedObjectReference r_;
};

Lease NewLease(std::shared_ptr<client::Client> c, types::ManagedObjectReference r);

// The lease information with its items: each device URL parsed (a "*" host
// becomes the client's own), its thumbprint recorded for its host, and an
// item made for an export's every URL or for the import item it names.
base::Result<LeaseInfo> NewLeaseInfo(const client::Client& c, const types::HttpNfcLeaseInfo& info,
                                     const std::vector<types::OvfFileItem>& items);

}  // namespace tarn25::nfc
