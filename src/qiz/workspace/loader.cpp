/*
 * Evaluates YAML, text and Starlark files and resolves the load statements and data reads inside
 * them. A file with code becomes a compiled template that goes through Evaluate, which registers
 * it, builds its module table with NewAPI and runs it on a new Starlark thread. A load statement
 * on that thread comes back into Load, which finds the file from the libraries stored on the
 * thread and evaluates it in turn, so the whole process is recursive. The loader's members are
 * shared by all these levels: the converted data values, the compiled templates by path and the
 * chain of files being loaded.
 */
#include "qiz/workspace/loader.h"

#include <sstream>

#include "base/format.h"
#include "qiz/workspace/library_module.h"
#include "qiz/yamltemplate/yamltemplate.h"
#include "yaml/document_parser.h"

namespace qiz::workspace {

using core::Raise;

namespace {

// Stands in when the loader is given no UI, so ui_ can be used without a null check. As it reports
// debugging as off, it also lets EvalYAML take its path without compilation.
class NullUI final : public UI {
 public:
  std::ostream& DebugWriter() override { return sink_; }
  void Debugf(const std::string&) override {}
  void Printf(const std::string&) override {}
  void Warnf(const std::string&) override {}
  bool DebugEnabled() const override { return false; }

 private:
  // A stream without a buffer discards what is written to it.
  std::ostream sink_{nullptr};
};

// NewAPI falls back to this when the factory returns null, so a load of "@qiz:..." ends in an
// ordinary error and not in a null dereference.
class NoModules final : public ModuleAPI {
 public:
  base::Result<starlark::StringDict> FindModule(std::string_view name) const override {
    return base::Error(base::Sprintf(
        "builtin qiz library does not have module '%s' (hint: is it available in newer version of qiz?)",
        std::string(name)));
  }
};

// The function-local static is built on first use, so it does not depend on the initialization
// order of other files. It is returned by reference because SetModuleAPIFactory assigns through
// it.
ModuleAPIFactory& APIFactory() {
  static ModuleAPIFactory f = NewBuiltinModuleAPI;
  return f;
}

// The cast needs the exact stored type: a value set as another pointer type counts as missing and
// raises the same message. The types used by the three accessors below must therefore stay in step
// with the SetLocal calls in Evaluate.
template <class T>
T GetLocal(starlark::Thread& thread, const char* key, const char* missing) {
  const std::any* v = thread.Local(key);
  if (!v) Raise(missing);
  const T* p = std::any_cast<T>(v);
  if (!p) Raise(missing);
  return *p;
}

Library* CurrentLibrary(starlark::Thread& t) {
  return GetLocal<Library*>(t, kCurrLibraryKey, "Expected to find library associated with thread");
}
Library* RootLibrary(starlark::Thread& t) {
  return GetLocal<Library*>(t, kRootLibraryKey, "Expected to find root library associated with thread");
}
std::shared_ptr<ModuleAPI> QIZLibrary(starlark::Thread& t) {
  return GetLocal<std::shared_ptr<ModuleAPI>>(t, kQIZLibraryKey, "Expected to find QIZ library associated with thread");
}

// Each nested load adds several native stack frames, through Load, an Eval method and Evaluate.
// The cycle check stops only repeated files; this limit stops long chains of different ones.
constexpr size_t kMaxLoadDepth = 64;

}  // namespace

std::shared_ptr<UI> NewNullUI() { return std::make_shared<NullUI>(); }

// An empty function restores the builtin factory, so the stored one is never empty and NewAPI can
// call it unchecked.
void SetModuleAPIFactory(ModuleAPIFactory f) {
  APIFactory() = f ? std::move(f) : ModuleAPIFactory(NewBuiltinModuleAPI);
}

// Only overrides that hold a value are applied, so an explicit false replaces true while an unset
// one leaves the option as it was. The receiver is not changed.
TemplateLoaderOpts TemplateLoaderOpts::Merge(const TemplateLoaderOptsOverrides& o) const {
  TemplateLoaderOpts m = *this;
  if (o.IgnoreUnknownComments) m.IgnoreUnknownComments = *o.IgnoreUnknownComments;
  if (o.ImplicitMapKeyOverrides) m.ImplicitMapKeyOverrides = *o.ImplicitMapKeyOverrides;
  if (o.StrictYAML) m.StrictYAML = *o.StrictYAML;
  return m;
}

// --- data loader ------------------------------------------------------------

base::Result<std::vector<std::string>> DataLoader::FilePaths(std::string_view path) const {
  // A plain path is looked up from the library of the running template, a root path from the root
  // library. What is left after the root mark may be empty, and then the starting library itself
  // is listed.
  Library* lib = ctx_.Current;
  bool from_root = files::IsRootPath(path);
  if (from_root) {
    path.remove_prefix(1);
    lib = ctx_.Root;
  }
  if (!path.empty()) {
    auto found = lib->FindLibrary(path);
    if (!found.ok()) return found.error();
    lib = *found;
  }
  std::vector<std::string> out;
  for (const auto& f : lib->ListAccessibleFiles()) {
    // Paths are relative to the library that was listed; the root mark is put back if the request
    // had one.
    out.push_back(from_root ? files::MakeRootPath(f.RelativePath()) : f.RelativePath());
  }
  return out;
}

// Chooses the starting library as FilePaths does. The context is the one given to NewAPI, so a
// loaded file reads relative to its own library and not to that of the file that loaded it.
base::Result<std::string> DataLoader::FileData(std::string_view path) const {
  Library* lib = ctx_.Current;
  if (files::IsRootPath(path)) {
    path.remove_prefix(1);
    lib = ctx_.Root;
  }
  auto f = lib->FindFile(path);
  if (!f.ok()) return f.error();
  return f->File->Bytes();
}

// --- loader -----------------------------------------------------------------

TemplateLoader::TemplateLoader(std::shared_ptr<datavalues::Envelope> values,
                               std::vector<std::shared_ptr<datavalues::Envelope>> library_values,
                               std::vector<std::shared_ptr<datavalues::SchemaEnvelope>> library_schemas,
                               TemplateLoaderOpts opts, std::shared_ptr<const LibraryExecutionFactory> factory,
                               std::shared_ptr<UI> ui)
    : values_(std::move(values)),
      library_values_(std::move(library_values)),
      library_schemas_(std::move(library_schemas)),
      opts_(opts),
      factory_(std::move(factory)),
      ui_(ui ? std::move(ui) : NewNullUI()) {
  // NewAPI converts these values on its first call, so a loader without them could not serve any
  // template.
  if (!values_) Raise("Expected values to be non-nil");
}

// The key is the relative path alone, so a later template with the same path replaces the earlier
// one.
void TemplateLoader::AddCompiledTemplate(const std::string& path, std::shared_ptr<template_::CompiledTemplate> tpl) {
  compiled_[path] = std::move(tpl);
}

// Finds only what AddCompiledTemplate has stored, which is why templates are registered before
// they run.
base::Result<std::shared_ptr<template_::CompiledTemplate>> TemplateLoader::FindCompiledTemplate(
    std::string_view path) {
  if (auto it = compiled_.find(path); it != compiled_.end()) return it->second;
  return base::Error(base::Sprintf("Expected to find '%s' compiled template", std::string(path)));
}

// --- parsed sets --------------------------------------------------------------

namespace {
// Options decide what a parsed set contains, for example whether comments are kept, so a set is
// reused only under equal ones. A new parse option must be compared here too, or sets parsed
// differently would pass as the same.
bool SameOpts(const yaml::meta::DocSetOpts& a, const yaml::meta::DocSetOpts& b) {
  return a.without_comments == b.without_comments && a.strict == b.strict && a.associated_name == b.associated_name;
}
}  // namespace

// Entries are matched by the address of the file and the options, then checked against the current
// bytes. With take the entry leaves the cache, so the caller can alter the set without a later
// lookup seeing the changes.
std::shared_ptr<yaml::meta::DocumentSet> ParsedYAMLSets::Find(const files::File* file,
                                                              const yaml::meta::DocSetOpts& opts,
                                                              std::string_view bytes, bool take) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->file != file || !SameOpts(it->opts, opts)) continue;
    auto src = it->set->AsSourceBytes();
    if (!src || *src != bytes) {
      // The file changed since: parse it anew.
      entries_.erase(it);
      return nullptr;
    }
    auto set = it->set;
    // The set was copied out first, because erasing the entry invalidates the iterator.
    if (take) entries_.erase(it);
    return set;
  }
  return nullptr;
}

void ParsedYAMLSets::Add(const files::File* file, const yaml::meta::DocSetOpts& opts,
                         std::shared_ptr<yaml::meta::DocumentSet> set) {
  // Find compares source bytes before it returns a set, so one without them could never be reused
  // and is not stored.
  if (set->AsSourceBytes()) entries_.push_back(Entry{file, opts, std::move(set)});
}

// Template code in YAML is written in comments, so they are dropped only for files that are
// neither template nor library. EvalYAML also uses these options to parse a second time, and both
// parses must agree.
yaml::meta::DocSetOpts TemplateLoader::ParseOpts(const files::File& file) const {
  yaml::meta::DocSetOpts popts;
  popts.without_comments = !file.IsTemplate() && !file.IsLibrary();
  popts.strict = opts_.StrictYAML;
  popts.associated_name = file.RelativePath();
  return popts;
}

// With keep the set stays in the cache for a later call, which then receives the same object,
// including any change made to it meanwhile. Without keep a cached set is taken out, and a newly
// parsed one is not stored. If parsed_ is null, each call parses anew.
base::Result<std::shared_ptr<yaml::meta::DocumentSet>> TemplateLoader::EvalPlainYAML(const files::File& file,
                                                                                      bool keep) {
  auto bytes = file.Bytes();
  if (!bytes.ok()) return bytes.error();
  yaml::meta::DocSetOpts popts = ParseOpts(file);
  ui_->Debugf(base::Sprintf("## file %s (opts {WithoutComments:%t Strict:%t AssociatedName:%s})\n",
                            file.RelativePath(), popts.without_comments, popts.strict, popts.associated_name));
  if (parsed_) {
    if (auto kept = parsed_->Find(&file, popts, *bytes, !keep)) return kept;
  }
  auto set = yaml::meta::NewDocumentSetFromBytes(*bytes, popts);
  if (!set.ok()) {
    return base::Errorf("Unmarshaling YAML template '%s': %w", file.RelativePath(), set.error());
  }
  if (keep && parsed_) parsed_->Add(&file, popts, *set);
  return set;
}

// The common last step for compiled templates. Registration comes before the run because the
// template is handed this loader and may look itself up by path.
base::Result<template_::EvalResult> TemplateLoader::Evaluate(const LibraryExecutionContext& ctx,
                                                             const files::File& file,
                                                             const std::shared_ptr<template_::CompiledTemplate>& tpl) {
  AddCompiledTemplate(file.RelativePath(), tpl);
  if (ui_->DebugEnabled()) ui_->Debugf("### template\n" + tpl->DebugCodeAsString());

  auto api = NewAPI(ctx, tpl);
  if (!api.ok()) return api.error();

  starlark::Thread thread;
  thread.Name = "template=" + file.RelativePath();
  // The callback holds a plain pointer to the loader, which is enough because the thread lives no
  // longer than this call.
  thread.Load = [this](starlark::Thread& t, std::string_view m) { return Load(t, m); };
  // Load reads these three values back by exact type. They belong to this thread only, so a nested
  // load with another library leaves the outer template's libraries alone.
  thread.SetLocal(kCurrLibraryKey, ctx.Current);
  thread.SetLocal(kRootLibraryKey, ctx.Root);
  thread.SetLocal(kQIZLibraryKey, *api);
  return tpl->Eval(thread, this);
}

// Gathers the inputs for the module table of one template. The data loader and the library module
// are tied to ctx, so they are made anew for each evaluation, while the data values are shared.
base::Result<std::shared_ptr<ModuleAPI>> TemplateLoader::NewAPI(const LibraryExecutionContext& ctx,
                                                                const std::shared_ptr<template_::CompiledTemplate>& tpl) {
  ModuleAPIInputs in;
  // The callback does not keep the template alive; a call that comes after the template is gone
  // raises an error.
  std::weak_ptr<template_::CompiledTemplate> weak = tpl;
  in.replace_node = [weak](starlark::Thread&, const starlark::Builtin&, starlark::Args args,
                           starlark::Kwargs) -> base::Result<starlark::Value> {
    auto t = weak.lock();
    if (!t) Raise("expected compiled template to be alive");
    return t->TplReplaceNode(args);
  };
  // Runs on the first call only. Resetting values_ releases the envelope and also marks the
  // conversion as done, so later calls go straight to data_values_.
  if (values_) {
    // Every template reads the same plain form, and none the document again.
    data_values_ = yaml::meta::NewGoFromAST(values_->Doc->value);
    values_.reset();
  }
  in.data_values = data_values_;
  in.data_loader = std::make_shared<DataLoader>(ctx);
  // Without a factory no private library could be executed, so the input is left unset.
  if (factory_) in.library_module = LibraryModule(ctx, factory_, library_values_, library_schemas_).AsModule();
  std::shared_ptr<ModuleAPI> api;
  // Data values whose keys have no struct form fail the template, not the process.
  try {
    api = APIFactory()(std::move(in));
  } catch (const core::Panic& p) {
    return p.has_error() ? p.error() : base::Error(p.text());
  }
  if (!api) api = std::make_shared<NoModules>();
  return api;
}

// There are three ways out: a plain file returns its parsed set with no globals, a template
// without code returns a direct copy with empty globals, and the rest is compiled and run. Load
// treats missing and empty globals alike.
base::Result<TemplateLoader::YAMLResult> TemplateLoader::EvalYAML(const LibraryExecutionContext& ctx,
                                                                  const files::File& file) {
  auto set = EvalPlainYAML(file);
  if (!set.ok()) return set.error();
  // The tree is printed before either branch can change it, and only when debugging, since
  // printing a large document is wasted work otherwise.
  std::ostringstream printed;
  if (ui_->DebugEnabled()) (*set)->Print(printed);
  // A file marked as template or library also counts as plain when no templating is found in it,
  // and so never reaches NewAPI.
  if ((!file.IsTemplate() && !file.IsLibrary()) || !yamltemplate::HasTemplating(yaml::PlainValue(*set))) {
    (*set)->OverrideMapKeys();
    ui_->Debugf("### ast (plain)\n" + printed.str());
    return YAMLResult{std::nullopt, *set};
  }
  ui_->Debugf("### ast (templated)\n" + printed.str());
  yamltemplate::TemplateOpts topts{opts_.IgnoreUnknownComments, opts_.ImplicitMapKeyOverrides};
  auto compiler = yamltemplate::NewTemplate(file.RelativePath(), topts);
  // Without code (a data-values file, mostly) the program would only copy
  // the nodes: the copy is made directly, and the program is compiled only
  // when an error report asks for its lines. A listing to print needs it now.
  if (!ui_->DebugEnabled()) {
    // A null result means the template does need code, and control falls through to the full
    // compilation below.
    if (auto docs = compiler.EvalWithoutCode(**set)) {
      auto bytes = (*set)->AsSourceBytes();
      // Everything is captured by value, with no reference to the loader, the file or the parsed
      // set, because a report may ask for lines after they are gone. Parsing the same bytes with
      // the same options and instructions gives the lines the full compilation would have had. If
      // that fails, the report gets no lines, and the original error is not replaced by a new one.
      auto make = [name = file.RelativePath(), popts = ParseOpts(file), topts, bytes,
                   instructions = compiler.Instructions()]() -> std::vector<template_::Line> {
        auto again = yaml::meta::NewDocumentSetFromBytes(bytes ? *bytes : std::string(), popts);
        if (!again.ok()) return {};
        auto tpl = yamltemplate::Template(name, topts, instructions).Compile(*again);
        if (!tpl.ok()) return {};
        return (*tpl)->Code();
      };
      auto stand_in = template_::NewCompiledTemplateForReports(file.RelativePath(), std::move(make),
                                                               compiler.Instructions());
      // This path bypasses Evaluate, so the registration it would have done is made here.
      AddCompiledTemplate(file.RelativePath(), stand_in);
      // The module table is made for every evaluation, and may refuse the data values.
      auto api = NewAPI(ctx, stand_in);
      if (!api.ok()) return api.error();
      return YAMLResult{starlark::StringDict(), docs};
    }
  }
  auto tpl = compiler.Compile(*set);
  if (!tpl.ok()) {
    return base::Errorf("Compiling YAML template '%s': %w", file.RelativePath(), tpl.error());
  }
  auto r = Evaluate(ctx, file, *tpl);
  if (!r.ok()) return r.error();
  // A compiled YAML template must yield a document set; anything else is an internal error and is
  // raised, not returned.
  auto docs = yaml::meta::As<yaml::meta::DocumentSet>(r->value);
  if (!docs) Raise("expected YAML template to produce a document set");
  return YAMLResult{std::move(r->globals), docs};
}

// Follows the same pattern as EvalYAML, but without a parse cache or a shortcut for templates that
// have no code.
base::Result<TemplateLoader::TextResult> TemplateLoader::EvalText(const LibraryExecutionContext& ctx,
                                                                  const files::File& file) {
  auto bytes = file.Bytes();
  if (!bytes.ok()) return bytes.error();
  ui_->Debugf(base::Sprintf("## file %s\n", file.RelativePath()));
  if (!file.IsTemplate() && !file.IsLibrary()) {
    // The whole content becomes one text node without being parsed, so template marks in a plain
    // text file stay as literal text.
    auto root = std::make_shared<texttemplate::NodeRoot>();
    root->Items.push_back(yaml::PlainValue(std::shared_ptr<yaml::HostValue>(
        std::make_shared<texttemplate::NodeText>(yaml::filepos::NewUnknownPosition(), *bytes))));
    return TextResult{std::nullopt, root};
  }
  auto parsed = texttemplate::Parser().Parse(*bytes, file.RelativePath());
  if (!parsed.ok()) {
    return base::Errorf("Parsing text template '%s': %w", file.RelativePath(), parsed.error());
  }
  auto tpl = texttemplate::Template(file.RelativePath()).Compile(**parsed);
  if (!tpl.ok()) {
    return base::Errorf("Compiling text template '%s': %w", file.RelativePath(), tpl.error());
  }
  auto r = Evaluate(ctx, file, *tpl);
  if (!r.ok()) return base::Errorf("Evaluating text template: %w", r.error());
  // The value is checked to be a host object before it is cast, so both a wrong kind of value and
  // a wrong host type end in the raise below.
  auto root = r->value.IsHost() ? std::dynamic_pointer_cast<texttemplate::NodeRoot>(r->value.AsHost()) : nullptr;
  if (!root) Raise("expected text template to produce a text root");
  return TextResult{std::move(r->globals), root};
}

// The file's bytes are used as the program source directly. Creating the template returns no error
// of its own, so a fault in the source comes out of Evaluate with the prefix given below.
base::Result<starlark::StringDict> TemplateLoader::EvalStarlark(const LibraryExecutionContext& ctx,
                                                                const files::File& file) {
  auto bytes = file.Bytes();
  if (!bytes.ok()) return bytes.error();
  ui_->Debugf(base::Sprintf("## file %s\n", file.RelativePath()));
  auto set = std::make_shared<template_::InstructionSet>();
  auto tpl = template_::NewCompiledTemplateFromSource(file.RelativePath(), *bytes, set);
  tpl->UsePrograms(&programs_);
  auto r = Evaluate(ctx, file, tpl);
  if (!r.ok()) return base::Errorf("Evaluating starlark template: %w", r.error());
  return std::move(r->globals);
}

// Resolves a module name in stages: an optional "@name:" part picks a builtin module or a library,
// a root mark then moves to that library's root, and the rest is a file path. The globals are not
// kept here, so loading the same file twice evaluates it twice.
base::Result<starlark::StringDict> TemplateLoader::Load(starlark::Thread& thread, std::string_view module) {
  Library* current = CurrentLibrary(thread);
  Library* root = RootLibrary(thread);
  std::string path(module);

  if (path.starts_with("@")) {
    size_t colon = path.find(':');
    if (colon == std::string::npos) {
      return base::Error("Expected library path to be in format '@name:path' e.g. '@wendrel.local/team-a/lib:test.star' "
                         "or '@qiz:base64'");
    }
    // Splits at the first colon: for "@lib1:sub/x.star" the colon is at index 5, so the name is
    // the 4 characters "lib1" and the rest is "sub/x.star".
    std::string lib_name = path.substr(1, colon - 1);
    std::string rest = path.substr(colon + 1);
    // Checked before the library lookup, so a private library called "qiz" cannot be reached by
    // this name.
    if (lib_name == "qiz") return QIZLibrary(thread)->FindModule(rest);
    auto lib = current->FindAccessibleLibrary(lib_name);
    if (!lib.ok()) return lib.error();
    // The library becomes the root as well. A root path after the colon, or in files loaded from
    // there, then stays inside that library and does not reach the caller's root.
    current = root = *lib;
    path = rest;
  }
  if (files::IsRootPath(path)) {
    path = files::StripRootPath(path);
    current = root;
  }
  auto found = current->FindFile(path);
  if (!found.ok()) return found.error();
  const files::File& file = *found->File;
  if (!file.IsLibrary()) {
    return base::Error(base::Sprintf(
        "Expected file '%s' to be a library file, but was not (hint: library filename must end with '.lib.yml' or "
        "'.star'; use data.read(...) for loading non-templated file contents)",
        file.RelativePath()));
  }

  // A file that is already being loaded on this chain is a cycle.
  std::string key = base::Sprintf("%p:%s", static_cast<const void*>(found->Lib), file.RelativePath());
  // The key joins the library's address and the path, because two libraries may hold files of the
  // same relative path; the address is cut off again for the message. If a.star loads b.star and
  // that loads a.star, the report reads "a.star -> b.star -> a.star". A file evaluated directly,
  // not through Load, is not on the chain until something loads it.
  for (const auto& k : loading_) {
    if (k == key) {
      std::string chain;
      for (const auto& l : loading_) chain += l.substr(l.find(':') + 1) + " -> ";
      return base::Error(base::Sprintf("Load cycle detected: %s%s", chain, file.RelativePath()));
    }
  }
  // With 64 files already open, the next nested load is refused. Files loaded one after another do
  // not add up, since each leaves the chain when it is done.
  if (loading_.size() >= kMaxLoadDepth) {
    return base::Error(base::Sprintf("Loads nested deeper than %d files", kMaxLoadDepth));
  }
  loading_.push_back(key);
  // Removes the key on every way out, including a raised error. A key left behind would make a
  // later, valid load of the same file look like a cycle.
  struct Pop {
    std::vector<std::string>& v;
    ~Pop() { v.pop_back(); }
  } pop{loading_};

  // Uses the library in which the file was found, which may lie below the one the search began
  // from: for "a/c.yml" it is a, so relative loads inside that file start there.
  LibraryExecutionContext ctx{found->Lib, root, nullptr};
  switch (file.Type()) {
    case files::Type::kYAML: {
      auto r = EvalYAML(ctx, file);
      if (!r.ok()) return r.error();
      // A plain YAML file has no globals, so loading one gives an empty set of symbols and not an
      // error.
      return r->globals ? std::move(*r->globals) : starlark::StringDict();
    }
    case files::Type::kText: {
      auto r = EvalText(ctx, file);
      if (!r.ok()) return r.error();
      return r->globals ? std::move(*r->globals) : starlark::StringDict();
    }
    case files::Type::kStarlark: return EvalStarlark(ctx, file);
    default: return base::Error(base::Sprintf("File '%s' type is not a known", file.RelativePath()));
  }
}

}  // namespace qiz::workspace
