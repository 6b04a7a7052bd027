// Printing of document sets: YAML text and the debug view.
#include <cstdio>
#include <memory>
#include <vector>
#include <sstream>

#include "yaml/document.h"
#include "yaml/internal/chunked_text.h"
#include "yaml/internal/convert.h"
#include "yaml/internal/encoder.h"
#include "yaml/internal/failure.h"
#include "yaml/internal/key_index.h"
#include "yaml/internal/writer_output.h"
#include "yaml/ordered_map.h"

namespace yaml::meta {

namespace {

// Declared ahead because EncodeMapItems and EncodeNodeValue call each other for nested maps.
void EncodeNodeValue(internal::Encoder& e, const PlainValue& v);

// A map's items, key_at(i) giving the key written for item i. The keys before
// item i differ from each other: the first repeat fails.
template <class KeyAt>
void EncodeMapItems(internal::Encoder& e, const std::vector<std::shared_ptr<MapItem>>& items, const KeyAt& key_at) {
  internal::KeyIndex<PlainValue, internal::PlainKeyHash> seen;
  e.MappingStart(!items.empty());
  for (size_t i = 0; i < items.size(); i++) {
    const PlainValue& key = key_at(i);
    // Duplicate keys come from the input: reported, not a misuse.
    if (seen.Find(key, i, key_at) != seen.npos) {
      // Items before the repeat have already gone to the encoder: with keys a, b, a the first two
      // are written and i = 2 fails. Whoever owns the output must drop that text or accept it as
      // partial.
      internal::Fail(base::Error("Unexpected duplicate key: " + FormatValue(key)));
    }
    e.Key(key);
    EncodeNodeValue(e, items[i]->value);
  }
  e.MappingEnd();
}

// Writes a node value as NewGoFromAST followed by ConvertToLowYAML and the
// encoder would, without building the intermediate values.
void EncodeNodeValue(internal::Encoder& e, const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kNode: {
      const Node& n = *v.AsNode();
      switch (n.type()) {
        case NodeType::kMap: {
          const auto& items = static_cast<const Map&>(n).items;
          // When no key is a node, the keys are read in place from the items; one node key is
          // enough to need the separate list below.
          bool node_keys = false;
          for (const auto& item : items) node_keys = node_keys || item->key.kind() == Kind::kNode;
          if (!node_keys) {
            EncodeMapItems(e, items, [&items](size_t j) -> const PlainValue& { return items[j]->key; });
            return;
          }
          // A key that is a node is written in its plain form, as NewGoFromAST gives it.
          std::vector<PlainValue> keys;
          // Runs parallel to items, keys[j] belonging to items[j], and must outlive the
          // EncodeMapItems call, since key_at returns references into it.
          keys.reserve(items.size());
          for (const auto& item : items) {
            if (item->key.kind() != Kind::kNode) {
              keys.push_back(item->key);
              continue;
            }
            // The keys are converted before MappingStart, so a key that cannot be converted fails
            // before this map writes anything. The duplicate check then compares plain forms, not
            // nodes.
            base::Result<PlainValue> converted = internal::TryNewGoFromAST(item->key);
            if (!converted.ok()) internal::Fail(converted.error());
            keys.push_back(std::move(*converted));
          }
          EncodeMapItems(e, items, [&keys](size_t j) -> const PlainValue& { return keys[j]; });
          return;
        }
        case NodeType::kArray: {
          const auto& items = static_cast<const Array&>(n).items;
          e.SequenceStart(!items.empty());
          for (const auto& item : items) EncodeNodeValue(e, item->value);
          e.SequenceEnd();
          return;
        }
        case NodeType::kDocument:
        case NodeType::kDocumentSet:
          // Misuse stops the process, so control does not run on into the default label.
          Misuse("Unexpected " + GoTypeName(v) + " value within *yamlmeta.Document");
        default:
          e.Marshal(v);  // misuse: a lone item
          return;
      }
    }
    case Kind::kOrderedMap:
      e.MappingStart(!v.AsOrderedMap()->items.empty());
      for (const auto& it : v.AsOrderedMap()->items) {
        e.Key(it.key);
        // Values come back through this function instead of going to Marshal, because an ordered
        // map or a list may itself hold nodes.
        EncodeNodeValue(e, it.value);
      }
      e.MappingEnd();
      return;
    case Kind::kList:
      e.SequenceStart(!v.AsList()->empty());
      for (const PlainValue& x : *v.AsList()) EncodeNodeValue(e, x);
      e.SequenceEnd();
      return;
    case Kind::kStringMap:
    case Kind::kAnyMap:
      // These maps have no key order to keep, so they are refused instead of being written in an
      // arbitrary one.
      Misuse("convertToGo: Expected *orderedmap.Map instead of " + GoTypeName(v));
    default:
      e.Marshal(v);
  }
}

// The text differs from run to run, as it holds the object's address. With a 64-bit address
// printed as 0x and 16 digits it takes 25 characters and the terminator, which fits the buffer;
// snprintf would cut anything longer.
std::string ObjId(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " (obj=%p)", p);
  return buf;
}

void PrintComments(std::string& out, const std::string& indent, const CommentSlice& comments) {
  for (const auto& c : comments) {
    out += indent + "comment: " + filepos::As4DigitString(c->position) + ": '" + c->data + "'\n";
  }
}

// Appends the debug lines of v and recurses into its children. Items stand at the indent of their
// map or array and only their values move in by one step: a map with one scalar gives a "map" line
// and a "key=" line at the same indent, then ": " and the scalar four spaces further in.
void PrintValue(std::string& out, const PlainValue& v, const std::string& indent) {
  static const std::string kStep = "    ";
  // Node has no kType, so As takes its dynamic cast branch and accepts every node type. Null,
  // scalars, lists and ordered maps give nullptr and become a single line.
  auto n = As<Node>(v);
  if (!n) {
    out += indent + ": " + FormatValue(v) + "\n";
    return;
  }
  std::string pos = filepos::As4DigitString(n->position);
  switch (n->type()) {
    case NodeType::kDocumentSet:
      out += indent + pos + ": docset" + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      for (const auto& d : static_cast<const DocumentSet&>(*n).items) PrintValue(out, PlainValue(d), indent + kStep);
      break;
    case NodeType::kDocument:
      out += indent + pos + ": doc" + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      PrintValue(out, static_cast<const Document&>(*n).value, indent + kStep);
      break;
    case NodeType::kMap:
      out += indent + pos + ": map" + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      for (const auto& item : static_cast<const Map&>(*n).items) {
        // The item's line is written here instead of by recursing into the item, which would
        // indent it one step too far. The kMapItem case below serves an item that is itself the
        // value being printed.
        out += indent + filepos::As4DigitString(item->position) + ": key=" + FormatValue(item->key) +
               ObjId(item.get()) + "\n";
        PrintComments(out, indent, item->comments);
        PrintValue(out, item->value, indent + kStep);
      }
      break;
    case NodeType::kArray: {
      out += indent + pos + ": array" + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      // An ArrayItem does not know its index, so it is counted here from 0; an item printed on its
      // own shows "idx=top" instead.
      int idx = 0;
      for (const auto& item : static_cast<const Array&>(*n).items) {
        out += indent + filepos::As4DigitString(item->position) + ": idx=" + std::to_string(idx++) +
               ObjId(item.get()) + "\n";
        PrintComments(out, indent, item->comments);
        PrintValue(out, item->value, indent + kStep);
      }
      break;
    }
    case NodeType::kMapItem: {
      const auto& item = static_cast<const MapItem&>(*n);
      out += indent + pos + ": key=" + FormatValue(item.key) + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      PrintValue(out, item.value, indent + kStep);
      break;
    }
    case NodeType::kArrayItem:
      out += indent + pos + ": idx=top" + ObjId(n.get()) + "\n";
      PrintComments(out, indent, n->comments);
      PrintValue(out, static_cast<const ArrayItem&>(*n).value, indent + kStep);
      break;
  }
}

}  // namespace

namespace {

// The text of one document, as AsYAMLBytes returns it.
base::Error WriteDocument(const Document& doc, yamlOutputWriter* out) {
  // The encoding functions report bad input by throwing internal::Failure; it is turned into a
  // returned error here so that it does not reach callers. Text already handed to out is not taken
  // back.
  try {
    internal::Encoder e(2, out);
    e.BeginDocument();
    EncodeNodeValue(e, doc.value);
    e.EndDocument();
    e.Finish();
  } catch (internal::Failure& f) {
    return f.err;
  }
  return {};
}

// Appends the emitter's text to a string.
class AppendWriter final : public yamlOutputWriter {
 public:
  // The string is borrowed and must outlive the writer.
  explicit AppendWriter(std::string* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n, std::string*) override {
    out_->append(reinterpret_cast<const char*>(data), n);
    return true;
  }

 private:
  std::string* out_;
};

// The text of AsBytes, document by document.
base::Error WriteDocuments(const DocumentSet& set, yamlOutputWriter* out) {
  // Cleared only once a document is about to be written, so skipped ones bring no separator: for
  // empty, A, injected, B the output is A, one separator, B, with none at either end.
  bool first = true;
  for (const auto& doc : set.items) {
    if (doc->injected || doc->IsEmpty()) continue;
    std::string problem;
    if (!first && !internal::WriteDocumentSeparator(out, &problem)) return base::Error("yaml: " + problem);
    first = false;
    if (base::Error err = WriteDocument(*doc, out)) return base::Wrap(err, "marshaling document");
  }
  return {};
}

}  // namespace

base::Result<std::string> Document::AsYAMLBytes() const {
  // On an error the collected text is dropped with this local, so the caller gets a whole document
  // or none. Unlike the set's methods, this does not skip an empty or injected document.
  internal::ChunkedText text;
  if (base::Error err = WriteDocument(*this, &text)) return err;
  return text.Take();
}

base::Error YAMLPrinter::Print(const Document& doc) {
  if (written_once_) {
    buf_->append("---\n");
  } else {
    written_once_ = true;
  }
  // Written in place; a document that fails leaves no text of its own.
  size_t mark = buf_->size();
  // The mark was taken after the separator, so a failure cuts back to just behind it: with "a:
  // 1\n" in the buffer and "---\n" added, the mark is 9 and those 9 bytes stay.
  AppendWriter out(buf_);
  if (base::Error err = WriteDocument(doc, &out)) {
    buf_->resize(mark);
    return base::Wrap(err, "marshaling document");
  }
  return {};
}

std::unique_ptr<DocumentPrinter> NewYAMLPrinter(std::string* buf) { return std::make_unique<YAMLPrinter>(buf); }

base::Result<std::string> DocumentSet::AsBytesWithPrinter(const PrinterFactory& factory) const {
  if (!factory) return AsBytes();
  std::string buf;
  // The printer keeps a pointer to buf and must have put its text there when Print returns: the
  // result is made from buf before the printer is destroyed, so text flushed in a destructor would
  // be lost.
  std::unique_ptr<DocumentPrinter> printer = factory(&buf);
  for (const auto& doc : items) {
    if (doc->injected || doc->IsEmpty()) continue;
    if (base::Error err = printer->Print(*doc)) return err;
  }
  return buf;
}

base::Result<std::string> DocumentSet::AsBytes() const {
  internal::ChunkedText text;
  if (base::Error err = WriteDocuments(*this, &text)) return err;
  return text.Take();
}

base::Error DocumentSet::WriteYAML(json::Writer* out) const {
  internal::WriterOutput stream(out);
  // WriteDocuments runs first, as the argument, so Result is called when the writing has ended and
  // has the outcome to work from.
  return stream.Result(WriteDocuments(*this, &stream));
}

// Does not touch out_; only Print writes to the stream.
std::string Printer::PrintStr(const PlainValue& v) const {
  std::string out;
  PrintValue(out, v, "");
  return out;
}

void DocumentSet::Print(std::ostream& out) const {
  // The set is held by shared_ptr in practice, but printing needs no ownership.
  std::string text;
  // A shared_ptr aliasing an empty one points at this set without owning it, so its end deletes
  // nothing. It must not outlive the call. The const_cast only meets the pointer type, as
  // PrintValue just reads.
  PlainValue self(std::shared_ptr<Node>(std::shared_ptr<Node>(), const_cast<DocumentSet*>(this)));
  PrintValue(text, self, "");
  out << text;
}

}  // namespace yaml::meta
