/*
 * Turns data values given as files, environment variables and key=value arguments into envelopes,
 * each holding an overlay document and the library it is addressed to. AsOverlays drives the work:
 * it hands each argument to File, Env, KV or KVFile, which append to one shared list, and the
 * order of those appends is the order of precedence. Files bring whole documents that are
 * annotated for merging, while the other sources have one value wrapped by BuildOverlay in a chain
 * of single-key maps. The first error ends the run, so a caller gets either the complete result or
 * none. Only at the end is the list divided by target library.
 */
#include "qiz/workspace/flags.h"

#include <string_view>

#include "base/file.h"
#include "base/format.h"
#include "qiz/overlay/overlay.h"
#include "qiz/template/annotations.h"
#include "starlark/containers.h"
#include "yaml/document_parser.h"

extern char** environ;

namespace qiz::workspace {

namespace {

using yaml::PlainValue;
namespace meta = yaml::meta;

base::Error Wrapf(const base::Error& err, const std::string& prefix) {
  return base::Errorf("%s: %w", prefix, err);
}

// [lib:]key -> (lib, key).
base::Result<std::pair<std::string, std::string>> LibraryRefAndKey(const std::string& text) {
  constexpr std::string_view kSep = ":";
  size_t first = text.find(kSep);
  if (first == std::string::npos) return std::pair<std::string, std::string>{"", text};
  // A second separator is an error rather than part of the key, so "a:b:c" is refused.
  if (text.find(kSep, first + 1) != std::string::npos) {
    return base::Errorf("Expected at most one library-key separator '%s' in '%s'", kSep, text);
  }
  if (first == 0) return base::Error("Expected library ref to not be empty");
  return std::pair<std::string, std::string>{text.substr(0, first), text.substr(first + 1)};
}

// Returns one piece more than there are separators, and keeps empty pieces. "app.replicas" split
// at "." finds index 3, pushes "app", goes on from 4 and pushes "replicas". Empty input gives a
// single empty piece, so BuildOverlay is never handed an empty key list.
std::vector<std::string> Split(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size()) {
    out.push_back(s.substr(from, at - from));
  }
  out.push_back(s.substr(from));
  return out;
}

// Only the first document becomes the value; later documents in the text have no effect. When
// parsing yields no document, the result is a null value and not an error.
base::Result<PlainValue> ParseYAML(const std::string& text, bool strict) {
  auto set = meta::NewDocumentSetFromBytes(text, {.without_comments = false, .strict = strict});
  if (!set.ok()) return Wrapf(set.error(), "Deserializing YAML value");
  // Plain YAML: a repeated key keeps its first place and takes its last value.
  (*set)->OverrideMapKeys();
  if ((*set)->items.empty()) return PlainValue();
  return (*set)->items[0]->AsInterface();
}

// An annotation keyword argument is a (name, value) pair, here with the value True.
starlark::Value TrueKwarg(const char* name) { return starlark::MakePair(starlark::MakeString(name), starlark::Value::True()); }

// A document that sets keys[0].keys[1]...keys[n-1] to `value`, creating
// whatever is missing on the way.
std::shared_ptr<meta::Document> BuildOverlay(const std::vector<std::string>& keys, const PlainValue& value,
                                             const std::string& desc, const std::string& line) {
  auto pos = yaml::filepos::NewPosition(1);
  pos->SetFile(desc);
  pos->SetLine(line);
  auto doc = std::make_shared<meta::Document>();
  doc->SetPosition(pos);
  PlainValue inner = meta::NewASTFromInterfaceWithPosition(value, pos);
  // Builds from the innermost key outwards, each round wrapping the previous result in a one-item
  // map. For keys {app, replicas} and value 3, i=1 makes {replicas: 3} and i=0 makes {app:
  // {replicas: 3}}. The decrement sits in the condition because i is unsigned and could not fall
  // below zero to end the loop.
  for (size_t i = keys.size(); i-- > 0;) {
    auto item = std::make_shared<meta::MapItem>();
    item->key = PlainValue(keys[i]);
    item->value = std::move(inner);
    item->SetPosition(pos);
    auto anns = std::make_shared<template_::NodeAnnotations>();
    anns->Set("overlay/match", {starlark::Tuple::Empty(), {TrueKwarg("missing_ok")}, nullptr});
    // Only the last key replaces what it matches, so a map given as the value takes the place of
    // the old one. The keys above it carry just the match annotation, which leaves their other
    // entries to the merge.
    if (i + 1 == keys.size()) anns->Set("overlay/replace", {starlark::Tuple::Empty(), {TrueKwarg("or_add")}, nullptr});
    item->SetAnnotations(PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
    auto map = std::make_shared<meta::Map>();
    map->SetPosition(pos);
    map->items.push_back(std::move(item));
    inner = PlainValue(std::shared_ptr<meta::Node>(map));
  }
  doc->value = std::move(inner);
  return doc;
}

}  // namespace

base::Result<std::shared_ptr<meta::Document>> DataValuesFile::AsOverlay() const {
  // Annotating writes into the document, so it is done on a copy. doc_ stays as it was, and the
  // method can be called again with the same result.
  auto doc = doc_->DeepCopy();
  if (base::Error err = overlay::AnnotateForPlainMerge(*doc)) return err;
  return doc;
}

// ReadFileFunc, when set, takes the place of the file system for both File and KVFile.
base::Result<std::string> DataValuesFlags::ReadFile(const std::string& path) const {
  base::Result<std::string> r = ReadFileFunc ? ReadFileFunc(path) : base::ReadFile(path);
  if (!r.ok()) return base::Errorf("Reading file '%s'", path);
  return r;
}

base::Error DataValuesFlags::File(const std::string& arg, bool strict, Envelopes& out) const {
  auto lk = LibraryRefAndKey(arg);
  if (!lk.ok()) return lk.error();
  const auto& [lib, path] = *lk;
  auto data = ReadFile(path);
  if (!data.ok()) return data.error();
  auto set = meta::NewDocumentSetFromBytes(*data, {.without_comments = false, .strict = strict, .associated_name = path});
  if (!set.ok()) return base::Errorf("Unmarshaling YAML data values file '%s': %w", path, set.error());
  (*set)->OverrideMapKeys();
  // Each document of the file becomes an envelope of its own, in file order, so a later document
  // overrides an earlier one.
  for (const auto& doc : (*set)->items) {
    // A document with no content sets nothing and gets no envelope.
    if (doc->value.IsNull()) continue;
    auto ov = DataValuesFile(*doc).AsOverlay();
    if (!ov.ok()) return base::Errorf("Checking data values file '%s': %w", path, ov.error());
    auto env = datavalues::NewEnvelopeWithLibRef(*ov, lib);
    if (!env.ok()) return env.error();
    out.push_back(*env);
  }
  return {};
}

// With the argument "DV", the entry "DV_app__port=80" gives the name "DV_app__port". Cutting off
// three characters leaves "app__port", which splits into the keys app and port. The value is the
// string "80" in the plain form and the number 80 in the YAML form.
base::Error DataValuesFlags::Env(const std::string& arg, bool yaml, bool strict, Envelopes& out) const {
  std::vector<std::string> environment;
  if (EnvironFunc) {
    environment = EnvironFunc();
  } else {
    for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  }
  auto lk = LibraryRefAndKey(arg);
  if (!lk.ok()) return lk.error();
  const auto& [lib, prefix] = *lk;
  const char* flag = yaml ? "data-values-env-yaml" : "data-values-env";
  for (const std::string& entry : environment) {
    size_t eq = entry.find('=');
    // This test comes before the prefix test, so an entry without '=' fails the call even if its
    // name has nothing to do with the prefix.
    if (eq == std::string::npos) return base::Error("Expected env variable to be key-value pair (format: key=value)");
    std::string name = entry.substr(0, eq);
    // The underscore belongs to the match: the prefix "DV" takes "DV_a" but not "DVX_a" or a
    // variable named just "DV".
    if (!name.starts_with(prefix + "_")) continue;
    std::string text = entry.substr(eq + 1);
    base::Result<PlainValue> value = yaml ? ParseYAML(text, strict) : base::Result<PlainValue>(PlainValue(text));
    if (!value.ok()) return base::Errorf("Extracting data value from env variable '%s': %w", name, value.error());
    auto doc = BuildOverlay(Split(name.substr(prefix.size() + 1), "__"), *value, base::Sprintf("(%s arg) %s", flag, prefix),
                            entry);
    auto env = datavalues::NewEnvelopeWithLibRef(doc, lib);
    if (!env.ok()) return env.error();
    out.push_back(*env);
  }
  return {};
}

base::Error DataValuesFlags::KV(const std::string& arg, bool yaml, bool strict, Envelopes& out) const {
  // The first '=' ends the key, so the value may hold more of them: "app.cmd=a=b" sets app.cmd to
  // "a=b". The library separator is looked for only in the key, which leaves colons in the value
  // alone.
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return base::Error("Expected format key=value");
  std::string key = arg.substr(0, eq), text = arg.substr(eq + 1);
  base::Result<PlainValue> value = yaml ? ParseYAML(text, strict) : base::Result<PlainValue>(PlainValue(text));
  if (!value.ok()) return base::Errorf("Deserializing value for key '%s': %w", key, value.error());
  auto lk = LibraryRefAndKey(key);
  if (!lk.ok()) return lk.error();
  const char* flag = yaml ? "data-value-yaml" : "data-value";
  auto doc = BuildOverlay(Split(lk->second, "."), *value, base::Sprintf("(%s arg)", flag), arg);
  auto env = datavalues::NewEnvelopeWithLibRef(doc, lk->first);
  if (!env.ok()) return env.error();
  out.push_back(*env);
  return {};
}

// The file's whole content becomes one string value and is not parsed as YAML, even if it looks
// like it.
base::Error DataValuesFlags::KVFile(const std::string& arg, Envelopes& out) const {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return base::Error("Expected format key=/file/path");
  std::string key = arg.substr(0, eq), path = arg.substr(eq + 1);
  auto data = ReadFile(path);
  if (!data.ok()) return data.error();
  auto lk = LibraryRefAndKey(key);
  if (!lk.ok()) return lk.error();
  auto doc = BuildOverlay(Split(lk->second, "."), PlainValue(*data),
                          base::Sprintf("(data-value-file arg) %s=%s", lk->second, path), *data);
  auto env = datavalues::NewEnvelopeWithLibRef(doc, lk->first);
  if (!env.ok()) return env.error();
  out.push_back(*env);
  return {};
}

base::Result<std::pair<DataValuesFlags::Envelopes, DataValuesFlags::Envelopes>> DataValuesFlags::AsOverlays(
    bool strict) const {
  Envelopes all;
  for (const auto& f : FromFiles) {
    if (base::Error err = File(f, strict, all)) return Wrapf(err, "Extracting data value from file");
  }
  // false comes first, so plain values are appended before YAML ones and the YAML form wins for
  // the same key. The key=value loop below relies on the same order.
  for (bool yaml : {false, true}) {
    for (const auto& p : yaml ? EnvFromYAML : EnvFromStrings) {
      if (base::Error err = Env(p, yaml, strict, all)) {
        return base::Errorf("Extracting data values from env under prefix '%s': %w", p, err);
      }
    }
  }
  for (bool yaml : {false, true}) {
    for (const auto& kv : yaml ? KVsFromYAML : KVsFromStrings) {
      if (base::Error err = KV(kv, yaml, strict, all)) return Wrapf(err, "Extracting data value from KV");
    }
  }
  for (const auto& kv : KVsFromFiles) {
    if (base::Error err = KVFile(kv, all)) return Wrapf(err, "Extracting data value from file");
  }
  std::pair<Envelopes, Envelopes> out;
  // Both halves keep the relative order of the full list, and with it the precedence. The envelope
  // is asked for its target before push_back takes the pointer over.
  for (auto& e : all) (e->IntendedForAnotherLibrary() ? out.second : out.first).push_back(std::move(e));
  return out;
}

}  // namespace qiz::workspace
