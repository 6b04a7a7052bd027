// Cancellation contexts: a handle that says when work should stop, either
// because someone called Cancel() or because its deadline passed.
//
//   base::Context ctx = base::Context::WithTimeout(base::Context::Background(), clock, 30 * base::Minute);
//   while (!Ready()) {
//     if (base::Error e = base::Wait(ctx, 10 * base::Second)) return e;  // "context deadline exceeded"
//   }
//
// Contexts form a tree: cancelling a parent cancels its children, never the
// other way round. A context reads the time and waits through its Clock, so a
// FakeClock makes every wait instantaneous in tests.
//
// Context is a cheap shared handle; all methods are thread-safe.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "base/time.h"

namespace base {

// The errors Err() returns; compare with Error::Is.
const Error& ContextCanceled();          // "context canceled"
const Error& ContextDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  // A context that is never cancelled and has no deadline, on the real clock.
  static Context Background();
  // A child that can be cancelled with its own Cancel().
  static Context WithCancel(const Context& parent);
  // A child that is also done after `timeout` (by the parent's clock).
  static Context WithTimeout(const Context& parent, Duration timeout);
  // As above, but the child and its descendants use `clock`.
  static Context WithTimeout(const Context& parent, Clock& clock, Duration timeout);
  static Context WithClock(const Context& parent, Clock& clock);
  // A child that is cancelled with its parent but keeps no deadline of its
  // ancestors: for work whose time is not the request's (a user at a prompt).
  static Context WithoutDeadline(const Context& parent);
  // A child carrying `value` under `key` (the address of something the
  // caller's package owns, so keys of different packages never clash).
  static Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);

  // Cancels this context and its descendants; later calls do nothing.
  void Cancel() const;
  // Empty while the context is live; ContextCanceled() or
  // ContextDeadlineExceeded() once it is done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors.
  std::optional<Time> Deadline() const;
  // Time left until the deadline (nullopt without one; zero or negative when passed).
  std::optional<Duration> Remaining() const;
  Clock& clock() const;
  // The value stored under `key` by this context or its nearest ancestor;
  // nullptr when none.
  const void* Value(const void* key) const;
  template <class T>
  const T* Value(const void* key) const {
    return static_cast<const T*>(Value(key));
  }

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static Context Child(const Context& parent, Clock* clock, std::optional<Duration> deadline_mono);
  std::shared_ptr<State> s_;

  friend Error Wait(const Context& ctx, Duration d);
};

// Waits `d` on the context's clock; returns early with ctx.Err() when the
// context is cancelled or its deadline comes first. Empty after a full wait.
Error Wait(const Context& ctx, Duration d);

}  // namespace base
