// Helpers shared by the JSON and TOML modules (internal to the modules).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "qiz/modules/args.h"
#include "yaml/value.h"

namespace qiz::modules {

// The value as a plain host value for a writer that sorts keys: fragments
// become plain values, ordered maps StringMaps (a key that is not a string
// is an internal failure "Expected key to be string"; a key repeated in a
// document map fails with "Unexpected duplicate key: %s").
base::Result<yaml::PlainValue> PlainForWriter(const Value& v);

// The arguments of json.encode and toml.encode, checked in their order: one
// value, no keyword but "indent", the value converted, indent 0 to 8.
struct WriterArgs {
  yaml::PlainValue value;
  int indent = 0;
};
base::Result<WriterArgs> ReadWriterArgs(Args args, Kwargs kwargs);

}  // namespace qiz::modules
