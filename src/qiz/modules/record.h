// Struct-like values of the ip and url modules: a struct with its own type
// name that refuses automatic conversion to host values.
#pragma once

#include <string>

#include "qiz/modules/args.h"

namespace qiz::modules {

class RecordValue : public StarlarkStruct, public core::UnconvertableStarlarkValue {
 public:
  RecordValue(std::string type, StructData fields)
      : StarlarkStruct(std::make_shared<StructData>(std::move(fields))), type_(std::move(type)) {}
  std::string_view Type() const override { return type_; }
  std::string ConversionHint() const override {
    return type_ + " does not automatically encode (hint: use .string())";
  }

 private:
  std::string type_;
};

inline Value NewRecord(std::string type, StructData fields) {
  return Value::Adopt(new RecordValue(std::move(type), std::move(fields)));
}

// A method of a record: a built-in that takes no argument.
template <class F>
Value NoArgMethod(std::string name, F f) {
  return NewModuleBuiltin(std::move(name), [f = std::move(f)](Thread&, const starlark::Builtin&, Args args,
                                                              Kwargs) -> base::Result<Value> {
    if (!args.empty()) return base::Error("expected no argument");
    return f();
  });
}

}  // namespace qiz::modules
