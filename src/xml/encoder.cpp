#include "xml/encoder.h"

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

}  // namespace

Attr TypeAttr(std::string_view type_name) {
  return Attr{Name{std::string(kXSINamespace), "type"}, std::string(type_name)};
}

void Encoder::Indent(std::string_view prefix, std::string_view indent) {
  prefix_ = prefix;
  indent_ = indent;
}

void Encoder::WriteIndent(int depth_delta) {
  if (prefix_.empty() && indent_.empty()) return;
  if (depth_delta < 0) {
    --depth_;
    if (indented_in_) {
      indented_in_ = false;
      return;
    }
    indented_in_ = false;
  }
  if (put_newline_) {
    Write("\n");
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

  // The new binding is the last one; PrefixInUse looks at those before it.
  Binding& b = bindings_.push();
  if (!SameName(b.url, url)) b.url.assign(url);
  std::string& prefix = b.prefix;
  // Siblings declare the same namespace over and over: its prefix is derived once.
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
  }
  prefix.assign(derived_prefix_);
  if (PrefixInUse(prefix)) {
    std::string stem = prefix;
    do {
      ++seq_;
      prefix = stem + "_" + std::to_string(seq_);
    } while (PrefixInUse(prefix));
  }

  Write("xmlns:");
  Write(b.prefix);
  Write("=\"");
  AppendEscaped(out_, url, true);
  Write("\" ");
  return b.prefix;
}

base::Error Encoder::EncodeStart(NameView name, const AttrView* attr, size_t num_attr) {
  if (name.Local.empty()) return base::Error("xml: start tag with no name");
  if (static_cast<int>(tags_.n) >= kMaxDepth) {
    return base::Error(base::Sprintf("xml: elements nested deeper than %d", kMaxDepth));
  }
  BASE_RETURN_IF_ERROR(CheckContent("namespace", name.Space));
  // A local part that is no XML name on its own (".a" of "p:.a") would make the document ill-formed.
  if (!IsXMLName(name.Local)) return base::Error(base::Sprintf("xml: invalid element name %q", name.Local));
  for (size_t i = 0; i < num_attr; i++) {
    const AttrView& a = attr[i];
    if (!a.Name.Local.empty() && !IsXMLName(a.Name.Local)) {
      return base::Error(base::Sprintf("xml: invalid attribute name %q in <%s>", a.Name.Local, name.Local));
    }
    BASE_RETURN_IF_ERROR(CheckContent("attribute namespace", a.Name.Space));
    if (base::Error err = CheckText(a.Value)) {
      return base::Wrap(err, base::Sprintf("xml: value of attribute %s", a.Name.Local));
    }
  }
  // A reused entry mostly holds the namespace already: it is not written again.
  Tag& tag = tags_.push();
  if (!SameName(tag.space, name.Space)) tag.space.assign(name.Space);
  if (!SameName(tag.local, name.Local)) tag.local.assign(name.Local);
  bindings_.push().prefix.clear();
  WriteIndent(1);
  if (prefix_.empty() && indent_.empty()) ++depth_;
  Write("<");
  Write(name.Local);
  if (!name.Space.empty()) {
    Write(" xmlns=\"");
    AppendEscaped(out_, name.Space, true);
    Write("\"");
  }
  for (size_t i = 0; i < num_attr; i++) {
    const AttrView& a = attr[i];
    if (a.Name.Local.empty()) continue;
    Write(" ");
    if (!a.Name.Space.empty()) {
      Write(AttrPrefix(a.Name.Space));
      Write(":");
    }
    Write(a.Name.Local);
    Write("=\"");
    AppendEscaped(out_, a.Value, true);
    Write("\"");
  }
  Write(">");
  return {};
}

base::Error Encoder::EncodeEnd(NameView n) {
  if (n.Local.empty()) return base::Error("xml: end tag with no name");
  if (tags_.n == 0 || tags_.items[tags_.n - 1].local.empty()) {
    return base::Error(base::Sprintf("xml: end tag </%s> without start tag", n.Local));
  }
  const Tag& top = tags_.items[tags_.n - 1];
  if (top.local != n.Local) {
    return base::Error(
        base::Sprintf("xml: end tag </%s> does not match start tag <%s>", n.Local, top.local));
  }
  if (top.space != n.Space) {
    return base::Error(base::Sprintf(
        "xml: end tag </%s> in namespace %s does not match start tag <%s> in namespace %s", n.Local,
        n.Space, top.local, top.space));
  }
  --tags_.n;
  WriteIndent(-1);
  if (prefix_.empty() && indent_.empty()) --depth_;
  Write("</");
  Write(n.Local);
  Write(">");
  while (bindings_.n > 0 && !bindings_.items[--bindings_.n].prefix.empty()) {
  }
  return {};
}

base::Error Encoder::EncodeText(std::string_view text) {
  BASE_RETURN_IF_ERROR(CheckContent("character data", text));
  AppendEscaped(out_, text, false);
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
    Write("<!--");
    Write(c->Data);
    Write("-->");
    return {};
  }
  if (auto* p = std::get_if<ProcInst>(&t)) {
    if (p->Target == "xml" && out_->size() != flushed_) {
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
  BASE_RETURN_IF_ERROR(CheckContent("character data", text));
  StringWriter w(out_);
  return EmitCDATA(&w, text);
}

base::Error Encoder::Flush() {
  if (w_ != nullptr) {
    if (!write_err_ && !buf_.empty()) write_err_ = w_->Write(buf_);
    buf_.clear();
  }
  flushed_ = out_->size();
  return write_err_;
}

void Encoder::BeginHook() {
  Tag& t = tags_.push();
  t.space.clear();
  t.local.clear();
}

base::Error Encoder::EndHook(std::string_view hook) {
  base::Error err;
  auto open = [&] { return tags_.n > 0 && !tags_.items[tags_.n - 1].local.empty(); };
  if (open()) {
    err = base::Error(base::Sprintf("xml: %s.MarshalXML wrote invalid XML: <%s> not closed", hook,
                                    tags_.items[tags_.n - 1].local));
  }
  while (open()) --tags_.n;
  if (tags_.n > 0) --tags_.n;
  return err;
}

}  // namespace xml
