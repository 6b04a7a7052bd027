// Names added at run time. In a program of its own: an added name stays for
// the life of the process, and the catalogue's tests count the names.
#include <gtest/gtest.h>

#include "tarn25/types/registry.h"
#include "tarn25/types/types/MethodFault.h"
#include "tarn25/types/types/VirtualDevice.h"
#include "tarn25/types/types/VirtualMachineConfigSpec.h"

namespace tarn25::types {
namespace {

int later_runs = 0;
void AddForTestLater() {
  ++later_runs;
  Add("LaterForTest", rt::TypeOf<MethodFault>());
}
// Before main, as the packages register their records.
[[maybe_unused]] const bool kLater = (AddLater(&AddForTestLater), true);

// First in this program: no test has used the registry yet.
TEST(Registry, RegistrationPutOffUntilFirstUse) {
  EXPECT_EQ(later_runs, 0);
  EXPECT_EQ(TypeFunc()("tarn25:LaterForTest"), rt::TypeOf<MethodFault>());
  EXPECT_EQ(later_runs, 1);
  EXPECT_EQ(TypeFunc()("LaterForTest"), rt::TypeOf<MethodFault>());
  EXPECT_EQ(later_runs, 1);
  // A registration put off runs before an Add made after it: the later one wins.
  AddLater(&AddForTestLater);
  Add("LaterForTest", rt::TypeOf<VirtualDevice>());
  EXPECT_EQ(later_runs, 2);
  EXPECT_EQ(TypeFunc()("LaterForTest"), rt::TypeOf<VirtualDevice>());
}

TEST(Registry, AddedNamesWin) {
  Func resolve = TypeFunc();
  size_t before = RegisteredNames();
  Add("sso:AddedForTest", rt::TypeOf<VirtualDevice>());
  EXPECT_EQ(resolve("sso:AddedForTest"), rt::TypeOf<VirtualDevice>());
  EXPECT_EQ(resolve("AddedForTest"), nullptr);  // only "tarn25:" is stripped
  Add("AddedForTest", rt::TypeOf<MethodFault>());
  EXPECT_EQ(resolve("tarn25:AddedForTest"), rt::TypeOf<MethodFault>());
  // A later entry replaces an earlier one, also one of the tables.
  Add("AddedForTest", rt::TypeOf<VirtualDevice>());
  EXPECT_EQ(resolve("AddedForTest"), rt::TypeOf<VirtualDevice>());
  Add("VirtualMachineConfigSpec", rt::TypeOf<MethodFault>());
  EXPECT_EQ(resolve("VirtualMachineConfigSpec"), rt::TypeOf<MethodFault>());
  Add("VirtualMachineConfigSpec", rt::TypeOf<VirtualMachineConfigSpec>());
  EXPECT_EQ(resolve("VirtualMachineConfigSpec"), rt::TypeOf<VirtualMachineConfigSpec>());
  EXPECT_EQ(RegisteredNames(), before + 2);
}

}  // namespace
}  // namespace tarn25::types
