/*
 * Builds errors as shared, immutable state and walks the chains and trees they form. Wrap links an
 * error to its cause, Aggregate puts several side by side, and WithPayload copies the state
 * instead of changing it. Is follows causes and members and compares identities, not texts, which
 * is why a payload copy remembers its origin.
 */
#include "base/error.h"

#include "base/result.h"

#include <unordered_set>

namespace base {

namespace {
// The accessors return references, so the empty error needs objects that outlive the call.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}
const Error& EmptyError() {
  static const Error empty;
  return empty;
}
const std::vector<Error>& EmptyList() {
  static const std::vector<Error> empty;
  return empty;
}
}  // namespace

Error::Error(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep_ = std::move(rep);
}

Error::Error(std::string message, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->cause = std::move(cause);
  rep_ = std::move(rep);
}

const std::string& Error::Message() const { return rep_ ? rep_->message : EmptyString(); }

const Error& Error::Cause() const { return rep_ ? rep_->cause : EmptyError(); }

const Error& Error::Root() const {
  const Error* e = this;
  while (e->rep_ && e->rep_->cause.rep_) e = &e->rep_->cause;
  return *e;
}

Error Error::WithPayload(std::shared_ptr<const ErrorPayload> payload) const {
  if (!rep_) return *this;
  auto rep = std::make_shared<Rep>(*rep_);
  // Keeps older newest first: after adding p1, p2 and p3, payload is p3 and older is p2, p1.
  if (rep->payload) rep->older.insert(rep->older.begin(), std::move(rep->payload));
  rep->payload = std::move(payload);
  // A copy of a copy already has its origin, so all of them point to the first error.
  if (!rep->origin) rep->origin = rep_;
  Error out;
  out.rep_ = std::move(rep);
  return out;
}

std::vector<const ErrorPayload*> Error::Payloads() const {
  std::vector<const ErrorPayload*> out;
  if (!rep_ || !rep_->payload) return out;
  out.push_back(rep_->payload.get());
  for (const auto& o : rep_->older) out.push_back(o.get());
  return out;
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target.rep_) return !rep_;
  auto identity = [](const std::shared_ptr<const Rep>& r) { return r->origin ? r->origin.get() : r.get(); };
  const Rep* want = identity(target.rep_);
  for (const Error* e = this; e->rep_; e = &e->rep_->cause) {
    if (identity(e->rep_) == want) return true;
    // Members are searched recursively, so a sentinel is found inside nested aggregates and their
    // causes.
    for (const Error& m : e->rep_->members) {
      if (m.Is(target)) return true;
    }
  }
  return false;
}

Error Error::Aggregate(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return kept.front();
  std::unordered_set<std::string> seen;
  std::vector<const std::string*> distinct;
  for (const auto& e : kept) {
    // Pointers to the messages suffice, as kept holds their owners while the text is built.
    if (seen.insert(e.Message()).second) distinct.push_back(&e.Message());
  }
  std::string text;
  if (distinct.size() == 1) {
    text = *distinct.front();
  } else {
    text = "[";
    for (size_t i = 0; i < distinct.size(); ++i) {
      if (i) text += ", ";
      text += *distinct[i];
    }
    text += "]";
  }
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(text);
  // Repeated errors stay as members even though their text appears once: "a", "b", "a" gives "[a,
  // b]" with three members, and "a", "a" gives plain "a" with two.
  rep->members = std::move(kept);
  Error out;
  out.rep_ = std::move(rep);
  return out;
}

const std::vector<Error>& Error::Errors() const { return rep_ ? rep_->members : EmptyList(); }

namespace internal {
const Error& EmptyResultError() {
  static const Error err("internal error: result built from an empty error");
  return err;
}
}  // namespace internal

Error Wrap(const Error& err, std::string_view message) {
  if (!err) return err;
  std::string text(message);
  text += ": ";
  text += err.Message();
  // The cause's text is copied into the new message, so Message never has to walk the chain.
  return Error(std::move(text), err);
}

}  // namespace base
