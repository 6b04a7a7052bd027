/*
 * Turns a parsed configuration document into a ClientConfig and answers questions about contexts,
 * servers and feature flags from it. Decoding walks the members, ignores unknown keys and stops at
 * the first value it rejects. The older flag passed to the decoder admits extra keys and is stored
 * in the result, where it later selects the context types that can be active. Null entries of the
 * context and server lists are kept as empty optionals, so loops over them test an entry before
 * using it. Lookups by name return copies, and SetActiveContext changes only the object in memory.
 */
#include "config/types.h"

#include "base/format.h"

namespace config {
namespace {

// `into` is the type name shown in the message: a list where a string belongs gives "cannot
// unmarshal !!seq into string".
base::Error KindError(const json::Value& v, std::string_view into) {
  std::string_view tag = v.is_string()   ? "!!str"
                         : v.is_bool()   ? "!!bool"
                         : v.is_number() ? "!!int"
                         : v.is_array()  ? "!!seq"
                         : v.is_object() ? "!!map"
                                         : "!!null";
  return base::Error(base::Sprintf("yaml: unmarshal errors: cannot unmarshal %s into %s", tag, into));
}

// Scalars decode into texts as they were written.
base::Result<std::string> Text(const json::Value& v, std::string_view what) {
  if (v.is_string()) return std::string(v.string_value());
  // Null reads as empty text here, while ValueText gives "<nil>". A null name is thus treated like
  // an empty one.
  if (v.is_null()) return std::string();
  if (v.is_bool()) return std::string(v.bool_value() ? "true" : "false");
  if (v.is_number()) return v.number_text();
  return KindError(v, what);
}

// Null gives an empty map, and a null member an empty text. `what` names the whole map even when
// one member is at fault: {"a": [1]} read as a feature map fails with "cannot unmarshal !!seq into
// types.FeatureMap".
base::Result<std::map<std::string, std::string>> TextMap(const json::Value& v, std::string_view what) {
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  if (!v.is_object()) return KindError(v, what);
  for (const auto& m : v.members()) {
    BASE_ASSIGN_OR_RETURN(std::string s, Text(m.value, what));
    out[std::string(m.key())] = s;
  }
  return out;
}

// No key is required: a context without a name or type decodes without an error, and the missing
// fields keep their defaults.
base::Result<Context> DecodeContext(const json::Value& v, bool older) {
  Context c;
  if (!v.is_object()) return KindError(v, "types.Context");
  for (const auto& m : v.members()) {
    std::string_view k = m.key();
    const json::Value& val = m.value;
    if (k == "name") {
      BASE_ASSIGN_OR_RETURN(c.Name, Text(val, "string"));
    } else if (k == "contextType") {
      BASE_ASSIGN_OR_RETURN(c.ContextType, Text(val, "types.ContextType"));
    } else if (k == "target" && older) {
      // Outside older mode "target" falls through like an unknown key and Target is left alone.
      BASE_ASSIGN_OR_RETURN(c.Target, Text(val, "types.Target"));
    } else if (k == "globalOpts") {
      if (!val.is_null() && !val.is_object()) return KindError(val, "types.GlobalServer");
      if (!val.is_null()) c.GlobalOpts = val;
    } else if (k == "clusterOpts") {
      // The continue moves on to the next key of the context and leaves ClusterOpts unset. An
      // empty map instead sets it to a ClusterServer whose fields hold their defaults, so
      // has_value() tells the two apart.
      if (val.is_null()) continue;
      if (!val.is_object()) return KindError(val, "types.ClusterServer");
      ClusterServer s;
      for (const auto& f : val.members()) {
        if (f.key() == "endpoint") {
          BASE_ASSIGN_OR_RETURN(s.Endpoint, Text(f.value, "string"));
        } else if (f.key() == "path") {
          BASE_ASSIGN_OR_RETURN(s.Path, Text(f.value, "string"));
        } else if (f.key() == "context") {
          BASE_ASSIGN_OR_RETURN(s.Context, Text(f.value, "string"));
        } else if (f.key() == "isManagementCluster" && older) {
          // Only a real boolean or null will do. The text "true" is refused here, unlike in
          // feature flags, which are stored as text and parsed when asked for.
          if (!f.value.is_bool() && !f.value.is_null()) return KindError(f.value, "bool");
          s.IsManagementCluster = f.value.bool_value();
        }
      }
      c.ClusterOpts = s;
    } else if (k == "additionalMetadata") {
      if (val.is_null()) continue;
      if (!val.is_object()) return KindError(val, "map[string]interface {}");
      // Kept undecoded; readers look up the keys they need, as the namespace rule does with
      // "namespaceName".
      c.AdditionalMetadata = val;
    }
  }
  return c;
}

}  // namespace

const std::vector<ContextType>& SupportedContextTypes() {
  static const std::vector<ContextType> types = {kContextTypeK8s, kContextTypeYonderlake};
  return types;
}

// The order here does not affect GetAllActiveContextsMap, which puts its results into a map sorted
// by type.
const std::vector<ContextType>& OlderContextTypes() {
  static const std::vector<ContextType> types = {"kubernetes", "kelvast", "orrin"};
  return types;
}

// The decoder fills both Target and the cluster flag in older mode only, so a context decoded
// otherwise is not reported as a management cluster, whatever its document says.
bool Context::IsManagementCluster() const {
  return Target == "kubernetes" && ClusterOpts.has_value() && ClusterOpts->IsManagementCluster;
}

// Renders any value as one line of text, calling itself for nested ones. {"a": [1, true], "b":
// null} becomes "map[a:[1 true] b:<nil>]".
std::string ValueText(const json::Value& v) {
  if (v.is_string()) return std::string(v.string_value());
  if (v.is_null()) return "<nil>";
  if (v.is_bool()) return v.bool_value() ? "true" : "false";
  if (v.is_number()) return v.number_text();
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + ValueText(v[i]);
    return out + "]";
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& m : v.members()) {
    out += (first ? "" : " ") + std::string(m.key()) + ":" + ValueText(m.value);
    first = false;
  }
  return out + "]";
}

base::Result<ClientConfig> DecodeClientConfig(const json::Value& doc, bool older) {
  ClientConfig cfg;
  // Set before the early return below, so that a null document also yields a configuration that
  // knows its mode.
  cfg.older = older;
  if (doc.is_null()) return cfg;
  if (!doc.is_object()) return KindError(doc, "types.ClientConfig");
  for (const auto& m : doc.members()) {
    std::string_view k = m.key();
    const json::Value& v = m.value;
    if (k == "contexts") {
      if (v.is_null()) continue;
      if (!v.is_array()) return KindError(v, "[]*types.Context");
      for (const auto& item : v.items()) {
        if (item.is_null()) {
          // The entry keeps its place in the list as an empty optional rather than being dropped
          // or refused.
          cfg.KnownContexts.emplace_back(std::nullopt);
          continue;
        }
        BASE_ASSIGN_OR_RETURN(Context c, DecodeContext(item, older));
        cfg.KnownContexts.emplace_back(std::move(c));
      }
    } else if (k == "currentContext") {
      if (v.is_null()) continue;
      BASE_ASSIGN_OR_RETURN(auto cur, TextMap(v, "map[types.ContextType]string"));
      cfg.CurrentContext = std::move(cur);
    } else if (k == "clientOptions") {
      if (v.is_null()) continue;
      if (!v.is_object()) return KindError(v, "types.ClientOptions");
      ClientOptions opts;
      for (const auto& f : v.members()) {
        if (f.key() == "features") {
          // A null "features" leaves Features unset, and GetAllFeatureFlags then reports "not
          // found"; an empty map sets it, and the same call succeeds with no entries.
          if (f.value.is_null()) continue;
          if (!f.value.is_object()) return KindError(f.value, "map[string]types.FeatureMap");
          std::map<std::string, FeatureMap> features;
          for (const auto& p : f.value.members()) {
            // A plugin whose value is null still gets an entry, with no features in it.
            BASE_ASSIGN_OR_RETURN(auto fm, TextMap(p.value, "types.FeatureMap"));
            features[std::string(p.key())] = std::move(fm);
          }
          opts.Features = std::move(features);
        } else if (f.key() == "env") {
          if (f.value.is_null()) continue;
          BASE_ASSIGN_OR_RETURN(auto env, TextMap(f.value, "map[string]string"));
          opts.Env = std::move(env);
        } else if (f.key() == "cli" && older) {
          // Stored as it came, with no check of its kind, as are the top-level "cli" and "certs".
          opts.CLI = f.value;
        }
      }
      cfg.ClientOptions = std::move(opts);
    } else if (k == "cli") {
      cfg.CoreCliOptions = v;
    } else if (k == "certs") {
      cfg.Certs = v;
    } else if (k == "servers" && older) {
      if (v.is_null()) continue;
      if (!v.is_array()) return KindError(v, "[]*types.Server");
      for (const auto& item : v.items()) {
        if (item.is_null()) {
          cfg.KnownServers.emplace_back(std::nullopt);
          continue;
        }
        // A server must be a map, but its name and type may both be absent; its other keys are
        // skipped.
        if (!item.is_object()) return KindError(item, "types.Server");
        Server s;
        if (const json::Value* n = item.Find("name")) {
          BASE_ASSIGN_OR_RETURN(s.Name, Text(*n, "string"));
        }
        if (const json::Value* t = item.Find("type")) {
          BASE_ASSIGN_OR_RETURN(s.Type, Text(*t, "types.ServerType"));
        }
        cfg.KnownServers.emplace_back(std::move(s));
      }
    } else if (k == "current" && older) {
      BASE_ASSIGN_OR_RETURN(cfg.CurrentServer, Text(v, "string"));
    }
  }
  // A context that names only a target gets its type from it: target "kubernetes" without a
  // contextType ends up with type "kubernetes". A type that was given is kept.
  if (older) {
    for (auto& c : cfg.KnownContexts)
      if (c && c->ContextType.empty()) c->ContextType = c->Target;
  }
  return cfg;
}

// With duplicate names the first context in the list wins. The result is a copy, so changing it
// leaves the configuration as it was.
base::Result<Context> ClientConfig::GetContext(const std::string& name) const {
  for (const auto& c : KnownContexts)
    if (c && c->Name == name) return *c;
  return base::Error(base::Sprintf("could not find context %q", name));
}

base::Result<Context> ClientConfig::GetActiveContext(const ContextType& type) const {
  std::string name;
  if (CurrentContext) {
    auto it = CurrentContext->find(type);
    if (it != CurrentContext->end()) name = it->second;
  }
  // An entry with an empty name counts the same as no entry. A name that matches no context is a
  // separate failure, reported below with the reason from GetContext.
  if (name.empty()) return base::Error(base::Sprintf("no current context set for type %q", type));
  auto c = GetContext(name);
  if (!c.ok()) return base::Wrap(c.error(), "unable to get current context");
  return c;
}

// Types without a current context, or whose current name matches no context, are left out without
// an error. Entries of CurrentContext for types outside the chosen list are not looked at.
std::map<ContextType, Context> ClientConfig::GetAllActiveContextsMap() const {
  std::map<ContextType, Context> out;
  for (const auto& t : older ? OlderContextTypes() : SupportedContextTypes()) {
    auto c = GetActiveContext(t);
    if (c.ok()) out[t] = *c;
  }
  return out;
}

std::vector<std::string> ClientConfig::GetAllActiveContextsList() const {
  std::vector<std::string> out;
  // Names come out in the order of their types, not of the file: in older mode "kelvast" comes
  // before "kubernetes", and "kubernetes" before "orrin". A context that is current for two types
  // is listed twice.
  for (const auto& [t, c] : GetAllActiveContextsMap()) out.push_back(c.Name);
  return out;
}

base::Error ClientConfig::SetActiveContext(const ContextType& type, const std::string& name) {
  // The map is absent until a current context is first set or decoded, so it has to be created
  // before the entry is written.
  if (!CurrentContext) CurrentContext.emplace();
  (*CurrentContext)[type] = name;
  auto c = GetContext(name);
  // Older configurations also keep a current server, which GetCurrentServer looks up by name. It
  // follows the context only for management clusters and "kelvast" contexts; for others it stays
  // as it was.
  if (older && c.ok() && (c->IsManagementCluster() || c->ContextType == "kelvast"))
    CurrentServer = name;
  return c.ok() ? base::Error() : c.error();
}

// No value means that either the client options or their env map is absent; an env map that is
// present but empty is returned as such.
std::optional<std::map<std::string, std::string>> ClientConfig::GetEnvConfigurations() const {
  if (!ClientOptions) return std::nullopt;
  return ClientOptions->Env;
}

base::Result<std::map<std::string, FeatureMap>> ClientConfig::GetAllFeatureFlags() const {
  if (!ClientOptions || !ClientOptions->Features) return base::Error("not found");
  return *ClientOptions->Features;
}

// Set means present with a non-empty text, not switched on: a flag holding "false" is set.
// IsConfigFeatureActivated reads the value itself.
bool ClientConfig::IsFeatureFlagSet(const std::string& plugin, const std::string& feature) const {
  if (!ClientOptions || !ClientOptions->Features) return false;
  auto p = ClientOptions->Features->find(plugin);
  if (p == ClientOptions->Features->end()) return false;
  auto f = p->second.find(feature);
  return f != p->second.end() && !f->second.empty();
}

// "features.cluster.beta" gives plugin "cluster" and feature "beta". Empty parts count too, so
// "features..beta" has three parts and yields an empty plugin name.
base::Result<FeaturePath> SplitFeaturePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    // The text after the last dot has been stored by now, even if empty, so a path without dots
    // gives one part and is refused below.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) {
    return base::Error("unable to parse feature name config parameter into three parts [" + path +
                       "]  (was expecting features.<plugin>.<feature>)");
  }
  if (parts[0] != "features") {
    return base::Error("unsupported feature config path parameter [" + parts[0] +
                       "] (was expecting 'features.<plugin>.<feature>')");
  }
  return FeaturePath{parts[1], parts[2]};
}

// A flag that is absent or empty is off, not an error. Errors are left for a path that does not
// split and for a value that is no boolean.
base::Result<bool> ClientConfig::IsConfigFeatureActivated(const std::string& path) const {
  BASE_ASSIGN_OR_RETURN(FeaturePath fp, SplitFeaturePath(path));
  if (!ClientOptions || !ClientOptions->Features) return false;
  auto p = ClientOptions->Features->find(fp.plugin);
  if (p == ClientOptions->Features->end()) return false;
  auto f = p->second.find(fp.feature);
  if (f == p->second.end() || f->second.empty()) return false;
  const std::string& v = f->second;
  // Only these exact spellings count, without folding case: "True" is on, but "tRUE" and "yes"
  // match neither list and end in the error below.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == t) return false;
  return base::Error("error converting " + path + " entry '" + v +
                     "' to boolean value: strconv.ParseBool: parsing " + base::Quote(v) +
                     ": invalid syntax");
}

bool ClientConfig::HasServer(const std::string& name) const {
  for (const auto& s : KnownServers)
    if (s && s->Name == name) return true;
  return false;
}

// Goes through two fixed targets and leaves out those whose lookup fails, so an empty map means
// that neither has a current context to return.
std::map<std::string, Context> ClientConfig::GetAllCurrentContextsMap() const {
  std::map<std::string, Context> out;
  for (const char* target : {"kubernetes", "kelvast"}) {
    auto c = GetCurrentContext(target);
    if (c.ok()) out[target] = *c;
  }
  return out;
}

// The first server whose name equals CurrentServer is returned as a copy. The stored name may
// match no server, since SetActiveContext sets it without consulting KnownServers.
base::Result<Server> ClientConfig::GetCurrentServer() const {
  for (const auto& s : KnownServers)
    if (s && s->Name == CurrentServer) return *s;
  return base::Error(base::Sprintf("current server %q not found", CurrentServer));
}

}  // namespace config
