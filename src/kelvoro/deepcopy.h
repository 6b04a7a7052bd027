// Deep copies of VM-service records. Records have value semantics, so a
// copy shares nothing with its source: every optional value, list, map and
// raw JSON value gets storage of its own, and absent stays absent.
//
//   std::unique_ptr<v1alpha2::VirtualMachineClass> c = kelvoro::DeepCopy(&cls);
//   rt::Any obj = kelvoro::DeepCopyObject(&cls);   // empty for nullptr
#pragma once

#include <memory>

#include "rt/type.h"

namespace kelvoro {

template <class T>
void DeepCopyInto(const T& in, T& out) {
  out = in;
}

template <class T>
std::unique_ptr<T> DeepCopy(const T* in) {
  if (in == nullptr) return nullptr;
  return std::make_unique<T>(*in);
}

// The copy as a generic object of the scheme.
template <class T>
rt::Any DeepCopyObject(const T* in) {
  rt::Any out;
  if (in != nullptr) out.Emplace<T>(*in);
  return out;
}

}  // namespace kelvoro
