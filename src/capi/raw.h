// Typed views of platform objects that keep what they do not describe.
//
// The platform's kinds are records with the members this program reads or
// writes, plus a `Raw` member (skipped by the codec) that holds the whole
// document as read. Decoding fills the record and Raw; encoding writes the
// record's members over Raw, so members the record does not know survive a
// read, change and write back.
//
//   BASE_ASSIGN_OR_RETURN(auto mhc, capi::Decode<MachineHealthCheck>(doc));
//   mhc.Spec.Checks.NodeStartupTimeoutSeconds = 600;
//   BASE_ASSIGN_OR_RETURN(json::Value out, capi::Encode(mhc));  // unknown members kept
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "rt/type.h"

namespace capi {

// Decodes `doc` into `out` (a record of `type`); a record with a Raw member
// keeps `doc` there.
base::Error DecodeObject(const json::Value& doc, const rt::Type* type, void* out);

// Encodes `in`; where the record has a Raw document, its members that the
// record does not describe are kept (also inside described sub-records and
// in list items at the same positions).
base::Result<json::Value> EncodeObject(const rt::Type* type, const void* in);

// The Raw document of a record, or nullptr when it has none or it is unset.
const json::Value* RawOf(const rt::Type* type, const void* in);

template <class T>
base::Result<T> Decode(const json::Value& doc) {
  T out;
  BASE_RETURN_IF_ERROR(DecodeObject(doc, rt::TypeOf<T>(), &out));
  return out;
}

template <class T>
base::Result<json::Value> Encode(const T& in) {
  return EncodeObject(rt::TypeOf<T>(), &in);
}

}  // namespace capi
