#include "kube/retry.h"

#include <algorithm>

#include "base/retry.h"
#include "kube/status.h"

namespace kube {

base::Error RetryWhile(int attempts, const std::function<bool(const base::Error&)>& retry, const std::function<base::Error()>& attempt,
                       const std::function<void()>& before_retry) {
  // No wait between attempts: the next one reads the object afresh. At least
  // one attempt is made, whatever `attempts` says.
  return base::Retry(base::Context::Background(),
                     {.attempts = std::max(attempts, 1), .retryable = retry, .before_retry = before_retry}, attempt);
}

base::Error RetryOnConflict(int attempts, const std::function<base::Error()>& attempt,
                            const std::function<void()>& before_retry) {
  return RetryWhile(attempts, IsConflict, attempt, before_retry);
}

}  // namespace kube
