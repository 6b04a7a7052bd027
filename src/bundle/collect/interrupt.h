// What a run cut short by a termination signal still owes the nodes: the
// signal cancels the run's node work, and each node task then removes what
// the run put on its node, within kNodeCleanupLimit, and notes here whether
// it could. The signal task waits for that before the temporary user goes,
// and names the nodes that kept something.
//
//   auto cleanups = std::make_shared<bundle::NodeCleanups>();
//   ctx.cancel = bundle::WithNodeCleanups(base::Context::WithCancel(parent), cleanups);
//   ... in a node task:
//   bundle::NodeReached(ctx, "vm-1 (node-1)");
//   if (ctx.cancel.Done()) bundle::CleanUpCutShortNode(ctx, "vm-1 (node-1)", remove);
//
// Thread-safety: NodeCleanups may be used from every task at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "bundle/communicator.h"

namespace bundle {

// How long removing a run's files from one node may take after a signal.
inline constexpr base::Duration kNodeCleanupLimit = 5 * base::Second;

class NodeCleanups {
 public:
  // The run may have put files on `node`.
  void Reached(const std::string& node);
  // The node holds nothing more of the run (its collection ended, or its
  // files were removed); with an error, it could not be cleaned.
  void Done(const std::string& node, base::Error err = base::Error());
  // The nodes that may still hold files of the run, each with its reason.
  std::vector<std::string> NotCleaned() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> open_;  // node -> why it is not clean
};

// A child of `ctx` that carries `cleanups` to the node tasks.
base::Context WithNodeCleanups(const base::Context& ctx, std::shared_ptr<NodeCleanups> cleanups);

// Notes on the run's record (when the context carries one) that `node` was
// reached, or that it holds nothing more of the run.
void NodeReached(const Context& ctx, const std::string& node);
void NodeDone(const Context& ctx, const std::string& node);

// For a node task whose run was cancelled: runs `remove` under a fresh
// context bounded by kNodeCleanupLimit and notes the outcome.
void CleanUpCutShortNode(const Context& ctx, const std::string& node,
                         const std::function<ExecResult(const Context&)>& remove);

}  // namespace bundle
