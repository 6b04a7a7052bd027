// The internal records decode from replies that name them by type attribute.
#include <gtest/gtest.h>

#include <string>

#include "rt/type.h"
#include "tarn25/internal/registration.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "xml/marshal.h"

namespace tarn25::internal {
namespace {

const std::string kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Decodes a property value (an element naming its type) through the registry.
base::Result<rt::Any> Decode(const std::string& val) {
  const std::string doc = "<propSet " + kXsi + "><name>p</name>" + val + "</propSet>";
  xml::StringReader in(doc);
  xml::Decoder d(&in);
  d.TypeFunc = types::TypeFunc();
  types::DynamicProperty prop;
  if (base::Error err = xml::Decode(d, rt::TypeOf<types::DynamicProperty>(), &prop)) return err;
  return prop.Val;
}

TEST(Internal, RegisteredUnderWireNames) {
  const char* same[] = {"DynamicTypeEnumTypeInfo", "DynamicTypeMgrAnnotation", "DynamicTypeMgrDataTypeInfo",
                        "DynamicTypeMgrFilterSpec", "DynamicTypeMgrManagedTypeInfo", "DynamicTypeMgrMethodTypeInfo",
                        "DynamicTypeMgrMoFilterSpec", "DynamicTypeMgrMoInstance", "DynamicTypeMgrParamTypeInfo",
                        "DynamicTypeMgrPropertyTypeInfo", "DynamicTypeMgrTypeFilterSpec",
                        "ReflectManagedMethodExecuterSoapArgument", "ReflectManagedMethodExecuterSoapFault"};
  size_t records = 0;
  for (size_t i = 0; i < kTypes.size; i++) records += kTypes.entries[i].type->kind == rt::Kind::kStruct;
  EXPECT_EQ(records, 15u);
  for (const char* name : same) {
    const rt::Type* t = types::TypeFunc()(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->name, name);
    EXPECT_EQ(t, kTypes.Find(name));
  }
  EXPECT_EQ(types::TypeFunc()("tarn25:DynamicTypeMgrAllTypeInfo"), rt::TypeOf<DynamicTypeMgrAllTypeInfoRequest>());
  EXPECT_EQ(types::TypeFunc()("RetrieveManagedMethodExecuter"), rt::TypeOf<RetrieveManagedMethodExecuterRequest>());
  EXPECT_EQ(types::TypeFunc()("DynamicTypeMgrAllTypeInfoRequest"), nullptr);

  DynamicTypeMgrMoFilterSpec mo;
  mo.TypeSubstr = "Folder";
  BaseDynamicTypeMgrFilterSpec spec = mo;
  EXPECT_EQ(&GetDynamicTypeMgrFilterSpec(*spec.As<DynamicTypeMgrMoFilterSpec>()), spec.get());
}

TEST(Internal, AllTypeInfoDecodes) {
  auto v = Decode("<val xsi:type=\"DynamicTypeMgrAllTypeInfo\">"
                  "<managedTypeInfo><name>tarn.Folder</name><wsdlName>Folder</wsdlName><version>v1</version>"
                  "<base>tarn.ManagedEntity</base>"
                  "<method><name>createFolder</name><wsdlName>CreateFolder</wsdlName><version>v1</version>"
                  "<paramTypeInfo><name>name</name><version>v1</version><type>string</type></paramTypeInfo>"
                  "</method></managedTypeInfo>"
                  "<enumTypeInfo><name>e</name><wsdlName>E</wsdlName><version>v1</version><value>a</value>"
                  "<value>b</value></enumTypeInfo>"
                  "<dataTypeInfo><name>d</name><wsdlName>D</wsdlName><version>v1</version></dataTypeInfo>"
                  "</val>");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  const auto* all = v->As<DynamicTypeMgrAllTypeInfoRequest>();
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->ManagedTypeInfo.size(), 1u);
  const DynamicTypeMgrManagedTypeInfo& folder = all->ManagedTypeInfo[0];
  EXPECT_EQ(folder.WsdlName, "Folder");
  EXPECT_EQ(folder.Base, std::vector<std::string>{"tarn.ManagedEntity"});
  ASSERT_EQ(folder.Method.size(), 1u);
  EXPECT_FALSE(folder.Method[0].ReturnTypeInfo.has_value());
  EXPECT_EQ(folder.Method[0].ParamTypeInfo[0].Type, "string");
  ASSERT_EQ(all->EnumTypeInfo.size(), 1u);
  EXPECT_EQ(all->EnumTypeInfo[0].Value, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(all->DataTypeInfo[0].WsdlName, "D");
}

TEST(Internal, OptionalMembersAreLeftOut) {
  DynamicTypeMgrMethodTypeInfo m;
  m.Name = "destroy";
  m.WsdlName = "Destroy_Task";
  m.Version = "v1";
  auto out = xml::Marshal(m);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, "<DynamicTypeMgrMethodTypeInfo><name>destroy</name><wsdlName>Destroy_Task</wsdlName>"
                  "<version>v1</version></DynamicTypeMgrMethodTypeInfo>");
  m.ReturnTypeInfo.emplace().Type = "tarn.Task";
  out = xml::Marshal(m);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<returnTypeInfo><name></name><version></version><type>tarn.Task</type></returnTypeInfo>"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn25::internal
