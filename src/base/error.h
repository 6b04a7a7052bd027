// Error values.
//
// Every fallible operation returns an Error (empty on success) or a Result<T>.
// No exception crosses a module boundary.
//
//   base::Error err = DoThing();
//   if (err) return base::Wrap(err, "unable to get cluster client");
//   // err.Message() == "unable to get cluster client: <cause>"
//
// An Error is a cheap, immutable, shareable handle: copying it copies a pointer.
// It carries its full message text, an optional cause (the error it wraps) and
// an optional typed payload that callers can ask for with Find<P>():
//
//   struct NotFound : base::ErrorPayload { std::string name; };
//   if (auto* nf = err.Find<NotFound>()) ...
//
// Thread-safety: Error is immutable once built; copies may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Base class of typed error payloads. Derive from it and attach an instance
// with Error::WithPayload; find it again anywhere in the cause chain with Find.
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class [[nodiscard]] Error {
 public:
  // The empty error: success.
  Error() = default;
  // A new error with the given full message.
  explicit Error(std::string message);
  Error(std::string message, Error cause);

  // True when this is an error (not success).
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text: for a wrapped error, "context: <cause text>". Empty on success.
  const std::string& Message() const;
  // The error this one wraps, or the empty error.
  const Error& Cause() const;
  // The innermost error of the cause chain (this one if it wraps nothing).
  const Error& Root() const;

  // A copy of this error carrying the payload too (payloads added before stay
  // findable). The copy still counts as this error for Is, so a sentinel
  // stays comparable once a payload is added.
  Error WithPayload(std::shared_ptr<const ErrorPayload> payload) const;
  // The payload added last to this error itself, or nullptr.
  const ErrorPayload* Payload() const;
  // Every payload added to this error itself, the last added first (none
  // of those of the errors it wraps).
  std::vector<const ErrorPayload*> Payloads() const;

  // The first payload of type P along the cause chain (this error first) and
  // along the members of an aggregate, or nullptr.
  template <class P>
  const P* Find() const;

  // True when `target` (compared by identity of its shared state) is this
  // error or one in its cause chain; for sentinel errors.
  bool Is(const Error& target) const;

  // An aggregate of several errors. Empty errors are dropped; none left gives
  // success; one left is returned as it is; otherwise the text is the distinct
  // messages, in first-seen order, joined by ", " inside "[" and "]".
  static Error Aggregate(std::vector<Error> errors);
  // The members of an aggregate (empty for a plain error).
  const std::vector<Error>& Errors() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

struct Error::Rep {
  std::string message;
  std::shared_ptr<const ErrorPayload> payload;
  std::vector<std::shared_ptr<const ErrorPayload>> older;  // payloads added before, newest first
  std::vector<Error> members;
  Error cause;
  // The error this one was copied from by WithPayload (held, so its address
  // is not reused while the copy lives); Is compares by it.
  std::shared_ptr<const Rep> origin;
};

inline const ErrorPayload* Error::Payload() const { return rep_ ? rep_->payload.get() : nullptr; }

template <class P>
const P* Error::Find() const {
  for (const Error* e = this; e->rep_ != nullptr; e = &e->rep_->cause) {
    if (auto* p = dynamic_cast<const P*>(e->rep_->payload.get())) return p;
    for (const auto& o : e->rep_->older) {
      if (auto* p = dynamic_cast<const P*>(o.get())) return p;
    }
    for (const Error& m : e->rep_->members) {
      if (auto* p = m.template Find<P>()) return p;
    }
  }
  return nullptr;
}

// "message: <err text>", with err as the cause. Wrapping success gives success.
Error Wrap(const Error& err, std::string_view message);

}  // namespace base
