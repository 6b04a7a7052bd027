/*
 * Settles a library's schema and data values, then renders its files to YAML and text. Schemas and
 * Values pick files by annotation, mark them as not for output and fold their documents one by one
 * through ApplyOverlay. Eval renders what is still marked for output, so they must run before it.
 * Eval then passes its YAML sets through ApplyOverlayPostProcessing, sorts and prints them. Every
 * step builds its own loader and Starlark heap; an execution's steps share the parsed YAML sets
 * and the marks on the files.
 */
#include "qiz/workspace/execution.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "qiz/overlay/overlay.h"
#include "qiz/yamltemplate/yamltemplate.h"

namespace qiz::workspace {

using datavalues::Envelope;
using datavalues::SchemaEnvelope;

namespace {

// The function-local static is built at the first call, so SetOverlayApplier works even from a
// static initialiser in another source file. It holds an empty function until one is set, which
// ApplyOverlay tests for.
OverlayApplier& Applier() {
  static OverlayApplier f;
  return f;
}

// The separator goes before every part but the first: no parts give an empty string, one part
// gives itself, and "data values" and "schema" with ", and " give "data values, and schema".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The annotation names of a node's comments, read as template annotations.
base::Result<std::vector<std::string>> CommentAnnotationNames(const yaml::meta::Node& n) {
  // Duplicates and comment order are kept, because Extract counts how often a name occurs; a set
  // would hide a repeated annotation.
  std::vector<std::string> names;
  for (const auto& c : n.GetComments()) {
    auto a = yamltemplate::NewTemplateAnnotationFromYAMLComment(*c, n.GetPosition(), true);
    // One comment that cannot be read fails the whole node, so a caller never gets a partial list.
    if (!a.ok()) return a.error();
    names.push_back(a->Name);
  }
  return names;
}

// The kind name of a node in messages, as yaml::meta::TypeName gives it.
std::string NodeKindName(const yaml::meta::Node& n) {
  switch (n.type()) {
    case yaml::meta::NodeType::kDocumentSet: return "document set";
    case yaml::meta::NodeType::kDocument: return "document";
    case yaml::meta::NodeType::kMap: return "map";
    case yaml::meta::NodeType::kMapItem: return "map item";
    case yaml::meta::NodeType::kArray: return "array";
    case yaml::meta::NodeType::kArrayItem: return "array item";
  }
  // Reached only by a type outside the listed kinds. With no default label above, compilers that
  // warn about enum switches can point at a kind added later.
  return "node";
}

// Fails on the first node in document order, other than a document, that carries the annotation. A
// root that is no node has nothing to check and passes.
base::Error CheckNonDocs(const yaml::PlainValue& root, std::string_view annotation) {
  if (!root.IsNode()) return {};
  // Depth first, parents before children; nodes are read in place, as large
  // data-values files have many and few carry comments.
  std::vector<yaml::meta::Node*> work{root.AsNode().get()}, children;
  while (!work.empty()) {
    // Raw pointers are enough here: root keeps the tree alive and the walk changes none of it.
    yaml::meta::Node& n = *work.back();
    work.pop_back();
    if (!n.GetComments().empty()) {
      // Every comment of the node is read, whatever annotation is asked for, so a malformed one
      // fails the check even if it is unrelated.
      auto names = CommentAnnotationNames(n);
      if (!names.ok()) return names.error();
      for (const auto& name : *names) {
        // The document set itself is refused too, not just maps, arrays and their items. With
        // @data/values above a key, the message says "map item (v.yml:3)".
        if (name == annotation && n.type() != yaml::meta::NodeType::kDocument) {
          std::string pos = n.GetPosition() ? n.GetPosition()->AsCompactString() : "?";
          return base::Error(base::Sprintf("Found @%s on %s (%s); only documents (---) can be annotated with @%s",
                                           std::string(annotation), NodeKindName(n), pos, std::string(annotation)));
        }
      }
    }
    // The buffer is reused from node to node to keep its capacity. Without the clear, the previous
    // node's children would be queued a second time.
    children.clear();
    if (base::Error err = yaml::meta::ForEachChildNode(n, [&](yaml::meta::Node& c) {
          children.push_back(&c);
          return base::Error();
        })) {
      return err;
    }
    // The stack is popped from its back, so children A, B go on as B, A and A is visited first.
    // That is what makes the first reported error the first in the document.
    work.insert(work.end(), children.rbegin(), children.rend());
  }
  return {};
}

// The annotated documents of one data-values or schema file.
base::Result<DocExtractor::Docs> ExtractDocs(TemplateLoader& loader, const FileInLibrary& f,
                                             std::string_view annotation, std::string_view only_msg) {
  // The file is evaluated with its own library as Current but with a new, file-less library as
  // Root. Root is a bare pointer, so keep has to own that library while ctx is in use.
  LibraryExecutionContext ctx;
  ctx.keep = NewRootLibrary({});
  ctx.Current = f.Lib;
  ctx.Root = ctx.keep.get();
  auto r = loader.EvalYAML(ctx, *f.File);
  if (!r.ok()) return r.error();
  auto split = DocExtractor(r->docs).Extract(annotation);
  if (!split.ok()) return split.error();
  // Documents without the annotation are tolerated only when empty, and are then dropped; one with
  // content fails the file.
  for (const auto& d : split->second) {
    // only_msg is a format string with one %s, which takes the file's path.
    if (!d->IsEmpty()) return base::Error(base::Sprintf(std::string(only_msg), f.File->RelativePath()));
  }
  return split->first;
}

// Appends the envelopes of the annotated documents of every file, in file
// order, then `overlays`. The errors are the caller's to wrap.
template <class Env, class NewEnvelope>
base::Error AppendEnvelopes(TemplateLoader& loader, const std::vector<FileInLibrary>& fs, std::string_view annotation,
                            std::string_view only_msg, NewEnvelope new_envelope,
                            const std::vector<std::shared_ptr<Env>>& overlays, std::vector<std::shared_ptr<Env>>& envs) {
  // The order of envs is the order of merging, where a later envelope overrides an earlier one.
  // Entries the caller already put in, such as schema defaults, stay in front.
  for (const auto& f : fs) {
    auto docs = ExtractDocs(loader, f, annotation, only_msg);
    // The file's name is added here, and %w keeps the inner error as the cause. An envelope error
    // below goes back without the name.
    if (!docs.ok()) return base::Errorf("Templating file '%s': %w", f.File->RelativePath(), docs.error());
    for (const auto& d : *docs) {
      auto e = new_envelope(d);
      if (!e.ok()) return e.error();
      envs.push_back(*e);
    }
  }
  // They go last so that values given from outside override those of the files.
  envs.insert(envs.end(), overlays.begin(), overlays.end());
  return {};
}

// The envelopes meant for this library, in order; the others go to `others`.
template <class Env>
std::vector<std::shared_ptr<Env>> OwnEnvelopes(const std::vector<std::shared_ptr<Env>>& envs,
                                               std::vector<std::shared_ptr<Env>>& others) {
  std::vector<std::shared_ptr<Env>> own;
  // The conditional yields a reference to one of the two vectors, so the push changes the real
  // one. Entries already in others are kept.
  for (const auto& e : envs) (e->IntendedForAnotherLibrary() ? others : own).push_back(e);
  return own;
}

// Overlays work on sets, so a single document needs a wrapper. The document is shared with the new
// set, not copied.
std::shared_ptr<yaml::meta::DocumentSet> SetOf(std::shared_ptr<yaml::meta::Document> d) {
  auto s = std::make_shared<yaml::meta::DocumentSet>();
  s->items.push_back(std::move(d));
  return s;
}

base::Result<std::shared_ptr<yaml::meta::Document>> Merge(std::shared_ptr<yaml::meta::Document> left,
                                                          std::shared_ptr<yaml::meta::Document> right,
                                                          const char* thread_name) {
  // The operation only borrows the thread's address, so the thread must live until ApplyOverlay
  // returns.
  starlark::Thread thread;
  thread.Name = thread_name;
  // The final true is ExactMatch; ApplyOverlayPostProcessing passes false.
  auto r = ApplyOverlay({{SetOf(std::move(left))}, SetOf(std::move(right)), &thread, true});
  if (!r.ok()) return r.error();
  // An overlay may remove the document altogether. An empty document stands in for it, so that
  // MergeInto does not see a null accumulator and take the next document as the first.
  if (r->empty() || (*r)[0]->items.empty()) return datavalues::NewEmptyDataValuesDocument();
  return (*r)[0]->items[0];
}

// Folds `doc` into `acc`: the first document as it is, each later one
// overlaid on what came before.
base::Error MergeInto(std::shared_ptr<yaml::meta::Document>& acc, std::shared_ptr<yaml::meta::Document> doc,
                      const char* thread_name) {
  // Nothing is merged yet, so acc simply shares this document. If it holds a: 1, b: 2 and the next
  // one b: 3, the merge below gives a: 1, b: 3.
  if (!acc) {
    acc = std::move(doc);
    return {};
  }
  BASE_ASSIGN_OR_RETURN(acc, Merge(acc, std::move(doc), thread_name));
  return {};
}

// The YAML printer, with room for the whole text made once the first document
// shows its size: a large output then grows without being copied.
class SizingPrinter final : public yaml::meta::DocumentPrinter {
 public:
  // 64 shifted left by 20 bits is 67,108,864 bytes. It limits only what is reserved ahead; longer
  // text still grows the string as usual.
  static constexpr size_t kMaxRoom = size_t(64) << 20;
  SizingPrinter(std::string* buf, size_t docs) : buf_(buf), docs_(docs), printer_(buf) {}
  base::Error Print(const yaml::meta::Document& doc) override {
    BASE_RETURN_IF_ERROR(printer_.Print(doc));
    // Only the first document triggers the reservation, since its size is the only basis for the
    // estimate.
    if (!sized_) {
      // The estimate is the first document's size times the document count, plus a quarter. 1,000
      // bytes and 10 documents give 10,000 / 4 * 5 = 12,500 bytes. Dividing before multiplying
      // drops at most three bytes before the scaling.
      sized_ = true;
      // Pages of the room that stay unwritten cost nothing; the cap bounds
      // what a large first document can ask for.
      buf_->reserve(std::min(buf_->size() * docs_ / 4 * 5, kMaxRoom));
    }
    return {};
  }

 private:
  // Borrowed, and the same string printer_ writes to, so its size after a print is the text so
  // far. It must outlive the printer.
  std::string* buf_;
  size_t docs_;
  yaml::meta::YAMLPrinter printer_;
  bool sized_ = false;
};

// The set is captured by reference, as it is needed only for its document count when the printer
// is made.
base::Result<std::string> PrintYAML(const yaml::meta::DocumentSet& set) {
  return set.AsBytesWithPrinter(
      [&set](std::string* buf) { return std::make_unique<SizingPrinter>(buf, set.items.size()); });
}

// These are the file's own relative paths, used in error messages; Eval names its output with
// FileInLibrary::RelativePath instead.
std::vector<std::string> FileDescs(const std::vector<FileInLibrary>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.File->RelativePath());
  return out;
}

}  // namespace

// Replaces the applier for the whole process. An empty function brings back the direct call to
// overlay::Op in ApplyOverlay.
void SetOverlayApplier(OverlayApplier f) { Applier() = std::move(f); }

base::Result<DocSets> ApplyOverlay(const OverlayOp& op) {
  if (Applier()) return Applier()(op);
  yaml::List left;
  for (const auto& s : op.Left) left.push_back(yaml::PlainValue(s));
  // overlay::Op takes one left value, so the sets are wrapped in a list and the result is a list
  // again, unpacked below.
  auto r = overlay::Op{yaml::PlainValue::NewList(std::move(left)), yaml::PlainValue(op.Right), op.Thread,
                       op.ExactMatch}
               .Apply();
  if (!r.ok()) return r.error();
  DocSets out;
  // ApplyOverlayPostProcessing finds the file of each result by the set's address, so for its
  // calls the operation has to return the Left set objects themselves, not copies.
  for (const auto& v : *r->AsList()) out.push_back(yaml::meta::As<yaml::meta::DocumentSet>(v));
  return out;
}

// --- document extractor -----------------------------------------------------

base::Result<std::pair<DocExtractor::Docs, DocExtractor::Docs>> DocExtractor::Extract(
    std::string_view annotation) const {
  // This runs over the whole set before any document is sorted, so a misplaced annotation is
  // reported ahead of a repeated one.
  BASE_RETURN_IF_ERROR(CheckNonDocs(yaml::PlainValue(docs_), annotation));
  std::pair<Docs, Docs> out;
  for (const auto& d : docs_->items) {
    auto names = CommentAnnotationNames(*d);
    if (!names.ok()) return names.error();
    // A count of 1 puts the document in first, 0 in second, and 2 or more is an error. Both lists
    // keep the set's order and share its documents.
    long n = std::count(names->begin(), names->end(), std::string(annotation));
    if (n > 1) {
      return base::Error(base::Sprintf("%s annotation may only be used once per document", std::string(annotation)));
    }
    (n == 1 ? out.first : out.second).push_back(d);
  }
  return out;
}

// --- factory ----------------------------------------------------------------

std::shared_ptr<LibraryExecutionFactory> NewLibraryExecutionFactory(std::shared_ptr<UI> ui, TemplateLoaderOpts opts) {
  // A null UI is replaced here, so executions can call ui_ without testing it.
  return std::make_shared<LibraryExecutionFactory>(ui ? std::move(ui) : NewNullUI(), opts);
}

// Gives a new factory with the same UI. This one, and the executions already made from it, keep
// their options.
std::shared_ptr<LibraryExecutionFactory> LibraryExecutionFactory::WithTemplateLoaderOptsOverrides(
    const TemplateLoaderOptsOverrides& o) const {
  return std::make_shared<LibraryExecutionFactory>(ui_, opts_.Merge(o));
}

std::shared_ptr<LibraryExecution> LibraryExecutionFactory::New(LibraryExecutionContext ctx) const {
  // shared_from_this needs the factory to be owned by a shared_ptr already, and throws otherwise.
  // The execution then keeps the factory alive.
  return std::make_shared<LibraryExecution>(std::move(ctx), ui_, opts_, shared_from_this());
}

// --- execution --------------------------------------------------------------

std::unique_ptr<TemplateLoader> LibraryExecution::NewLoader(std::shared_ptr<Envelope> values, Envelopes lib_values,
                                                            SchemaEnvelopes lib_schemas) const {
  auto loader = std::make_unique<TemplateLoader>(std::move(values), std::move(lib_values), std::move(lib_schemas),
                                                 opts_, factory_, ui_);
  // Each step has its own loader, but all of them get the same parsed sets.
  loader->UseParsedSets(parsed_);
  return loader;
}

base::Result<std::vector<FileInLibrary>> LibraryExecution::FilesByAnnotation(std::string_view annotation,
                                                                             TemplateLoader& loader) {
  std::vector<FileInLibrary> out;
  for (auto& f : ctx_.Current->ListAccessibleFiles()) {
    // Other types and YAML that is not a template are passed over, so an annotation in such a file
    // has no effect.
    if (f.File->Type() != files::Type::kYAML || !f.File->IsTemplate()) continue;
    auto set = loader.EvalPlainYAML(*f.File, true);
    if (!set.ok()) return set.error();
    // Every YAML template goes through this, annotated or not, which is how a misplaced annotation
    // is found in any of them.
    auto split = DocExtractor(*set).Extract(annotation);
    if (!split.ok()) return split.error();
    if (!split->first.empty()) {
      // The mark is set on the shared file object and outlasts this step; it keeps a data-values
      // or schema file out of Eval's output. One annotated document is enough to take the whole
      // file.
      f.File->MarkForOutput(false);
      out.push_back(f);
    }
  }
  return out;
}

base::Result<std::pair<std::shared_ptr<datavalues::Schema>, LibraryExecution::SchemaEnvelopes>>
LibraryExecution::Schemas(const SchemaEnvelopes& extra) {
  // Cycles the templates leave behind are freed when the step ends.
  starlark::Heap heap;
  // Locals are destroyed in reverse order: the loader first, then the scope, then the heap. Keep
  // the declarations in this order so that nothing outlives the heap it uses.
  starlark::HeapScope scope(heap);
  // Schema files are evaluated with empty values, because data values are settled only after the
  // schema.
  auto loader = NewLoader(datavalues::NewEmptyEnvelope(), {}, {});
  auto fs = FilesByAnnotation(datavalues::kAnnotationDataValuesSchema, *loader);
  if (!fs.ok()) return fs.error();
  return ApplySchemas(*fs, extra, *loader);
}

base::Result<std::pair<std::shared_ptr<Envelope>, LibraryExecution::Envelopes>> LibraryExecution::Values(
    const Envelopes& extra, const std::shared_ptr<datavalues::Schema>& schema) {
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  // Data-values files also start from empty values: their own documents are what the step is about
  // to merge.
  auto loader = NewLoader(datavalues::NewEmptyEnvelope(), {}, {});
  auto fs = FilesByAnnotation(datavalues::kAnnotationDataValues, *loader);
  if (!fs.ok()) return fs.error();
  // The schema is dereferenced in there, so it must not be null; callers without one pass
  // datavalues::NewNullSchema().
  return ApplyDataValues(*fs, extra, schema, *loader);
}

base::Result<EvalResult> LibraryExecution::Eval(std::shared_ptr<Envelope> values,
                                                const Envelopes& library_values,
                                                const SchemaEnvelopes& library_schemas, bool keep_exports) {
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  auto loader = NewLoader(std::move(values), library_values, library_schemas);
  EvalResult result;
  FileDocSets outputs;
  for (const auto& f : ctx_.Current->ListAccessibleFiles()) {
    // Current is the library the file belongs to, which may differ from the execution's own, while
    // Root is the same for every file.
    LibraryExecutionContext fctx{f.Lib, ctx_.Root, ctx_.keep};
    const files::File& file = *f.File;
    // Output wins over library use: a file that is both is rendered and not exported. A file that
    // is neither, such as a data-values file marked off earlier, is skipped.
    if (file.IsForOutput()) {
      switch (file.Type()) {
        case files::Type::kYAML: {
          auto r = loader->EvalYAML(fctx, file);
          if (!r.ok()) return r.error();
          // YAML sets wait here because an overlay in one file may change documents of another, so
          // nothing can be printed until all files are evaluated.
          outputs.emplace_back(f, r->docs);
          break;
        }
        case files::Type::kText: {
          auto r = loader->EvalText(fctx, file);
          if (!r.ok()) return r.error();
          std::string text = r->root->AsString();
          if (ui_->DebugEnabled()) ui_->Debugf(base::Sprintf("### %s result\n%s", f.RelativePath(), text));
          // Text takes no part in overlays and is finished at once, so text files precede all YAML
          // files in result.Files.
          result.Files.emplace_back(f.RelativePath(), std::move(text), file.Type());
          break;
        }
        // A Starlark file explicitly marked for output ends up here.
        default: return base::Error("Unknown file type");
      }
    } else if (file.IsLibrary()) {
      std::optional<starlark::StringDict> globals;
      switch (file.Type()) {
        case files::Type::kYAML: {
          auto r = loader->EvalYAML(fctx, file);
          if (!r.ok()) return r.error();
          globals = std::move(r->globals);
          break;
        }
        case files::Type::kText: {
          auto r = loader->EvalText(fctx, file);
          if (!r.ok()) return r.error();
          globals = std::move(r->globals);
          break;
        }
        case files::Type::kStarlark: {
          auto r = loader->EvalStarlark(fctx, file);
          if (!r.ok()) return r.error();
          globals = std::move(*r);
          break;
        }
        // Library files of other types have nothing to evaluate; continue moves on to the next
        // file and also skips the export.
        default: continue;
      }
      if (keep_exports) {
        // A file without globals still gets an entry, with an empty dict.
        result.Exports.push_back({f.RelativePath(), globals ? std::move(*globals) : starlark::StringDict()});
      }
    }
  }

  // Library inputs that no library module took.
  std::vector<std::string> kinds, descs;
  // Envelopes are marked as used while templates evaluate, so this check is meaningful only after
  // the loop above.
  for (const auto& e : library_values) {
    if (!e->IsUsed()) descs.push_back(e->Desc());
  }
  if (!descs.empty()) kinds.push_back("data values");
  // The count so far tells whether schemas add anything. With two unused values and one unused
  // schema, before is 2, descs grows to 3, and "schema" is named as well.
  size_t before = descs.size();
  for (const auto& e : library_schemas) {
    if (!e->IsUsed()) descs.push_back(e->Desc());
  }
  if (descs.size() > before) kinds.push_back("schema");
  if (!descs.empty()) {
    return base::Error(base::Sprintf("Expected all provided library %s documents to be used but found unused: %s",
                                     Join(kinds, ", and "), Join(descs, ", ")));
  }

  // Loads run only while files are evaluated.
  loader->ForgetPrograms();
  // Collecting after the programs are dropped lets values go that only they kept reachable, before
  // the overlays and the printed text need memory.
  heap.Collect();

  auto post = ApplyOverlayPostProcessing(outputs);
  if (!post.ok()) return post.error();
  std::vector<FileInLibrary> order;
  for (const auto& [f, _] : *post) order.push_back(f);
  // Overlays leave the sets in evaluation order, so the output order is settled again here.
  BASE_RETURN_IF_ERROR(SortFilesInLibrary(order));
  // The first set of each file.
  std::unordered_map<const files::File*, const yaml::meta::DocumentSet*> set_of;
  set_of.reserve(post->size());
  for (const auto& [f, set] : *post) set_of.emplace(f.File.get(), set.get());
  result.DocSet = std::make_shared<yaml::meta::DocumentSet>();
  for (const auto& f : order) {
    // at() cannot miss, since order and set_of were both filled from post.
    const auto& set = set_of.at(f.File.get());
    // DocSet shares its documents with the per-file sets and lists them in the order in which the
    // files are printed.
    for (const auto& d : set->items) result.DocSet->items.push_back(d);
    auto bytes = PrintYAML(*set);
    if (!bytes.ok()) return bytes.error();
    // The test comes first so that a large output is not formatted for nothing. The text is moved
    // away below, so this must stay ahead of it.
    if (ui_->DebugEnabled()) ui_->Debugf(base::Sprintf("### %s result\n%s", f.RelativePath(), *bytes));
    result.Files.emplace_back(f.RelativePath(), std::move(*bytes), f.File->Type());
  }
  return result;
}

// --- data-values pre-processing ---------------------------------------------

base::Result<std::pair<std::shared_ptr<Envelope>, LibraryExecution::Envelopes>> ApplyDataValues(
    std::vector<FileInLibrary> fs, const LibraryExecution::Envelopes& overlays,
    const std::shared_ptr<datavalues::Schema>& schema, TemplateLoader& loader) {
  // fs is captured by reference, so once the sort has run, the message lists the files in the
  // order they are merged. The original error is passed on as the cause.
  auto wrap = [&](const base::Error& err) {
    std::vector<std::string> order = FileDescs(fs);
    if (!overlays.empty()) order.push_back("additional data values");
    return base::Error(
        base::Sprintf("Overlaying data values (in following order: %s): %s", Join(order, ", "), err.Message()), err);
  };
  if (base::Error err = SortFilesInLibrary(fs); err) return wrap(err);

  LibraryExecution::Envelopes envs;
  // Schema defaults go in first, so every file and every extra value can override them.
  if (auto defaults = schema->DefaultDataValues()) {
    auto e = datavalues::NewEnvelope(defaults);
    if (!e.ok()) return wrap(e.error());
    envs.push_back(*e);
  }
  if (base::Error err = AppendEnvelopes(loader, fs, datavalues::kAnnotationDataValues,
                                       "Expected data values file '%s' to only have data values documents",
                                       datavalues::NewEnvelope, overlays, envs)) {
    return wrap(err);
  }

  LibraryExecution::Envelopes others;
  std::shared_ptr<yaml::meta::Document> result;
  for (const auto& e : OwnEnvelopes(envs, others)) {
    // The merged document is typed and checked after each step, not just at the end, so merging
    // stops at the first envelope that makes it invalid. The first round covers the defaults.
    if (base::Error err = MergeInto(result, e->Doc, "data-values-pre-processing")) return wrap(err);
    auto errs = schema->AssignType(*result);
    // Values are checked only if types could be assigned; otherwise the typing errors are the ones
    // reported.
    if (errs.empty()) errs = schema->CheckNode(*result);
    if (!errs.empty()) return wrap(schema->ErrorFor("One or more data values were invalid", errs));
  }
  // Without defaults, files or extra values for this library there is no document, and templates
  // then see empty data values.
  if (!result) result = datavalues::NewEmptyDataValuesDocument();
  auto env = datavalues::NewEnvelope(result);
  if (!env.ok()) return wrap(env.error());
  // The second part holds the envelopes for other libraries, which the caller hands on to Eval.
  return std::make_pair(*env, others);
}

// Merges like ApplyDataValues but checks nothing on the way: the schema is built once, from the
// fully merged source document.
base::Result<std::pair<std::shared_ptr<datavalues::Schema>, LibraryExecution::SchemaEnvelopes>> ApplySchemas(
    std::vector<FileInLibrary> fs, const LibraryExecution::SchemaEnvelopes& overlays, TemplateLoader& loader) {
  auto wrap = [&](const base::Error& err) {
    std::vector<std::string> order = FileDescs(fs);
    if (!overlays.empty()) order.push_back("additional data value schema");
    return base::Error(
        base::Sprintf("Overlaying data values schema (in following order: %s): %s", Join(order, ", "), err.Message()), err);
  };
  if (base::Error err = SortFilesInLibrary(fs); err) return wrap(err);
  LibraryExecution::SchemaEnvelopes envs;
  if (base::Error err = AppendEnvelopes(loader, fs, datavalues::kAnnotationDataValuesSchema,
                                       "Expected schema file '%s' to only have schema documents",
                                       datavalues::NewSchemaEnvelope, overlays, envs)) {
    return wrap(err);
  }
  LibraryExecution::SchemaEnvelopes others;
  std::shared_ptr<yaml::meta::Document> source;
  for (const auto& e : OwnEnvelopes(envs, others)) {
    if (base::Error err = MergeInto(source, e->Source(), "data-values-schema-pre-processing")) return wrap(err);
  }
  // Having no schema of its own is no error. The envelopes for other libraries are still returned.
  if (!source) return std::make_pair(datavalues::NewNullSchema(), others);
  auto schema = datavalues::NewSchema(source);
  if (!schema.ok()) return wrap(schema.error());
  return std::make_pair(*schema, others);
}

// --- overlay post-processing ------------------------------------------------

base::Result<FileDocSets> ApplyOverlayPostProcessing(const FileDocSets& doc_sets) {
  DocSets results;
  std::vector<std::pair<FileInLibrary, std::vector<std::shared_ptr<yaml::meta::Document>>>> overlays;
  // Input file order decides the order of the result sets.
  std::vector<size_t> idx(doc_sets.size());
  for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
  // Indices are sorted because doc_sets is const. File orders 3, 1, 2 give idx 1, 2, 0, and the
  // stable sort leaves entries of equal order as they came.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    return doc_sets[a].first.File->order() < doc_sets[b].first.File->order();
  });
  for (size_t i : idx) {
    const auto& [file, set] = doc_sets[i];
    std::vector<std::shared_ptr<yaml::meta::Document>> keep, ovl;
    for (const auto& d : set->items) {
      // A document with overlay/match counts as an overlay even when empty; other empty documents
      // are dropped.
      if (template_::AnnotationsFromSlot(d->GetAnnotations())->Has(kAnnotationOverlayMatch)) {
        ovl.push_back(d);
      } else if (!d->IsEmpty()) {
        keep.push_back(d);
      }
    }
    if (!ovl.empty()) overlays.emplace_back(file, std::move(ovl));
    if (!keep.empty()) {
      // The set is changed in place, and the caller sees that despite the const parameter, which
      // does not reach through the pointer. A file with nothing but overlays or empty documents
      // never enters results and so has no output.
      set->items = std::move(keep);
      results.push_back(set);
    }
  }
  std::vector<FileInLibrary> overlay_files;
  for (const auto& o : overlays) overlay_files.push_back(o.first);
  // Overlay documents are applied one at a time in file order, each to what the earlier ones left.
  for (const auto& [file, docs] : overlays) {
    for (const auto& d : docs) {
      starlark::Thread thread;
      thread.Name = "overlay-post-processing";
      auto r = ApplyOverlay({results, SetOf(d), &thread, false});
      if (!r.ok()) {
        // The list names every overlay file in order, not just the failing one; the cause tells
        // where it failed.
        return base::Errorf("Overlaying (in following order: %s): %w", Join(FileDescs(overlay_files), ", "), r.error());
      }
      results = std::move(*r);
    }
  }
  // A set's owner is the last file that gave it.
  std::unordered_map<const yaml::meta::DocumentSet*, const FileInLibrary*> owners;
  owners.reserve(doc_sets.size());
  // The map points into doc_sets, which stays unchanged for the rest of the function. Indexing
  // overwrites, so a set listed twice belongs to its later file.
  for (const auto& [file, set] : doc_sets) owners[set.get()] = &file;
  FileDocSets out;
  for (const auto& set : results) {
    auto owner = owners.find(set.get());
    // A set that did not come from doc_sets has no file to be written to, so an applier that
    // returns new sets ends here.
    if (owner == owners.end()) return base::Error("Expected to find file for document set");
    out.emplace_back(*owner->second, set);
  }
  return out;
}

}  // namespace qiz::workspace
