// The inventory client's records (vq/models/records.h) and what every record
// can do: validate itself against its rules, and convert to and from its
// byte form, the JSON text.
//
//   models::PelloraVirtualMachine vm;
//   base::Error err = models::Validate(vm);          // "validation failure list:\nisTemplate in body is required"
//   vm.IsTemplate = false;
//   BASE_ASSIGN_OR_RETURN(std::string bytes, models::MarshalBinary(&vm));
//   BASE_RETURN_IF_ERROR(models::UnmarshalBinary(&vm, bytes));   // unchanged on a parse error
//
// Thread-safety: the enumeration tables are built once, at first use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "json/decode.h"
#include "json/encode.h"
#include "vq/models/records.h"

namespace vq::models {

// The allowed values, in order, of the enumerations the records use.
const std::vector<std::string>& PelloraAZTypeEnum();          // none cluster hostgroup
const std::vector<std::string>& ResourceTypeEnum();           // datacenter cluster hostgroup folder respool vm ...
const std::vector<std::string>& IdentityManagementTypeEnum();  // oidc ldap none
const std::vector<std::string>& AvailabilityZoneTypeEnum();    // none cluster hostgroup

// One failed rule: the field's name, its location ("body") and the message.
struct ValidationError : base::ErrorPayload {
  int Code = 422;
  std::string Name, In, Message;
};
// The rules a record failed: code 422, "validation failure list".
struct CompositeError : base::ErrorPayload {
  int Code = 422;
  std::vector<base::Error> Errors;
};

// "%s in %s is required" and "%s in %s should be one of %v".
base::Error Required(std::string_view name, std::string_view in);
base::Error EnumFail(std::string_view name, std::string_view in, const std::vector<std::string>& allowed);
// None for no error, else the composite of them.
base::Error Composite(std::vector<base::Error> errors);

// Availability-zone type: "none", "cluster" or "hostgroup".
struct PelloraAZType {
  std::string value;
};
inline const PelloraAZType kPelloraAZTypeNone{"none"};
inline const PelloraAZType kPelloraAZTypeCluster{"cluster"};
inline const PelloraAZType kPelloraAZTypeHostgroup{"hostgroup"};

// The string-format registry of validations; these records consult none.
class Formats;

base::Error Validate(const PelloraAZType& v, const Formats* formats = nullptr);
base::Error Validate(const PelloraVirtualMachine& v, const Formats* formats = nullptr);
base::Error Validate(const PelloraManagementObject& v, const Formats* formats = nullptr);
base::Error Validate(const PelloraCluster& v, const Formats* formats = nullptr);
base::Error Validate(const PelloraRegion& v, const Formats* formats = nullptr);
base::Error Validate(const PelloraZone& v, const Formats* formats = nullptr);
// The records without rules.
template <class T>
base::Error Validate(const T&, const Formats* = nullptr) {
  return {};
}

// The JSON text; no bytes for an absent record.
template <class T>
base::Result<std::string> MarshalBinary(const T* v) {
  if (v == nullptr) return std::string();
  return json::Marshal(*v);
}
// Parses into a fresh record and, on success only, replaces *v with it.
template <class T>
base::Error UnmarshalBinary(T* v, std::string_view bytes) {
  T fresh;
  BASE_RETURN_IF_ERROR(json::Unmarshal(bytes, rt::TypeOf<T>(), &fresh));
  *v = std::move(fresh);
  return {};
}

}  // namespace vq::models
