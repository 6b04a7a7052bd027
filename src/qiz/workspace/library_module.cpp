/*
 * Provides the Starlark "library" module, through which a template opens a private library, gives
 * it data values and schemas, and evaluates it. LibraryModule::Get makes a LibraryValue holding
 * the pending envelopes, and the with_ functions return a changed copy of it, so a value a
 * template already holds stays as it was. eval, export and data_values each create a new execution
 * and call Settle, which picks the envelopes meant for this library and passes the rest down. No
 * result is kept between calls, so a second eval does the work again.
 */
#include "qiz/workspace/library_module.h"

#include "base/format.h"
#include "qiz/overlay/overlay.h"
#include "qiz/yamltemplate/yamltemplate.h"
#include "starlark/module.h"

namespace qiz::workspace {

using datavalues::Envelope;
using datavalues::SchemaEnvelope;
using starlark::Args;
using starlark::Kwargs;
using starlark::Value;

namespace {

// One annotator for the whole process, empty until SetPlainMergeAnnotator fills it. While it is
// empty, WithDataValues uses the overlay package's own function.
PlainMergeAnnotator& Annotator() {
  static PlainMergeAnnotator f;
  return f;
}

// An opened private library; copied, never changed.
struct LibraryValue {
  // The name as given to library.get, without a leading '@'. Together with the alias it forms the
  // reference that envelopes are matched against.
  std::string path;
  std::string alias;
  // In the order they were added: first those passed on by the module, then one for each
  // with_data_values call.
  LibraryExecution::Envelopes data_values;
  LibraryExecution::SchemaEnvelopes schemas;
  LibraryExecutionContext ctx;
  std::shared_ptr<const LibraryExecutionFactory> factory;

  ref::LibraryRef Ref() const { return {path, alias}; }
};

// The outcome for one library: its final data values, and the envelopes that go on to the
// libraries below it.
struct Settled {
  std::shared_ptr<Envelope> values;
  LibraryExecution::Envelopes child_values;
  LibraryExecution::SchemaEnvelopes child_schemas;
};

// Offers every pending envelope to this library by its reference and sorts those that apply into
// use here and use further down. Schemas come first because computing the values needs the
// finished schema.
base::Result<Settled> Settle(const LibraryValue& lv, LibraryExecution& exec) {
  Settled s;
  LibraryExecution::SchemaEnvelopes own_schemas, deeper_schemas;
  for (const auto& e : lv.schemas) {
    auto [copy, here] = e->UsedInLibrary(lv.Ref());
    // No copy means that the envelope is not meant for this library, so it is dropped for this
    // evaluation. lv itself keeps the full list.
    if (!copy) continue;
    (here ? own_schemas : deeper_schemas).push_back(copy);
  }
  auto schemas = exec.Schemas(own_schemas);
  if (!schemas.ok()) return schemas.error();
  s.child_schemas = schemas->second;
  // Child schemas found by the execution come before the ones handed down from outside; the child
  // values below are joined in the same order.
  s.child_schemas.insert(s.child_schemas.end(), deeper_schemas.begin(), deeper_schemas.end());

  LibraryExecution::Envelopes own, after, deeper;
  for (const auto& e : lv.data_values) {
    auto copy = e->UsedInLibrary(lv.Ref());
    if (!copy) continue;
    // Tested before AfterLibMod, so an envelope on its way to a deeper library goes there whatever
    // that flag says.
    if (copy->IntendedForAnotherLibrary()) {
      deeper.push_back(copy);
    } else if (copy->AfterLibMod) {
      after.push_back(copy);
    } else {
      own.push_back(copy);
    }
  }
  // Envelopes marked AfterLibMod go behind all others for this library, so that they override
  // values set with with_data_values. A pending list of A (marked) and B is applied as B, A.
  own.insert(own.end(), after.begin(), after.end());
  auto values = exec.Values(own, schemas->first);
  if (!values.ok()) return values.error();
  s.values = values->first;
  s.child_values = values->second;
  s.child_values.insert(s.child_values.end(), deeper.begin(), deeper.end());
  return s;
}

// Settle and Eval must share one execution, made here from the library's context. keep_exports is
// set only by Export, which reads the symbols afterwards.
base::Result<EvalResult> EvalLibrary(const LibraryValue& lv, bool keep_exports = false) {
  auto exec = lv.factory->New(lv.ctx);
  auto s = Settle(lv, *exec);
  if (!s.ok()) return s.error();
  return exec->Eval(std::move(s->values), s->child_values, s->child_schemas, keep_exports);
}

// Declared ahead because the with_ functions below return new library values, while its definition
// in turn needs those functions.
Value MakeLibraryValue(std::shared_ptr<const LibraryValue> lv);

using Body = std::function<base::Result<Value>(const LibraryValue&, Args, Kwargs)>;

// Wraps a body as a Starlark builtin. The closure holds a share of lv, so the library value lives
// as long as any of its functions, even if a template keeps only the function. desc, when given,
// must contain one %s for the reference; with path "helpers" and alias "web", eval errors are
// described as "Evaluating library 'helpers~web'".
Value Member(const std::shared_ptr<const LibraryValue>& lv, const std::string& name, const char* desc, Body body) {
  core::StarlarkFunc f = [lv, body = std::move(body)](starlark::Thread&, const starlark::Builtin&, Args args,
                                                      Kwargs kwargs) { return body(*lv, args, kwargs); };
  if (desc) f = core::ErrDescWrapper(base::Sprintf(desc, lv->Ref().AsString()), std::move(f));
  return starlark::NewBuiltin(name, core::ErrWrapper(std::move(f)));
}

// Returns a new library value with one more data-values envelope at the end of its list. Nothing
// is evaluated yet, so a conflict with the schema can only show up in a later eval, export or
// data_values.
base::Result<Value> WithDataValues(const LibraryValue& lv, Args args, Kwargs kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto host = core::NewStarlarkValue(args[0]).AsHostValue();
  if (!host.ok()) return host.error();
  BASE_RETURN_IF_ERROR(core::CheckArgNames(kwargs, {"plain"}));
  auto plain = core::BoolArg(kwargs, "plain");
  if (!plain.ok()) return plain.error();
  auto doc = std::make_shared<yaml::meta::Document>();
  doc->value = yaml::meta::NewASTFromInterfaceWithNoPosition(*host);
  doc->SetPosition(yaml::filepos::NewUnknownPosition());
  // With plain set, the document is annotated here for an ordinary merge; otherwise it goes into
  // the envelope as converted.
  if (*plain) {
    BASE_RETURN_IF_ERROR(Annotator() ? Annotator()(*doc) : overlay::AnnotateForPlainMerge(*doc));
  }
  auto env = datavalues::NewEnvelope(doc);
  if (!env.ok()) return env.error();
  // The copy is what keeps lv unchanged: two calls on the same library value give two results that
  // know nothing of each other's values.
  auto next = std::make_shared<LibraryValue>(lv);
  next->data_values.push_back(*env);
  return MakeLibraryValue(next);
}

// Works like WithDataValues but adds to the schema list, and has no step that annotates for a
// plain merge.
base::Result<Value> WithDataValuesSchema(const LibraryValue& lv, Args args, Kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto host = core::NewStarlarkValue(args[0]).AsHostValue();
  if (!host.ok()) return host.error();
  auto doc = std::make_shared<yaml::meta::Document>();
  doc->value = yaml::meta::NewASTFromInterface(*host);
  doc->SetPosition(yaml::filepos::NewUnknownPosition());
  auto env = datavalues::NewSchemaEnvelope(doc);
  if (!env.ok()) return env.error();
  auto next = std::make_shared<LibraryValue>(lv);
  next->schemas.push_back(*env);
  return MakeLibraryValue(next);
}

// Runs the library's templates and hands the resulting document set back as a YAML fragment.
base::Result<Value> Eval(const LibraryValue& lv, Args args, Kwargs) {
  if (!args.empty()) return base::Error("expected no arguments");
  auto r = EvalLibrary(lv);
  if (!r.ok()) return r.error();
  return yamltemplate::NewStarlarkFragment(yaml::PlainValue(r->DocSet));
}

base::Result<Value> DataValues(const LibraryValue& lv, Args args, Kwargs) {
  if (!args.empty()) return base::Error("expected no arguments");
  auto exec = lv.factory->New(lv.ctx);
  // Settling is enough here: the values are final at this point, so Eval is not called on the
  // execution.
  auto s = Settle(lv, *exec);
  if (!s.ok()) return s.error();
  yaml::PlainValue plain = yaml::meta::NewGoFromAST(s->values->Doc->value);
  return core::NewHostValueWithOpts(plain, true, nullptr).AsStarlarkValue();
}

// Evaluates the library and returns the one symbol with the given name. The optional path narrows
// the search to a single file, which settles the case where several files define that name.
base::Result<Value> Export(const LibraryValue& lv, Args args, Kwargs kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto name = core::NewStarlarkValue(args[0]).AsString();
  if (!name.ok()) return name.error();
  std::optional<std::string> path;
  for (const auto& kw : kwargs) {
    auto k = core::NewStarlarkValue(kw.name).AsString();
    if (!k.ok()) return k.error();
    if (*k != "path") return base::Error(base::Sprintf("Unexpected keyword argument '%s'", *k));
    auto p = core::NewStarlarkValue(kw.value).AsString();
    if (!p.ok()) return p.error();
    path = *p;
  }
  // Checked before the evaluation, so a private name is refused without running the library.
  if (name->starts_with("_")) return base::Error("Symbols starting with '_' are private, and cannot be exported");
  auto r = EvalLibrary(lv, true);
  if (!r.ok()) return r.error();
  std::vector<std::pair<std::string, Value>> found;
  for (const auto& e : r->Exports) {
    // The path must equal the exported file's path exactly; a partial path finds nothing.
    if (path && e.Path != *path) continue;
    if (const Value* v = e.Symbols.Find(*name)) found.emplace_back(e.Path, *v);
  }
  if (found.size() == 1) return found[0].second;
  if (found.empty()) return base::Error(base::Sprintf("Expected to find exported symbol '%s', but did not", *name));
  // Lists every file that defines the symbol, as in "a.star, b.star", so that the user can choose
  // one with path.
  std::string paths;
  for (size_t i = 0; i < found.size(); i++) paths += (i ? ", " : "") + found[i].first;
  return base::Error(base::Sprintf(
      "Expected to find exactly one exported symbol '%s', but found multiple across files: %s", *name, paths));
}

// All five functions share the same lv, so building the module copies no envelopes.
Value MakeLibraryValue(std::shared_ptr<const LibraryValue> lv) {
  starlark::StringDict members;
  members.Set("with_data_values", Member(lv, "library.with_data_values", nullptr, WithDataValues));
  members.Set("with_data_values_schema", Member(lv, "library.with_data_values_schema", nullptr, WithDataValuesSchema));
  members.Set("eval", Member(lv, "library.eval", "Evaluating library '%s'", Eval));
  members.Set("export", Member(lv, "library.export", "Exporting from library '%s'", Export));
  members.Set("data_values", Member(lv, "library.data_values", "Exporting from library '%s'", DataValues));
  return starlark::starlarkstruct::MakeModuleValue("library", std::move(members));
}

}  // namespace

void SetPlainMergeAnnotator(PlainMergeAnnotator f) { Annotator() = std::move(f); }

starlark::StringDict LibraryModule::AsModule() const {
  // The builtin may be called after this module object is gone, so it holds its own copy.
  auto self = std::make_shared<LibraryModule>(*this);
  starlark::StringDict members;
  members.Set("get", starlark::NewBuiltin("library.get", core::ErrWrapper([self](starlark::Thread&,
                                                                                const starlark::Builtin&, Args args,
                                                                                Kwargs kwargs) {
                return self->Get(args, kwargs);
              })));
  return starlark::StringDict{{"library", starlark::starlarkstruct::MakeModuleValue("library", std::move(members))}};
}

// Opens a private library of the current one and returns its value with nothing evaluated. All
// arguments are checked before the library is looked up.
base::Result<Value> LibraryModule::Get(Args args, Kwargs kwargs) const {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto name = core::NewStarlarkValue(args[0]).AsString();
  if (!name.ok()) return name.error();
  std::string alias;
  TemplateLoaderOptsOverrides overrides;
  for (const auto& kw : kwargs) {
    auto k = core::NewStarlarkValue(kw.name).AsString();
    if (!k.ok()) return k.error();
    core::StarlarkValue v(kw.value);
    if (*k == "alias") {
      auto a = v.AsString();
      if (!a.ok()) return a.error();
      alias = *a;
      // The alias is the one keyword with a string value; the others go on to be read as booleans.
      continue;
    }
    // Picks the override that the keyword stands for. A keyword that is not passed leaves its
    // override untouched, and null marks an unknown name.
    std::optional<bool>* slot = *k == "strict"                       ? &overrides.StrictYAML
                                : *k == "ignore_unknown_comments"    ? &overrides.IgnoreUnknownComments
                                : *k == "implicit_map_key_overrides" ? &overrides.ImplicitMapKeyOverrides
                                                                     : nullptr;
    if (!slot) return base::Error(base::Sprintf("Unexpected kwarg '%s'", *k));
    auto b = v.AsBool();
    if (!b.ok()) return b.error();
    *slot = *b;
  }
  // '@' introduces a library in reference texts, whereas here the bare path is expected.
  if (name->starts_with("@")) {
    return base::Error(base::Sprintf("Expected library '%s' to be specified without '@'", *name));
  }
  auto lib = ctx_.Current->FindAccessibleLibrary(*name);
  if (!lib.ok()) return lib.error();
  auto lv = std::make_shared<LibraryValue>();
  lv->path = *name;
  lv->alias = alias;
  // The pending envelopes are taken over unfiltered. Which of them apply depends on path and
  // alias, and Settle decides that at each evaluation.
  lv->data_values = library_values_;
  lv->schemas = library_schemas_;
  // The opened library fills both library slots of the new context, so its execution starts from
  // there and not from the caller's library.
  lv->ctx = LibraryExecutionContext{*lib, *lib, ctx_.keep};
  // The overrides travel with this value's factory, so copies made by the with_ functions are
  // evaluated with the same settings.
  lv->factory = factory_->WithTemplateLoaderOptsOverrides(overrides);
  return MakeLibraryValue(lv);
}

}  // namespace qiz::workspace
