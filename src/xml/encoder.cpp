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

std::string Encoder::AttrPrefix(const std::string& url) {
  if (auto it = attr_prefix_.find(url); it != attr_prefix_.end()) return it->second;
  if (url == kXMLNamespace) return "xml";

  std::string_view base = url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  std::string prefix(base);
  if (prefix.empty() || !IsXMLName(prefix) || prefix.find(':') != std::string::npos) prefix = "_";
  if (prefix.starts_with("xml")) prefix = "_" + prefix;
  if (attr_ns_.count(prefix)) {
    std::string stem = prefix;
    do {
      ++seq_;
      prefix = stem + "_" + std::to_string(seq_);
    } while (attr_ns_.count(prefix));
  }
  attr_prefix_[url] = prefix;
  attr_ns_[prefix] = url;
  prefixes_.push_back(prefix);

  Write("xmlns:");
  Write(prefix);
  Write("=\"");
  AppendEscaped(&buf_, url, true);
  Write("\" ");
  return prefix;
}

base::Error Encoder::WriteStart(const StartElement& s) {
  if (s.Name.Local.empty()) return base::Error("xml: start tag with no name");
  if (static_cast<int>(tags_.size()) >= kMaxDepth) {
    return base::Error(base::Sprintf("xml: elements nested deeper than %d", kMaxDepth));
  }
  BASE_RETURN_IF_ERROR(CheckContent("namespace", s.Name.Space));
  // A local part that is no XML name on its own (".a" of "p:.a") would make the document ill-formed.
  if (!IsXMLName(s.Name.Local)) return base::Error(base::Sprintf("xml: invalid element name %q", s.Name.Local));
  for (const xml::Attr& a : s.Attr) {
    if (!a.Name.Local.empty() && !IsXMLName(a.Name.Local)) {
      return base::Error(base::Sprintf("xml: invalid attribute name %q in <%s>", a.Name.Local, s.Name.Local));
    }
    BASE_RETURN_IF_ERROR(CheckContent("attribute namespace", a.Name.Space));
    BASE_RETURN_IF_ERROR(CheckContent(base::Sprintf("value of attribute %s", a.Name.Local), a.Value));
  }
  tags_.push_back(s.Name);
  prefixes_.push_back("");
  WriteIndent(1);
  if (prefix_.empty() && indent_.empty()) ++depth_;
  Write("<");
  Write(s.Name.Local);
  if (!s.Name.Space.empty()) {
    Write(" xmlns=\"");
    AppendEscaped(&buf_, s.Name.Space, true);
    Write("\"");
  }
  for (const xml::Attr& a : s.Attr) {
    if (a.Name.Local.empty()) continue;
    Write(" ");
    if (!a.Name.Space.empty()) {
      Write(AttrPrefix(a.Name.Space));
      Write(":");
    }
    Write(a.Name.Local);
    Write("=\"");
    AppendEscaped(&buf_, a.Value, true);
    Write("\"");
  }
  Write(">");
  return {};
}

base::Error Encoder::WriteEnd(const xml::Name& n) {
  if (n.Local.empty()) return base::Error("xml: end tag with no name");
  if (tags_.empty() || tags_.back().Local.empty()) {
    return base::Error(base::Sprintf("xml: end tag </%s> without start tag", n.Local));
  }
  const xml::Name& top = tags_.back();
  if (top.Local != n.Local) {
    return base::Error(
        base::Sprintf("xml: end tag </%s> does not match start tag <%s>", n.Local, top.Local));
  }
  if (top.Space != n.Space) {
    return base::Error(base::Sprintf(
        "xml: end tag </%s> in namespace %s does not match start tag <%s> in namespace %s", n.Local,
        n.Space, top.Local, top.Space));
  }
  tags_.pop_back();
  WriteIndent(-1);
  if (prefix_.empty() && indent_.empty()) --depth_;
  Write("</");
  Write(n.Local);
  Write(">");
  while (!prefixes_.empty()) {
    std::string p = std::move(prefixes_.back());
    prefixes_.pop_back();
    if (p.empty()) break;
    attr_prefix_.erase(attr_ns_[p]);
    attr_ns_.erase(p);
  }
  return {};
}

base::Error Encoder::EncodeToken(const xml::Token& t) {
  if (auto* s = std::get_if<StartElement>(&t)) return WriteStart(*s);
  if (auto* e = std::get_if<EndElement>(&t)) return WriteEnd(e->Name);
  if (auto* c = std::get_if<CharData>(&t)) {
    BASE_RETURN_IF_ERROR(CheckContent("character data", c->Data));
    AppendEscaped(&buf_, c->Data, false);
    return {};
  }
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
    if (p->Target == "xml" && !buf_.empty()) {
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
  StringWriter w(&buf_);
  return EmitCDATA(&w, text);
}

base::Error Encoder::Flush() {
  if (!write_err_ && !buf_.empty()) write_err_ = w_->Write(buf_);
  buf_.clear();
  return write_err_;
}

void Encoder::BeginHook() { tags_.push_back(xml::Name{}); }

base::Error Encoder::EndHook(std::string_view hook) {
  base::Error err;
  if (!tags_.empty() && !tags_.back().Local.empty()) {
    err = base::Error(base::Sprintf("xml: %s.MarshalXML wrote invalid XML: <%s> not closed", hook,
                                    tags_.back().Local));
  }
  while (!tags_.empty() && !tags_.back().Local.empty()) tags_.pop_back();
  if (!tags_.empty()) tags_.pop_back();
  return err;
}

}  // namespace xml
