#include "kube/retry.h"

#include "kube/status.h"

namespace kube {

base::Error RetryWhile(int attempts, const std::function<bool(const base::Error&)>& retry, const std::function<base::Error()>& attempt,
                       const std::function<void()>& before_retry) {
  for (int i = 1;; ++i) {
    base::Error err = attempt();
    if (!err || !retry(err) || i >= attempts) return err;
    if (before_retry) before_retry();
  }
}

base::Error RetryOnConflict(int attempts, const std::function<base::Error()>& attempt,
                            const std::function<void()>& before_retry) {
  return RetryWhile(attempts, IsConflict, attempt, before_retry);
}

}  // namespace kube
