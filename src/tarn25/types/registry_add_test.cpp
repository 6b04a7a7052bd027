// Names added at run time. In a program of its own: an added name stays for
// the life of the process, and the catalogue's tests count the names.
#include <gtest/gtest.h>

#include "tarn25/types/registry.h"
#include "tarn25/types/types/MethodFault.h"
#include "tarn25/types/types/VirtualDevice.h"
#include "tarn25/types/types/VirtualMachineConfigSpec.h"

namespace tarn25::types {
namespace {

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
