#include "tarn25/object/lease.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/numbers.h"
#include "base/time.h"
#include "log/stdlog.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/property/collector.h"
#include "tarn25/task/task.h"
#include "tarn25/types/enums.h"
#include "tarn25/types/types/HttpNfcLeaseAbort.h"
#include "tarn25/types/types/HttpNfcLeaseAbortResponse.h"
#include "tarn25/types/types/HttpNfcLeaseComplete.h"
#include "tarn25/types/types/HttpNfcLeaseCompleteResponse.h"
#include "tarn25/types/types/HttpNfcLeaseGetManifest.h"
#include "tarn25/types/types/HttpNfcLeaseGetManifestResponse.h"
#include "tarn25/types/types/HttpNfcLeaseProgress.h"
#include "tarn25/types/types/HttpNfcLeaseProgressResponse.h"

namespace tarn25::nfc {

namespace {

// How often an item task looks at the done signal while its transfer is quiet.
constexpr base::Duration kItemPoll = 20 * base::Millisecond;

// The last element of a URL's decoded path ("dir" of "/nfc/52ab/dir/"), or
// nothing when the path has none; a query or fragment is no part of it.
std::string LastPathElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path.substr(path.rfind('/') + 1));
}

// The sizes are the server's: a count beyond 64 bits stays at the nearest
// end of the range.
void AddTo(std::atomic<int64_t>& pos, int64_t d) {
  int64_t old = pos.load();
  while (!pos.compare_exchange_weak(old, base::SaturatedAdd(old, d))) {
  }
}

// Counts one item's transfer into the shared position until the transfer
// ends or the updater stops.
template <class State>
void WaitForProgress(std::shared_ptr<State> st, FileItem item) {
  const int64_t size = item.Item.Size;
  int64_t mine = 0;
  std::shared_ptr<progress::Channel> ch = item.Sink();
  while (!st->stopping.load()) {
    progress::ReportPtr r;
    switch (ch->ReceiveFor(base::RealClock(), kItemPoll, &r)) {
      case progress::Channel::Got::kTimeout:
        continue;
      case progress::Channel::Got::kClosed:
        AddTo(st->pos, base::SaturatedSub(size, mine));
        return;
      case progress::Channel::Got::kReport:
        // A failed transfer counts no further, so the lease never reads 100.
        if (r->Error()) return;
        int64_t now = base::SaturatedCast<int64_t>(static_cast<float>(size) * (r->Percentage() / 100.0f));
        AddTo(st->pos, base::SaturatedSub(now, mine));
        mine = now;
        break;
    }
  }
}

// Transfers and URLs need the SOAP connection, which a client built over
// another round tripper lacks.
base::Error NoConnection() { return base::Error("nfc lease: the client has no SOAP connection"); }

}  // namespace

types::OvfFile FileItem::File() const {
  types::OvfFile f;
  f.DeviceId = Item.DeviceId;
  f.Path = Item.Path;
  f.Size = Item.Size;
  return f;
}

FileItem NewFileItem(const base::URL& u, const types::OvfFileItem& item) {
  FileItem f;
  f.Item = item;
  f.URL = u;
  f.ch_ = progress::NewChannel();
  return f;
}

Lease NewLease(std::shared_ptr<client::Client> c, types::ManagedObjectReference r) {
  return Lease(std::move(c), std::move(r));
}

std::string Lease::String() const { return types::String(r_); }

base::Error Lease::Abort(const base::Context& ctx, const types::LocalizedMethodFault* fault) const {
  types::HttpNfcLeaseAbort req;
  if (fault != nullptr) req.Fault = *fault;
  return object::Send(*this, ctx, req);
}

base::Error Lease::Complete(const base::Context& ctx) const {
  return object::Send(*this, ctx, types::HttpNfcLeaseComplete());
}

base::Result<std::vector<types::HttpNfcLeaseManifestEntry>> Lease::GetManifest(const base::Context& ctx) const {
  return object::Listed<types::HttpNfcLeaseManifestEntry>(*this, ctx, types::HttpNfcLeaseGetManifest());
}

base::Error Lease::Progress(const base::Context& ctx, int32_t percent) const {
  types::HttpNfcLeaseProgress req;
  req.Percent = percent;
  return object::Send(*this, ctx, req);
}

base::Result<LeaseInfo> NewLeaseInfo(const client::Client& c, const types::HttpNfcLeaseInfo& info,
                                     const std::vector<types::OvfFileItem>& items) {
  if (!c.SoapClient) return NoConnection();
  LeaseInfo out;
  out.Info = info;
  for (const types::HttpNfcLeaseDeviceUrl& d : info.DeviceUrl) {
    BASE_ASSIGN_OR_RETURN(base::URL u, c.SoapClient->ParseURL(d.Url));
    if (!d.SslThumbprint.empty()) c.SoapClient->SetThumbprint(u.host, d.SslThumbprint);
    if (items.empty()) {
      types::OvfFileItem item;
      item.DeviceId = d.Key;
      item.Path = d.TargetId;
      item.Size = d.FileSize;
      if (item.Size == 0) {
        std::optional<int64_t> bytes = base::CheckedCast<int64_t>(__int128{info.TotalDiskCapacityInKB} * 1024);
        if (!bytes) {
          return base::Errorf("nfc lease: a total disk capacity of %d KB is out of range", info.TotalDiskCapacityInKB);
        }
        item.Size = *bytes;
      }
      if (item.Path.empty()) item.Path = LastPathElement(u.path);
      out.Items.push_back(NewFileItem(u, item));
      continue;
    }
    for (const types::OvfFileItem& item : items) {
      if (item.DeviceId != d.ImportKey) continue;
      FileItem f = NewFileItem(u, item);
      f.Thumbprint = d.SslThumbprint;
      out.Items.push_back(std::move(f));
      break;
    }
  }
  return out;
}

base::Result<LeaseInfo> Lease::Wait(const base::Context& ctx, const std::vector<types::OvfFileItem>& items) const {
  std::optional<types::HttpNfcLeaseInfo> info;
  std::optional<types::LocalizedMethodFault> fault;
  types::HttpNfcLeaseState state;
  BASE_RETURN_IF_ERROR(property::Wait(
      ctx, property::DefaultCollector(c_), r_, {"state", "info", "error"},
      [&](const rt::List<types::PropertyChange>& changes) {
        bool done = false;
        for (const types::PropertyChange& ch : changes) {
          if (!ch.Val) continue;
          if (ch.Name == "error") {
            if (const auto* f = ch.Val.As<types::LocalizedMethodFault>()) {
              fault = *f;
              done = true;
            }
          } else if (ch.Name == "info") {
            if (const auto* i = ch.Val.As<types::HttpNfcLeaseInfo>()) info = *i;
          } else if (ch.Name == "state") {
            if (const auto* s = ch.Val.As<types::HttpNfcLeaseState>()) {
              state = *s;
              if (state.value != "initializing") done = true;
            }
          }
        }
        return done;
      }));
  if (state.value == "ready") {
    // Items are never made up: a ready lease must say what it moves.
    if (!info) return base::Errorf("nfc lease %s is ready without lease information", String());
    return NewLeaseInfo(*c_, *info, items);
  }
  if (fault) return task::NewError(*fault, {});
  return base::Errorf("unexpected nfc lease state: %s", state.value);
}

std::unique_ptr<LeaseUpdater> Lease::StartUpdater(const base::Context& ctx, const LeaseInfo& info) const {
  return std::unique_ptr<LeaseUpdater>(new LeaseUpdater(*this, ctx.clock(), info.Items));
}

base::Error Lease::Upload(const base::Context& ctx, const FileItem& item, json::Reader* r, soap::Upload p) const {
  if (!c_->SoapClient) return NoConnection();
  if (!p.Progress) p.Progress = std::make_shared<FileItem>(item);
  if (item.Item.Create) {
    p.Method = "PUT";
    p.Headers = {{"Overwrite", "t"}};
  } else {
    p.Method = "POST";
    p.Type = "application/x-vnd.halvex-streamDovik";
  }
  return c_->SoapClient->UploadData(ctx, r, item.URL, p);
}

base::Error Lease::DownloadFile(const base::Context& ctx, const std::string& path, const FileItem& item,
                                soap::Download p) const {
  if (!c_->SoapClient) return NoConnection();
  if (!p.Progress) p.Progress = std::make_shared<FileItem>(item);
  return c_->SoapClient->DownloadFile(ctx, path, item.URL, &p);
}

LeaseUpdater::LeaseUpdater(const Lease& lease, base::Clock& clock, std::vector<FileItem> items) {
  for (const FileItem& item : items) state_->total = base::SaturatedAdd(state_->total, item.Item.Size);
  for (FileItem& item : items) items_.emplace_back(WaitForProgress<State>, state_, std::move(item));
  reporter_ = std::thread([st = state_, lease, &clock] { Run(st, lease, clock); });
}

LeaseUpdater::~LeaseUpdater() { Done(); }

void LeaseUpdater::Run(std::shared_ptr<State> st, Lease lease, base::Clock& clock) {
  base::Duration next = clock.Monotonic() + kInterval;
  std::unique_lock lock(st->mu);
  for (;;) {
    if (clock.WaitFor(st->cv, lock, next - clock.Monotonic(), [&] { return st->stopping.load(); })) return;
    // A ticker: a slow report skips the ticks it overran.
    base::Duration now = clock.Monotonic();
    while (next <= now) next += kInterval;
    lock.unlock();
    int64_t pos = st->pos.load();
    // The product is taken in 128 bits, so a position near the largest
    // count still gives its percentage.
    int32_t percent = st->total == 0 ? 0
                                     : base::SaturatedCast<int32_t>(static_cast<float>(__int128{100} * pos) /
                                                                    static_cast<float>(st->total));
    // The report has a deadline of its own, so Done never waits on a hung server.
    base::Context rctx =
        base::Context::WithTimeout(base::Context::Background(), clock, kReportTimeout);
    base::Error err = lease.Progress(rctx, percent);
    if (err) {
      logging::StdPrint(clock, base::Sprintf("NFC lease progress: %s", err.Message()));
      return;
    }
    lock.lock();
  }
}

void LeaseUpdater::Done() {
  std::call_once(done_, [this] {
    {
      std::lock_guard lock(state_->mu);
      state_->stopping.store(true);
    }
    state_->cv.notify_all();
    if (reporter_.joinable()) reporter_.join();
    // The item tasks see the signal within one poll.
    for (std::thread& t : items_) {
      if (t.joinable()) t.join();
    }
  });
}

}  // namespace tarn25::nfc
