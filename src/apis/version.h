// Release versions: semantic versions with a leading "v" whose build metadata
// carries the product's own build tokens (v1.30.1+build.1-fips.1).
//
//   auto v = apis::version::ParseSemantic("v1.30.1+build.1");
//   if (v.ok() && v->LessThan(&other)) ...
//
// The build-metadata order is not a strict weak order (tokens of equal hex
// value but different text are neither less nor greater), so never hand it
// to std::sort or an ordered container: scan for the greatest instead.
// Where a version serves as an object name or label value its "+" is written
// "---" (ToNameForm / FromNameForm).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace apis::version {

// A strictly parsed semantic version.
struct Semantic {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release, without "-"
  std::string build;  // build metadata, without "+"

  // Semantic-version precedence; build metadata takes no part.
  int Compare(const Semantic& other) const;
};

// Parses "[v]MAJOR.MINOR.PATCH[-pre][+build]" with optional surrounding white space.
base::Result<Semantic> ParseStrict(std::string_view text);

// The tokens of build metadata: runs of letters and digits, and each other
// byte as a token of its own.
struct BuildMetadata {
  std::vector<std::string> tokens;

  bool LessThan(const BuildMetadata& other) const;
};

BuildMetadata ParseBuildMetadata(std::string_view text);

struct Version {
  Semantic version;
  BuildMetadata buildMetadata;

  // Release-version order; `other` may be null (false).
  bool LessThan(const Version* other) const;
};

// Either side may be null: a null version is less than any present one.
bool LessThan(const Version* a, const Version* b);

base::Result<Version> ParseSemantic(std::string_view text);

// A Kubernetes label set: the text and each successively shorter prefix,
// every value empty.
std::map<std::string, std::string> Prefixes(std::string_view text);

// The text with a leading "v" ("" gives "v").
std::string WithV(std::string_view text);

// Every "+" written "---", and back.
std::string ToNameForm(std::string_view text);
std::string FromNameForm(std::string_view text);

}  // namespace apis::version
