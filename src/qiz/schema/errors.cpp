// Schema error reports: assertion failures gathered under a summary, each
// quoting its source lines.
#include <algorithm>

#include "base/format.h"
#include "qiz/schema/schema.h"
#include "base/spell.h"

namespace qiz::schema {

namespace fp = yaml::filepos;

namespace {

// One source line to quote. SkipLines means that the line quoted before it is not its neighbour in
// the file, so Report puts a "..." row in between.
struct PosInfo {
  std::string Pos;
  std::string Source;
  bool SkipLines = false;
};

std::string LineOf(const PositionRef& p) { return p ? std::string(p->GetLine()) : std::string(); }

// Orders the annotations by line number with unknown positions first, then adds pos last whatever
// its line, so the quote ends on the failing node. Two unknown positions compare as equal, which
// keeps the ordering valid for stable_sort and keeps LineNum away from them.
std::vector<PosInfo> createPosInfo(std::vector<PositionRef> anns, const PositionRef& pos) {
  std::stable_sort(anns.begin(), anns.end(), [](const PositionRef& a, const PositionRef& b) {
    bool ka = fp::IsKnown(a), kb = fp::IsKnown(b);
    if (ka != kb) return !ka;
    if (!ka) return false;
    return fp::LineNum(a) < fp::LineNum(b);
  });
  anns.push_back(pos);
  std::vector<PosInfo> out;
  for (size_t i = 0; i < anns.size(); i++) {
    out.push_back({fp::AsIntString(anns[i]), LineOf(anns[i]), i > 0 && !fp::IsNextTo(anns[i - 1], anns[i])});
  }
  return out;
}

std::string Report(const std::string& summary, const std::vector<std::shared_ptr<AssertionFailure>>& fails,
                   const std::string& misc) {
  size_t w = 0;
  for (const auto& f : fails) w = std::max(w, fp::AsIntString(f->position).size());
  auto pad = [w](char mark, const std::string& text) {
    std::string s = "  ";
    // Guards the unsigned subtraction: an annotation's line number can be wider than w, and the
    // difference would then wrap around.
    if (text.size() < w) s.append(w - text.size(), ' ');
    return s + text + " " + mark;
  };
  std::string out;
  if (!summary.empty()) out += "\n" + summary + "\n" + std::string(summary.size(), '=') + "\n";
  for (const auto& f : fails) {
    if (!f->description.empty()) out += "\n" + f->description;
    if (f->position && f->position->FromMemory()) {
      // No constructor names in-memory sources; the line keeps only the colon.
      out += "\n:\n" + pad('#', "") + "\n" + pad('#', "") + " " + LineOf(f->position) + "\n" + pad('#', "");
    } else {
      out += "\n" + (f->position ? f->position->GetFile() : std::string()) + ":\n" + pad('|', "");
      for (const auto& p : createPosInfo(f->annPositions, f->position)) {
        if (p.SkipLines) out += "\n" + pad('|', "") + " ...";
        out += "\n" + pad('|', p.Pos) + " " + p.Source;
      }
      out += "\n" + pad('|', "");
    }
    // The found and expected rows keep their line breaks even when their text is empty, so such a
    // failure shows blank rows there. Hints add rows only when present.
    out += "\n\n";
    if (!f->found.empty()) out += pad('=', "") + " found: " + f->found;
    out += "\n";
    if (!f->expected.empty()) out += pad('=', "") + " expected: " + f->expected;
    for (const auto& h : f->hints) out += "\n" + pad('=', "") + " hint: " + h;
    out += "\n";
  }
  return out + misc + "\n";
}

std::string Compact(const PositionRef& p) {
  return p ? p->AsCompactString() : fp::NewUnknownPosition()->AsCompactString();
}

// Collections are named by their own type, because their values are their children. Other nodes,
// such as map items, are named by the first value they hold, so "port: 8.5" is reported as a float
// and not as a map item.
std::string NodeValueTypeAsString(yaml::meta::Node& n) {
  using yaml::meta::NodeType;
  switch (n.type()) {
    case NodeType::kMap: return "map";
    case NodeType::kArray: return "array";
    case NodeType::kDocumentSet: return "document set";
    default: break;
  }
  auto vals = n.GetValues();
  return vals.empty() ? "null" : yaml::meta::TypeName(vals.front());
}

}  // namespace

// The one-line form, without source lines: "found string; expected integer", with the description
// and a colon in front if there is one.
std::string Violation::Message() const {
  if (!af) return err.Message();
  std::string s = af->description;
  if (!af->found.empty()) s += (s.empty() ? "" : ": ") + std::string("found ") + af->found;
  if (!af->expected.empty()) s += (s.empty() ? "" : "; ") + std::string("expected ") + af->expected;
  return s;
}

std::string TypeCheck::Error() const {
  std::string s;
  for (const auto& v : Violations) s += v.Message() + "\n";
  return s;
}

// Assertion failures come first, in the order given; the messages of other errors are gathered
// after them, so the relative order of the two sorts is not kept. Such a message may itself be a
// whole report.
base::Error NewSchemaError(const std::string& summary, const std::vector<Violation>& errs) {
  std::vector<std::shared_ptr<AssertionFailure>> fails;
  std::string misc;
  for (const auto& e : errs) {
    if (e.af) {
      fails.push_back(e.af);
    } else {
      misc += e.err.Message() + " \n";
    }
  }
  return base::Error(Report(summary, fails, misc));
}

Violation NewMismatchedTypeAssertionError(yaml::meta::Node& n, const Type& t) {
  std::string name;
  // The type is named only when it was defined at a known position; otherwise expected starts with
  // " (by ". Item types are named by what they hold: "integer", not "port: integer".
  if (fp::IsKnown(t.GetDefinitionPosition())) {
    bool item = t.kind == Type::Kind::kMapItem || t.kind == Type::Kind::kArrayItem;
    name = item ? t.GetValueType()->String() : t.String();
  }
  auto af = std::make_shared<AssertionFailure>();
  af->expected = base::Sprintf("%s (by %s)", name, Compact(t.GetDefinitionPosition()));
  af->found = NodeValueTypeAsString(n);
  af->position = n.GetPosition();
  return {af, {}};
}

Violation NewUnexpectedKeyAssertionError(yaml::meta::MapItem& item, const PositionRef& map_pos,
                                         std::vector<std::string> allowed) {
  auto af = std::make_shared<AssertionFailure>();
  af->found = yaml::FormatValue(item.key);
  af->description = "Given data value is not declared in schema";
  af->position = item.GetPosition();
  std::sort(allowed.begin(), allowed.end());
  // One key is named alone, two to nine are listed, and none or ten and more get a general text so
  // that the row stays short. The list is sorted as text, so "10" comes before "2". The search for
  // a near match still uses the whole list.
  if (allowed.size() == 1) {
    af->expected = base::Sprintf("a %s with the key named \"%s\" (from %s)", std::string("map item"), allowed[0],
                                 Compact(map_pos));
  } else if (allowed.size() >= 2 && allowed.size() <= 9) {
    std::string keys;
    for (size_t i = 0; i < allowed.size(); i++) keys += (i ? ", " : "") + allowed[i];
    af->expected = base::Sprintf("one of { %s } (from %s)", keys, Compact(map_pos));
  } else {
    af->expected = base::Sprintf("a key declared in map (from %s)", Compact(map_pos));
  }
  std::string nearest = base::spell::Nearest(af->found, allowed);
  if (!nearest.empty()) af->hints.push_back(base::Sprintf("did you mean \"%s\"?", nearest));
  return {af, {}};
}

}  // namespace qiz::schema
