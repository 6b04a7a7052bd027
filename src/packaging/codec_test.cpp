// Byte-exact encodings, decoding edge cases and text forms of the
// package-management protocol-buffer codecs.
#include <gtest/gtest.h>

#include <functional>

#include "base/time.h"
#include "packaging/datapackaging_pb.h"
#include "packaging/dorvctrl_pb.h"
#include "packaging/versions_pb.h"

namespace packaging::pb {
namespace {

namespace app = ::packaging::dorvctrl::v1alpha1;
namespace ver = ::packaging::versions::v1alpha1;
namespace dp = ::packaging::datapackaging::v1alpha1;

// Each byte becomes two lowercase digits, with a blank between bytes. The loop takes bytes as
// unsigned char because a plain char may be signed, and c >> 4 for 0xff would then index before
// the digits.
std::string Hex(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The reverse of Hex: blanks are stepped over and each pair of digits becomes one byte, so "0a 01"
// takes pairs at 0 and 3. The loop test amounts to i < h.size(), and text that is not hexadecimal
// makes std::stoi throw.
std::string Unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size() + 1;) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Encodes `m`, checks Size agrees, and returns the bytes in hex.
template <class T>
std::string Encode(const T& m) {
  base::Result<std::string> b = Marshal(m);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().Message());
  // Returns before *b is read, which holds no value after a failure.
  if (!b.ok()) return "<error>";
  EXPECT_EQ(b->size(), Size(m));
  return Hex(*b);
}

// The record is built inside a callable that returns its hex, so that a single table can hold
// records of different types.
struct EncodeCase {
  const char* what;
  std::function<std::string()> encode;
  const char* hex;
};

void RunEncodeCases(std::span<const EncodeCase> cases) {
  for (const EncodeCase& c : cases) EXPECT_EQ(c.encode(), c.hex) << c.what;
}

// A key byte is the field number times eight plus the wire type: 0a is field 1 and 12 is field 2,
// both followed by a length. An absent record writes nothing, while a present empty one writes its
// key and length and, inside, the empty Constraints as 0a 00.
TEST(VersionsCodec, Encodings) {
  const EncodeCase cases[] = {
      {"no semver", [] { return Encode(ver::VersionSelection{}); }, ""},
      {"empty semver",
       [] {
         ver::VersionSelection v;
         v.Semver.emplace();
         return Encode(v);
       },
       "0a 02 0a 00"},
      {"empty constraint, present prereleases",
       [] {
         ver::VersionSelectionSemver v;
         v.Prereleases.emplace();
         return Encode(v);
       },
       "0a 00 12 00"},
      {"constraint and identifier",
       [] {
         ver::VersionSelectionSemver v;
         v.Constraints = ">1";
         v.Prereleases.emplace().Identifiers = std::vector<std::string>{"rc"};
         return Encode(v);
       },
       "0a 02 3e 31 12 04 0a 02 72 63"},
      {"identifiers with an empty one",
       [] {
         // The empty identifier keeps its own key and zero length; without them the list would
         // come back with two entries.
         ver::VersionSelectionSemverPrereleases v;
         v.Identifiers = std::vector<std::string>{"a", "", "b"};
         return Encode(v);
       },
       "0a 01 61 0a 00 0a 01 62"},
  };
  RunEncodeCases(cases);
}

// In these records plain strings and booleans are written even when empty or false, while absent
// optional records and lists without entries leave no bytes. That is why an empty AppSpec takes
// eight bytes and an empty AppDeploy none.
TEST(AppCodec, Encodings) {
  const EncodeCase cases[] = {
      {"fetch without source", [] { return Encode(app::AppFetch{}); }, "3a 00"},
      {"fetch with git and http",
       [] {
         // Git is set first but written second: HTTP is field 3 (1a, six bytes) and Git is field 4
         // (22, eight bytes). The closing 3a 00 is the empty Path.
         app::AppFetch f;
         f.Git.emplace();
         f.HTTP.emplace();
         return Encode(f);
       },
       "1a 06 0a 00 12 00 22 00 22 08 0a 00 12 00 22 00 28 00 3a 00"},
      {"empty git", [] { return Encode(app::AppFetchGit{}); }, "0a 00 12 00 22 00 28 00"},
      {"git with ref selection last",
       [] {
         app::AppFetchGit g;
         g.RefSelection.emplace();
         return Encode(g);
       },
       "0a 00 12 00 22 00 28 00 32 00"},
      {"source ref name before path",
       [] {
         app::AppFetchInlineSourceRef r;
         r.Name = "a";
         r.DirectoryPath = "b";
         return Encode(r);
       },
       "0a 01 61 12 01 62"},
      {"inline map in key order",
       [] {
         // A map entry is written as a small record: 0a 06 opens it, 0a 01 61 is the key and 12 01
         // 31 the value. The keys b and a come out sorted, so equal maps give equal bytes.
         app::AppFetchInline in;
         in.Paths = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
         return Encode(in);
       },
       "0a 06 0a 01 61 12 01 31 0a 06 0a 01 62 12 01 32"},
      {"map keys a, ab, b",
       [] {
         app::AppFetchInline in;
         in.Paths = std::map<std::string, std::string>{{"b", ""}, {"a", ""}, {"ab", ""}};
         return Encode(in);
       },
       "0a 05 0a 01 61 12 00 0a 06 0a 02 61 62 12 00 0a 05 0a 01 62 12 00"},
      {"deploy without dorv", [] { return Encode(app::AppDeploy{}); }, ""},
      {"deploy with empty dorv",
       [] {
         app::AppDeploy d;
         d.Dorv.emplace();
         return Encode(d);
       },
       "0a 02 0a 00"},
      {"empty strings in lists",
       [] {
         // A list with one empty string is not an empty list: each of the two writes a key with
         // length zero.
         app::AppDeployDorv d;
         d.MapNs = std::vector<std::string>{""};
         d.RawOptions = std::vector<std::string>{""};
         return Encode(d);
       },
       "0a 00 12 00 1a 00"},
      {"empty spec", [] { return Encode(app::AppSpec{}); }, "0a 00 30 00 38 00 48 00"},
      {"spec with sync period and one empty deploy",
       [] {
         // "1s" is stored in nanoseconds: 42 06 opens field 8, 08 is the key inside it, and 80 94
         // eb dc 03 is the varint for 1000000000. The single empty deploy is 2a 00.
         app::AppSpec s;
         s.SyncPeriod.emplace().value = "1s";
         s.Deploy.emplace().emplace_back();
         return Encode(s);
       },
       "0a 00 2a 00 30 00 38 00 42 06 08 80 94 eb dc 03 48 00"},
      {"template with kustomize", [] {
         app::AppTemplate t;
         t.Kustomize.emplace();
         return Encode(t);
       }, "22 00"},
      {"template with jsonnet", [] {
         app::AppTemplate t;
         t.Jsonnet.emplace();
         return Encode(t);
       }, "2a 00"},
      {"empty qiz", [] { return Encode(app::AppTemplateQiz{}); }, "08 00 10 00"},
      {"strict qiz",
       [] {
         app::AppTemplateQiz q;
         q.Strict = true;
         return Encode(q);
       },
       "08 00 10 01"},
      {"empty values source", [] { return Encode(app::AppTemplateValuesSource{}); }, "1a 00"},
      {"empty status", [] { return Encode(app::GenericStatus{}); }, "08 00 1a 00 22 00"},
      {"status generation -1",
       [] {
         // A negative number is encoded as its 64-bit two's complement, so -1 needs the longest
         // varint, ten bytes: nine times ff for 63 bits and 01 for the last.
         app::GenericStatus s;
         s.ObservedGeneration = -1;
         return Encode(s);
       },
       "08 ff ff ff ff ff ff ff ff ff 01 1a 00 22 00"},
      {"empty condition", [] { return Encode(app::Condition{}); }, "0a 00 12 00 1a 00 22 00"},
      {"apis with empty list",
       [] {
         // A present list without entries leaves no trace in the bytes, so decoding them cannot
         // tell it from an absent list.
         app::KubernetesAPIs k;
         k.GroupVersions.emplace();
         return Encode(k);
       },
       ""},
      {"empty version", [] { return Encode(app::Version{}); }, "0a 00"},
      {"local ref abc",
       [] {
         app::AppFetchLocalRef r;
         r.Name = "abc";
         return Encode(r);
       },
       "0a 03 61 62 63"},
      {"jsonnet", [] { return Encode(app::AppTemplateJsonnet{}); }, ""},
  };
  RunEncodeCases(cases);
}

// The record in field 8 of a PackageSpec is written even when the spec is empty, as 42 02 0a 00,
// while KubernetesVersionSelection appears only when it is present, as 5a 02 0a 00 (field 11).
TEST(PackageCodec, Encodings) {
  const EncodeCase cases[] = {
      {"empty included software", [] { return Encode(dp::IncludedSoftware{}); }, "0a 00 12 00 1a 00"},
      {"empty maintainer", [] { return Encode(dp::Maintainer{}); }, "0a 00"},
      {"empty version selection", [] { return Encode(dp::VersionSelection{}); }, "0a 00"},
      {"template without spec", [] { return Encode(dp::AppTemplateSpec{}); }, ""},
      {"empty metadata spec", [] { return Encode(dp::PackageMetadataSpec{}); },
       "0a 00 12 00 1a 00 22 00 2a 00 42 00"},
      {"empty package spec", [] { return Encode(dp::PackageSpec{}); },
       "0a 00 12 00 22 00 2a 00 32 00 3a 00 42 02 0a 00"},
      {"licenses and a version selection",
       [] {
         dp::PackageSpec s;
         s.Licenses = std::vector<std::string>{"a", ""};
         s.KubernetesVersionSelection.emplace();
         return Encode(s);
       },
       "0a 00 12 00 1a 01 61 1a 00 22 00 2a 00 32 00 3a 00 42 02 0a 00 5a 02 0a 00"},
  };
  RunEncodeCases(cases);
}

// A varint carries seven bits a byte, so 127 needs one byte and 128 two, 16383 two and 16384
// three. Values below 2^63 fit nine bytes; with bit 63 set a tenth is needed.
TEST(Wire, VarintSizes) {
  const std::pair<uint64_t, size_t> cases[] = {
      {0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {~0ull >> 1, 9}, {1ull << 63, 10}, {~0ull, 10}};
  for (auto [v, n] : cases) EXPECT_EQ(wire::SovGenerated(v), n) << v;
  // The same step in a whole record: a length of 127 is the single byte 7f, while 128 becomes 80
  // 01, low seven bits first. The compared prefixes are two and three bytes, so 5 and 8 characters
  // of hex.
  for (size_t len : {127u, 128u}) {
    app::Version v;
    v.Version_ = std::string(len, 'x');
    std::string hex = Encode(v);
    EXPECT_EQ(hex.substr(0, len == 127 ? 5 : 8), len == 127 ? "0a 7f" : "0a 80 01") << len;
  }
}

// MarshalTo puts the record at the front of a larger buffer and MarshalToSizedBuffer puts it at
// the back. The filler 0xee shows which bytes were left untouched.
TEST(Wire, BuffersOfOtherSizes) {
  app::AppFetchLocalRef r;
  r.Name = "abc";
  std::vector<uint8_t> big(9, 0xee);
  base::Result<size_t> n = MarshalTo(r, big);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(Hex({reinterpret_cast<char*>(big.data()), big.size()}), "0a 03 61 62 63 ee ee ee ee");
  std::fill(big.begin(), big.end(), 0xee);
  n = MarshalToSizedBuffer(r, big);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(Hex({reinterpret_cast<char*>(big.data()), big.size()}), "ee ee ee ee 0a 03 61 62 63");
  // Too small, also one byte short: an error, and nothing written in front.
  for (size_t len : {0u, 3u, 4u}) {
    // The window starts two bytes into the vector, so a write in front of it would land in
    // small[0] or small[1] and be seen. The record needs 5 bytes, so a window of 4 is one short.
    std::vector<uint8_t> small(len + 2, 0xee);
    std::span<uint8_t> window(small.data() + 2, len);
    EXPECT_FALSE(MarshalToSizedBuffer(r, window).ok()) << len;
    EXPECT_FALSE(MarshalTo(r, window).ok()) << len;
    EXPECT_EQ(small[0], 0xee);
    EXPECT_EQ(small[1], 0xee);
  }
  // A nested record that grew after sizing cannot overrun the buffer.
  app::AppSpec s;
  s.Cluster.emplace().Namespace = "ns";
  // The buffer fits the record with a namespace of 2 characters. The next line makes it 23, so the
  // buffer is 21 bytes too small by the time of the call.
  std::vector<uint8_t> exact(Size(s));
  s.Cluster->Namespace = "a much longer namespace";
  EXPECT_FALSE(MarshalToSizedBuffer(s, exact).ok());
}

// An invalid duration gives the same message whether the spec is encoded by itself or inside a
// template: the outer record adds no name of its own.
TEST(AppCodec, NestedEncoderErrorsPassUnchanged) {
  app::AppSpec s;
  s.SyncPeriod.emplace().value = "soon";
  base::Result<std::string> b = Marshal(s);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().Message(), "proto: invalid duration \"soon\"");
  dp::AppTemplateSpec t;
  t.Spec = s;
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(MarshalToSizedBuffer(t, buf).error().Message(), b.error().Message());
}

// A time travels as seconds in field 1 and nanoseconds in field 2, each left out when zero.
// 2024-05-01T10:20:30.5Z is 1714558830 seconds (ee ae c8 b1 06) and 500000000 nanoseconds (80 ca
// b5 ee 01).
TEST(PlatformCodec, TimesAndDurationsRoundTrip) {
  struct Case {
    const char* time;
    const char* hex;
  } times[] = {{"", ""}, {"1970-01-01T00:00:01Z", "08 01"}, {"2024-05-01T10:20:30.5Z", "08 ee ae c8 b1 06 10 80 ca b5 ee 01"}};
  for (const Case& c : times) {
    dp::PackageSpec s;
    s.ReleasedAt.value = c.time;
    std::vector<uint8_t> buf(Size(s.ReleasedAt));
    ASSERT_TRUE(MarshalToSizedBuffer(s.ReleasedAt, buf).ok()) << c.time;
    EXPECT_EQ(Hex({reinterpret_cast<char*>(buf.data()), buf.size()}), c.hex) << c.time;
    kube::meta::Time back;
    // The error value converts to true when something went wrong, so ASSERT_FALSE here demands a
    // successful decode.
    ASSERT_FALSE(Unmarshal(back, buf)) << c.time;
    EXPECT_EQ(back.value, c.time);
  }
  kube::meta::Time t;
  // Eight ff bytes and 7f give 2^63 - 1 seconds: a valid varint, yet far past the year 9999.
  EXPECT_EQ(Unmarshal(t, Bytes(Unhex("08 ff ff ff ff ff ff ff ff 7f"))).Message(), "proto: timestamp out of range");
  kube::meta::Duration d;
  ASSERT_FALSE(Unmarshal(d, Bytes(Unhex("08 80 94 eb dc 03"))));
  EXPECT_EQ(d.value, "1s");
}

// Timestamps in the common shape (seconds, then perhaps nanoseconds) and in
// every other order or form decode alike; a time already set is merged into.
TEST(PlatformCodec, TimestampShapesDecodeAlike) {
  // before is the text held when decoding starts. A repeated field takes its last value, the
  // unknown field 3 (18 05) is passed over, and a varint padded with zero bits, such as 81 80 80
  // 80 00 for 1, still counts. Zero seconds without nanoseconds read back as an empty text.
  struct Case {
    const char* before;
    const char* hex;
    const char* want;  // the text, or the error
  } cases[] = {
      {"", "08 01", "1970-01-01T00:00:01Z"},
      {"", "08 01 10 80 ca b5 ee 01", "1970-01-01T00:00:01.5Z"},
      {"", "10 80 ca b5 ee 01 08 01", "1970-01-01T00:00:01.5Z"},
      {"", "08 01 08 02", "1970-01-01T00:00:02Z"},
      {"", "08 01 18 05", "1970-01-01T00:00:01Z"},
      {"", "08 80 80 80 80 80 80 80 80 00", ""},
      {"", "08 ff ff ff ff ff ff ff ff ff 01", "1969-12-31T23:59:59Z"},
      {"", "08 ff ff ff ff ff ff ff ff 7f", "proto: timestamp out of range"},
      {"", "08 ff ff ff ff ff ff ff ff ff ff 01", "proto: integer overflow"},
      {"", "08 81", "unexpected EOF"},
      {"", "08 01 10", "unexpected EOF"},
      {"", "08 ee ae c8 b1 06", "2024-05-01T10:20:30Z"},
      {"", "08 ee ae c8 b1 06 10 80 ca b5 ee 01", "2024-05-01T10:20:30.5Z"},
      {"", "08 ee ae c8 b1 06 18 05", "2024-05-01T10:20:30Z"},
      {"", "08 ee ae c8 b1 86 00", "2024-05-01T10:20:30Z"},
      {"", "08 81 80 80 80 00", "1970-01-01T00:00:01Z"},
      {"", "08 ee ae c8 b1", "unexpected EOF"},
      {"", "08 ee ae c8 b1 06 10", "unexpected EOF"},
      {"", "0a 00", "proto: wrong wireType = 2 for field Seconds"},
      {"", "10 01", "1970-01-01T00:00:00.000000001Z"},
      {"", "08 00", ""},
      {"2024-05-01T10:20:30Z", "10 01", "2024-05-01T10:20:30.000000001Z"},
      {"2024-05-01T10:20:30Z", "08 01", "1970-01-01T00:00:01Z"},
  };
  for (const Case& c : cases) {
    kube::meta::Time t;
    // With a time held, 10 01 sets the nanoseconds and keeps the seconds, while 08 01 replaces the
    // seconds.
    t.value = c.before;
    base::Error err = Unmarshal(t, Bytes(Unhex(c.hex)));
    EXPECT_EQ(err.ok() ? t.value : err.Message(), c.want) << c.before << " + " << c.hex;
  }
}

// The quick forms of times agree with the general parser and formatter.
TEST(PlatformCodec, TimesAgreeWithTheGeneralForms) {
  // These texts include the first and last second a protobuf time may hold, the second before the
  // epoch, two leap days and the epoch itself. The one with +02:00 has to come back in UTC, as
  // 2024-05-01T08:20:30Z.
  const char* texts[] = {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1969-12-31T23:59:59Z",
                         "2000-02-29T12:00:00Z", "2024-02-29T00:00:00Z", "1970-01-01T00:00:00Z",
                         "2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30.25Z"};
  for (const char* text : texts) {
    base::Result<base::Time> want = base::ParseRFC3339(text);
    ASSERT_TRUE(want.ok()) << text;
    dp::PackageSpec s;
    s.ReleasedAt.value = text;
    base::Result<std::string> b = Marshal(s);
    ASSERT_TRUE(b.ok()) << text;
    dp::PackageSpec back;
    ASSERT_FALSE(Unmarshal(back, Bytes(*b))) << text;
    // The epoch travels as an empty message and reads back as no time.
    EXPECT_EQ(back.ReleasedAt.value, want->Unix() == 0 && want->Nanosecond() == 0 ? "" : want->UTC().FormatRFC3339Nano())
        << text;
  }
  // Invalid days and hours fall to the general parser's errors.
  for (const char* text : {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z"}) {
    // Both routes have to refuse each text. 1900 is no leap year, being divisible by 100 but not
    // by 400; April has 30 days.
    ASSERT_FALSE(base::ParseRFC3339(text).ok()) << text;
    dp::PackageSpec s;
    s.ReleasedAt.value = text;
    EXPECT_FALSE(Marshal(s).ok()) << text;
  }
  // Decoded stamps read as the general formatter writes them.
  const int64_t stamps[][2] = {{-62135596800, 0}, {253402300799, 999999999}, {-1, 1}, {951825600, 500000000},
                               {1714558830, 10}, {0, 1}};
  // The pairs are seconds and nanoseconds, and the nanoseconds count forward even when the seconds
  // are negative: -1 and 1 is one nanosecond after 23:59:59 on the last day of 1969. The pair 0
  // and 1 is just past the epoch, so unlike the epoch it keeps its text.
  for (const auto& st : stamps) {
    dp::PackageSpec s;
    s.ReleasedAt.value = base::Time::Unix(st[0], st[1]).FormatRFC3339Nano();
    base::Result<std::string> b = Marshal(s);
    ASSERT_TRUE(b.ok()) << s.ReleasedAt.value;
    dp::PackageSpec back;
    ASSERT_FALSE(Unmarshal(back, Bytes(*b))) << s.ReleasedAt.value;
    EXPECT_EQ(back.ReleasedAt.value, s.ReleasedAt.value);
  }
}

struct DecodeCase {
  const char* what;
  const char* hex;
  const char* error;  // empty: success
};

template <class T>
void RunDecodeCases(std::span<const DecodeCase> cases) {
  for (const DecodeCase& c : cases) {
    // A new record for each case, since decoding merges into what is held and a failed case can
    // leave a partial result behind.
    T m;
    base::Error err = Unmarshal(m, Bytes(Unhex(c.hex)));
    EXPECT_EQ(err.ok() ? "" : err.Message(), c.error) << c.what;
  }
}

TEST(AppCodec, DecodeErrors) {
  // The low three bits of a key are the wire type, so 0c is field 1 with type 4, an end of group.
  // In the groups case 1b and 0b open two groups and 14 and 0c close them: the field numbers need
  // not match. A ten-byte varint ending in 7f is accepted, though just one of its last seven bits
  // fits in 64; an eleventh byte is an overflow.
  const DecodeCase cluster[] = {
      {"empty", "", ""},
      {"key 00", "00", "proto: AppCluster: illegal tag 0 (wire type 0)"},
      {"key 04", "04", "proto: AppCluster: wiretype end group for non-group"},
      {"key 0c", "0c", "proto: AppCluster: wiretype end group for non-group"},
      {"wrong wire type", "08 01", "proto: wrong wireType = 0 for field Namespace"},
      {"declared field wire type 6", "0e", "proto: wrong wireType = 6 for field Namespace"},
      {"undeclared wire type 6", "1e", "proto: illegal wireType 6"},
      {"eleven-byte varint", "18 ff ff ff ff ff ff ff ff ff ff 01 00", "proto: integer overflow"},
      {"ten bytes ending 7f", "18 ff ff ff ff ff ff ff ff ff 7f", ""},
      {"key ends", "80", "unexpected EOF"},
      {"length one too long", "0a 02 61", "unexpected EOF"},
      {"two-byte length", "0a 81 00 61", ""},
      {"two-byte length one too long", "0a 82 00 61", "unexpected EOF"},
      {"two-byte length cut", "0a 81", "unexpected EOF"},
      {"length 2^63", "0a 80 80 80 80 80 80 80 80 80 01", "proto: negative length found during unmarshaling"},
      {"fixed64 short", "19 01 02 03", "unexpected EOF"},
      {"fixed64 whole", "19 01 02 03 04 05 06 07 08", ""},
      {"fixed32 short", "1d 01 02", "unexpected EOF"},
      {"nested groups", "1b 0b 14 0c 0a 01 61", ""},
      {"open group", "1b 0b 0c", "unexpected EOF"},
      {"field 2^32+1 is field 1", "8a 80 80 80 80 02 01 61", ""},
      {"nested error unchanged", "12 02 08 01", "proto: wrong wireType = 0 for field Name"},
  };
  RunDecodeCases<app::AppCluster>(cluster);
  // Inside a map entry the rules differ: field 0 is skipped instead of refused, and an end of
  // group has its own message. In the third case the entry claims 2 bytes and its key 3, so it
  // fails although the buffer does hold the three letters.
  const DecodeCase inline_[] = {
      {"entry with field 0 passed over", "0a 04 00 00 0a 00", ""},
      {"entry end group", "0a 02 1c 00", "proto: unexpected end of group"},
      {"key past entry end", "0a 02 0a 03 61 62 63", "unexpected EOF"},
      {"wrong wire type on map", "08 00", "proto: wrong wireType = 0 for field Paths"},
  };
  RunDecodeCases<app::AppFetchInline>(inline_);
  // The first message names VersionSelectionSemver, the record in which the bad key stands, and
  // not the outer record.
  const DecodeCase versions[] = {
      {"nested end group", "0a 01 0c", "proto: VersionSelectionSemver: wiretype end group for non-group"},
      {"open group", "13 0b", "unexpected EOF"},
  };
  RunDecodeCases<ver::VersionSelection>(versions);
  // The key 16 is field 2 with wire type 6. Maintainer has just field 1, so this gets the general
  // message, where 08 is reported with the field's name.
  const DecodeCase maintainer[] = {
      {"key 00", "00", "proto: Maintainer: illegal tag 0 (wire type 0)"},
      {"key 0c", "0c", "proto: Maintainer: wiretype end group for non-group"},
      {"key 08", "08 00", "proto: wrong wireType = 0 for field Name"},
      {"undeclared field wire 6", "16", "proto: illegal wireType 6"},
  };
  RunDecodeCases<dp::Maintainer>(maintainer);
}

TEST(AppCodec, DecodeEffects) {
  // Map entries: empty entry, value only, repeated keys.
  app::AppFetchInline in;
  // The first two entries both have the empty key: one stores an empty value, then the value-only
  // entry replaces it with "v". Likewise k is 1 and then 2, so the last entry for a key wins.
  ASSERT_FALSE(Unmarshal(in, Bytes(Unhex("0a 00 0a 03 12 01 76 0a 06 0a 01 6b 12 01 31 0a 06 0a 01 6b 12 01 32"))));
  EXPECT_EQ(*in.Paths, (std::map<std::string, std::string>{{"", "v"}, {"k", "2"}}));
  app::AppFetchInline unsorted;  // b=1, a=2, b=3: out of order, then an earlier key again
  ASSERT_FALSE(Unmarshal(unsorted, Bytes(Unhex("0a 06 0a 01 62 12 01 31 0a 06 0a 01 61 12 01 32 0a 06 0a 01 62 12 01 33"))));
  EXPECT_EQ(*unsorted.Paths, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  app::AppFetchInline twice;
  // One entry with two keys, a then b: the later key replaces the earlier, so a never enters the
  // map.
  ASSERT_FALSE(Unmarshal(twice, Bytes(Unhex("0a 09 0a 01 61 0a 01 62 12 01 31"))));
  EXPECT_EQ(*twice.Paths, (std::map<std::string, std::string>{{"b", "1"}}));
  app::AppFetchInline wt0;  // field 1 of an entry with wire type 0 is still a length
  ASSERT_FALSE(Unmarshal(wt0, Bytes(Unhex("0a 03 08 01 61"))));
  EXPECT_EQ(wt0.Paths->count("a"), 1u);
  app::AppFetchInline failed;
  EXPECT_FALSE(Unmarshal(failed, Bytes(Unhex("0a 02 1c 00"))).ok());
  ASSERT_TRUE(failed.Paths.has_value());  // made before the failing entry
  EXPECT_TRUE(failed.Paths->empty());

  // A declared field's key in a longer varint form, or with its field
  // number wrapped past 2^32, still reaches the field.
  for (const char* hex : {"8a 00 01 61", "8a 80 80 80 80 02 01 61"}) {
    // 8a 00 is the key 0a stretched to two bytes. The longer form is 2^36 + 10, which gives field
    // 2^33 + 1; its low 32 bits are 1, so the value still lands in Namespace.
    app::AppCluster c;
    ASSERT_FALSE(Unmarshal(c, Bytes(Unhex(hex)))) << hex;
    EXPECT_EQ(c.Namespace, "a") << hex;
  }

  // Bools, varints and the generation.
  app::AppFetchGit g;
  ASSERT_FALSE(Unmarshal(g, Bytes(Unhex("28 02"))));
  EXPECT_TRUE(g.LFSSkipSmudge);
  // Nine bytes of 80 add nothing, and the tenth gives its lowest bit to position 63. In 7e that
  // bit is 0 and the others fall off, so the value is zero and overwrites the true set above.
  ASSERT_FALSE(Unmarshal(g, Bytes(Unhex("28 80 80 80 80 80 80 80 80 80 7e"))));
  EXPECT_FALSE(g.LFSSkipSmudge);
  app::GenericStatus st;
  ASSERT_FALSE(Unmarshal(st, Bytes(Unhex("08 ff ff ff ff ff ff ff ff ff 01"))));
  EXPECT_EQ(st.ObservedGeneration, -1);

  // Empty payloads make present records; repeated ones add elements.
  app::AppTemplate t;
  ASSERT_FALSE(Unmarshal(t, Bytes(Unhex("22 03 0a 01 61 2a 00"))));
  EXPECT_TRUE(t.Kustomize);
  EXPECT_TRUE(t.Jsonnet);
  app::AppSpec s;
  ASSERT_FALSE(Unmarshal(s, Bytes(Unhex("1a 00"))));
  ASSERT_TRUE(s.Fetch.has_value());
  EXPECT_EQ(s.Fetch->size(), 1u);

  // A failure deep inside keeps what was decoded before it.
  app::AppSpec deep;
  // 1a 07 opens a fetch entry and 22 05 its Git; 12 01 72 sets Ref to "r", then 08 00 offers field
  // 1, the URL, as a varint and fails. The entry and its Git both remain.
  base::Error err = Unmarshal(deep, Bytes(Unhex("1a 07 22 05 12 01 72 08 00")));
  EXPECT_EQ(err.Message(), "proto: wrong wireType = 0 for field URL");
  ASSERT_TRUE(deep.Fetch.has_value());
  ASSERT_EQ(deep.Fetch->size(), 1u);
  ASSERT_TRUE((*deep.Fetch)[0].Git);
  EXPECT_EQ((*deep.Fetch)[0].Git->Ref, "r");
}

// Map entries in the usual key-then-value layout and in the layouts just
// beside it decode alike; each case decodes into a map already holding b=0.
TEST(AppCodec, MapEntryLayouts) {
  using Map = std::map<std::string, std::string>;
  // 130 characters, so that the key length needs two bytes, 82 01. The whole entry is then 1 + 2 +
  // 130 + 3 = 136 bytes, which is 88 01.
  const std::string long_key(130, 'k');
  // want is the whole map after decoding. In the failing cases c is missing from it, because an
  // entry that cannot be read to its end adds nothing: "value short of the entry" has a complete
  // key and value, but a lone 12 behind them.
  const struct {
    const char* what;
    std::string hex;
    Map want;
    const char* error;
  } cases[] = {
      {"after the last key", "0a 06 0a 01 63 12 01 31", {{"b", "0"}, {"c", "1"}}, ""},
      {"before the last key", "0a 06 0a 01 61 12 01 31", {{"a", "1"}, {"b", "0"}}, ""},
      {"the last key again", "0a 06 0a 01 62 12 01 31", {{"b", "1"}}, ""},
      {"empty key and value", "0a 04 0a 00 12 00", {{"", ""}, {"b", "0"}}, ""},
      {"value then key", "0a 06 12 01 31 0a 01 63", {{"b", "0"}, {"c", "1"}}, ""},
      {"a field after the value", "0a 08 0a 01 63 12 01 31 00 00", {{"b", "0"}, {"c", "1"}}, ""},
      {"value past the entry", "0a 05 0a 01 63 12 02 31", {{"b", "0"}}, "unexpected EOF"},
      {"key past the entry", "0a 03 0a 02 63 12 01 31", {{"b", "0"}}, "unexpected EOF"},
      {"value short of the entry", "0a 07 0a 01 63 12 01 31 12", {{"b", "0"}}, "unexpected EOF"},
      {"two-byte value length", "0a 07 0a 01 63 12 81 00 31", {{"b", "0"}, {"c", "1"}}, ""},
      {"two-byte key length", "0a 88 01 0a 82 01 " + Hex(long_key) + " 12 01 31",
       {{"b", "0"}, {long_key, "1"}}, ""},
  };
  for (const auto& c : cases) {
    app::AppFetchInline in;
    in.Paths.emplace()["b"] = "0";
    base::Error err = Unmarshal(in, Bytes(Unhex(c.hex)));
    EXPECT_EQ(err.ok() ? "" : err.Message(), c.error) << c.what;
    EXPECT_EQ(*in.Paths, c.want) << c.what;
  }
}

// A decoded text replaces the held one whatever their lengths.
TEST(AppCodec, TextReplacesHeldText) {
  // 40 characters do not fit the inline buffer of the common standard libraries, so together with
  // the two-character texts the cases move between inline and allocated storage in both
  // directions.
  const std::string long_text(40, 'x');
  const struct {
    const char* what;
    std::string held;
    std::string arriving;
  } cases[] = {
      {"empty over long", long_text, ""},
      {"empty over short", "ab", ""},
      {"short over long", long_text, "cd"},
      {"long over short", "ab", long_text + "y"},
      {"long over longer", long_text + long_text, long_text},
      {"short into nothing", "", "cd"},
  };
  for (const auto& c : cases) {
    app::AppCluster m;
    m.Namespace = c.held;
    // The length is written as one byte, which is a whole varint only below 128; the longest
    // arriving text has 41 characters.
    std::string hex = "0a " + Hex(std::string(1, static_cast<char>(c.arriving.size()))) + " " + Hex(c.arriving);
    ASSERT_FALSE(Unmarshal(m, Bytes(Unhex(hex)))) << c.what;
    EXPECT_EQ(m.Namespace, c.arriving) << c.what;
  }
}

// List entries keep their order and count wherever they stand among the
// other fields, also before a malformed tail.
TEST(PackageCodec, ListEntriesAmidOtherFields) {
  // items counts what the list holds at the end, also after an error. A last item that claims 5
  // missing bytes is not added, and the item after 1b is taken as content of the open group, so it
  // is not counted either.
  const struct {
    const char* what;
    const char* hex;
    size_t items;
    const char* error;
  } cases[] = {
      {"metadata between items", "12 00 0a 00 12 00", 2, ""},
      {"item with metadata", "0a 00 12 02 12 00 12 00", 2, ""},
      {"key in a long form", "12 00 92 00 00 12 00", 3, ""},
      {"undeclared fields between", "12 00 18 05 21 01 02 03 04 05 06 07 08 12 00 2d 01 02 03 04", 2, ""},
      {"truncated last item", "12 00 12 00 12 05", 2, "unexpected EOF"},
      {"unclosed group after an item", "12 00 1b 12 00", 1, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    dp::PackageList l;
    base::Error err = Unmarshal(l, Bytes(Unhex(c.hex)));
    EXPECT_EQ(err.ok() ? "" : err.Message(), c.error) << c.what;
    EXPECT_EQ(l.Items ? l.Items->size() : 0, c.items) << c.what;
  }
  dp::PackageSpec s;
  ASSERT_FALSE(Unmarshal(s, Bytes(Unhex("1a 01 61 0a 00 1a 00 1a 01 62"))));
  EXPECT_EQ(*s.Licenses, (std::vector<std::string>{"a", "", "b"}));
}

// Decoding adds to the record it is given instead of clearing it first: single values are
// replaced, lists grow, and nested records are merged field by field.
TEST(AppCodec, DecodeMerges) {
  app::AppSpec s;
  s.ServiceAccountName = "sa";
  s.Fetch.emplace().emplace_back().Path = "p";
  app::AppTemplate t;
  t.Plix.emplace().Paths = std::vector<std::string>{"x"};
  s.Template.emplace().push_back(t);
  s.Paused = true;
  s.Cluster.emplace().Namespace = "ns";
  s.Cluster->KubeconfigSecretRef.emplace().Name = "k";
  base::Result<std::string> b = Marshal(s);
  ASSERT_TRUE(b.ok());
  app::AppSpec twice;
  ASSERT_FALSE(Unmarshal(twice, Bytes(*b)));
  EXPECT_EQ(twice, s);
  // The same bytes a second time: Fetch and Template go from one entry to two, while the names
  // keep one value.
  ASSERT_FALSE(Unmarshal(twice, Bytes(*b)));
  EXPECT_EQ(twice.ServiceAccountName, "sa");
  EXPECT_EQ(twice.Fetch->size(), 2u);
  EXPECT_EQ(twice.Template->size(), 2u);
  EXPECT_EQ(twice.Cluster->KubeconfigSecretRef->Name, "k");

  // An arriving empty constraint replaces the held one; prereleases stay.
  ver::VersionSelection v;
  v.Semver.emplace().Constraints = ">1";
  v.Semver->Prereleases.emplace().Identifiers = std::vector<std::string>{"a"};
  // The bytes hold a Semver with an empty Constraints and no Prereleases, so "a" is still there
  // for "b" to join in the next decode.
  ASSERT_FALSE(Unmarshal(v, Bytes(Unhex("0a 02 0a 00"))));
  EXPECT_EQ(v.Semver->Constraints, "");
  ASSERT_FALSE(Unmarshal(*v.Semver->Prereleases, Bytes(Unhex("0a 01 62"))));
  EXPECT_EQ(*v.Semver->Prereleases->Identifiers, (std::vector<std::string>{"a", "b"}));

  // The package's type header survives a decode.
  dp::Package p;
  p.Kind = "Package";
  ASSERT_FALSE(Unmarshal(p, Bytes(Unhex("12 03 0a 01 61"))));
  EXPECT_EQ(p.Kind, "Package");
  EXPECT_EQ(p.Spec.RefName, "a");
}

// A record behind a pointer prints with a leading & and reads nil when absent; records inside a
// list have no &. A list of records prints its type and braces even when it is empty or was not
// made, and map keys come sorted.
TEST(Codecs, TextForms) {
  app::AppFetchGit g;
  g.URL = "u";
  g.LFSSkipSmudge = true;
  app::AppFetchGit gs = g;
  gs.RefSelection.emplace().Semver.emplace().Constraints = "1.x";
  app::AppFetchInline in;
  in.Paths = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  in.PathsFrom.emplace().emplace_back().SecretRef.emplace().Name = "x";
  app::KubernetesAPIs apis;
  apis.GroupVersions = std::vector<std::string>{"a", "b/c"};
  app::GenericStatus st;
  st.ObservedGeneration = 3;
  app::Condition c;
  c.Type.value = "Ready";
  c.Status.value = "True";
  st.Conditions.emplace().push_back(c);
  app::AppSpec spec;
  // Prints as 1m0s: the held text is read as a duration and written out in full.
  spec.SyncPeriod.emplace().value = "1m";
  dp::Maintainer m;
  m.Name = "a";
  dp::PackageMetadataSpec pm;
  pm.Maintainers.emplace();
  ver::VersionSelection vs;
  vs.Semver.emplace().Constraints = ">=1.0.0";
  const std::pair<std::string, std::string> cases[] = {
      {String(static_cast<const app::AppFetchLocalRef*>(nullptr)), "nil"},
      {String(&g), "&AppFetchGit{URL:u,Ref:,SecretRef:nil,SubPath:,LFSSkipSmudge:true,RefSelection:nil,}"},
      {String(&gs),
       "&AppFetchGit{URL:u,Ref:,SecretRef:nil,SubPath:,LFSSkipSmudge:true,RefSelection:&v1alpha1.VersionSelection{"
       "Semver:&VersionSelectionSemver{Constraints:1.x,Prereleases:nil,},},}"},
      {String(&in),
       "&AppFetchInline{Paths:map[string]string{a: 1,b: 2,},PathsFrom:[]AppFetchInlineSource{AppFetchInlineSource{"
       "SecretRef:&AppFetchInlineSourceRef{Name:x,DirectoryPath:,},ConfigMapRef:nil,},},}"},
      {String(&apis), "&KubernetesAPIs{GroupVersions:[a b/c],}"},
      {String(&st),
       "&GenericStatus{ObservedGeneration:3,Conditions:[]Condition{Condition{Type:Ready,Status:True,Reason:,Message:,},"
       "},FriendlyDescription:,UsefulErrorMessage:,}"},
      {String(&spec), "&AppSpec{ServiceAccountName:,Cluster:nil,Fetch:[]AppFetch{},Template:[]AppTemplate{},Deploy:"
                      "[]AppDeploy{},Paused:false,Canceled:false,SyncPeriod:&v1.Duration{Duration:1m0s,},NoopDelete:false,}"},
      {String(static_cast<const app::AppTemplateJsonnet*>(nullptr)), "nil"},
      {String(std::make_unique<app::AppTemplateJsonnet>().get()), "&AppTemplateJsonnet{}"},
      {String(std::make_unique<app::AppFetch>().get()),
       "&AppFetch{Inline:nil,Image:nil,HTTP:nil,Git:nil,HelmChart:nil,BunzelBundle:nil,Path:,}"},
      {String(&vs), "&VersionSelection{Semver:&VersionSelectionSemver{Constraints:>=1.0.0,Prereleases:nil,},}"},
      {String(&m), "&Maintainer{Name:a,}"},
      {String(std::make_unique<dp::AppTemplateSpec>().get()), "&AppTemplateSpec{Spec:nil,}"},
      {String(&pm), "&PackageMetadataSpec{DisplayName:,LongDescription:,ShortDescription:,IconSVGBase64:,"
                    "ProviderName:,Maintainers:[]Maintainer{},Categories:[],SupportDescription:,}"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  dp::AppTemplateSpec ts;
  ts.Spec.emplace();
  EXPECT_EQ(String(&ts).rfind("&AppTemplateSpec{Spec:&v1alpha1.AppSpec{", 0), 0u);
  std::string ps = String(std::make_unique<dp::PackageSpec>().get());
  EXPECT_TRUE(ps.ends_with("DorvControllerVersionSelection:nil,KubernetesVersionSelection:nil,}")) << ps;
}

TEST(Codecs, ResetAndDescriptor) {
  app::AppSpec s;
  s.Fetch.emplace().emplace_back();
  s.Paused = true;
  s.SyncPeriod.emplace().value = "1s";
  Reset(s);
  EXPECT_EQ(s, app::AppSpec{});
  // The four fields an empty spec still writes, each as a key and a zero: 0a 00 30 00 38 00 48 00.
  EXPECT_EQ(Size(s), 8u);
  // An index is the place of the record among the top-level records of its file. Version is 36
  // here but entry 37 of its file in the registry test below, because the registry also lists the
  // nested PathsEntry.
  const std::pair<std::vector<int>, std::vector<int>> idx[] = {
      {Descriptor(app::AppCluster{}).index, {0}},
      {Descriptor(app::Version{}).index, {36}},
      {Descriptor(app::AppFetchBunzelBundle{}).index, {12}},
      {Descriptor(ver::VersionSelectionSemverPrereleases{}).index, {2}},
      {Descriptor(dp::VersionSelection{}).index, {10}},
  };
  for (const auto& [got, want] : idx) EXPECT_EQ(got, want);
  // Equal addresses: the two records share one compressed descriptor instead of holding a copy
  // each.
  EXPECT_EQ(&Descriptor(app::AppCluster{}).gz, &Descriptor(app::Version{}).gz);
  EXPECT_EQ(Descriptor(app::AppCluster{}).gz.substr(0, 2), "\x1f\x8b");  // a gzip stream
}

}  // namespace
}  // namespace packaging::pb

#include "packaging/registry.h"

namespace packaging::pb {
namespace {

// The registry lists messages one file after the other: 3 from versions, 38 from dorvctrl and 11
// from datapackaging. Index 3 is thus the first of the second file, and the indices below shift
// when a message is added ahead of them.
TEST(Registry, StartOrderAndMapType) {
  std::vector<std::string> names;
  for (const MessageType* t : Messages()) names.emplace_back(t->name);
  ASSERT_EQ(names.size(), 3u + 38u + 11u);
  // This local string hides the namespace alias app for the rest of the test.
  const std::string app = "qel.dev.cluster.pkg.apis.dorvctrl.v1alpha1.";
  EXPECT_EQ(names[0], "qel.dev.cluster.pkg.lodmir.versions.v1alpha1.VersionSelection");
  EXPECT_EQ(names[3], app + "AppCluster");
  EXPECT_EQ(names[3 + 13], app + "AppFetchInline");
  EXPECT_EQ(names[3 + 14], app + "AppFetchInline.PathsEntry");
  EXPECT_TRUE(FindMessage(app + "AppFetchInline.PathsEntry")->map_entry);
  EXPECT_EQ(names[3 + 15], app + "AppFetchInlineSource");
  EXPECT_EQ(names[3 + 37], app + "Version");
  EXPECT_EQ(names.back(), "qel.dev.cluster.pkg.apiserver.apis.datapackaging.v1alpha1.VersionSelection");
  ASSERT_EQ(Files().size(), 3u);
  EXPECT_EQ(Files()[1]->path, "qel.dev/cluster/pkg/apis/dorvctrl/v1alpha1/generated.proto");
  EXPECT_EQ(FindFile("nope.proto"), nullptr);
}

TEST(Adapters, MarshalIntoGivenBufferAndMerge) {
  app::KubernetesAPIs a, b;
  a.GroupVersions = std::vector<std::string>{"a"};
  b.GroupVersions = std::vector<std::string>{"b", "c"};
  std::string buf;
  buf.reserve(Size(a));
  // buf is moved in, so the bytes are read from the result and no longer from buf. Its capacity
  // was reserved from Size, enough for the whole record.
  base::Result<std::string> out = XXX_Marshal(a, std::move(buf), false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(Hex(*out), "0a 01 61");
  XXX_Merge(a, b);
  EXPECT_EQ(*a.GroupVersions, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(XXX_Size(a), Size(a));
  // Decoding does not clear a first: the three merged entries stay and "d" makes four.
  ASSERT_FALSE(XXX_Unmarshal(a, Bytes(Unhex("0a 01 64"))));
  EXPECT_EQ(a.GroupVersions->size(), 4u);
  dp::AppTemplateSpec t;
  t.Spec.emplace().ServiceAccountName = "sa";
  const std::string want = "&AppTemplateSpec{Spec:&v1alpha1.AppSpec{ServiceAccountName:sa,";
  EXPECT_EQ(String(&t).substr(0, want.size()), want);
}

}  // namespace
}  // namespace packaging::pb
