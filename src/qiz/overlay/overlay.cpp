/*
 * Applies an overlay tree to a left tree, changing the left one in place. Op::Apply turns both
 * sides into nodes and starts Walk, which goes down both together; each overlay item or document
 * names one operation, its matches on the left are found and counted, and ItemOp or DocOp then
 * changes them. Walk and those two call each other down the tree, handing on the child defaults.
 * Thread-local state carries the exact-match flag and the collections being walked, so that
 * pending removals are completed before a user function runs. The end holds the comparison behind
 * asserts and the annotator for plain merges.
 */
#include "qiz/overlay/overlay.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/format.h"
#include "base/numbers.h"
#include "qiz/core/core.h"
#include "qiz/overlay/match_index.h"
#include "qiz/template/annotations.h"
#include "qiz/yamltemplate/yamltemplate.h"
#include "starlark/containers.h"
#include "starlark/int.h"

namespace qiz::overlay {

namespace meta = yaml::meta;
using starlark::Value;
using yaml::PlainValue;

namespace {

// The part before the slash is the namespace that StripOverlayAnns deletes from the result, so a
// new annotation needs the same prefix to be cleaned up with the others.
constexpr const char* kMatch = "overlay/match";
constexpr const char* kChildDefaults = "overlay/match-child-defaults";
constexpr const char* kMerge = "overlay/merge";
constexpr const char* kRemove = "overlay/remove";
constexpr const char* kReplace = "overlay/replace";
constexpr const char* kInsert = "overlay/insert";
constexpr const char* kAppend = "overlay/append";
constexpr const char* kAssert = "overlay/assert";
// A node may carry at most one of these, as WhichOp enforces. The two match annotations are not
// listed because they go along with an operation and are none themselves.
const char* const kOps[] = {kMerge, kRemove, kReplace, kInsert, kAppend, kAssert};

using DocSets = std::vector<std::shared_ptr<meta::DocumentSet>>;

// A failed count check; "when" failures skip the node silently.
struct NumMatchError : base::ErrorPayload {
  // True when the failed check came from "when"; ItemOp and DocOp then report success and leave
  // the left side as it is.
  bool from_when = false;
};
// The payload tells a wrong count from a malformed argument. Errors built without it, such as a
// "when" of the wrong type, are reported even though the check was a "when".
base::Error NumErr(std::string msg, bool from_when) {
  auto p = std::make_shared<NumMatchError>();
  p->from_when = from_when;
  return base::Error(std::move(msg)).WithPayload(p);
}
// False for count failures of "expects", "missing_ok" and the default check, which therefore reach
// the user.
bool IsConditional(const base::Error& e) {
  const auto* p = e.Find<NumMatchError>();
  return p && p->from_when;
}

// A node's annotations, read in place (an empty map when it has none).
const template_::NodeAnnotations& Anns(const meta::Node& n) {
  // Being static, the empty map can be returned by reference, so callers look up annotations
  // without a null check.
  static const template_::NodeAnnotations kNone;
  const PlainValue& slot = n.GetAnnotations();
  if (!slot.IsHost()) return kNone;
  const auto* a = dynamic_cast<const template_::NodeAnnotations*>(slot.AsHost().get());
  return a ? *a : kNone;
}

// The keyword name's text.
base::Result<std::string> KwName(const Value& pair) {
  // Keywords are (name, value) tuples. The tuple pointer is dereferenced unchecked here and in
  // KwValue, so only entries of an annotation's keyword list may be passed.
  return core::NewStarlarkValue(starlark::AsTuple(pair)->at(0)).AsString();
}
const Value& KwValue(const Value& pair) { return starlark::AsTuple(pair)->at(1); }

Value ToStarlark(const PlainValue& v) { return yamltemplate::NewHostValueWithYAML(v).AsStarlarkValue(); }

std::string PosCompact(const meta::Node& n) {
  return n.GetPosition() ? n.GetPosition()->AsCompactString() : "?";
}
std::string PosString(const meta::Node& n) {
  return n.GetPosition() ? n.GetPosition()->AsString() : "line ?";
}

bool IsCallable(const Value& v) { return v.Has(starlark::kCallable); }

// A left collection being walked, which holds removed items until the walk
// of it ends.
class OpenCollection {
 public:
  virtual void Compact() = 0;

 protected:
  // Protected because nothing is deleted through this base: tls_open only borrows the addresses of
  // objects that live on the stack of Walk.
  ~OpenCollection() = default;
};

// The collections of the running walks on this thread, outermost first.
thread_local std::vector<OpenCollection*> tls_open;

// Erases the removed items of every collection being walked: a function of
// the user's may read the left side, and must find it as if each removal had
// erased its items at once.
void CompactOpen() {
  for (OpenCollection* c : tls_open) c->Compact();
}

// Calls of user functions in this file go through here for the sake of the compaction. It can
// shift positions in a collection with pending removals, so code that holds positions across such
// a call must compact before it computes them.
base::Result<Value> CallUser(starlark::Thread& t, const Value& fn, std::vector<Value> args) {
  CompactOpen();
  return starlark::Call(t, fn, args, {});
}

base::Result<bool> CallBool(starlark::Thread& t, const Value& fn, std::vector<Value> args) {
  // A failed call and a result that AsBool refuses both come back as errors; neither is taken as
  // false.
  auto r = CallUser(t, fn, std::move(args));
  if (!r.ok()) return r.error();
  return core::NewStarlarkValue(*r).AsBool();
}

// --- count checks -----------------------------------------------------------

struct ExpectsKwarg {
  // An absent value means the keyword was not given, which differs from a given None or False.
  // FillInDefaults and Check both rely on that difference.
  Value expects, missing_ok, when;
  // Needed when a check calls a function; ItemIndexes and DocIndexes set it before they call
  // Check.
  starlark::Thread* thread = nullptr;

  // Each keyword is inherited on its own, and a node's own value wins. A node with expects=2 below
  // defaults of missing_ok=True therefore ends up with both, and Check rejects the pair.
  void FillInDefaults(const ExpectsKwarg& d) {
    if (expects.IsAbsent()) expects = d.expects;
    if (missing_ok.IsAbsent()) missing_ok = d.missing_ok;
    if (when.IsAbsent()) when = d.when;
  }

  // Whether the check may call a function.
  bool MayCall() const { return HasFunction(expects) || HasFunction(when); }
  // Looks into nested lists because CheckValue recurses into them too and would call a function
  // found at any depth.
  static bool HasFunction(const Value& v) {
    if (IsCallable(v)) return true;
    const auto* l = starlark::AsList(v);
    return l && std::any_of(l->elems().begin(), l->elems().end(), HasFunction);
  }

  // The matched nodes' lines, named only when a check fails.
  static std::string Suffix(const std::vector<const meta::Node*>& matched) {
    if (matched.empty()) return "";
    std::vector<std::string> positions;
    positions.reserve(matched.size());
    for (const meta::Node* m : matched) positions.push_back(PosCompact(*m));
    // The order is that of text, not of numbers: a position starting with "10" comes before one
    // starting with "9".
    std::sort(positions.begin(), positions.end());
    std::string suffix = " (lines: ";
    for (size_t i = 0; i < positions.size(); i++) suffix += (i ? ", " : "") + positions[i];
    return suffix + ")";
  }

  // Returns an empty error when the count is accepted. `kw` only serves the messages; the kind of
  // the value decides how it is read.
  base::Error CheckValue(const Value& v, const std::vector<const meta::Node*>& matched, const std::string& kw) const {
    size_t n = matched.size();
    // Check has already refused "when" together with another keyword, so its presence alone shows
    // where the value came from.
    bool from_when = when.IsPresent();
    if (v.kind() == starlark::Kind::kInt) {
      starlark::Int i(v);
      std::string want;
      if (auto s = i.Int64()) {
        if (*s == int64_t(n)) return {};
        want = std::to_string(*s);
      } else if (auto u = i.Uint64()) {
        // Beyond the signed range: no count can equal it, and it prints unsigned.
        want = std::to_string(*u);
      } else {
        // An integer outside both 64-bit ranges is a plain error without the payload, so it is
        // reported under "when" as well.
        return base::Error("Unsure how to convert starlark.Int to int");
      }
      return NumErr(base::Sprintf("Expected number of matched nodes to be %s, but was %d%s", want, n, Suffix(matched)),
                    from_when);
    }
    std::string_view s;
    if (starlark::AsString(v, &s)) {
      int64_t k = 0;
      // Cuts off the last character, which the next line requires to be a plus. For "2+" this
      // leaves "2" and k becomes 2, so three matches pass and one fails. The test for an empty
      // string keeps size() - 1 from wrapping around.
      std::string_view digits = s.substr(0, s.empty() ? 0 : s.size() - 1);
      if (!s.ends_with("+") || base::ParseInt64(digits, &k) != base::NumberError::kNone) {
        return base::Error(base::Sprintf("Expected '%s' to be in format 'i+' where i is an integer", std::string(s)));
      }
      if (int64_t(n) >= k) return {};
      return NumErr(base::Sprintf("Expected number of matched nodes to be >= %d, but was %d%s", k, n, Suffix(matched)),
                    from_when);
    }
    if (auto* l = starlark::AsList(v)) {
      // The elements are alternatives: the first that accepts the count ends the search, and
      // earlier errors are dropped. Otherwise the last element's error is returned, so [0, 1] with
      // two matches complains about 1. An empty list leaves the error empty and so accepts the
      // count.
      base::Error last;
      for (const Value& e : l->elems()) {
        last = CheckValue(e, matched, kw);
        if (!last) return {};
      }
      return last;
    }
    if (IsCallable(v)) {
      // The function receives only the number of matches, not the nodes.
      auto r = CallUser(*thread, v, std::vector<Value>{starlark::MakeInt(int64_t(n)).value()});
      if (!r.ok()) return r.error();
      if (r->IsBool()) {
        if (r->IsTrue()) return {};
        return NumErr("Expectation of number of matched nodes failed", from_when);
      }
      // Carries no payload, so a "when" function that returns something else than a boolean fails
      // the overlay and does not skip the node.
      return base::Error(base::Sprintf("Expected keyword argument '%s' to have a function that returns a boolean", kw));
    }
    return base::Error(base::Sprintf(
        "Expected '%s' annotation keyword argument '%s' to be either int, string or function, but was %s", kMatch, kw,
        core::TypeName(v)));
  }

  // Runs after the defaults are filled in, so a conflict may lie between a node's own keyword and
  // an inherited one.
  base::Error Check(const std::vector<const meta::Node*>& matched) const {
    auto both = [](const char* a, const char* b) {
      return base::Error(base::Sprintf("Expected only one of keyword arguments ('%s', '%s') specified", a, b));
    };
    if (missing_ok.IsPresent() && expects.IsPresent()) return both("missing_ok", "expects");
    if (missing_ok.IsPresent() && when.IsPresent()) return both("missing_ok", "when");
    if (when.IsPresent() && expects.IsPresent()) return both("when", "expects");
    if (missing_ok.IsPresent()) {
      if (!missing_ok.IsBool()) return base::Error("Expected keyword argument 'missing_ok' to be a boolean");
      // True becomes the list [0, 1] and False becomes 1, so missing_ok=True still refuses two
      // matches.
      Value want = missing_ok.IsTrue() ? starlark::NewList({Value::SmallInt(0), Value::SmallInt(1)}) : Value::SmallInt(1);
      return CheckValue(want, matched, "missing_ok");
    }
    if (when.IsPresent()) return CheckValue(when, matched, "when");
    if (expects.IsPresent()) return CheckValue(expects, matched, "expects");
    // With no keyword given or inherited, exactly one match is required.
    return CheckValue(Value::SmallInt(1), matched, "");
  }
};

// Reads the count keywords (and "by") of a match or child-defaults annotation.
struct MatchKwargs {
  Value by;
  ExpectsKwarg expects;
  // Lets callers tell an annotation with keywords from a bare one, which array items and documents
  // may not have.
  size_t count = 0;
};

// With `allow_by` false a "by" is reported as unknown, since child defaults set counts but no
// matcher. A name without keywords gives a count of 0 and leaves the values absent.
base::Result<MatchKwargs> ReadMatch(const template_::NodeAnnotations& anns, const char* name, bool allow_by) {
  MatchKwargs m;
  for (const Value& kw : anns.Kwargs(name)) {
    auto k = KwName(kw);
    if (!k.ok()) return k.error();
    m.count++;
    if (*k == "by" && allow_by) {
      m.by = KwValue(kw);
    } else if (*k == "expects") {
      m.expects.expects = KwValue(kw);
    } else if (*k == "missing_ok") {
      m.expects.missing_ok = KwValue(kw);
    } else if (*k == "when") {
      m.expects.when = KwValue(kw);
    } else {
      return base::Error(base::Sprintf("Unknown '%s' annotation keyword argument '%s'", name, *k));
    }
  }
  return m;
}

struct ChildDefaults {
  ExpectsKwarg kw;
};

// Joins the node's own child defaults with those it inherited, so a setting near the top reaches
// deeper levels until a node overrides that same keyword.
base::Result<ChildDefaults> NewChildDefaults(const meta::Node& n, const ChildDefaults& parent) {
  auto m = ReadMatch(Anns(n), kChildDefaults, false);
  if (!m.ok()) return m.error();
  ChildDefaults d{m->expects};
  d.kw.FillInDefaults(parent.kw);
  // Defaults are only a source of values; the check that takes them over brings its own thread.
  d.kw.thread = nullptr;
  return d;
}

// The body of the map_key matcher: its key travels with it, so that matching
// by it can use an index instead of calling it for every left item.
struct MapKeyMatcherBody {
  std::string key;
  core::StarlarkFunc call;
  // Keeps the matcher an ordinary function for callers who invoke it directly, with the same
  // result as the wrapped call.
  base::Result<Value> operator()(starlark::Thread& t, const starlark::Builtin& b, starlark::Args args,
                                 starlark::Kwargs kwargs) const {
    return call(t, b, args, kwargs);
  }
};

// The key of a map_key matcher, absent for any other function.
std::optional<std::string> MapKeyMatcherKey(const Value& fn) {
  // target() yields a pointer only if the builtin holds exactly a MapKeyMatcherBody. Other
  // builtins and functions written by the user give null here, and the caller then scans with
  // them.
  const starlark::Builtin* b = starlark::AsBuiltin(fn);
  const starlark::BuiltinFn* body = b ? b->Body() : nullptr;
  const auto* m = body ? body->target<MapKeyMatcherBody>() : nullptr;
  if (!m) return std::nullopt;
  return m->key;
}

// A matcher given as a string is the map_key matcher of that key.
base::Result<Value> ItemMatcher(const Value& by) {
  std::string_view s;
  Value m = starlark::AsString(by, &s) ? MapKeyMatcher(std::string(s)) : by;
  if (!IsCallable(m)) {
    return base::Error(base::Sprintf(
        "Expected '%s' annotation keyword argument 'by' to be either string (for map key) or function, but was %s",
        kMatch, core::TypeName(m)));
  }
  return m;
}

// --- replace and assert -----------------------------------------------------

PlainValue FirstValue(const meta::Node& n) {
  // The deep copy keeps a user function, or nodes built from the value, from sharing anything with
  // the tree the node belongs to. A node without values yields a null value.
  yaml::List vs = n.DeepCopyAsNode()->GetValues();
  return vs.empty() ? PlainValue() : vs[0];
}

// Without "via" the result is a copy of the overlay's value. Otherwise it is what the function
// returns for the left and the overlay value, turned into nodes. Unknown keywords are passed over
// here because OrAdd has rejected them by then.
base::Result<PlainValue> ReplaceValue(const meta::Node& overlay, const meta::Node* left, starlark::Thread& t) {
  Value via;
  for (const Value& kw : Anns(overlay).Kwargs(kReplace)) {
    auto k = KwName(kw);
    if (!k.ok()) return k.error();
    if (*k == "via") via = KwValue(kw);
  }
  if (via.IsAbsent()) return FirstValue(overlay);
  if (!IsCallable(via)) {
    return base::Error(base::Sprintf("Expected '%s' annotation keyword argument 'via' to be function, but was %s",
                                     kReplace, core::TypeName(via)));
  }
  // There is no left node when or_add adds an item; the function then sees null as its first
  // argument.
  PlainValue lv = left ? FirstValue(*left) : PlainValue();
  auto r = CallUser(t, via, std::vector<Value>{ToStarlark(lv), ToStarlark(FirstValue(overlay))});
  if (!r.ok()) return r.error();
  auto host = core::NewStarlarkValue(*r).AsHostValue();
  if (!host.ok()) return host.error();
  return meta::NewASTFromInterface(*host);
}

// The "via" of "overlay/assert" (absent when not given).
base::Result<Value> AssertVia(const meta::Node& overlay) {
  Value via;
  for (const Value& kw : Anns(overlay).Kwargs(kAssert)) {
    auto k = KwName(kw);
    if (!k.ok()) return k.error();
    if (*k != "via") return base::Error(base::Sprintf("Unknown '%s' annotation keyword argument '%s'", kAssert, *k));
    via = KwValue(kw);
  }
  return via;
}

// Without "via" the left value is held against the overlay's by Compare, which looks only for what
// the overlay lists. With "via" the function alone decides.
base::Error CheckAssert(const meta::Node& overlay, const Value& via, const meta::Node& left, starlark::Thread& t) {
  PlainValue lv = FirstValue(left), ev = FirstValue(overlay);
  if (via.IsAbsent()) {
    auto c = Compare(meta::NewASTFromInterface(lv), meta::NewASTFromInterface(ev));
    if (!c.ok()) return c.error();
    if (!c->first) return base::Error(base::Sprintf("Expected objects to equal, but did not: %s", c->second));
    return {};
  }
  if (!IsCallable(via)) {
    return base::Error(base::Sprintf("Expected '%s' annotation keyword argument 'via' to be function, but was %s",
                                     kAssert, core::TypeName(via)));
  }
  auto r = CallUser(t, via, std::vector<Value>{ToStarlark(lv), ToStarlark(ev)});
  if (!r.ok()) return r.error();
  // A function that returns nothing passes; it can signal failure by failing itself.
  if (r->IsNone()) return {};
  if (r->IsBool()) {
    return r->IsTrue() ? base::Error() : base::Error("Expected via invocation to return true, but was false");
  }
  auto host = core::NewStarlarkValue(*r).AsHostValue();
  if (!host.ok()) return host.error();
  // A (bool, string) tuple is seen as a list of two once converted, so it is recognised by its
  // shape.
  if (host->IsList() && host->AsList()->size() == 2 && (*host->AsList())[0].IsBool() &&
      (*host->AsList())[1].IsString()) {
    if ((*host->AsList())[0].AsBool()) return {};
    return base::Error(base::Sprintf("Expected via invocation to return true, but was false with message: %s",
                                     (*host->AsList())[1].AsString()));
  }
  return base::Error("Expected via invocation to return NoneType, Bool or Tuple(Bool,String), but returned neither of those");
}

// --- the walk ---------------------------------------------------------------

// `own` tells that nothing of the overlay is part of the left side: below the
// top, the walk reads copies only.
base::Result<bool> Walk(const PlainValue& left, const PlainValue& overlay, const ChildDefaults& defaults,
                        starlark::Thread& t, bool own = true);

// A node without an operation is merged. The loop goes on after a hit so that a second operation
// is found and refused, which makes the order of kOps irrelevant to the result.
base::Result<std::string> WhichOp(const meta::Node& n) {
  const auto& anns = Anns(n);
  std::string found;
  for (const char* op : kOps) {
    if (!anns.Has(op)) continue;
    if (!found.empty()) return base::Error("Expected to find only one overlay operation");
    found = op;
  }
  return found.empty() ? std::string(kMerge) : found;
}

// An overlay item of a Map or Array and its copy. Of an overlay that the walk
// owns the copy is made when first needed: before the item goes into the left
// side or to a function of the overlay; until then the item is read in place,
// as its copy would read.
template <class Item>
class ItemCopy {
 public:
  ItemCopy(std::shared_ptr<Item> item, bool own) : item_(std::move(item)) {
    // An overlay the walk does not own may share nodes with the left side; copying at once fixes
    // its content before the left side changes.
    if (!own) get();
  }
  const Item& view() const { return copy_ ? *copy_ : *item_; }
  // Returns the same copy each time, so users of it share one node and one value. Where separate
  // nodes are needed, Fresh() is the one to call.
  const std::shared_ptr<Item>& get() {
    if (!copy_) copy_ = std::static_pointer_cast<Item>(item_->DeepCopyAsNode());
    return copy_;
  }
  // Makes a new copy for each call, so an item inserted at several places does not become one node
  // with several parents.
  std::shared_ptr<Item> Fresh() const { return std::static_pointer_cast<Item>(view().DeepCopyAsNode()); }

 private:
  // Stays held after the copy is made, so references taken from view() before that remain valid.
  std::shared_ptr<Item> item_;
  std::shared_ptr<Item> copy_;
};

// The positions an index answers for, or absent when the caller scans.
template <class Item>
std::optional<std::vector<size_t>> Indexed(MatchIndexes<Item>& indexes, const MatchKey& key, const Item& item) {
  // No index for the key and an index that cannot answer are treated alike: both give an absent
  // result, which is not the same as an empty list of matches.
  MatchIndex<Item>* index = indexes.For(key);
  return index ? index->Find(item) : std::nullopt;
}

// Matches of an item in a Map or Array, with the count check. The map_key
// matcher and matching by map key use the collection's indexes; a matcher of
// the user's own is called for every left item.
template <class Coll, class Item>
base::Result<std::vector<size_t>> ItemIndexes(const Coll& coll, ItemCopy<Item>& item, const ChildDefaults& defaults,
                                               starlark::Thread& t, bool is_array, MatchIndexes<Item>& indexes) {
  // Reads the match annotation, completes the count check with the defaults, finds the positions
  // through an index or a scan, and checks their number last. The positions refer to `coll.items`
  // and hold only until it is next compacted or rebuilt.
  const auto& anns = Anns(item.view());
  bool annotated = anns.Has(kMatch);
  auto m = ReadMatch(anns, kMatch, true);
  if (!m.ok()) return m.error();
  std::vector<size_t> idx;
  std::vector<const meta::Node*> matched;
  ExpectsKwarg ek = m->expects;
  ek.thread = &t;
  if (is_array && !annotated) {
    // An array item without a match annotation matches nothing and ignores the child defaults. Its
    // count of 0 passes the check and ItemOp's merge appends it: "- c" laid over [a, b] gives [a,
    // b, c].
    ek = ExpectsKwarg{Value::SmallInt(0), Value(), Value(), &t};
  } else {
    // A bare annotation is an error for arrays only; map items can still be matched by their own
    // key.
    if (is_array && m->count == 0) {
      return base::Error(base::Sprintf(
          "Expected '%s' annotation to have at least one keyword argument (by=..., expects=...)", kMatch));
    }
    // Must come before MayCall(), because an inherited "when" or "expects" can be a function too.
    ek.FillInDefaults(defaults.kw);
    // The positions found must hold until the check's function has run.
    if (ek.MayCall()) CompactOpen();
    Value matcher;
    if (m->by.IsPresent()) {
      auto fn = ItemMatcher(m->by);
      if (!fn.ok()) return fn.error();
      matcher = *fn;
    }
    // Stays absent when no index answers. A map_key matcher is then called for each item like any
    // other function, and its errors for unsuitable items surface that way.
    std::optional<std::vector<size_t>> found;
    if (matcher.IsPresent()) {
      if (auto key = MapKeyMatcherKey(matcher)) found = Indexed(indexes, MatchKey::MapKey(*key), item.view());
    } else if constexpr (std::is_same_v<Coll, meta::Map>) {
      found = Indexed(indexes, MatchKey::ItemKey(), item.view());
    }
    if (found) {
      idx = std::move(*found);
      for (size_t i : idx) matched.push_back(coll.items[i].get());
    } else if (matcher.IsPresent()) {
      // The loop hands array positions to the matcher, so removed items have to be gone before the
      // numbering starts.
      CompactOpen();
      for (size_t i = 0; i < coll.items.size(); i++) {
        const auto& l = coll.items[i];
        Value first;
        if constexpr (std::is_same_v<Coll, meta::Map>) {
          first = ToStarlark(l->key);
        } else {
          first = starlark::MakeInt(int64_t(i)).value();
        }
        // The overlay value goes to a user function, hence get() and not view(): the function must
        // receive the copy.
        auto ok = CallBool(t, matcher, {first, ToStarlark(l->value), ToStarlark(item.get()->value)});
        if (!ok.ok()) return ok.error();
        if (*ok) {
          idx.push_back(i);
          matched.push_back(l.get());
        }
      }
    } else if (is_array) {
      return base::Error(base::Sprintf("Expected '%s' annotation keyword argument 'by' to be specified", kMatch));
    } else if constexpr (std::is_same_v<Coll, meta::Map>) {
      // No user function runs in this scan, so compacting this one collection is enough.
      indexes.Compact();
      const PlainValue& key = item.view().key;
      for (size_t i = 0; i < coll.items.size(); i++) {
        // Duplicate keys on the left are all collected; two of them give a count of 2, which the
        // default check refuses.
        if (coll.items[i]->key == key) {
          idx.push_back(i);
          matched.push_back(coll.items[i].get());
        }
      }
    }
  }
  // A count failure passes through with its payload, from which ItemOp decides between skipping
  // the item and failing.
  BASE_RETURN_IF_ERROR(ek.Check(matched));
  return idx;
}

// Each result is a pair of set index and document index within that set, in ascending order, which
// the removal in DocOp depends on.
base::Result<std::vector<std::pair<size_t, size_t>>> DocIndexes(const DocSets& sets, const meta::Document& doc,
                                                                 const ChildDefaults& defaults, bool exact,
                                                                 starlark::Thread& t) {
  auto m = ReadMatch(Anns(doc), kMatch, true);
  if (!m.ok()) return m.error();
  if (!exact && m->count == 0) {
    return base::Error(base::Sprintf(
        "Expected '%s' annotation to have at least one keyword argument (by=..., expects=...)", kMatch));
  }
  ExpectsKwarg ek = m->expects;
  ek.thread = &t;
  // Done before the check but after the test for a bare annotation, so inherited defaults do not
  // make up for missing keywords on the document itself.
  ek.FillInDefaults(defaults.kw);
  std::vector<std::pair<size_t, size_t>> out;
  std::vector<const meta::Node*> matched;
  // Exact mode pairs the single left document with the overlay one and never calls "by". The count
  // check still applies, so expects=0 fails here.
  if (exact) {
    if (sets.size() != 1 || sets[0]->items.size() != 1) {
      return base::Error("Expected to find exactly one left document when merging exactly two documents");
    }
    out.emplace_back(0, 0);
    matched.push_back(sets[0]->items[0].get());
  } else {
    if (m->by.IsAbsent()) {
      return base::Error(base::Sprintf("Expected '%s' annotation keyword argument 'by'  to be specified", kMatch));
    }
    if (!IsCallable(m->by)) {
      return base::Error(base::Sprintf("Expected '%s' annotation keyword argument 'by' to be function, but was %s",
                                       kMatch, core::TypeName(m->by)));
    }
    // Every call would get a fragment of the same node: one serves them all.
    Value right = ToStarlark(doc.value);
    // Counts across all sets, unlike k. With sets of two and three documents, the first document
    // of the second set is passed as 2 and recorded as (1, 0).
    int64_t j = 0;
    for (size_t i = 0; i < sets.size(); i++) {
      for (size_t k = 0; k < sets[i]->items.size(); k++, j++) {
        const auto& d = sets[i]->items[k];
        auto ok = CallBool(t, m->by, {starlark::MakeInt(j).value(), ToStarlark(d->value), right});
        if (!ok.ok()) return ok.error();
        if (*ok) {
          out.emplace_back(i, k);
          matched.push_back(d.get());
        }
      }
    }
  }
  BASE_RETURN_IF_ERROR(ek.Check(matched));
  return out;
}

// Returns the flags for before and after. Both may be true, which inserts on either side of a
// match; if both are false the insert leaves the list as it was.
base::Result<std::pair<bool, bool>> InsertWhere(const meta::Node& n) {
  const auto& anns = Anns(n);
  if (!anns.Has(kInsert)) return base::Error(base::Sprintf("Expected item to have '%s' annotation", kInsert));
  auto kws = anns.Kwargs(kInsert);
  if (kws.empty()) {
    return base::Error(base::Sprintf(
        "Expected '%s' annotation to have at least one keyword argument (before=..., after=...)", kInsert));
  }
  bool before = false, after = false;
  for (const Value& kw : kws) {
    auto k = KwName(kw);
    if (!k.ok()) return k.error();
    auto b = core::NewStarlarkValue(KwValue(kw)).AsBool();
    if (*k != "before" && *k != "after") {
      return base::Error(base::Sprintf("Unknown '%s' annotation keyword argument '%s'", kInsert, *k));
    }
    // Looked at after the name, so an unknown keyword is reported as such whatever its value is.
    if (!b.ok()) return b.error();
    (*k == "before" ? before : after) = *b;
  }
  return std::make_pair(before, after);
}

// Also serves as the check of the replace keywords: an unknown name is refused here, before
// ReplaceValue runs.
base::Result<bool> OrAdd(const meta::Node& n) {
  bool or_add = false;
  for (const Value& kw : Anns(n).Kwargs(kReplace)) {
    auto k = KwName(kw);
    if (!k.ok()) return k.error();
    if (*k != "via" && *k != "or_add") {
      return base::Error(base::Sprintf("Unknown '%s' annotation keyword argument '%s'", kReplace, *k));
    }
    if (*k == "or_add") {
      auto b = core::NewStarlarkValue(KwValue(kw)).AsBool();
      if (!b.ok()) return b.error();
      or_add = *b;
    }
  }
  return or_add;
}

void RemoveOverlayAnnsBelow(meta::Node& root);

// Whether a replace or an assert is given a function.
bool HasVia(const meta::Node& n, const std::string& op) {
  if (op != kReplace && op != kAssert) return false;
  for (const Value& kw : Anns(n).Kwargs(op)) {
    // A name that cannot be read is passed over, since the operation itself reads the keywords
    // again and reports it.
    auto k = KwName(kw);
    if (k.ok() && *k == "via") return true;
  }
  return false;
}

// Runs one operation on the items of a Map or Array; the collection's
// indexes hear of every change to its items.
template <class Coll, class Item>
base::Error ItemOp(Coll& coll, ItemCopy<Item>& item, const std::string& op, const ChildDefaults& defaults,
                   starlark::Thread& t, MatchIndexes<Item>& indexes) {
  constexpr bool is_array = std::is_same_v<Coll, meta::Array>;
  // Append comes before any matching, so match annotations and count checks have no effect on it.
  if (op == kAppend) {
    coll.items.push_back(item.Fresh());
    RemoveOverlayAnnsBelow(*coll.items.back());
    indexes.Appended();
    return {};
  }
  // Only merge and assert walk below the node, so only they read its child defaults.
  base::Result<ChildDefaults> child = ChildDefaults{};
  if (op == kMerge || op == kAssert) child = NewChildDefaults(item.view(), defaults);
  if (!child.ok()) return child.error();
  // The positions found must hold until the operation's function has run;
  // an insert rebuilds the list from every position.
  if (HasVia(item.view(), op)) CompactOpen();
  if (op == kInsert) indexes.Compact();
  auto idx = ItemIndexes(coll, item, defaults, t, is_array, indexes);
  // A failed "when" ends the operation as a success with nothing changed; other errors go up to
  // the walk.
  if (!idx.ok()) return IsConditional(idx.error()) ? base::Error() : idx.error();
  // Merge and assert hold the matches by item: a function of the user's below
  // them compacts the collection. The indexes then read it again, and pass
  // over the positions they hear of.
  auto matches = [&] {
    // The pointers survive a compaction because it moves the shared pointers in the vector and not
    // the items they own.
    std::vector<Item*> m;
    m.reserve(idx->size());
    for (size_t i : *idx) m.push_back(coll.items[i].get());
    return m;
  };
  if (op == kMerge) {
    for (Item* l : matches()) {
      // A null on the left has nothing to merge into. Walking it would fail with a type error, so
      // it takes the overlay's value outright.
      bool replace = l->value.IsNull();
      if (!replace) {
        auto r = Walk(l->value, item.view().value, *child, t);
        if (!r.ok()) return r.error();
        replace = *r;
      }
      if (replace) {
        // Every match takes the value of the one copy.
        BASE_RETURN_IF_ERROR(l->SetValue(item.get()->value));
        // The position goes with the value, so later messages name the place in the overlay that
        // it came from.
        l->SetPosition(item.view().GetPosition());
      }
    }
    // Matching by map_key looks inside an item's value, so a merge that keeps the item can still
    // change what matches it.
    indexes.Changed(*idx);
    // Reached only if the count check accepted zero matches, as for an unannotated array item or a
    // map item with missing_ok=True. The item is then added at the end.
    if (idx->empty()) {
      coll.items.push_back(is_array ? item.Fresh() : item.get());
      // Apply drops overlay annotations from the result at its end; doing it
      // for an added subtree now spares holding their copies until then.
      RemoveOverlayAnnsBelow(*coll.items.back());
      indexes.Appended();
    }
    return {};
  }
  if (op == kRemove) {
    indexes.Remove(*idx);
    return {};
  }
  if (op == kReplace) {
    // Read before the loop so that bad keywords are reported before an item has been replaced.
    auto or_add = OrAdd(item.view());
    if (!or_add.ok()) return or_add.error();
    for (size_t i : *idx) {
      auto v = ReplaceValue(item.view(), coll.items[i].get(), t);
      if (!v.ok()) return v.error();
      // The whole item gives way to a copy of the overlay's, key included, and only the value
      // comes from ReplaceValue. Each match gets a copy of its own.
      auto fresh = item.Fresh();
      BASE_RETURN_IF_ERROR(fresh->SetValue(*v));
      coll.items[i] = fresh;
    }
    indexes.Changed(*idx);
    // or_add does not relax the count. A map item with no match fails the default check of one
    // before it gets here, unless missing_ok or a similar keyword allows zero.
    if (idx->empty() && *or_add) {
      auto v = ReplaceValue(item.view(), nullptr, t);
      if (!v.ok()) return v.error();
      auto fresh = item.Fresh();
      BASE_RETURN_IF_ERROR(fresh->SetValue(*v));
      coll.items.push_back(fresh);
      indexes.Appended();
    }
    return {};
  }
  if (op == kInsert) {
    // Read after the matching, so a failed "when" skips the item before the insert keywords are
    // looked at.
    auto where = InsertWhere(item.view());
    if (!where.ok()) return where.error();
    decltype(coll.items) rebuilt;
    size_t k = 0;
    for (size_t i = 0; i < coll.items.size(); i++) {
      // k moves along `idx`, which must be ascending for this to work. With items [a, b, c], idx
      // [1] and before=True the new list is a, copy, b, c; with after=True as well it is a, copy,
      // b, copy, c.
      bool matched = k < idx->size() && (*idx)[k] == i;
      if (matched) k++;
      if (matched && where->first) rebuilt.push_back(item.Fresh());
      rebuilt.push_back(coll.items[i]);
      if (matched && where->second) rebuilt.push_back(item.Fresh());
    }
    coll.items = std::move(rebuilt);
    // Every position behind an insertion has moved, so no index entry can be kept.
    indexes.Reset();
    return {};
  }
  // assert
  auto via = AssertVia(item.view());
  if (!via.ok()) return via.error();
  for (Item* l : matches()) {
    BASE_RETURN_IF_ERROR(CheckAssert(item.view(), *via, *l, t));
    // Goes below the asserted item so that operations nested in it run too. The bool is ignored: a
    // plain value that asks to replace the left one only had to be compared.
    auto r = Walk(l->value, item.view().value, *child, t);
    if (!r.ok()) return r.error();
  }
  indexes.Changed(*idx);
  return {};
}

// The counterpart of ItemOp for documents. It works on several sets, has no indexes and erases
// removed documents at once. `doc` is a copy made by ApplyDocSet, so its value may be placed in
// the left side.
base::Error DocOp(DocSets& sets, std::shared_ptr<meta::Document> doc, const std::string& op,
                  const ChildDefaults& defaults, bool exact, starlark::Thread& t) {
  auto fresh = [&] { return doc->DeepCopy(); };
  if (op == kAppend) {
    if (sets.empty()) return base::Error("Expected at least one document set to append the document to");
    // Appended documents go to the last set, whereas or_add below puts them into the first.
    sets.back()->items.push_back(fresh());
    return {};
  }
  base::Result<ChildDefaults> child = ChildDefaults{};
  if (op == kMerge || op == kAssert) child = NewChildDefaults(*doc, defaults);
  if (!child.ok()) return child.error();
  if (op == kReplace) {
    auto or_add = OrAdd(*doc);
    if (!or_add.ok()) return or_add.error();
    // Tested ahead of the matching, so that sets[0] exists when the document is added further
    // down.
    if (*or_add && sets.empty()) {
      return base::Error(base::Sprintf("Internal inconsistency: Expected at least one %s", "*yamlmeta.DocumentSet"));
    }
  }
  auto idx = DocIndexes(sets, *doc, defaults, exact, t);
  if (!idx.ok()) return IsConditional(idx.error()) ? base::Error() : idx.error();
  if (op == kMerge) {
    for (auto [i, k] : *idx) {
      auto& l = sets[i]->items[k];
      bool replace = l->value.IsNull();
      if (!replace) {
        auto r = Walk(l->value, doc->value, *child, t);
        if (!r.ok()) return r.error();
        replace = *r;
      }
      // Documents that take the value share the one node held by `doc`.
      if (replace) l->value = doc->value;
    }
    return {};
  }
  if (op == kRemove) {
    // Erasing from the back keeps the remaining positions valid: for matches (0, 0) and (0, 2)
    // document 2 goes first and document 0 is still at its place.
    for (auto it = idx->rbegin(); it != idx->rend(); ++it) {
      auto& items = sets[it->first]->items;
      items.erase(items.begin() + long(it->second));
    }
    return {};
  }
  if (op == kReplace) {
    for (auto [i, k] : *idx) {
      auto v = ReplaceValue(*doc, sets[i]->items[k].get(), t);
      if (!v.ok()) return v.error();
      auto f = fresh();
      BASE_RETURN_IF_ERROR(f->SetValue(*v));
      sets[i]->items[k] = f;
    }
    // Dereferenced without a check because the same call succeeded above on the same document.
    if (idx->empty() && *OrAdd(*doc)) {
      auto v = ReplaceValue(*doc, nullptr, t);
      if (!v.ok()) return v.error();
      auto f = fresh();
      BASE_RETURN_IF_ERROR(f->SetValue(*v));
      sets[0]->items.push_back(f);
    }
    return {};
  }
  if (op == kInsert) {
    auto where = InsertWhere(*doc);
    if (!where.ok()) return where.error();
    for (size_t i = 0; i < sets.size(); i++) {
      std::vector<std::shared_ptr<meta::Document>> rebuilt;
      for (size_t k = 0; k < sets[i]->items.size(); k++) {
        // Searches the list of matches each time, so unlike the insert in ItemOp it does not need
        // them in order.
        bool matched = std::find(idx->begin(), idx->end(), std::make_pair(i, k)) != idx->end();
        if (matched && where->first) rebuilt.push_back(fresh());
        rebuilt.push_back(sets[i]->items[k]);
        if (matched && where->second) rebuilt.push_back(fresh());
      }
      sets[i]->items = std::move(rebuilt);
    }
    return {};
  }
  auto via = AssertVia(*doc);
  if (!via.ok()) return via.error();
  for (auto [i, k] : *idx) {
    BASE_RETURN_IF_ERROR(CheckAssert(*doc, *via, *sets[i]->items[k], t));
    // As in ItemOp, the nested operations run and a wish to replace the value is ignored.
    auto r = Walk(sets[i]->items[k]->value, doc->value, *child, t);
    if (!r.ok()) return r.error();
  }
  return {};
}

// Overlay documents are applied in order, each seeing what the earlier ones did. The first error
// stops the loop, and changes already made to the left side stay.
base::Error ApplyDocSet(DocSets& sets, const meta::DocumentSet& overlay, const ChildDefaults& defaults, bool exact,
                        starlark::Thread& t) {
  for (const auto& d : overlay.items) {
    auto copy = d->DeepCopy();
    auto op = WhichOp(*copy);
    base::Error err = op.ok() ? DocOp(sets, copy, *op, defaults, exact, t) : op.error();
    if (err) return base::Errorf("Document on %s: %w", PosString(*copy), err);
  }
  return {};
}

// The exact-match flag of the running Apply (set for its duration).
thread_local bool tls_exact = false;

// A left collection for the walk of it; the items removed from it leave its
// vector when the walk ends (or before a function of the user's runs).
template <class Item>
class Walked final : public OpenCollection {
 public:
  // Construction and destruction keep tls_open a strict stack, so a nested walk is always above
  // the one that started it.
  explicit Walked(std::vector<std::shared_ptr<Item>>& items) : indexes(items) { tls_open.push_back(this); }
  ~Walked() {
    // Compacts before leaving the stack, on error returns as well, so that no removed item
    // outlives the walk.
    indexes.Compact();
    tls_open.pop_back();
  }
  // tls_open holds the address of this object, so a copy would leave an entry that points to the
  // wrong one.
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  void Compact() override { indexes.Compact(); }

  MatchIndexes<Item> indexes;
};

// The items of an overlay collection. The overlay may be the left collection
// itself (overlay.apply(x, x)), which the walk changes: its items are then
// read from `copy`, a copy of the list.
template <class Coll>
const decltype(Coll::items)& OverlayItems(const Coll& overlay, const Coll& left, decltype(Coll::items)& copy) {
  // Identity of the object is what counts, not equality. The result may refer to `copy`, which the
  // caller has to keep alive for as long as it iterates. Only the list is copied; the items are
  // still shared with the left side.
  if (&overlay != &left) return overlay.items;
  copy = overlay.items;
  return copy;
}

// False means that the left collection was changed in place. True asks the caller to put the
// overlay's value in place of the left one, since this function has no way to do so itself. A left
// value of another kind than the overlay's collection is an error.
base::Result<bool> Walk(const PlainValue& left, const PlainValue& overlay, const ChildDefaults& defaults,
                        starlark::Thread& t, bool own) {
  // Null and plain overlay values are taken over whatever the left side holds, so a map can be
  // replaced by a number.
  if (overlay.IsNull()) return true;
  if (!overlay.IsNode()) return true;
  const meta::Node& on = *overlay.AsNode();
  switch (on.type()) {
    case meta::NodeType::kDocumentSet: {
      // Holds shared pointers to the left side's own sets, so operations on them change the left
      // side directly. A list of sets is handled as one sequence of documents.
      DocSets sets;
      if (auto s = meta::As<meta::DocumentSet>(left)) {
        sets.push_back(s);
      } else if (left.IsList()) {
        for (const auto& e : *left.AsList()) {
          auto s2 = meta::As<meta::DocumentSet>(e);
          if (!s2) return base::Error(base::Sprintf("Expected document set, but was %s", meta::TypeName(e)));
          sets.push_back(s2);
        }
      } else {
        return base::Error(base::Sprintf("Expected document set, but was %s", meta::TypeName(left)));
      }
      BASE_RETURN_IF_ERROR(ApplyDocSet(sets, static_cast<const meta::DocumentSet&>(on), defaults, tls_exact, t));
      return false;
    }
    case meta::NodeType::kArray: {
      auto la = meta::As<meta::Array>(left);
      if (!la) return base::Error(base::Sprintf("Expected array, but was %s", meta::TypeName(left)));
      // Declared after `la` and so destroyed before it: the destructor erases removed items while
      // the array is still held.
      Walked<meta::ArrayItem> walked(la->items);
      decltype(la->items) copy_of_left;
      for (const auto& item : OverlayItems(static_cast<const meta::Array&>(on), *la, copy_of_left)) {
        ItemCopy<meta::ArrayItem> copy(item, own);
        auto op = WhichOp(copy.view());
        base::Error err = op.ok() ? ItemOp(*la, copy, *op, defaults, t, walked.indexes) : op.error();
        // Each level puts its own position in front, so an error deep down reads as a path from
        // the document to the item.
        if (err) return base::Errorf("Array item on %s: %w", PosString(copy.view()), err);
      }
      return false;
    }
    case meta::NodeType::kMap: {
      auto lm = meta::As<meta::Map>(left);
      if (!lm) return base::Error(base::Sprintf("Expected map, but was %s", meta::TypeName(left)));
      Walked<meta::MapItem> walked(lm->items);
      decltype(lm->items) copy_of_left;
      for (const auto& item : OverlayItems(static_cast<const meta::Map&>(on), *lm, copy_of_left)) {
        ItemCopy<meta::MapItem> copy(item, own);
        auto op = WhichOp(copy.view());
        base::Error err;
        if (!op.ok()) {
          // Kept in `err` and not returned directly, so that it gets the key and position below
          // like the other errors.
          err = op.error();
        } else if (*op == kInsert || *op == kAppend) {
          err = base::Error(base::Sprintf("Found @%s on map item (%s); only array items can be annotated with @%s", *op,
                                          PosCompact(copy.view()), *op));
        } else {
          err = ItemOp(*lm, copy, *op, defaults, t, walked.indexes);
        }
        if (err) {
          return base::Errorf("Map item (key '%s') on %s: %w", yaml::FormatValue(copy.view().key),
                              PosString(copy.view()), err);
        }
      }
      return false;
    }
    // Documents and single items are handled through the collection that holds them and are not
    // valid as overlay values here.
    default: return base::Error(base::Sprintf("Unexpected %s", meta::NodeGoTypeName(on)));
  }
}

// Strips the nodes from `top` down, using the work stack above its current
// size; children are visited in order, as they lie in memory.
void StripOverlayAnns(meta::Node& top, std::vector<meta::Node*>& work) {
  // Entries below this size belong to a caller further up, as when a document set recurses with
  // the same stack; the loop stops there and leaves them alone.
  size_t base = work.size();
  work.push_back(&top);
  while (work.size() > base) {
    meta::Node& n = *work.back();
    work.pop_back();
    if (n.GetAnnotations().IsHost()) {
      auto anns = template_::AnnotationsFromSlot(n.GetAnnotations());
      anns->DeleteNs("overlay");
      // An empty map reads as no annotations; most merged nodes end so.
      if (anns->size() == 0) n.SetAnnotations(PlainValue());
    }
    if (n.type() == meta::NodeType::kDocumentSet) {
      // Sets hold many documents: one at a time keeps the stack small.
      for (const auto& d : static_cast<meta::DocumentSet&>(n).items) StripOverlayAnns(*d, work);
      continue;
    }
    // Marks where this node's children begin, so that the reversal leaves older entries in place.
    size_t first = work.size();
    (void)meta::ForEachChildNode(n, [&work](meta::Node& c) {
      work.push_back(&c);
      return base::Error();
    });
    // The stack is popped from its end. Children a, b, c are turned into c, b, a, so that a is
    // taken first.
    std::reverse(work.begin() + long(first), work.end());
  }
}

void RemoveOverlayAnnsBelow(meta::Node& root) {
  // Called for every node an overlay adds: the stack is kept between calls.
  thread_local std::vector<meta::Node*> work;
  // The recursion for document sets stays inside StripOverlayAnns, which respects the base of the
  // shared stack.
  StripOverlayAnns(root, work);
}

void RemoveOverlayAnns(const PlainValue& root) {
  if (root.IsNode()) {
    RemoveOverlayAnnsBelow(*root.AsNode());
  } else if (root.IsList()) {
    // The result of several document sets.
    for (const auto& e : *root.AsList()) RemoveOverlayAnns(e);
  }
}

// An empty list counts as one as well and is then left unconverted by Apply.
bool IsListOfDocSets(const PlainValue& v) {
  if (!v.IsList()) return false;
  for (const auto& e : *v.AsList()) {
    if (!meta::As<meta::DocumentSet>(e)) return false;
  }
  return true;
}

}  // namespace

base::Result<PlainValue> Op::Apply() const {
  if (!Thread) core::Raise("expected overlay thread to be set");
  // A list of document sets is passed on as it is, because Walk looks for the sets in a list on
  // the left side. Anything else becomes nodes first, and the converted left side is both the one
  // changed and the one returned.
  PlainValue left = IsListOfDocSets(Left) ? Left : meta::NewASTFromInterface(Left);
  PlainValue right = IsListOfDocSets(Right) ? Right : meta::NewASTFromInterface(Right);
  // A user function may itself run another Apply on this thread; saving the flag gives the outer
  // one its value back.
  bool saved = tls_exact;
  tls_exact = ExactMatch;
  // The overlay may be (part of) the left side: its items are copied before
  // the left side changes.
  auto r = Walk(left, right, ChildDefaults{}, *Thread, false);
  // Restored before the result is looked at, so that a failed walk does not leave its flag behind.
  tls_exact = saved;
  // Only the error matters at the top. If the overlay is null or no node, Walk changes nothing and
  // the left side is returned with its own values.
  if (!r.ok()) return r.error();
  RemoveOverlayAnns(left);
  return left;
}

// Prepares plain YAML for use as an overlay in which maps merge deeply while arrays and plain
// values replace. Laid over {a: 1, b: {c: 2}}, the input {b: {d: 3}} gives {a: 1, b: {c: 2, d:
// 3}}: b matches and is merged, d has no match and is added.
base::Error AnnotateForPlainMerge(meta::Node& node) {
  if (yamltemplate::HasTemplating(PlainValue(node.DeepCopyAsNode()))) {
    return base::Error("Expected to be plain YAML, having no annotations (hint: remove comments starting with `#@`)");
  }
  auto kw = [](const char* name) {
    return starlark::MakePair(starlark::MakeString(name), Value::True());
  };
  // An explicit stack in place of recursion; the order of visits does not matter because each node
  // is annotated on its own.
  std::vector<meta::Node*> work{&node};
  while (!work.empty()) {
    meta::Node* n = work.back();
    work.pop_back();
    auto anns = std::make_shared<template_::NodeAnnotations>();
    // Lets every node go without a match. Zero would otherwise fail the default check of exactly
    // one.
    anns->Set(kMatch, {starlark::Tuple::Empty(), {kw("missing_ok")}, nullptr});
    for (const auto& v : n->GetValues()) {
      // An array is replaced as a whole, so its items are not visited and get no annotations.
      // or_add is set as well because replace alone adds nothing when there is no match.
      if (v.IsNull() || !v.IsNode() || meta::As<meta::Array>(v)) {
        anns->Set(kReplace, {starlark::Tuple::Empty(), {kw("or_add")}, nullptr});
      } else {
        work.push_back(v.AsNode().get());
      }
    }
    // Replaces whatever annotations the node had, which is why templated input is turned away at
    // the start.
    n->SetAnnotations(PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
  }
  return {};
}

// --- comparison -------------------------------------------------------------

std::pair<bool, std::string> CompareLeafs(const PlainValue& left, const PlainValue& expected) {
  if (left == expected) return {true, ""};
  // Signed integers are equal when their 64-bit values are, even if the direct comparison said
  // otherwise. Other number kinds have only that direct comparison.
  if (left.IsSigned() && expected.IsSigned() && left.AsInt64() == expected.AsInt64()) return {true, ""};
  return {false, base::Sprintf("Expected leaf values to match %s %s", meta::TypeName(left), meta::TypeName(expected))};
}

// The expected side leads: only what it contains is looked up on the left. A difference comes back
// as false with a reason, while an error means the comparison itself could not be made.
base::Result<std::pair<bool, std::string>> Compare(const PlainValue& left, const PlainValue& expected) {
  if (!expected.IsNode()) return CompareLeafs(left, expected);
  const meta::Node& e = *expected.AsNode();
  auto kind_err = [&](const char* what) {
    return std::make_pair(false, base::Sprintf("Expected %s, but was %s", what, meta::TypeName(left)));
  };
  switch (e.type()) {
    case meta::NodeType::kDocumentSet: return base::Error(base::Sprintf("Unexpected %s", meta::NodeGoTypeName(e)));
    case meta::NodeType::kArrayItem: {
      auto l = meta::As<meta::ArrayItem>(left);
      if (!l) return kind_err("array item");
      return Compare(l->value, static_cast<const meta::ArrayItem&>(e).value);
    }
    case meta::NodeType::kMapItem: {
      auto l = meta::As<meta::MapItem>(left);
      if (!l) return kind_err("map item");
      return Compare(l->value, static_cast<const meta::MapItem&>(e).value);
    }
    case meta::NodeType::kDocument: {
      auto l = meta::As<meta::Document>(left);
      if (!l) return kind_err("document");
      return Compare(l->value, static_cast<const meta::Document&>(e).value);
    }
    case meta::NodeType::kArray: {
      auto l = meta::As<meta::Array>(left);
      if (!l) return kind_err("array");
      const auto& items = static_cast<const meta::Array&>(e).items;
      // Items are compared by position, for as many as are expected. Expected [1, 2] fails against
      // [1] because the left side runs out, and the first unequal pair ends the loop.
      for (size_t i = 0; i < items.size(); i++) {
        if (i >= l->items.size()) return std::make_pair(false, std::string("Expected to have matching number of array items"));
        auto c = Compare(l->items[i]->value, items[i]->value);
        if (!c.ok() || !c->first) return c;
      }
      return std::make_pair(true, std::string());
    }
    case meta::NodeType::kMap: {
      auto l = meta::As<meta::Map>(left);
      if (!l) return kind_err("map");
      for (const auto& ei : static_cast<const meta::Map&>(e).items) {
        bool any = false;
        for (const auto& li : l->items) {
          // Order plays no part. If the left map has the key more than once, each of those items
          // must match. Left keys that are not expected are never looked at.
          if (!(li->key == ei->key)) continue;
          any = true;
          auto c = Compare(li->value, ei->value);
          if (!c.ok() || !c->first) return c;
        }
        if (!any) return std::make_pair(false, std::string("Expected at least one map item to match by key"));
      }
      return std::make_pair(true, std::string());
    }
  }
  return CompareLeafs(left, expected);
}

// The matcher's answer is true if both values are maps whose entries under `key` are equal leaves.
// For "name", {name: a, x: 1} matches {name: a, x: 2}.
Value MapKeyMatcher(std::string key) {
  // Fails when the value is no map or lacks the key; the matcher then reports an error and does
  // not answer "no match".
  auto pull = [key](const Value& v) -> base::Result<PlainValue> {
    auto host = core::NewStarlarkValue(v).AsHostValue();
    if (!host.ok()) return host.error();
    auto m = meta::As<meta::Map>(*host);
    if (!m) return base::Error(base::Sprintf("Expected value to be map, but was %s", meta::TypeName(*host)));
    for (const auto& item : m->items) {
      if (item->key == PlainValue(key)) return item->value;
    }
    return base::Error(base::Sprintf("Expected to find map item with key '%s', but did not", key));
  };
  return starlark::NewBuiltin(
      "overlay.map_key_matcher",
      MapKeyMatcherBody{key, core::ErrWrapper([pull](starlark::Thread&, const starlark::Builtin&, starlark::Args args,
                                                     starlark::Kwargs) -> base::Result<Value> {
                          // The arguments are those ItemIndexes passes to a matcher: key or
                          // position, left value, overlay value. The first one is not used.
                          if (args.size() != 3) return base::Error("expected exactly 3 arguments");
                          auto l = pull(args[1]);
                          if (!l.ok()) return l.error();
                          auto r = pull(args[2]);
                          if (!r.ok()) return r.error();
                          // Only the verdict is kept; the reason for a mismatch is dropped because
                          // a matcher answers yes or no.
                          return Value::Bool(CompareLeafs(*l, *r).first);
                        })});
}

}  // namespace qiz::overlay
