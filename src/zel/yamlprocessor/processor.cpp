/*
 * Takes a template definition from text to rendered YAML. The parser resolves its entries to
 * checked paths below a base directory, and getLoader turns those into marked files, a root
 * library and an execution. GetVariableMap asks that execution for the data values alone. Process
 * first goes through GetVariables to learn the names, builds overlays from the caller's answers,
 * then loads everything a second time to evaluate it. Each successful parse also replaces
 * srcPaths.
 */
#include "zel/yamlprocessor/processor.h"

#include <algorithm>

#include "base/file.h"
#include "base/format.h"
#include "qiz/workspace/envelope.h"
#include "qiz/workspace/flags.h"
#include "starlark/value.h"
#include "yaml/json.h"
#include "zel/yamlprocessor/noop_ui.h"
#include "zel/yamlprocessor/paths.h"
#include "zel/yamlprocessor/values.h"

namespace yamlprocessor {
namespace {

namespace providers = apis::providers::v1alpha1;
namespace workspace = qiz::workspace;
using qiz::files::File;

// A definition's apiVersion must be these two joined by a slash; any other version fails to
// decode.
constexpr std::string_view kGroup = "providers.orrin.halvex.com";
constexpr std::string_view kVersion = "v1alpha1";

struct Mark {
  std::string_view name;
  qiz::files::Type type;
  bool is_template;
};
// The "data" mark sets the unknown type, which keeps a file out of the rendered output even when
// its extension would make it a template.
constexpr Mark kMarks[] = {
    {"data", qiz::files::Type::kUnknown, false},   {"yaml-plain", qiz::files::Type::kYAML, false},
    {"yaml-template", qiz::files::Type::kYAML, true}, {"text-plain", qiz::files::Type::kText, false},
    {"text-template", qiz::files::Type::kText, true}, {"starlark", qiz::files::Type::kStarlark, false},
};

bool Digits(std::string_view s) {
  // all_of holds for an empty range, so without the first test "v1..3" would count as a version.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For "zel-<letters>-default-v<d>.<d>.<d>", the length of the name before the
// version suffix; 0 for any other name.
size_t VersionedDefaultClass(std::string_view name) {
  constexpr std::string_view kPrefix = "zel-", kMiddle = "-default-v";
  if (!name.starts_with(kPrefix)) return 0;
  size_t mid = name.find(kMiddle, kPrefix.size());
  // The second test refuses a name with nothing between prefix and middle: in
  // "zel--default-v1.2.3" the middle starts at 4, right where the prefix ends.
  if (mid == std::string_view::npos || mid == kPrefix.size()) return 0;
  for (char c : name.substr(kPrefix.size(), mid - kPrefix.size())) {
    if (c < 'a' || c > 'z') return 0;
  }
  std::string_view version = name.substr(mid + kMiddle.size());
  size_t dot1 = version.find('.');
  if (dot1 == std::string_view::npos) return 0;
  size_t dot2 = version.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return 0;
  // The third part runs to the end of the name, so a suffix or a fourth number fails the digit
  // test, as "3-rc" and "3.4" do.
  if (!Digits(version.substr(0, dot1)) || !Digits(version.substr(dot1 + 1, dot2 - dot1 - 1)) ||
      !Digits(version.substr(dot2 + 1))) {
    return 0;
  }
  // Keeps "-default" and drops the rest: for "zel-abc-default-v1.2.3" mid is 7 and the result 15,
  // the length of "zel-abc-default".
  return mid + std::string_view("-default").size();
}

}  // namespace

base::Error AddToScheme(kube::Scheme& scheme) {
  const kube::KnownType kinds[] = {{"TemplateDefinition", rt::TypeOf<providers::TemplateDefinition>()}};
  return scheme.AddKnownTypes(kGroup, kVersion, kinds);
}

const kube::Scheme& DefinitionScheme() {
  // The initialiser runs once even when threads race to it. The scheme is never deleted, so
  // references to it stay usable while other statics are destroyed.
  static const kube::Scheme* scheme = [] {
    auto* s = new kube::Scheme();
    (void)AddToScheme(*s);  // a fresh scheme holds nothing to clash with
    return s;
  }();
  return *scheme;
}

// The mark must match a table name exactly; an unknown one returns an error before the file is
// changed.
base::Error updateFilesMetadata(File& file, std::string_view mark) {
  for (const Mark& m : kMarks) {
    if (m.name != mark) continue;
    file.MarkType(m.type);
    file.MarkTemplate(m.is_template);
    return {};
  }
  return base::Error(base::Sprintf("unknown filemark type: '%s'", mark));
}

// --- definition parser --------------------------------------------------------

DefinitionParserOption InjectZELDir(std::string dir) {
  return [dir = std::move(dir)](QIZDefinitionParser& p) {
    p.zelDir = [dir]() -> base::Result<std::string> { return dir; };
  };
}

std::shared_ptr<QIZDefinitionParser> NewQizDefinitionParser(const std::vector<DefinitionParserOption>& opts) {
  auto p = std::make_shared<QIZDefinitionParser>();
  // Set before the options run so that they can replace it, the last one winning. HomeDir is
  // called at each parse, not at construction.
  p->zelDir = [] { return base::HomeDir(); };
  for (const auto& o : opts) o(*p);
  return p;
}

base::Result<std::vector<PathInfo>> QIZDefinitionParser::ParsePath(std::string_view definition) {
  auto docs = yaml::DecodeJSONValues(definition);
  if (!docs.ok()) return docs.error();
  const json::Value* first = nullptr;
  // Null documents ahead of the definition are skipped, and whatever follows the first non-null
  // document is ignored.
  for (const auto& d : *docs) {
    if (d.is_null()) continue;
    first = &d;
    break;
  }
  if (first == nullptr) return base::Error("unable to parse template definition");

  providers::TemplateDefinition def;
  if (auto err = DefinitionScheme().Decode(*first, rt::TypeOf<providers::TemplateDefinition>(), &def)) return err;

  auto base = zelDir();
  if (!base.ok()) return base.error();
  std::vector<PathInfo> out;
  // A definition without paths gives an empty list, not an error.
  if (!def.Spec.Paths) return out;
  for (const PathInfo& p : *def.Spec.Paths) {
    std::string joined = base::JoinPath(*base, p.Path);
    // The first path that fails ends the parse, so a caller never gets a partial list.
    if (auto err = validatePath(joined, *base)) return err;
    PathInfo info;
    // The joined path is handed on, not the escaped form that was checked: "f.yaml?x=1" keeps its
    // query.
    info.Path = joined;
    info.FileMark = p.FileMark;
    out.push_back(std::move(info));
  }
  return out;
}

// --- processor ----------------------------------------------------------------

ProcessorOption InjectDefinitionParser(std::shared_ptr<DefinitionParser> parser) {
  return [parser = std::move(parser)](QIZProcessor& p) { p.parser = parser; };
}

std::shared_ptr<QIZProcessor> NewQizProcessor(const std::vector<ProcessorOption>& opts) {
  auto p = std::make_shared<QIZProcessor>();
  p->parser = NewQizDefinitionParser();
  for (const auto& o : opts) o(*p);
  return p;
}

std::string QIZProcessor::GetClusterClassTemplateName(std::string_view, std::string_view name) const {
  std::string_view n = name;
  // Zero means the name did not match, and it is then used whole: "custom" gives
  // "clusterclass-custom.yaml".
  if (size_t base = VersionedDefaultClass(name)) n = name.substr(0, base);
  return base::Sprintf("clusterclass-%s.yaml", n);
}

std::string QIZProcessor::GetTemplateName(std::string_view, std::string_view flavor) const {
  std::string name = "cluster-template-definition";
  if (!flavor.empty()) name = base::Sprintf("%s-%s", name, flavor);
  return base::Sprintf("%s.yaml", name);
}

base::Result<std::vector<PathInfo>> QIZProcessor::getQizSrcDir(std::string_view definition) {
  auto paths = parser->ParsePath(definition);
  if (!paths.ok()) return base::Wrap(paths.error(), "unable to parse raw artifact bytes");
  // Written only after a successful parse; a failed one leaves the paths of the call before it.
  srcPaths = *paths;
  return paths;
}

// Lists each marked path on its own to learn which relative paths it reaches, then lists all paths
// together for the files it returns. Marks are carried over by relative path, so a mark also
// reaches a file of the same relative path that came from another entry.
base::Result<std::vector<std::shared_ptr<File>>> QIZProcessor::getQizFiles(const std::vector<PathInfo>& paths) const {
  // Relative paths reached by each mark; a map keeps the order stable.
  std::map<std::string, std::vector<std::string>> marked;
  for (const PathInfo& p : paths) {
    if (p.FileMark.empty()) continue;
    auto files = qiz::files::NewSortedFilesFromPaths({p.Path}, {});
    if (!files.ok()) {
      return base::Wrap(files.error(), base::Sprintf("unable to get all relative path of files for path: %v", p.Path));
    }
    auto& list = marked[p.FileMark];
    for (const auto& f : *files) list.push_back(f->RelativePath());
  }
  std::vector<std::string> all;
  for (const PathInfo& p : paths) all.push_back(p.Path);
  auto files = qiz::files::NewSortedFilesFromPaths(all, {});
  if (!files.ok()) return files.error();
  // Marks are applied in byte order of their names, so for a file that "data" and "yaml-plain"
  // both reach, "yaml-plain" is applied last.
  for (const auto& [mark, rels] : marked) {
    for (const std::string& rel : rels) {
      for (const auto& f : *files) {
        if (f->RelativePath() != rel) continue;
        if (auto err = updateFilesMetadata(*f, mark)) return base::Wrap(err, "unable to update file mark");
      }
    }
  }
  return files;
}

base::Result<QIZProcessor::Loader> QIZProcessor::getLoader(std::string_view definition) {
  auto paths = getQizSrcDir(definition);
  if (!paths.ok()) return paths.error();
  auto files = getQizFiles(*paths);
  if (!files.ok()) return files.error();
  Loader l;
  l.files = std::move(*files);
  l.root = workspace::NewRootLibrary(l.files);
  auto factory = workspace::NewLibraryExecutionFactory(std::make_shared<yamlprocessor::NoopUI>(), {});
  // The execution is given raw pointers to the root library, so Loader keeps the shared pointer
  // beside it.
  l.exec = factory->New({l.root.get(), l.root.get(), l.root});
  return l;
}

base::Result<std::map<std::string, std::string>> QIZProcessor::GetVariableMap(std::string_view definition) {
  // The heap must be in scope before getLoader runs and must outlive the loader. Declaring it
  // first ensures both, since locals are destroyed in reverse order.
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto loader = getLoader(definition);
  if (!loader.ok()) return loader.error();
  auto values = loader->exec->Values({}, workspace::datavalues::NewNullSchema());
  if (!values.ok()) return base::Wrap(values.error(), "unable to load yaml document");

  std::map<std::string, std::string> out;
  const auto& env = values->first;
  // Without data values there are no variables, which is a valid result and not an error.
  if (!env || !env->Doc) return out;
  for (const yaml::PlainValue& v : env->Doc->GetValues()) {
    if (!v.IsNode() || v.AsNode()->type() != yaml::meta::NodeType::kMap) continue;
    const auto& map = static_cast<const yaml::meta::Map&>(*v.AsNode());
    for (const auto& item : map.items) {
      if (!item->key.IsString()) continue;
      // A number, a map and an empty text all end up as "", so callers cannot tell them apart
      // here.
      out[item->key.AsString()] = item->value.IsString() ? item->value.AsString() : std::string();
    }
  }
  return out;
}

base::Result<std::vector<std::string>> QIZProcessor::GetVariables(std::string_view definition) {
  auto vars = GetVariableMap(definition);
  if (!vars.ok()) return vars.error();
  std::vector<std::string> names;
  for (const auto& [name, _] : *vars) names.push_back(name);  // a std::map is in byte order
  return names;
}

base::Result<std::string> QIZProcessor::Process(std::string_view definition, const ValueFunc& value) {
  // This call opens and drops its own heap and loader, so no engine value from it lives on into
  // the evaluation below.
  auto names = GetVariables(definition);
  if (!names.ok()) return names.error();
  workspace::DataValuesFlags flags;
  for (const std::string& name : *names) {
    auto v = value(name);
    // An error from the callback means that the variable has no value: it is skipped and its
    // default stays.
    if (!v.ok()) continue;
    // The text is read as YAML, so "3" becomes a number and "true" a boolean.
    flags.KVsFromYAML.push_back(FormatDataValue(name, *v));
  }
  auto overlays = flags.AsOverlays(false);
  if (!overlays.ok()) return overlays.error();

  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto loader = getLoader(definition);
  if (!loader.ok()) return loader.error();
  workspace::LibraryExecution::Envelopes extra = overlays->first;
  extra.insert(extra.end(), overlays->second.begin(), overlays->second.end());
  auto values = loader->exec->Values(extra, workspace::datavalues::NewNullSchema());
  if (!values.ok()) return values.error();
  auto result = loader->exec->Eval(std::move(values->first), values->second, {});
  if (!result.ok()) return result.error();
  return result->DocSet->AsBytes();
}

}  // namespace yamlprocessor
