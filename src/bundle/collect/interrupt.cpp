#include "bundle/collect/interrupt.h"

#include "base/format.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

// The address is the key of the record among a context's values.
const char kCleanupsKey = 0;

NodeCleanups* CleanupsOf(const Context& ctx) {
  return const_cast<NodeCleanups*>(ctx.cancel.Value<NodeCleanups>(&kCleanupsKey));
}

}  // namespace

void NodeCleanups::Reached(const std::string& node) {
  std::lock_guard<std::mutex> l(mu_);
  open_[node] = base::Sprintf("no answer within %v", kNodeCleanupLimit);
}

void NodeCleanups::Done(const std::string& node, base::Error err) {
  std::lock_guard<std::mutex> l(mu_);
  if (err) {
    open_[node] = err.Message();
  } else {
    open_.erase(node);
  }
}

std::vector<std::string> NodeCleanups::NotCleaned() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [node, why] : open_) out.push_back(node + ": " + why);
  return out;
}

base::Context WithNodeCleanups(const base::Context& ctx, std::shared_ptr<NodeCleanups> cleanups) {
  return base::Context::WithValue(ctx, &kCleanupsKey, std::move(cleanups));
}

void NodeReached(const Context& ctx, const std::string& node) {
  if (NodeCleanups* c = CleanupsOf(ctx)) c->Reached(node);
}

void NodeDone(const Context& ctx, const std::string& node) {
  if (NodeCleanups* c = CleanupsOf(ctx)) c->Done(node);
}

void CleanUpCutShortNode(const Context& ctx, const std::string& node,
                         const std::function<ExecResult(const Context&)>& remove) {
  runlog::CleanupLines heard;  // the removal is heard after the signal's note
  Context bounded = ctx;
  bounded.cancel = base::Context::WithTimeout(base::Context::Background(), kNodeCleanupLimit);
  runlog::Infof("Removing the files of this run from node %s", node);
  ExecResult r = remove(bounded);
  base::Error err = r.err;
  if (!err && r.exit_code != 0) err = base::Errorf("the removal exited with code %d", r.exit_code);
  if (err) runlog::Debug("Removing the files of this run from node %s failed: %v", node, err);
  if (NodeCleanups* c = CleanupsOf(ctx)) c->Done(node, err);
}

}  // namespace bundle
