// Fuzzes the template paths of cluster creation: the input is a
// template-definition document over a base folder that holds a few
// templates, and its first line (a comment) one path to check. Every path the
// definition gives lies within the base folder; a path that passes the
// check lies within it once cleaned, in the form checked and as given; the
// templates the definition lists load, or fail with an error, and never
// escape the base folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "fuzz/temp_file.h"
#include "zel/yamlprocessor/paths.h"
#include "zel/yamlprocessor/processor.h"

namespace {

using fuzz::Check;

// A base folder with data values, a template, an overlay and a plain file,
// removed when the process ends, however it ends.
class Base {
 public:
  Base() : root_("qel-fuzz-templates-"), path_(root_.path() + "/zel") {
    const std::pair<std::string, std::string> files[] = {
        {"cluster/values.yaml", "#@data/values\n---\nCLUSTER_NAME: prod-1\nNAMESPACE: team-a\nWORKER_COUNT: 1\n"},
        {"cluster/cluster.yaml",
         "#@ load(\"@qiz:data\", \"data\")\napiVersion: run.orrin.halvex.com/v1alpha2\nkind: OrrinKubernetesCluster\n"
         "metadata:\n  name: #@ data.values.CLUSTER_NAME\n  namespace: #@ data.values.NAMESPACE\n"},
        {"overlays/labels.yaml",
         "#@ load(\"@qiz:overlay\", \"overlay\")\n#@overlay/match by=overlay.all\n---\nmetadata:\n"
         "  #@overlay/match missing_ok=True\n  labels:\n    team: team-a\n"},
        {"notes/readme.txt", "templates for wendrel.local\n"},
    };
    for (const auto& [rel, text] : files) {
      std::string p = path_ + "/" + rel;
      if (base::MkdirAll(p.substr(0, p.rfind('/')), 0700) || base::WriteFile(p, text, 0600)) std::abort();
    }
    // A neighbour whose name shares the base folder's as a prefix.
    const std::string& root = root_.path();
    if (base::MkdirAll(root + "/zel2", 0700) || base::WriteFile(root + "/zel2/x.yaml", "x: 1\n", 0600)) {
      std::abort();
    }
  }
  const std::string& path() const { return path_; }

 private:
  fuzz::TempDir root_;
  std::string path_;
};

const Base& TheBase() {
  static Base b;
  return b;
}

bool Within(std::string_view path, std::string_view base) {
  return path == base || (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string& base = TheBase().path();

  std::string_view line = in.substr(0, in.find('\n'));
  if (line.starts_with("#")) line.remove_prefix(1);  // a comment of the document
  auto escaped = yamlprocessor::EscapedURLPath(line);
  if (!escaped.ok()) fuzz::CheckOneLine(escaped.error(), line);
  std::string candidate = line.starts_with("/") ? std::string(line) : base::JoinPath(base, line);
  if (!yamlprocessor::validatePath(candidate, base)) {
    auto e = yamlprocessor::EscapedURLPath(candidate);
    Check(e.ok() && Within(base::CleanPath(*e), base) && Within(base::CleanPath(candidate), base));
  }

  auto parser = yamlprocessor::NewQizDefinitionParser({yamlprocessor::InjectZELDir(base)});
  auto paths = parser->ParsePath(in);
  if (!paths.ok()) return 0;
  for (const auto& p : *paths) Check(Within(p.Path, base));

  auto processor = yamlprocessor::NewQizProcessor({yamlprocessor::InjectDefinitionParser(parser)});
  (void)processor->GetVariables(in);
  return 0;
}
