// The "ip" module: addresses and networks.
#include <array>
#include <cstdint>

#include "base/format.h"
#include "base/host_port.h"
#include "base/strings.h"
#include "qiz/modules/modules.h"
#include "qiz/modules/record.h"
#include "starlark/containers.h"

namespace qiz::modules {

namespace {

using Bytes = std::array<uint8_t, 16>;

// Four decimal octets without leading zeros.
bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  // The octet is read with at most three digits, so n stays below 1000; a fourth digit stays
  // unread and fails the next dot test or the final length test. On failure out may hold the
  // octets read so far.
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) n = n * 10 + (s[pos++] - '0');
    size_t len = pos - start;
    // "01" fails on its leading zero, while a lone "0" has length 1 and passes.
    if (len == 0 || n > 255 || (len > 1 && s[start] == '0')) return false;
    out[i] = uint8_t(n);
  }
  return pos == s.size();
}

// Groups are written from the left as they are read, and the bytes after "::" are moved to the
// right end afterwards. On failure out holds partial bytes.
bool ParseIPv6(std::string_view s, Bytes& out) {
  out.fill(0);
  int ellipsis = -1;  // byte index where "::" stands
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
    if (i == s.size()) return true;
  }
  int j = 0;
  while (j < 16) {
    size_t start = i;
    uint32_t n = 0;
    int d;
    while (i < s.size() && i - start < 4 && (d = base::HexDigitValue(s[i])) >= 0) {
      n = n * 16 + uint32_t(d);
      ++i;
    }
    // An empty group fails here, which covers empty input, a single leading colon and ":::".
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      // A dotted IPv4 tail fills the last four bytes.
      if (ellipsis < 0 && j != 12) return false;
      if (j + 4 > 16) return false;
      if (!ParseIPv4(s.substr(start), &out[size_t(j)])) return false;
      i = s.size();
      j += 4;
      break;
    }
    if (i < s.size() && base::HexDigitValue(s[i]) >= 0) return false;  // more than four digits
    out[size_t(j)] = uint8_t(n >> 8);
    out[size_t(j) + 1] = uint8_t(n);
    j += 2;
    if (i == s.size()) break;
    // A colon must have something after it: "1:" fails, but "1::" passes because its first colon
    // is followed by the second.
    if (s[i] != ':' || i + 1 == s.size()) return false;
    ++i;
    if (s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = j;
      ++i;
      if (i == s.size()) break;
    }
  }
  // After eight groups the loop ends with a ninth still unread, and this test rejects it.
  if (i != s.size()) return false;
  if (j < 16) {
    if (ellipsis < 0) return false;
    // "1::2" arrives with j = 4 and ellipsis = 2, so n = 12: bytes 2 and 3 move to 14 and 15, then
    // bytes 2 to 13 are zeroed. Copying from the top down keeps overlapping bytes from being
    // overwritten before they move.
    int n = 16 - j;
    for (int k = j - 1; k >= ellipsis; --k) out[size_t(k + n)] = out[size_t(k)];
    for (int k = ellipsis + n - 1; k >= ellipsis; --k) out[size_t(k)] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

bool IsV4(const Bytes& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[size_t(i)] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

// 4-byte addresses dotted, others in the canonical compressed form.
std::string AddrText(const Bytes& b) {
  if (IsV4(b)) return base::Sprintf("%d.%d.%d.%d", int(b[12]), int(b[13]), int(b[14]), int(b[15]));
  return base::IPv6Text(b);
}

// Both families share one 16-byte form: dotted text is stored in the last four bytes behind the FF
// FF marker that IsV4 looks for.
bool ParseAddr(std::string_view s, Bytes& out) {
  uint8_t v4[4];
  if (ParseIPv4(s, v4)) {
    out.fill(0);
    out[10] = out[11] = 0xFF;
    for (int i = 0; i < 4; ++i) out[size_t(12 + i)] = v4[i];
    return true;
  }
  return ParseIPv6(s, out);
}

Value AddrValue(const Bytes& b) {
  return NewRecord("@qiz:ip.addr",
                   {
                       {"is_ipv4", NoArgMethod("ip.addr.is_ipv4", [b] { return base::Result<Value>(Value::Bool(IsV4(b))); })},
                       {"is_ipv6", NoArgMethod("ip.addr.is_ipv6", [b] { return base::Result<Value>(Value::Bool(!IsV4(b))); })},
                       {"string", NoArgMethod("ip.addr.string", [b] { return base::Result<Value>(starlark::MakeString(AddrText(b))); })},
                   });
}

Value NetValue(const Bytes& network, int prefix) {
  return NewRecord("@qiz:ip.net",
                   {
                       {"addr", NoArgMethod("ip.net.addr", [network] { return base::Result<Value>(AddrValue(network)); })},
                       {"string", NoArgMethod("ip.net.string", [network, prefix] {
                          return base::Result<Value>(starlark::MakeString(AddrText(network) + "/" + std::to_string(prefix)));
                        })},
                   });
}

base::Result<Value> ParseAddrFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  Bytes b;
  if (!ParseAddr(*text, b)) return base::Errorf("invalid IP address: %s", *text);
  return AddrValue(b);
}

base::Result<Value> ParseCIDR(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  // Built up front because each later failure returns this same error, with the whole input in it.
  base::Error bad = base::Errorf("invalid CIDR address: %s", *text);
  size_t slash = text->find('/');
  if (slash == std::string_view::npos) return bad;
  std::string_view addr = text->substr(0, slash), mask = text->substr(slash + 1);
  Bytes b;
  uint8_t v4[4];
  int bits;
  // The first call only picks the family; ParseAddr then fills b and cannot fail on text that has
  // just passed. A mapped address in colon form takes the other branch, so its prefix counts over
  // 128 bits.
  if (ParseIPv4(addr, v4)) {
    ParseAddr(addr, b);
    bits = 32;
  } else if (ParseIPv6(addr, b)) {
    bits = 128;
  } else {
    return bad;
  }
  // Three digits at most keep prefix below 1000, so the sum cannot overflow.
  if (mask.empty() || mask.size() > 3) return bad;
  int prefix = 0;
  for (char c : mask) {
    if (c < '0' || c > '9') return bad;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > bits) return bad;
  int total = prefix + (128 - bits);  // a 4-byte address sits in the low 32 bits
  Bytes network = b;
  for (int i = 0; i < 16; ++i) {
    int keep = std::clamp(total - 8 * i, 0, 8);
    network[size_t(i)] &= uint8_t(0xFF00 >> keep);
  }
  return starlark::MakePair(AddrValue(b), NetValue(network, prefix));
}

}  // namespace

const StringDict& IPTable() {
  static const StringDict& t = Fixed(MakeTable("ip", {
                                                         {"parse_addr", NewModuleBuiltin("ip.parse_addr", ParseAddrFn)},
                                                         {"parse_cidr", NewModuleBuiltin("ip.parse_cidr", ParseCIDR)},
                                                     }));
  return t;
}

}  // namespace qiz::modules
