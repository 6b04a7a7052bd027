/*
 * Implements contexts as a tree of shared states that carry cancellation, a deadline, a clock and
 * keyed values. Children hold their parent strongly and parents hold children weakly, so a context
 * keeps its ancestors alive but not its descendants. Cancellation is pushed down the tree and
 * stored; expiry of a deadline is not stored but computed from the clock at each query.
 */
#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

// `mu` guards `err` and `children`. The other fields are written only while a context is being
// built and are read without the lock.
struct Context::State {
  Clock* clock = nullptr;
  std::shared_ptr<State> parent;
  std::optional<Duration> deadline;  // on clock->Monotonic(), the earliest of the chain
  bool cancelable = true;            // false only for Background

  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once by Cancel
  std::vector<std::weak_ptr<State>> children;

  const void* key = nullptr;  // set only by WithValue
  std::shared_ptr<const void> value;
};

namespace {

// The first reason wins, and a repeated cancel stops here. The child list is taken out under the
// lock and visited after its release, so no parent lock is held while a child's is taken.
void CancelState(const std::shared_ptr<Context::State>& s, const Error& why) {
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::lock_guard<std::mutex> l(s->mu);
    if (s->err) return;
    s->err = why;
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) CancelState(c, why);
  }
}

}  // namespace

const Error& ContextCanceled() {
  static const Error e("context canceled");
  return e;
}

const Error& ContextDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->clock = &RealClock();
    s->cancelable = false;
    return s;
  }();
  return Context(bg);
}

// The deadline can only move earlier here. If the parent's clock reads 100 s with a deadline at
// 105 s and the new clock reads 3 s, the child's deadline becomes 8 s, unless `deadline_mono` is
// earlier.
Context Context::Child(const Context& parent, Clock* clock, std::optional<Duration> deadline_mono) {
  auto s = std::make_shared<State>();
  s->clock = clock != nullptr ? clock : parent.s_->clock;
  s->parent = parent.s_;
  s->deadline = parent.s_->deadline;
  if (clock != nullptr && clock != parent.s_->clock) {
    // A new clock has its own monotonic scale: carry the parent's deadline over by time left.
    if (auto left = parent.Remaining()) s->deadline = clock->Monotonic() + *left;
  }
  if (deadline_mono && (!s->deadline || *deadline_mono < *s->deadline)) s->deadline = deadline_mono;
  Error parent_err;
  {
    // Reading the error and joining the list happen under one lock; otherwise a cancel in between
    // would miss the child.
    std::lock_guard<std::mutex> l(parent.s_->mu);
    parent_err = parent.s_->err;
    if (!parent_err && parent.s_->cancelable) {
      auto& kids = parent.s_->children;
      // Drops the entries of destroyed children, which would pile up under a long-lived parent.
      std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      kids.push_back(s);
    }
  }
  if (parent_err) s->err = parent_err;
  return Context(std::move(s));
}

Context Context::WithCancel(const Context& parent) { return Child(parent, nullptr, std::nullopt); }

Context Context::WithTimeout(const Context& parent, Duration timeout) {
  return Child(parent, nullptr, parent.s_->clock->Monotonic() + timeout);
}

Context Context::WithTimeout(const Context& parent, Clock& clock, Duration timeout) {
  return Child(parent, &clock, clock.Monotonic() + timeout);
}

Context Context::WithClock(const Context& parent, Clock& clock) { return Child(parent, &clock, std::nullopt); }

Context Context::WithoutDeadline(const Context& parent) {
  Context c = Child(parent, nullptr, std::nullopt);
  // Only the deadline goes: the child is already registered, so cancelling the parent still
  // reaches it.
  c.s_->deadline.reset();
  return c;
}

Context Context::WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  Context c = Child(parent, nullptr, std::nullopt);
  c.s_->key = key;
  c.s_->value = std::move(value);
  return c;
}

const void* Context::Value(const void* key) const {
  for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    // The nearest value wins. The null check matters because states without a value have a null
    // key.
    if (s->key == key && key != nullptr) return s->value.get();
  }
  return nullptr;
}

void Context::Cancel() const {
  if (!s_->cancelable) return;
  CancelState(s_, ContextCanceled());
}

Error Context::Err() const {
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->err) return s_->err;
  }
  if (s_->deadline && s_->clock->Monotonic() >= *s_->deadline) return ContextDeadlineExceeded();
  return Error();
}

std::optional<Time> Context::Deadline() const {
  if (!s_->deadline) return std::nullopt;
  // Recomputed from the time left at each call, so the result follows changes of the wall clock.
  return s_->clock->Now().Add(*s_->deadline - s_->clock->Monotonic());
}

std::optional<Duration> Context::Remaining() const {
  if (!s_->deadline) return std::nullopt;
  return *s_->deadline - s_->clock->Monotonic();
}

Clock& Context::clock() const { return *s_->clock; }

Error Wait(const Context& ctx, Duration d) {
  if (Error e = ctx.Err()) return e;
  Duration wait = d;
  bool deadline_first = false;
  // On a tie the deadline counts as first, so the wait ends with an error.
  if (auto left = ctx.Remaining(); left && *left <= d) {
    wait = *left;
    deadline_first = true;
  }
  Context::State& s = *ctx.s_;
  std::unique_lock<std::mutex> lock(s.mu);
  // `s.mu` is the lock under which a cancel stores its error, so none can slip in unseen between
  // the check and the sleep.
  bool stopped = s.clock->WaitFor(s.cv, lock, wait, [&s] { return static_cast<bool>(s.err); });
  if (stopped) return s.err;
  lock.unlock();
  if (deadline_first) return ContextDeadlineExceeded();
  return Error();
}

}  // namespace base
