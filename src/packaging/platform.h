// Wire forms of the platform records held as text or raw bytes: a duration
// (nanoseconds, field 1), a time (seconds 1 and nanoseconds 2 since the Unix
// epoch; the zero time is no bytes) and a raw document (its bytes, field 1).
#pragma once

#include "kube/meta/v1.h"
#include "packaging/meta.h"
#include "packaging/pb.h"

namespace packaging::pb {

QEL_PB_DECLARE_CODEC(::kube::meta::Duration)
QEL_PB_DECLARE_CODEC(::kube::meta::Time)
QEL_PB_DECLARE_CODEC(::packaging::meta::RawExtension)

}  // namespace packaging::pb
