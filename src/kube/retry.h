// Optimistic-concurrency retries: a read, change and write repeated while the
// write meets a newer version of the object.
//
//   base::Error err = kube::RetryOnConflict(5, [&] { return ReadChangeWrite(); },
//                                           [&] { log("changed meanwhile"); });
//
// The attempt is expected to read the object afresh each time, so that the
// write carries the resourceVersion it was read at.
#pragma once

#include <functional>

#include "base/error.h"

namespace kube {

// Runs `attempt` up to `attempts` times in all while it fails with an error
// that `retry` accepts; `before_retry`, when given, runs before each repeat.
// Returns the last attempt's error (none on success).
base::Error RetryWhile(int attempts, const std::function<bool(const base::Error&)>& retry, const std::function<base::Error()>& attempt,
                       const std::function<void()>& before_retry = nullptr);

// RetryWhile for Conflict answers.
base::Error RetryOnConflict(int attempts, const std::function<base::Error()>& attempt,
                            const std::function<void()>& before_retry = nullptr);

}  // namespace kube
