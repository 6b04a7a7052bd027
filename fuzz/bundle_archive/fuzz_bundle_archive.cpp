// Fuzzes the archive writer and the texts the collector builds from outside
// input: entries named and sized by the input read back whole (PAX names
// included) from the tar stream; AppendCommands keeps the script's other
// lines; a registered secret is masked whole.
//
// Input: lines "name", "data", then the rest as a script and a list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "bundle/archive/archive.h"
#include "bundle/collect/collector.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto first = base::Cut(in, "\n");
  auto second = base::Cut(first.after, "\n");
  std::string name(first.before), body(second.before);
  in = second.after;

  bundle::testing::MemorySink sink;
  bundle::TarStream tar(&sink);
  bool written = !tar.WriteHeader({.name = name, .size = static_cast<int64_t>(body.size())}) &&
                 !tar.Write(body) && !tar.Close();
  if (written) {
    auto entries = bundle::testing::ReadTar(sink.bytes);
    if (entries.size() != 1 || entries[0].name != name || entries[0].data != body) std::abort();
    if (sink.bytes.size() % 512 != 0) std::abort();
  }

  std::string script = "x\ndeclare -a commands=(\"a\")\ny\n";
  std::string out = bundle::AppendCommands(in, script, "commands");
  if (out.rfind("x\ndeclare -a commands=(\"a\" ", 0) != 0) std::abort();
  if (out.substr(out.size() - 3) != ")\ny\n" && out.substr(out.size() - 2) != "y\n") std::abort();

  if (body.size() >= 4 && body.find("SUDO_PASSWORD") == std::string::npos) {
    bundle::runlog::ResetForTest();
    bundle::runlog::AddSecret(body);
    if (bundle::runlog::Redact(body) != "[REDACTED]") std::abort();
    (void)bundle::runlog::Redact(name + body + name);
  }
  return 0;
}
