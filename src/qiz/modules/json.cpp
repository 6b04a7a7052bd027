// The "json" module.
#include <cmath>

#include "base/format.h"
#include "json/value.h"
#include "qiz/modules/codec.h"
#include "qiz/modules/modules.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

namespace {

// Appends JSON text to one buffer while walking a value recursively. The first error ends the walk
// and leaves partial text in the buffer, so out() is meaningful only after Write succeeds.
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) {}

  // Level is the nesting depth of v and affects nothing but indentation; the outermost call passes
  // 0.
  base::Error Write(const yaml::PlainValue& v, int level) {
    switch (v.kind()) {
      case yaml::Kind::kNull: out_ += "null"; return {};
      case yaml::Kind::kBool: out_ += v.AsBool() ? "true" : "false"; return {};
      case yaml::Kind::kString: json::AppendQuoted(out_, v.AsString(), true); return {};
      case yaml::Kind::kFloat32:
      case yaml::Kind::kFloat64: {
        double d = v.AsDouble();
        // JSON has no notation for NaN or the infinities, so they fail instead of producing text
        // that no parser accepts.
        if (std::isnan(d)) return base::Error("json: unsupported value: NaN");
        if (std::isinf(d)) return base::Errorf("json: unsupported value: %s", d > 0 ? "+Inf" : "-Inf");
        json::AppendFloat(out_, d, v.kind() == yaml::Kind::kFloat32 ? 32 : 64);
        return {};
      }
      case yaml::Kind::kList: {
        // With indent 2, a list holding 1 becomes "[", a line with two spaces and "1", then "]" on
        // its own line. An empty list skips the closing line break and stays "[]".
        const yaml::List& l = *v.AsList();
        out_ += '[';
        for (size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out_ += ',';
          Newline(level + 1);
          if (base::Error err = Write(l[i], level + 1)) return err;
        }
        if (!l.empty()) Newline(level);
        out_ += ']';
        return {};
      }
      case yaml::Kind::kStringMap: {
        const yaml::StringMap& m = *v.AsStringMap();
        out_ += '{';
        bool first = true;
        // Members are written in the map's own iteration order; nothing is sorted here.
        for (const auto& [k, item] : m) {
          if (!first) out_ += ',';
          first = false;
          Newline(level + 1);
          json::AppendQuoted(out_, k, true);
          out_ += indent_ > 0 ? ": " : ":";
          if (base::Error err = Write(item, level + 1)) return err;
        }
        if (!m.empty()) Newline(level);
        out_ += '}';
        return {};
      }
      // Integers have no case of their own: they leave the switch and are caught by the signed and
      // unsigned tests below. Whatever passes both ends in the unsupported type error.
      default: break;
    }
    if (v.IsSigned()) {
      out_ += std::to_string(v.AsInt64());
      return {};
    }
    if (v.IsUnsigned()) {
      out_ += std::to_string(v.AsUint64());
      return {};
    }
    return base::Errorf("json: unsupported type: %s", yaml::GoTypeName(v));
  }

  std::string& out() { return out_; }

 private:
  // Does nothing when the indent is 0, which keeps the output on one line; otherwise level 2 with
  // indent 4 gives 8 spaces.
  void Newline(int level) {
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(size_t(level * indent_), ' ');
  }

  int indent_;
  std::string out_;
};

base::Result<Value> Encode(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  base::Result<WriterArgs> in = ReadWriterArgs(args, kwargs);
  if (!in.ok()) return in.error();
  Writer w(in->indent);
  if (base::Error err = w.Write(in->value, 0)) return err;
  return starlark::MakeString(w.out());
}

// Objects become ordered maps with keys in byte order, numbers floats.
base::Result<yaml::PlainValue> FromJSON(const json::Value& v, int depth) {
  // Bounds the recursion. The outermost value has depth 0, so a value at depth kMaxConversionDepth
  // fails, scalars included.
  if (depth >= core::kMaxConversionDepth) return base::Errorf("value nested deeper than %d levels", core::kMaxConversionDepth);
  switch (v.kind()) {
    case json::Kind::kNull: return yaml::PlainValue();
    case json::Kind::kBool: return yaml::PlainValue(v.bool_value());
    case json::Kind::kNumber: return yaml::PlainValue(*v.ToDouble());
    case json::Kind::kString: return yaml::PlainValue(v.string_value());
    case json::Kind::kArray: {
      auto l = std::make_shared<yaml::List>();
      l->reserve(v.size());
      for (const json::Value& e : v.items()) {
        base::Result<yaml::PlainValue> item = FromJSON(e, depth + 1);
        if (!item.ok()) return item.error();
        l->push_back(std::move(*item));
      }
      return yaml::PlainValue(std::move(l));
    }
    case json::Kind::kObject: {
      // Pointers are sorted instead of members, so the parsed document stays as it is and no
      // member is copied for the sort.
      std::vector<const json::Member*> members;
      members.reserve(v.size());
      for (const json::Member& m : v.members()) members.push_back(&m);
      // Byte order puts "B" (0x42) before "a" (0x61). The decoded order thus depends on the keys,
      // not on where they stood in the text.
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Member* a, const json::Member* b) { return a->key() < b->key(); });
      auto m = yaml::orderedmap::NewMap();
      m->items.reserve(members.size());
      for (const json::Member* member : members) {
        base::Result<yaml::PlainValue> item = FromJSON(member->value, depth + 1);
        if (!item.ok()) return item.error();
        // Appends without looking for an equal key; uniqueness rests on the duplicate_keys option
        // that Decode gives the parser.
        m->items.push_back({member->key(), std::move(*item)});
      }
      return yaml::PlainValue(std::move(m));
    }
  }
  // Each case above returns, so only a kind without a case gets here, and it becomes null.
  return yaml::PlainValue();
}

// Works in three steps, each returning its own error: text to JSON tree, tree to host value, host
// value to Starlark value.
base::Result<Value> Decode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<json::Value> doc = json::Parse(*text, {.numbers_as_float = true, .duplicate_keys = json::DuplicateKeys::kLastWins});
  if (!doc.ok()) return doc.error();
  base::Result<yaml::PlainValue> host = FromJSON(*doc, 0);
  if (!host.ok()) return host.error();
  return FromHost(*host);
}

}  // namespace

const StringDict& JSONTable() {
  static const StringDict& t = CodecTable("json", Encode, Decode);
  return t;
}

}  // namespace qiz::modules
