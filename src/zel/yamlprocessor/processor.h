// The template processor of cluster creation: renders the cluster templates a
// template-definition file lists, through the YAML templating engine.
//
//   auto p = NewQizProcessor({InjectDefinitionParser(NewQizDefinitionParser({InjectZELDir(dir)}))});
//   auto vars = p->GetVariables(definition);               // sorted names
//   auto yaml = p->Process(definition, [](const std::string& name) { ... });
//
// The definition lists files or directories below a base directory, each
// with an optional mark that sets the engine's file type and template flag.
// Nothing is printed and nothing is written to disk.
//
// Thread-safety: one call at a time per processor.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apis/providers_v1alpha1.h"
#include "base/result.h"
#include "kube/scheme.h"
#include "qiz/files/files.h"
#include "qiz/workspace/execution.h"

namespace yamlprocessor {

using PathInfo = apis::providers::v1alpha1::PathInfo;

// Adds the template-definition kind to a scheme; fails with the scheme's error.
base::Error AddToScheme(kube::Scheme& scheme);
// The process-wide scheme the definition parser converts through.
const kube::Scheme& DefinitionScheme();

class DefinitionParser {
 public:
  virtual ~DefinitionParser() = default;
  virtual base::Result<std::vector<PathInfo>> ParsePath(std::string_view definition) = 0;
};

class QIZDefinitionParser final : public DefinitionParser {
 public:
  base::Result<std::vector<PathInfo>> ParsePath(std::string_view definition) override;

  std::function<base::Result<std::string>()> zelDir;
};

using DefinitionParserOption = std::function<void(QIZDefinitionParser&)>;
DefinitionParserOption InjectZELDir(std::string dir);
// The base directory is the home directory unless an option sets another.
std::shared_ptr<QIZDefinitionParser> NewQizDefinitionParser(const std::vector<DefinitionParserOption>& opts = {});

// Gives the value of a variable, or an error when it has none.
using ValueFunc = std::function<base::Result<std::string>(const std::string& name)>;

// What cluster creation asks of a template processor.
class TemplateProcessor {
 public:
  virtual ~TemplateProcessor() = default;
  virtual std::string GetClusterClassTemplateName(std::string_view version, std::string_view name) const = 0;
  virtual std::string GetTemplateName(std::string_view version, std::string_view flavor) const = 0;
  virtual base::Result<std::map<std::string, std::string>> GetVariableMap(std::string_view definition) = 0;
  virtual base::Result<std::vector<std::string>> GetVariables(std::string_view definition) = 0;
  virtual base::Result<std::string> Process(std::string_view definition, const ValueFunc& value) = 0;
};

class QIZProcessor final : public TemplateProcessor {
 public:
  // Neither version is used.
  std::string GetClusterClassTemplateName(std::string_view version, std::string_view name) const override;
  std::string GetTemplateName(std::string_view version, std::string_view flavor) const override;
  // The data values' top-level keys with their text defaults ("" for others).
  base::Result<std::map<std::string, std::string>> GetVariableMap(std::string_view definition) override;
  // Those keys in byte order.
  base::Result<std::vector<std::string>> GetVariables(std::string_view definition) override;
  // The rendered documents as YAML.
  base::Result<std::string> Process(std::string_view definition, const ValueFunc& value) override;

  std::shared_ptr<DefinitionParser> parser;
  std::vector<PathInfo> srcPaths;

 private:
  struct Loader {
    std::vector<std::shared_ptr<qiz::files::File>> files;
    std::shared_ptr<qiz::workspace::Library> root;
    std::shared_ptr<qiz::workspace::LibraryExecution> exec;
  };
  base::Result<Loader> getLoader(std::string_view definition);
  base::Result<std::vector<PathInfo>> getQizSrcDir(std::string_view definition);
  base::Result<std::vector<std::shared_ptr<qiz::files::File>>> getQizFiles(const std::vector<PathInfo>& paths) const;
};

using ProcessorOption = std::function<void(QIZProcessor&)>;
ProcessorOption InjectDefinitionParser(std::shared_ptr<DefinitionParser> parser);
std::shared_ptr<QIZProcessor> NewQizProcessor(const std::vector<ProcessorOption>& opts = {});

// Sets a file's engine type and template flag from a definition's mark.
base::Error updateFilesMetadata(qiz::files::File& file, std::string_view mark);

}  // namespace yamlprocessor
