// The "toml" module: toml++ reads, the writer is our own (its layout is fixed:
// plain keys before tables, sorted, one indent step per nesting level).
#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <sstream>

#include "base/format.h"
#include "qiz/modules/codec.h"
#include "qiz/modules/modules.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

namespace {

void AppendBasicString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += base::Sprintf("\\u%04X", int(c));
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

void AppendKey(std::string& out, std::string_view k) {
  // A key may stand without quotes only if it is not empty and has just letters, digits,
  // underscores and dashes. A key with a dot must be quoted, or it would read as a path of two
  // keys.
  bool bare = !k.empty();
  for (char c : k) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) bare = false;
  }
  if (bare) {
    out += k;
  } else {
    AppendBasicString(out, k);
  }
}

bool IsTableArray(const yaml::PlainValue& v) {
  // An empty list must count as a plain value: as a table array it would write no header at all
  // and the key would be lost. It is written as [] instead.
  if (!v.IsList() || v.AsList()->empty()) return false;
  for (const auto& e : *v.AsList()) {
    // One element that is not a map makes the whole list inline, with its maps in braces.
    if (e.kind() != yaml::Kind::kStringMap) return false;
  }
  return true;
}

bool IsTableLike(const yaml::PlainValue& v) { return v.kind() == yaml::Kind::kStringMap || IsTableArray(v); }

class Writer {
 public:
  // An indent of 0 stands for the default of two spaces.
  explicit Writer(int indent) : step_(indent == 0 ? 2 : indent) {}

  // Writes one table in two passes, with path naming it; path is empty at the top level. With an
  // indent of 2, {"a": 1, "b": {"c": 2}} gives "a = 1", a blank line, "[b]", and then "c = 2"
  // indented by two spaces.
  base::Error Table(const yaml::StringMap& m, std::vector<std::string>& path) {
    for (const auto& [k, v] : m) {
      // Tables wait for the second pass, because a plain key written after a header would belong
      // to that header's table. Nulls are left out, as TOML has no null.
      if (v.IsNull() || IsTableLike(v)) continue;
      Indent(path.size());
      AppendKey(out_, k);
      out_ += " = ";
      if (base::Error err = Inline(v)) return err;
      out_ += '\n';
    }
    for (const auto& [k, v] : m) {
      if (!IsTableLike(v)) continue;
      path.push_back(k);
      if (v.kind() == yaml::Kind::kStringMap) {
        Header(path, "[", "]");
        if (base::Error err = Table(*v.AsStringMap(), path)) return err;
      } else {
        // Each element repeats the same double-bracket header, which in TOML starts a new element
        // of the array.
        for (const auto& e : *v.AsList()) {
          Header(path, "[[", "]]");
          if (base::Error err = Table(*e.AsStringMap(), path)) return err;
        }
      }
      // Restores path for the next key. After an error it is not restored, but then the whole
      // output is given up.
      path.pop_back();
    }
    return {};
  }

  std::string& out() { return out_; }

 private:
  void Indent(size_t level) { out_.append(level * size_t(step_), ' '); }

  void Header(const std::vector<std::string>& path, std::string_view open, std::string_view close) {
    // A blank line goes before top-level headers only, and not at the very start of the output.
    if (path.size() == 1 && !out_.empty()) out_ += '\n';
    // A header stands one step to the left of its own keys.
    Indent(path.size() - 1);
    out_ += open;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out_ += '.';
      AppendKey(out_, path[i]);
    }
    out_ += close;
    out_ += '\n';
  }

  base::Error Inline(const yaml::PlainValue& v) {
    switch (v.kind()) {
      case yaml::Kind::kBool: out_ += v.AsBool() ? "true" : "false"; return {};
      case yaml::Kind::kString: AppendBasicString(out_, v.AsString()); return {};
      case yaml::Kind::kFloat32:
      case yaml::Kind::kFloat64: Float(v.AsDouble()); return {};
      case yaml::Kind::kList: {
        out_ += '[';
        bool first = true;
        for (const auto& e : *v.AsList()) {
          // A null cannot be dropped here as it is in a map, since the later elements would move
          // to other positions.
          if (e.IsNull()) return base::Error("toml: cannot encode a null value inside an array");
          if (!first) out_ += ", ";
          first = false;
          if (base::Error err = Inline(e)) return err;
        }
        out_ += ']';
        return {};
      }
      // Maps get here only from inside an inline list; Table gives the others a header of their
      // own.
      case yaml::Kind::kStringMap: {
        out_ += '{';
        bool first = true;
        for (const auto& [k, e] : *v.AsStringMap()) {
          if (e.IsNull()) continue;
          if (!first) out_ += ", ";
          first = false;
          AppendKey(out_, k);
          out_ += " = ";
          if (base::Error err = Inline(e)) return err;
        }
        out_ += '}';
        return {};
      }
      default: break;
    }
    // Integer kinds have no case in the switch and are told apart here.
    if (v.IsSigned()) {
      out_ += std::to_string(v.AsInt64());
      return {};
    }
    if (v.IsUnsigned()) {
      // Integers are kept within signed 64 bits: 9223372036854775807 is the largest one written.
      if (v.AsUint64() > uint64_t(INT64_MAX)) return base::Errorf("toml: integer %d is out of range", v.AsUint64());
      out_ += std::to_string(v.AsUint64());
      return {};
    }
    return base::Errorf("toml: unsupported type: %s", yaml::GoTypeName(v));
  }

  void Float(double d) {
    if (std::isnan(d)) {
      out_ += "nan";
      return;
    }
    if (std::isinf(d)) {
      out_ += d > 0 ? "inf" : "-inf";
      return;
    }
    // The shortest text that reads back the same, with a fraction or an
    // exponent so that it stays a float.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, size_t(r.ptr - buf));
    out_ += text;
    // A whole number such as 3.0 comes out of to_chars as "3", which would read back as an
    // integer, so it becomes "3.0". Text with a point or an exponent is already a float.
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  int step_;
  std::string out_;
};

base::Result<Value> Encode(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  base::Result<WriterArgs> in = ReadWriterArgs(args, kwargs);
  if (!in.ok()) return in.error();
  // A TOML document is itself a table, so a list or a single value has no form at the top level.
  if (in->value.kind() != yaml::Kind::kStringMap) {
    return base::Errorf("toml: top-level value must be a map, but was %s", yaml::GoTypeName(in->value));
  }
  Writer w(in->indent);
  std::vector<std::string> path;
  if (base::Error err = w.Table(*in->value.AsStringMap(), path)) return err;
  return starlark::MakeString(w.out());
}

// Date and time values have no host form: they come back as their TOML text.
template <class T>
std::string Text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

yaml::PlainValue FromTOML(const toml::node& n) {
  if (const toml::table* t = n.as_table()) {
    auto m = yaml::orderedmap::NewMap();
    // The recursion converts the value of each key, so nested tables are sorted in the same way as
    // this one.
    for (const auto& [k, v] : *t) m->items.push_back({std::string(k.str()), FromTOML(v)});
    // Orders the keys by their bytes, not by their place in the text.
    std::stable_sort(m->items.begin(), m->items.end(), [](const auto& a, const auto& b) {
      return a.key.AsString() < b.key.AsString();
    });
    return m;
  }
  if (const toml::array* a = n.as_array()) {
    auto l = std::make_shared<yaml::List>();
    for (const toml::node& e : *a) l->push_back(FromTOML(e));
    return l;
  }
  // value_exact accepts only the node's own type, so 3 stays an integer and 3.0 a float, and no
  // check can take a value meant for a later one.
  if (auto s = n.value_exact<std::string>()) return *s;
  if (auto i = n.value_exact<int64_t>()) return yaml::PlainValue::Int64(*i);
  if (auto d = n.value_exact<double>()) return *d;
  if (auto b = n.value_exact<bool>()) return *b;
  if (auto dt = n.value_exact<toml::date_time>()) return Text(*dt);
  if (auto d = n.value_exact<toml::date>()) return Text(*d);
  if (auto t = n.value_exact<toml::time>()) return Text(*t);
  return {};
}

base::Result<Value> Decode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  // toml++ reports bad input by throwing; the exception is caught here and becomes an error result
  // with the line number where the problem begins.
  try {
    toml::table t = toml::parse(*text);
    return FromHost(FromTOML(t));
  } catch (const toml::parse_error& e) {
    return base::Errorf("toml: line %d: %s", int64_t(e.source().begin.line), std::string(e.description()));
  }
}

}  // namespace

const StringDict& TOMLTable() {
  static const StringDict& t = CodecTable("toml", Encode, Decode);
  return t;
}

}  // namespace qiz::modules
