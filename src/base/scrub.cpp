/*
 * Masks secrets in a stream that may arrive cut at any byte. Write appends to pending_, and Take
 * hands the buffer to the routine for the stream's kind, which returns the part already decided
 * and leaves the rest in pending_ for the next call. Finish runs the same routine with `final`
 * set, which settles what was still open. The markup routine also carries parent_ from one call to
 * the next, so pieces must come in order.
 */
#include "base/scrub.h"

#include <algorithm>

#include "base/strings.h"

namespace base {
namespace {

std::string_view LocalName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The end of the JSON string starting at `open` (a quote), or npos.
size_t StringEnd(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped character, so in "p\"q" the middle quote does not end the string.
      ++i;
    } else if (s[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

// White space as log lines count it, byte by byte: ASCII, and the single
// bytes of NEL and no-break space.
bool IsLogSpace(unsigned char c) { return IsSpaceASCII(static_cast<char>(c)) || c == 0x85 || c == 0xA0; }

// Copies through each keyword, writes the mask and resumes at the next white space, which is kept.
// The mask appears even where no value follows: "TOKEN= x" with mask "##" becomes "TOKEN=## x".
std::string MaskAfterKeyword(std::string_view text, std::string_view keyword, std::string_view mask) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(keyword, pos);
    if (at == std::string_view::npos) break;
    size_t value = at + keyword.size();
    out.append(text.substr(pos, value - pos));
    size_t end = value;
    while (end < text.size() && !IsLogSpace(static_cast<unsigned char>(text[end]))) ++end;
    out.append(mask);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool IsMarkupSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsHTTPURL(std::string_view s) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (s.size() >= scheme.size() && EqualFoldASCII(s.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

// Appends `text`, its URL masked when, blanks around it aside, it is one.
void AppendMaskingURL(std::string& out, std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsMarkupSpace(text[b])) ++b;
  while (e > b && IsMarkupSpace(text[e - 1])) --e;
  std::string_view url = text.substr(b, e - b);
  // Text with a blank inside it is prose that merely begins with a URL, and goes out unchanged.
  if (!IsHTTPURL(url) || url.find_first_of(" \t\r\n") != std::string_view::npos) {
    out.append(text);
    return;
  }
  out.append(text.substr(0, b)).append(MaskedURL(url)).append(text.substr(e));
}

}  // namespace

std::string Scrubber::Write(std::string_view data) {
  pending_.append(data);
  return Take(false);
}

std::string Scrubber::Finish() { return Take(true); }

std::string Scrubber::Take(bool final) {
  switch (kind_) {
    case ScrubKind::kText: return final ? TakeText() : std::string();
    case ScrubKind::kHeaders: return TakeHeaders(final);
    case ScrubKind::kMarkup: return TakeMarkup(final);
  }
  return std::string();
}

std::string Scrubber::TakeText() {
  std::string out = std::move(pending_);
  // A moved-from string has an unspecified value, so it is emptied explicitly before more text can
  // be appended.
  pending_.clear();
  // Each pass reads the result of the one before, so keywords and values take effect in this
  // order.
  for (const std::string& k : rules_->keywords) out = MaskAfterKeyword(out, k, rules_->mask);
  for (const std::string& v : rules_->values) out = ReplaceAll(out, v, rules_->mask);
  return out;
}

// Emits whole lines, a listed header's value masked.
std::string Scrubber::TakeHeaders(bool final) {
  std::string out;
  std::string_view s = pending_;
  size_t i = 0;
  while (i < s.size()) {
    size_t nl = s.find('\n', i);
    // Without its line end the line may still grow, in its name as well as its value, so it waits
    // in pending_.
    if (nl == std::string_view::npos && !final) break;
    std::string_view line = s.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i + 1);
    size_t colon = line.find(':');
    bool secret = false;
    if (colon != std::string_view::npos) {
      std::string name = ToLowerASCII(line.substr(0, colon));
      secret = std::find(rules_->headers.begin(), rules_->headers.end(), name) != rules_->headers.end();
    }
    if (secret) {
      // Whatever stood after the colon is replaced by one blank and the mask; the line end is put
      // back below as it was.
      out.append(line.substr(0, colon + 1)).append(" ").append(rules_->mask);
      if (line.ends_with("\r\n")) {
        out.append("\r\n");
      } else if (line.ends_with("\n")) {
        out.append("\n");
      }
    } else {
      out.append(line);
    }
    i += line.size();
  }
  // `s` is a view into pending_, so the erase has to come after its last use.
  pending_.erase(0, i);
  return out;
}

// Emits what is known to hold no unfinished secret and keeps the rest.
std::string Scrubber::TakeMarkup(bool final) {
  std::string out;
  std::string_view s = pending_;
  size_t i = 0;
  // Each turn passes the plain text up to the next "<" or quote, then handles the tag or string
  // found there. `i` moves only past what has been emitted, so a break leaves the undecided piece
  // in pending_, to be scanned again from its start.
  while (i < s.size()) {
    size_t next = s.find_first_of("<\"", i);
    std::string_view text = s.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    if (rules_->url_queries) {
      // Whether a text is a URL is known at its end.
      if (next == std::string_view::npos && !final) break;
      AppendMaskingURL(out, text);
    } else {
      out.append(text);
    }
    i += text.size();
    if (next == std::string_view::npos) break;
    if (s[i] == '<') {
      size_t close = s.find('>', i);
      if (close == std::string_view::npos) break;  // the tag is not complete yet
      std::string_view tag = s.substr(i, close - i + 1);
      // End tags, declarations, comments, self-closing tags and "<>" hold no element text to mask;
      // they pass unchanged and leave parent_ alone.
      if (tag.size() < 3 || tag[1] == '/' || tag[1] == '?' || tag[1] == '!' || tag[tag.size() - 2] == '/') {
        out.append(tag);
        i = close + 1;
        continue;
      }
      size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
      std::string_view qname = tag.substr(1, name_end - 1);
      std::string_view local = LocalName(qname);
      // parent_ is set by start tags that are not secret. After <credential>, a masked <value>
      // leaves it at "credential", so the next sibling is judged against the same parent.
      if (!rules_->secret_element || !rules_->secret_element(ToLowerASCII(local), parent_)) {
        parent_ = ToLowerASCII(local);
        out.append(tag);
        i = close + 1;
        continue;
      }
      // Built from the name as written, prefix and case included: <a:Password> is closed by
      // </a:Password>.
      std::string end_tag = "</" + std::string(qname) + ">";
      size_t end = s.find(end_tag, close + 1);
      if (end == std::string_view::npos) {
        if (!final) break;  // the secret's end has not arrived
        // At the end of the stream everything after the open tag counts as the secret:
        // "<password>cut off" becomes "<password>" and the mask.
        out.append(tag).append(rules_->mask);
        i = s.size();
        break;
      }
      out.append(tag).append(rules_->mask).append(end_tag);
      i = end + end_tag.size();
      continue;
    }
    // A quote: perhaps a JSON member name.
    size_t key_end = StringEnd(s, i);
    if (key_end == std::string_view::npos) {
      if (!final) break;
      out.append(s.substr(i));
      i = s.size();
      break;
    }
    std::string_view key = s.substr(i + 1, key_end - i - 1);
    size_t j = key_end + 1;
    while (j < s.size() && IsMarkupSpace(s[j])) ++j;
    bool is_member = j < s.size() && s[j] == ':';
    // Must come before the branches below: with the buffer ending right after "password" in
    // quotes, is_member is false only because the colon has not arrived.
    if (j >= s.size() && !final) break;  // whether a ':' follows is not known yet
    if (!is_member && rules_->url_queries) {
      out.push_back('"');
      AppendMaskingURL(out, key);
      out.push_back('"');
      i = key_end + 1;
      continue;
    }
    // Only the name is emitted here; the value of a harmless member is met by the following turns
    // as ordinary text or as a string.
    if (!is_member || !rules_->secret_member || !rules_->secret_member(ToLowerASCII(key))) {
      out.append(s.substr(i, key_end + 1 - i));
      i = key_end + 1;
      continue;
    }
    size_t v = j + 1;
    while (v < s.size() && IsMarkupSpace(s[v])) ++v;
    if (v >= s.size()) {
      if (!final) break;
      out.append(s.substr(i));
      i = s.size();
      break;
    }
    size_t value_end;
    if (s[v] == '"') {
      value_end = StringEnd(s, v);
      if (value_end == std::string_view::npos) {
        if (!final) break;
        // An unclosed string is masked up to the last character, so no part of it gets out.
        value_end = s.size() - 1;
      }
    } else {
      // A bare value such as 12 has no end mark of its own, so it is held until a delimiter shows
      // that no more digits follow. The decrement below makes value_end the last character of the
      // value, as it is for strings.
      value_end = s.find_first_of(",}]", v);
      if (value_end == std::string_view::npos) {
        if (!final) break;
        value_end = s.size();
      }
      --value_end;
    }
    // Keeps name, colon and blanks, and quotes the mask whatever the value was, so "password":12
    // becomes "password":"##" and stays valid JSON.
    out.append(s.substr(i, v - i)).append("\"").append(rules_->mask).append("\"");
    i = value_end + 1;
  }
  pending_.erase(0, i);
  // What can be left at this point is a tag without its ">"; it goes out as it stands.
  if (final) {
    out.append(pending_);
    pending_.clear();
  }
  return out;
}

std::string Scrub(const ScrubRules& rules, ScrubKind kind, std::string_view text) {
  Scrubber s(&rules, kind);
  std::string out = s.Write(text);
  out.append(s.Finish());
  return out;
}

std::string MaskedURL(std::string_view url) {
  static constexpr std::string_view kMask = "********";
  size_t q = url.find('?');
  std::string_view before = url.substr(0, q);
  // User information: from after "//" to the last "@" of the authority.
  size_t slashes = before.find("//");
  size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
  // Ending the authority at "/" or "#" keeps an "@" in the path, as in h7/a@b:c, from being taken
  // for user information.
  std::string_view authority = before.substr(start, before.find_first_of("/#", start) - start);
  // The last "@" counts, since a password may contain one: in u:p@w@h7 the host is h7. A colon
  // matters only before it, so the port in h7:443 is left alone.
  size_t at = authority.rfind('@');
  size_t colon = at == std::string_view::npos ? std::string_view::npos : authority.substr(0, at).find(':');
  std::string out;
  if (colon != std::string_view::npos) {
    out.append(before.substr(0, start + colon + 1)).append(kMask).append(before.substr(start + at));
  } else {
    out.append(before);
  }
  if (q != std::string_view::npos) {
    out.push_back('?');
    // A bare "?" at the end has nothing behind it to hide and gets no mask.
    if (q + 1 < url.size()) out.append(kMask);
  }
  return out;
}

}  // namespace base
