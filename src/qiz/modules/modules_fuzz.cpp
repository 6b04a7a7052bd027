// Fuzzes the built-in modules that parse template text: ip, url, base64,
// json, yaml, toml, regexp and version. Parsed values must print in a form
// that parses back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qiz/modules/modules.h"
#include "starlark/containers.h"
#include "starlark/eval.h"
#include "starlark/thread.h"

namespace {

using qiz::modules::StringDict;
using starlark::Value;

// Neither dereference is checked, so the table must hold the module and the module must have the
// member.
Value Member(const StringDict& table, const char* module, const char* name) {
  return *starlark::GetAttr(*table.Find(module), name);
}

// The argument span points at the caller's value, which must outlive the call.
base::Result<Value> Call1(starlark::Thread& t, const Value& fn, const Value& arg) {
  return starlark::Call(t, fn, {&arg, 1}, {});
}

std::string Text(const Value& v) { return std::string(starlark::StringText(v)); }

// s parsed, printed, parsed and printed again gives the first print.
void CheckStable(starlark::Thread& t, const Value& parse, std::string_view s) {
  base::Result<Value> v = Call1(t, parse, starlark::MakeString(s));
  // Rejected input is a normal outcome; only text the parser accepts has to meet the checks below.
  if (!v.ok()) return;
  base::Result<Value> printed = starlark::Call(t, *starlark::GetAttr(*v, "string"), {}, {});
  // A trap kills the process, which the fuzzer records as a finding together with the input.
  if (!printed.ok()) __builtin_trap();
  base::Result<Value> again = Call1(t, parse, *printed);
  if (!again.ok()) __builtin_trap();
  base::Result<Value> reprinted = starlark::Call(t, *starlark::GetAttr(*again, "string"), {}, {});
  // The second print is compared with the first, not with s, because printing may normalise:
  // "2001:DB8::1" comes back in lower case, and only from then on must the text stay the same.
  if (!reprinted.ok() || Text(*reprinted) != Text(*printed)) __builtin_trap();
}

// The encoder must accept any bytes, empty input included, and decoding must give back exactly
// those bytes.
void CheckRoundTrip(starlark::Thread& t, const Value& enc, const Value& dec, std::string_view s) {
  base::Result<Value> e = Call1(t, enc, starlark::MakeString(s));
  if (!e.ok()) __builtin_trap();
  base::Result<Value> d = Call1(t, dec, *e);
  if (!d.ok() || Text(*d) != s) __builtin_trap();
}

}  // namespace

// The entry point libFuzzer calls once per input. The Starlark thread is new on each call, while
// the module tables are built once and shared by later inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  starlark::Thread t;
  Value s = starlark::MakeString(in);

  CheckStable(t, Member(qiz::modules::IPTable(), "ip", "parse_addr"), in);
  CheckStable(t, Member(qiz::modules::URLTable(), "url", "parse"), in);
  // The result is a pair without a string method of its own, so CheckStable does not fit; the loop
  // checks instead that the address and the network both print.
  base::Result<Value> cidr = Call1(t, Member(qiz::modules::IPTable(), "ip", "parse_cidr"), s);
  if (cidr.ok()) {
    for (const Value& part : starlark::AsTuple(*cidr)->elems()) {
      if (!starlark::Call(t, *starlark::GetAttr(part, "string"), {}, {}).ok()) __builtin_trap();
    }
  }

  const StringDict& url = qiz::modules::URLTable();
  CheckRoundTrip(t, Member(url, "url", "path_segment_encode"), Member(url, "url", "path_segment_decode"), in);
  CheckRoundTrip(t, Member(url, "url", "query_param_value_encode"), Member(url, "url", "query_param_value_decode"), in);
  (void)Call1(t, Member(url, "url", "query_params_decode"), s);
  const StringDict& b64 = qiz::modules::Base64Table();
  CheckRoundTrip(t, Member(b64, "base64", "encode"), Member(b64, "base64", "decode"), in);

  (void)Call1(t, Member(qiz::modules::JSONTable(), "json", "decode"), s);
  (void)Call1(t, Member(qiz::modules::YAMLTable(), "yaml", "decode"), s);
  (void)Call1(t, Member(qiz::modules::TOMLTable(), "toml", "decode"), s);
  (void)Call1(t, Member(qiz::modules::VersionTable(), "version", "require_at_least"), s);

  // The first line is a pattern, the rest the text.
  size_t nl = in.find('\n');
  // Input without a newline skips the regexp calls, and a newline at position 0 gives an empty
  // pattern.
  if (nl != std::string_view::npos) {
    Value pattern = starlark::MakeString(in.substr(0, nl));
    Value text = starlark::MakeString(in.substr(nl + 1));
    const StringDict& re = qiz::modules::RegexpTable();
    Value match_args[] = {pattern, text};
    (void)starlark::Call(t, Member(re, "regexp", "match"), match_args, {});
    // The replacement mixes a numbered group, a named group and a doubled dollar, whether or not
    // the pattern has such groups. Errors are ignored, since many patterns will not compile.
    Value replace_args[] = {pattern, text, starlark::MakeString("<$1${name}$$>")};
    (void)starlark::Call(t, Member(re, "regexp", "replace"), replace_args, {});
  }
  return 0;
}
