#include "xml/encoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "xml/escape.h"
#include "xml/name_chars.h"

namespace xml {
namespace {

// Outside quotes and comments every '>' closes an earlier '<', quotes close
// and no comment stays open.
bool IsValidDirective(std::string_view d) {
  int depth = 0;
  char quote = 0;
  bool in_comment = false;
  for (size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (in_comment) {
      if (d.substr(i).starts_with("-->")) {
        in_comment = false;
        i += 2;
      }
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '<') {
      if (i + 4 < d.size() && d.substr(i).starts_with("<!--")) {
        in_comment = true;
        i += 3;
      } else {
        ++depth;
      }
    } else if (c == '>') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0 && quote == 0 && !in_comment;
}

base::Error CheckContent(std::string_view what, std::string_view s) {
  if (base::Error err = CheckText(s)) return base::Wrap(err, base::Sprintf("xml: %s", what));
  return {};
}

// The visible size of the output runs at most this far ahead of what is
// written, so a large buffer is not cleared all at once after a flush.
constexpr size_t kChunk = 64 << 10;

// A large document's output takes tens of thousands of fresh pages, and their
// faults cost about as much as the encoding. From this size on a buffer grows
// eightfold, so that fewer copies touch fresh pages (what is reserved and not
// written is never touched), and is advised for huge pages before the copy.
constexpr size_t kHugeOutput = size_t{4} << 20;

void AdviseHuge(char* from, char* to) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t a = (reinterpret_cast<uintptr_t>(from) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(kHuge - 1);
  // A kernel without huge pages refuses the advice: the buffer works as before.
  if (a < b) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#endif
}

}  // namespace

Attr TypeAttr(std::string_view type_name) {
  return Attr{Name{std::string(kXSINamespace), "type"}, std::string(type_name)};
}

void Encoder::Grow(size_t n) {
  out_->resize(len_);
  // Doubling keeps the copies of what was written to about its own size.
  if (size_t cap = out_->capacity(); cap - len_ < n) {
    size_t want = std::max({len_ + n, (2 * cap >= kHugeOutput ? 8 : 2) * cap, size_t{1024}});
    if (want < kHugeOutput) {
      out_->reserve(want);
    } else {
      std::string next;
      next.reserve(want);
      AdviseHuge(next.data(), next.data() + next.capacity());
      next.append(*out_);
      *out_ = std::move(next);
    }
  }
  out_->resize(std::min(out_->capacity(), len_ + std::max(n, kChunk)));
}

void Encoder::WriteEscaped(std::string_view s, bool escape_newline) {
  for (size_t last = 0;;) {
    Escape e = NextEscape(s, last, escape_newline);
    Write(s.substr(last, e.at - last));
    if (e.at == s.size()) return;
    Write(e.with);
    last = e.at + e.len;
  }
}

void Encoder::Indent(std::string_view prefix, std::string_view indent) {
  prefix_ = prefix;
  indent_ = indent;
  indenting_ = !prefix_.empty() || !indent_.empty();
}

// depth_delta: 1 for a start tag, -1 for an end tag, 0 for a comment. An
// end tag stays on its start tag's line unless a child or a comment came
// between.
void Encoder::WriteIndent(int depth_delta) {
  if (depth_delta < 0) {
    --depth_;
    if (indented_in_) {
      indented_in_ = false;
      return;
    }
  }
  indented_in_ = false;
  if (put_newline_) {
    Put('\n');
  } else {
    put_newline_ = true;
  }
  Write(prefix_);
  for (int i = 0; i < depth_; ++i) Write(indent_);
  if (depth_delta > 0) {
    ++depth_;
    indented_in_ = true;
  }
}

bool Encoder::PrefixInUse(std::string_view prefix) const {
  for (size_t i = 0; i + 1 < bindings_.n; i++) {
    if (bindings_.items[i].prefix == prefix) return true;
  }
  return false;
}

std::string_view Encoder::AttrPrefix(std::string_view url) {
  for (size_t i = 0; i < bindings_.n; i++) {
    const Binding& b = bindings_.items[i];
    if (!b.prefix.empty() && b.url == url) return b.prefix;
  }
  if (url == kXMLNamespace) return "xml";

  // Siblings declare the same namespace over and over: its prefix and its
  // declaration are made once.
  if (derived_url_.empty() || !SameName(derived_url_, url)) {
    std::string_view base = url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    derived_prefix_.assign(base);
    if (derived_prefix_.empty() || !IsXMLName(derived_prefix_) || derived_prefix_.find(':') != std::string::npos) {
      derived_prefix_ = "_";
    }
    if (derived_prefix_.starts_with("xml")) derived_prefix_ = "_" + derived_prefix_;
    derived_url_.assign(url);
    derived_decl_.assign("xmlns:").append(derived_prefix_).append("=\"");
    AppendEscaped(&derived_decl_, url, true);
    derived_decl_.append("\" ");
  }

  // The new binding is the last one; PrefixInUse looks at those before it.
  Binding& b = bindings_.push();
  if (!SameName(b.url, url)) b.url.assign(url);
  std::string& prefix = b.prefix;
  if (!SameName(prefix, derived_prefix_)) prefix.assign(derived_prefix_);
  if (!PrefixInUse(prefix)) {
    Write(derived_decl_);
  } else {
    std::string stem = prefix;
    do {
      ++seq_;
      prefix = stem + "_" + std::to_string(seq_);
    } while (PrefixInUse(prefix));
    Write("xmlns:");
    Write(prefix);
    Write(std::string_view(derived_decl_).substr(6 + derived_prefix_.size()));
  }
  return prefix;
}

bool Encoder::IsKnownXMLName(std::string_view s) {
  if (s.empty() || s.size() > sizeof KnownName::bytes) return IsXMLName(s);
  KnownName& k = known_names_[(s.size() * 7 + static_cast<uint8_t>(s[0]) + static_cast<uint8_t>(s.back()) * 3) %
                              std::size(known_names_)];
  if (SameName(std::string_view(k.bytes, k.len), s)) return true;
  if (!IsXMLName(s)) return false;
  Copy(k.bytes, s.data(), s.size());
  k.len = static_cast<uint8_t>(s.size());
  return true;
}

base::Error Encoder::CheckStart(NameView name, const AttrView* attr, size_t num_attr) {
  // A local part that is no XML name on its own (".a" of "p:.a") would make the document ill-formed.
  if (!IsXMLName(name.Local)) return base::Error(base::Sprintf("xml: invalid element name %q", name.Local));
  for (size_t i = 0; i < num_attr; i++) {
    const AttrView& a = attr[i];
    if (!a.Name.Local.empty() && !IsXMLName(a.Name.Local)) {
      return base::Error(base::Sprintf("xml: invalid attribute name %q in <%s>", a.Name.Local, name.Local));
    }
  }
  return {};
}

base::Error Encoder::EncodeStart(NameView name, const AttrView* attr, size_t num_attr) {
  if (name.Local.empty()) return base::Error("xml: start tag with no name");
  if (static_cast<int>(tags_.n) >= kMaxDepth) {
    return base::Error(base::Sprintf("xml: elements nested deeper than %d", kMaxDepth));
  }
  // Names are checked before anything is written, so a start tag that fails
  // leaves nothing behind; texts cannot fail: what XML cannot hold in them
  // is written as U+FFFD. An entry of the open-element stack only ever holds
  // a name that passed: a sibling of the same name is not checked again.
  bool same_local = tags_.n < tags_.items.size() && SameName(tags_.items[tags_.n].local(), name.Local);
  bool ok = same_local || IsKnownXMLName(name.Local);
  for (size_t i = 0; ok && i < num_attr; i++) {
    const AttrView& a = attr[i];
    ok = a.Name.Local.empty() || IsKnownXMLName(a.Name.Local);
  }
  if (!ok) return CheckStart(name, attr, num_attr);

  // A reused entry mostly holds the namespace already: it is not written again.
  Tag& tag = tags_.push();
  if (!SameName(tag.space, name.Space)) tag.space.assign(name.Space);
  if (!same_local) tag.SetLocal(name.Local);
  bindings_.push().prefix.clear();
  if (indenting_) {
    WriteIndent(1);
  } else {
    ++depth_;
  }
  // Room is asked once for each run of pieces of known size.
  char* p = Room(name.Local.size() + 1);
  *p = '<';
  Copy(p + 1, name.Local.data(), name.Local.size());
  len_ += name.Local.size() + 1;
  if (!name.Space.empty()) {
    Write(" xmlns=\"");
    WriteEscaped(name.Space, true);
    Put('"');
  }
  for (size_t i = 0; i < num_attr; i++) {
    const AttrView& a = attr[i];
    if (a.Name.Local.empty()) continue;
    Put(' ');
    if (!a.Name.Space.empty()) {
      std::string_view prefix = AttrPrefix(a.Name.Space);
      p = Room(prefix.size() + 1);
      Copy(p, prefix.data(), prefix.size());
      p[prefix.size()] = ':';
      len_ += prefix.size() + 1;
    }
    p = Room(a.Name.Local.size() + 2);
    Copy(p, a.Name.Local.data(), a.Name.Local.size());
    std::memcpy(p + a.Name.Local.size(), "=\"", 2);
    len_ += a.Name.Local.size() + 2;
    WriteEscaped(a.Value, true);
    Put('"');
  }
  Put('>');
  return {};
}

base::Error Encoder::EncodeEnd(NameView n) {
  if (n.Local.empty()) return base::Error("xml: end tag with no name");
  if (tags_.n == 0 || tags_.items[tags_.n - 1].local().empty()) {
    return base::Error(base::Sprintf("xml: end tag </%s> without start tag", n.Local));
  }
  const Tag& top = tags_.items[tags_.n - 1];
  if (!SameName(top.local(), n.Local)) {
    return base::Error(
        base::Sprintf("xml: end tag </%s> does not match start tag <%s>", n.Local, top.local()));
  }
  if (!SameName(top.space, n.Space)) {
    return base::Error(base::Sprintf(
        "xml: end tag </%s> in namespace %s does not match start tag <%s> in namespace %s", n.Local,
        n.Space, top.local(), top.space));
  }
  --tags_.n;
  if (indenting_) {
    WriteIndent(-1);
  } else {
    --depth_;
  }
  char* p = Room(n.Local.size() + 3);
  std::memcpy(p, "</", 2);
  Copy(p + 2, n.Local.data(), n.Local.size());
  p[n.Local.size() + 2] = '>';
  len_ += n.Local.size() + 3;
  while (bindings_.n > 0 && !bindings_.items[--bindings_.n].prefix.empty()) {
  }
  return {};
}

base::Error Encoder::EncodeText(std::string_view text, bool escape_newline) {
  WriteEscaped(text, escape_newline);
  return {};
}

base::Error Encoder::EncodeRaw(std::string_view markup) {
  BASE_RETURN_IF_ERROR(CheckContent("inner XML", markup));
  Write(markup);
  return {};
}

base::Error Encoder::EncodeToken(const xml::Token& t) {
  if (auto* s = std::get_if<StartElement>(&t)) {
    attr_views_.clear();
    for (const xml::Attr& a : s->Attr) attr_views_.push_back({{a.Name.Space, a.Name.Local}, a.Value});
    return EncodeStart({s->Name.Space, s->Name.Local}, attr_views_.data(), attr_views_.size());
  }
  if (auto* e = std::get_if<EndElement>(&t)) return EncodeEnd({e->Name.Space, e->Name.Local});
  if (auto* c = std::get_if<CharData>(&t)) return EncodeText(c->Data);
  if (auto* c = std::get_if<Comment>(&t)) {
    if (c->Data.find("-->") != std::string::npos) {
      return base::Error("xml: EncodeToken of Comment containing --> marker");
    }
    BASE_RETURN_IF_ERROR(CheckContent("comment", c->Data));
    if (indenting_) WriteIndent(0);
    Write("<!--");
    Write(c->Data);
    Write("-->");
    return {};
  }
  if (auto* p = std::get_if<ProcInst>(&t)) {
    if (p->Target == "xml" && len_ != flushed_) {
      return base::Error(
          "xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token "
          "encoded");
    }
    if (!IsXMLName(p->Target)) return base::Error("xml: EncodeToken of ProcInst with invalid Target");
    if (p->Inst.find("?>") != std::string::npos) {
      return base::Error("xml: EncodeToken of ProcInst containing ?> marker");
    }
    BASE_RETURN_IF_ERROR(CheckContent("processing instruction", p->Inst));
    Write("<?");
    Write(p->Target);
    if (!p->Inst.empty()) {
      Write(" ");
      Write(p->Inst);
    }
    Write("?>");
    return {};
  }
  const Directive& d = std::get<Directive>(t);
  if (!IsValidDirective(d.Data)) {
    return base::Error("xml: EncodeToken of Directive containing wrong < or > markers");
  }
  BASE_RETURN_IF_ERROR(CheckContent("directive", d.Data));
  Write("<!");
  Write(d.Data);
  Write(">");
  return {};
}

base::Error Encoder::EncodeCDATA(std::string_view text) {
  std::string section;
  StringWriter w(&section);
  BASE_RETURN_IF_ERROR(EmitCDATA(&w, text));
  Write(section);
  return {};
}

base::Error Encoder::Flush() {
  out_->resize(len_);
  if (w_ != nullptr) {
    if (!write_err_ && len_ > 0) write_err_ = w_->Write(buf_);
    buf_.clear();
    len_ = 0;
  }
  flushed_ = len_;
  return write_err_;
}

void Encoder::BeginHook() {
  Tag& t = tags_.push();
  t.space.clear();
  t.SetLocal({});
}

base::Error Encoder::EndHook(std::string_view hook) {
  base::Error err;
  auto open = [&] { return tags_.n > 0 && !tags_.items[tags_.n - 1].local().empty(); };
  if (open()) {
    err = base::Error(base::Sprintf("xml: %s.MarshalXML wrote invalid XML: <%s> not closed", hook,
                                    tags_.items[tags_.n - 1].local()));
  }
  while (open()) --tags_.n;
  if (tags_.n > 0) --tags_.n;
  return err;
}

}  // namespace xml
