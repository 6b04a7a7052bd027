// The field-wise conversions of the shared records and their registration.
#include "kelvoro/conversions.h"

#include "kelvoro/scheme.h"
#include "kelvoro/v1alpha2.h"
#include "kelvoro/v1alpha2_sysprep.h"
#include "kelvoro/v1alpha5.h"
#include "kelvoro/v1alpha5_sysprep.h"

namespace kelvoro::v1alpha2 {

// Field-wise conversions of every shared record, and the public function of
// each direction that adds nothing to it.
#define KELVORO_AUTO_(R)                                                                              \
  base::Error autoConvert_v1alpha2_##R##_To_v1alpha5_##R(const R& in, hub::R& out, Scope* s) {        \
    return conversion::Auto(in, out, s);                                                            \
  }                                                                                                 \
  base::Error autoConvert_v1alpha5_##R##_To_v1alpha2_##R(const hub::R& in, R& out, Scope* s) {        \
    return conversion::Auto(in, out, s);                                                            \
  }
#define KELVORO_UP_M_(R)                                                                             \
  base::Error Convert_v1alpha2_##R##_To_v1alpha5_##R(const R& in, hub::R& out, Scope* s) {           \
    return autoConvert_v1alpha2_##R##_To_v1alpha5_##R(in, out, s);                                   \
  }
// Mark D concerns only the hub to v1alpha2 direction, so the upward function is the same plain
// forward as for M.
#define KELVORO_UP_D_(R) KELVORO_UP_M_(R)
// The empty macros leave the public function undefined here, because a hand-written one takes its
// place; a body from both would be a redefinition.
#define KELVORO_UP_H_(R)
#define KELVORO_DOWN_M_(R)                                                                           \
  base::Error Convert_v1alpha5_##R##_To_v1alpha2_##R(const hub::R& in, R& out, Scope* s) {           \
    return autoConvert_v1alpha5_##R##_To_v1alpha2_##R(in, out, s);                                   \
  }
#define KELVORO_DOWN_D_(R)
#define KELVORO_DOWN_H_(R)
// The mark is pasted into the macro names and picks the bodies. VirtualMachineSpec with D, for
// example, gets both autoConvert functions and the upward Convert, but no downward Convert.
#define KELVORO_DEFINE_(R, F) KELVORO_AUTO_(R) KELVORO_UP_##F##_(R) KELVORO_DOWN_##F##_(R)
KELVORO_SHARED_RECORDS(KELVORO_DEFINE_)

namespace engine = ::kube::meta::conversion;

namespace {

// The entry ends with its own comma, so entries follow each other without separators and an empty
// macro leaves no gap. The last argument is true for the field-wise functions and false for the
// hand-written ones.
#define KELVORO_UP_ENTRY_(R, GEN) \
  engine::PairOf<&Convert_v1alpha2_##R##_To_v1alpha5_##R>("Convert_v1alpha2_" #R "_To_v1alpha5_" #R, GEN),
#define KELVORO_DOWN_ENTRY_(R, GEN) \
  engine::PairOf<&Convert_v1alpha5_##R##_To_v1alpha2_##R>("Convert_v1alpha5_" #R "_To_v1alpha2_" #R, GEN),
#define KELVORO_REG_UP_M_(R) KELVORO_UP_ENTRY_(R, true)
#define KELVORO_REG_UP_D_(R) KELVORO_UP_ENTRY_(R, true)
#define KELVORO_REG_UP_H_(R)
#define KELVORO_REG_DOWN_M_(R) KELVORO_DOWN_ENTRY_(R, true)
// Hand-written directions expand to nothing here and are listed by name in kPairs instead, which
// keeps them after the field-wise ones. A record whose mark changes must be added there or
// removed.
#define KELVORO_REG_DOWN_D_(R)
#define KELVORO_REG_DOWN_H_(R)
#define KELVORO_REGISTER_(R, F) KELVORO_REG_UP_##F##_(R) KELVORO_REG_DOWN_##F##_(R)

namespace sp2 = ::kelvoro::v1alpha2::sysprep;
namespace sp5 = ::kelvoro::v1alpha5::sysprep;

// Order matters: the registered pairs come first and the two sysprep pairs last, since
// registration takes a prefix of the array. In the hand-written names "_" sorts after capital
// letters, so VirtualMachineStatus precedes VirtualMachine, whose name goes on with "_To".
constinit const conversion::Pair kPairs[] = {
    KELVORO_SHARED_RECORDS(KELVORO_REGISTER_)
    // Hand-written, in ascending byte order of the function name.
    KELVORO_UP_ENTRY_(VirtualMachineStatus, false)
    KELVORO_UP_ENTRY_(VirtualMachineVolumeStatus, false)
    KELVORO_UP_ENTRY_(VirtualMachine, false)
    KELVORO_DOWN_ENTRY_(PersistentVolumeClaimVolumeSource, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineBootstrapCloudInitSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineBootstrapLinuxPrepSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineBootstrapSysprepSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineImageStatus, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineNetworkConfigDNSStatus, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineNetworkSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachinePublishRequestSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineSpec, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineStatus, false)
    KELVORO_DOWN_ENTRY_(VirtualMachineVolumeStatus, false)
    KELVORO_DOWN_ENTRY_(VirtualMachine, false)
    // Not registered: the sysprep records' own conversions.
    engine::PairOf<&sp2::conversion::v1alpha2::Convert_sysprep_Sysprep_To_sysprep_Sysprep>(
        "Convert_sysprep_Sysprep_To_sysprep_Sysprep", false),
    engine::PairOf<&sp2::conversion::v1alpha5::Convert_sysprep_Sysprep_To_sysprep_Sysprep>(
        "Convert_sysprep_Sysprep_To_sysprep_Sysprep", false),
};
// The 93 M records give 186 entries, the 9 D records give 9 and the hand-written list 15, which
// makes 210, plus the two sysprep pairs. This checks the count only, so an entry placed after the
// sysprep pairs would still compile but shift the prefix.
static_assert(std::size(kPairs) == kRegisteredConversions + 2);

}  // namespace

// The prefix of 210 out of 212 entries leaves out the sysprep pairs. Both overloads must cut at
// the same constant to register the same set.
base::Error RegisterConversions(ConversionRegistry& registry) {
  return engine::Register(registry, std::span(kPairs).first(kRegisteredConversions));
}

base::Error RegisterConversions(kube::Scheme& scheme) {
  return engine::Register(scheme, std::span(kPairs).first(kRegisteredConversions));
}

// Hub to v1alpha2 for the records whose hub form has fields v1alpha2 lacks:
// the field-wise conversion leaves them behind, and nothing else is done.
#define KELVORO_DOWN_ONLY_(R)                                                                         \
  base::Error Convert_v1alpha5_##R##_To_v1alpha2_##R(const hub::R& in, R& out, Scope* s) {           \
    return autoConvert_v1alpha5_##R##_To_v1alpha2_##R(in, out, s);                                   \
  }
// VirtualMachineVolumeStatus is marked H, yet only its upward direction needs more than the
// field-wise copy, so its downward one belongs in this list.
KELVORO_DOWN_ONLY_(PersistentVolumeClaimVolumeSource)
KELVORO_DOWN_ONLY_(VirtualMachineBootstrapCloudInitSpec)
KELVORO_DOWN_ONLY_(VirtualMachineBootstrapLinuxPrepSpec)
KELVORO_DOWN_ONLY_(VirtualMachineBootstrapSysprepSpec)
KELVORO_DOWN_ONLY_(VirtualMachineImageStatus)
KELVORO_DOWN_ONLY_(VirtualMachineNetworkConfigDNSStatus)
KELVORO_DOWN_ONLY_(VirtualMachineNetworkSpec)
KELVORO_DOWN_ONLY_(VirtualMachinePublishRequestSpec)
KELVORO_DOWN_ONLY_(VirtualMachineVolumeStatus)

}  // namespace kelvoro::v1alpha2

namespace kelvoro::conversion {

std::span<const Pair> Pairs() { return v1alpha2::kPairs; }
// Spans the whole array, not just the registered prefix, so that Auto and Carry can also find the
// sysprep pairs. It holds the public Convert functions rather than the autoConvert ones, so a pair
// taken from it includes its hand-written steps.
constinit const ::kube::meta::conversion::Table kTable{v1alpha2::kPairs};

}  // namespace kelvoro::conversion
