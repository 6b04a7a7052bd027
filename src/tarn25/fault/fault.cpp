#include "tarn25/fault/fault.h"

#include "tarn25/types/types/LocalizedMethodFault.h"
#include "tarn25/types/types/MethodFault.h"

namespace tarn25::fault {
namespace {

bool WalkFault(const types::BaseMethodFault& f, const rt::Type* target) {
  if (!f) return false;
  if (f.type() == target) return true;
  const types::MethodFault* common = f.get();
  if (common == nullptr || !common->FaultCause) return false;
  // The cause is a localized fault: continue with the typed fault it holds.
  return WalkFault(common->FaultCause->Fault, target);
}

bool WalkError(const base::Error& err, const rt::Type* target) {
  if (!err) return false;
  std::vector<const base::ErrorPayload*> own = err.Payloads();
  for (const base::ErrorPayload* p : own) {
    auto* m = dynamic_cast<const Matcher*>(p);
    if (m != nullptr && m->IsFault(target)) return true;
  }
  for (const base::ErrorPayload* p : own) {
    if (auto* l = dynamic_cast<const types::HasLocalizedMethodFault*>(p)) {
      return WalkFault(l->GetLocalizedMethodFault().Fault, target);
    }
  }
  for (const base::ErrorPayload* p : own) {
    if (auto* h = dynamic_cast<const types::HasFault*>(p)) return WalkFault(h->Fault(), target);
  }
  if (err.Cause()) return WalkError(err.Cause(), target);
  for (const base::Error& member : err.Errors()) {
    if (WalkError(member, target)) return true;
  }
  return false;
}

}  // namespace

bool Is(const base::Error& err, const rt::Type* target) {
  if (target == nullptr) return !err;
  return WalkError(err, target);
}

bool Is(const base::Error& err, const types::BaseMethodFault& target) {
  return Is(err, target ? target.type() : nullptr);
}

}  // namespace tarn25::fault
