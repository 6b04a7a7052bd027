/*
 * Turns the YAML text of a node-pool file into a NodePool, stopping at the first value whose type
 * does not fit. ReadNodePoolFile loads the text and hands it to DecodeNodePool, which parses it
 * with scalars kept as text and gives the first document to Decode. Decode and DecodePellora copy
 * plain values into the record through Reader, while taints, volumes and the okr reference are
 * rebuilt by Record and RecordList as JSON with renamed keys. A half-filled record never reaches
 * the caller, because DecodeNodePool returns the wrapped error in its place.
 */
#include "zel/client/nodepool_file.h"

#include <charconv>
#include <limits>

#include "base/file.h"
#include "base/format.h"
#include "kube/meta/values.h"
#include "yaml/json.h"

namespace client {
namespace {

// Errors name the key path where the document stops matching the record.
class Reader {
 public:
  // Leaves *out alone for an absent or null key, so the caller's initial value stands. Scalars
  // arrive as text, so an unquoted 5 is accepted here as "5", while a list or a map is refused.
  base::Error Text(const json::Value& doc, std::string_view key, std::string* out, std::string_view where) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Mismatch(where, key, "a text");
    *out = std::string(v->string_value());
    return {};
  }

  // Parses the scalar's text as a whole decimal number that must fit Int. For an int32_t,
  // "3000000000" parses into the long long but exceeds 2147483647 and is refused; "12x" is refused
  // because parsing ends before the x, and "+5" because from_chars takes no plus sign.
  template <class Int>
  base::Error Integer(const json::Value& doc, std::string_view key, Int* out, std::string_view where) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr || v->is_null()) return {};
    std::string_view s = v->is_string() ? v->string_value() : std::string_view();
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < std::numeric_limits<Int>::min() ||
        n > std::numeric_limits<Int>::max()) {
      return Mismatch(where, key, sizeof(Int) == 4 ? "a 32-bit integer" : "a 64-bit integer");
    }
    *out = static_cast<Int>(n);
    return {};
  }

  base::Error Mismatch(std::string_view where, std::string_view key, std::string_view want) {
    return base::Errorf("the value of %q is not %s", Join(where, key), want);
  }

  // An empty where marks the top level: "" and "name" give "name", while "pellora" and "numCPUs"
  // give "pellora.numCPUs".
  static std::string Join(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
  }

  // A map or list member; absent and null give nullptr.
  base::Result<const json::Value*> Member(const json::Value& doc, std::string_view key, bool list,
                                          std::string_view where) {
    const json::Value* v = doc.Find(key);
    if (v == nullptr || v->is_null()) return nullptr;
    if (list ? !v->is_array() : !v->is_object()) return Mismatch(where, key, list ? "a list" : "a map");
    return v;
  }
};

// One renaming, such as mountpath to mountPath. A key that is not in the table given to Record is
// dropped without an error.
struct Field {
  const char* file;  // the key in the file
  const char* json;  // the key of the Kubernetes form
};

// A nested Kubernetes record: text members renamed to their JSON form.
base::Result<json::Value> Record(Reader& r, const json::Value& doc, std::initializer_list<Field> fields,
                                 const std::string& where) {
  // where is already the full path, so it goes in as the key: a bad first taint is reported as
  // "taints[0]".
  if (!doc.is_object()) return r.Mismatch("", where, "a map");
  json::Value out = json::Value::Object();
  for (const Field& f : fields) {
    std::string s;
    BASE_RETURN_IF_ERROR(r.Text(doc, f.file, &s, where));
    // An absent, null or empty text leaves no member in the output, so a taint without a value has
    // no "value" key rather than an empty one.
    if (!s.empty()) out.Set(f.json, json::Value(s));
  }
  return out;
}

// Converts the entries in order and stops at the first bad one. When more is set, it runs after
// the renamed texts are in item and may add members that are not plain text, as it does for a
// volume's capacity. An empty list yields an empty array, not an absent value.
base::Result<json::Value> RecordList(Reader& r, const json::Value& list, std::initializer_list<Field> fields,
                                     std::string_view key, const std::function<base::Error(const json::Value&,
                                                                                          json::Value&,
                                                                                          const std::string&)>& more) {
  json::Value out = json::Value::Array();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string where = base::Sprintf("%s[%d]", key, i);
    BASE_ASSIGN_OR_RETURN(json::Value item, Record(r, list[i], fields, where));
    if (more) BASE_RETURN_IF_ERROR(more(list[i], item, where));
    out.push_back(std::move(item));
  }
  return out;
}

base::Error DecodePellora(Reader& r, const json::Value& doc, PelloraNodePool& p) {
  const std::string_view w = "pellora";
  BASE_RETURN_IF_ERROR(r.Text(doc, "cloneMode", &p.CloneMode, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "datacenter", &p.Datacenter, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "datastore", &p.Datastore, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "storagePolicyName", &p.StoragePolicyName, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "folder", &p.Folder, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "network", &p.Network, w));
  BASE_ASSIGN_OR_RETURN(const json::Value* ns, r.Member(doc, "nameservers", true, w));
  if (ns != nullptr) {
    for (const json::Value& s : ns->items()) {
      // One bad entry refuses the whole list, and the error names "pellora.nameservers" without an
      // index.
      if (!s.is_string()) return r.Mismatch(w, "nameservers", "a list of texts");
      p.Nameservers.emplace_back(s.string_value());
    }
  }
  BASE_RETURN_IF_ERROR(r.Text(doc, "zelIPFamily", &p.ZELIPFamily, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "resourcePool", &p.ResourcePool, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "vqIP", &p.VqIP, w));
  BASE_RETURN_IF_ERROR(r.Text(doc, "template", &p.Template, w));
  BASE_RETURN_IF_ERROR(r.Integer(doc, "memoryMiB", &p.MemoryMiB, w));
  BASE_RETURN_IF_ERROR(r.Integer(doc, "diskGiB", &p.DiskGiB, w));
  BASE_RETURN_IF_ERROR(r.Integer(doc, "numCPUs", &p.NumCPUs, w));
  return r.Integer(doc, "numCoresPerSocket", &p.NumCoresPerSocket, w);
}

base::Error Decode(const json::Value& doc, NodePool& np) {
  Reader r;
  // An empty document is null and leaves np as the caller made it.
  if (doc.is_null()) return {};
  if (!doc.is_object()) return base::Error("the document is not a map");
  BASE_RETURN_IF_ERROR(r.Text(doc, "name", &np.Name, ""));
  // Presence is checked before the parse because Integer is silent on an absent key: without this,
  // a missing replicas would be stored as 0 and could not be told from a written 0.
  if (const json::Value* v = doc.Find("replicas"); v != nullptr && !v->is_null()) {
    int32_t n = 0;
    BASE_RETURN_IF_ERROR(r.Integer(doc, "replicas", &n, ""));
    np.Replicas = n;
  }
  BASE_RETURN_IF_ERROR(r.Text(doc, "az", &np.AZ, ""));
  BASE_RETURN_IF_ERROR(r.Text(doc, "nodeMachineType", &np.NodeMachineType, ""));
  BASE_RETURN_IF_ERROR(r.Text(doc, "workerClass", &np.WorkerClass, ""));
  BASE_ASSIGN_OR_RETURN(const json::Value* labels, r.Member(doc, "labels", false, ""));
  if (labels != nullptr) {
    // Created even for an empty map, so "labels: {}" differs from no labels at all. A label with a
    // null value is stored with an empty text.
    np.Labels.emplace();
    for (const json::Member& m : labels->members()) {
      std::string v;
      BASE_RETURN_IF_ERROR(r.Text(*labels, m.key(), &v, "labels"));
      (*np.Labels)[std::string(m.key())] = v;
    }
  }
  BASE_ASSIGN_OR_RETURN(const json::Value* pellora, r.Member(doc, "pellora", false, ""));
  if (pellora != nullptr) BASE_RETURN_IF_ERROR(DecodePellora(r, *pellora, np.Pellora));
  BASE_ASSIGN_OR_RETURN(const json::Value* taints, r.Member(doc, "taints", true, ""));
  if (taints != nullptr) {
    BASE_ASSIGN_OR_RETURN(
        np.Taints, RecordList(r, *taints, {{"key", "key"}, {"value", "value"}, {"effect", "effect"},
                                           {"timeadded", "timeAdded"}},
                              "taints", nullptr));
  }
  BASE_RETURN_IF_ERROR(r.Text(doc, "vmClass", &np.VMClass, ""));
  BASE_RETURN_IF_ERROR(r.Text(doc, "storageClass", &np.StorageClass, ""));
  BASE_RETURN_IF_ERROR(r.Text(doc, "krResolver", &np.KrResolver, ""));
  BASE_ASSIGN_OR_RETURN(const json::Value* volumes, r.Member(doc, "volumes", true, ""));
  if (volumes != nullptr) {
    // Copies resource names unrenamed and quantities as text, so storage: 10Gi becomes
    // {"storage":"10Gi"}. Unlike Record it keeps an empty text, and an empty capacity map stays as
    // an empty object.
    auto capacity = [&r](const json::Value& in, json::Value& out, const std::string& where) -> base::Error {
      BASE_ASSIGN_OR_RETURN(const json::Value* cap, r.Member(in, "capacity", false, where));
      if (cap == nullptr) return {};
      json::Value c = json::Value::Object();
      for (const json::Member& m : cap->members()) {
        std::string q;
        BASE_RETURN_IF_ERROR(r.Text(*cap, m.key(), &q, where + ".capacity"));
        c.Set(m.key(), json::Value(q));
      }
      out.Set("capacity", std::move(c));
      return {};
    };
    BASE_ASSIGN_OR_RETURN(
        np.Volumes, RecordList(r, *volumes, {{"name", "name"}, {"mountpath", "mountPath"},
                                             {"storageclass", "storageClass"}},
                               "volumes", capacity));
  }
  BASE_ASSIGN_OR_RETURN(const json::Value* okr, r.Member(doc, "okr", false, ""));
  if (okr != nullptr) {
    BASE_ASSIGN_OR_RETURN(const json::Value* ref, r.Member(*okr, "reference", false, "okr"));
    // "okr: {}" without a reference leaves the field as it was.
    if (ref != nullptr) {
      BASE_ASSIGN_OR_RETURN(json::Value reference,
                            Record(r, *ref,
                                   {{"kind", "kind"}, {"namespace", "namespace"}, {"name", "name"}, {"uid", "uid"},
                                    {"apiversion", "apiVersion"}, {"resourceversion", "resourceVersion"},
                                    {"fieldpath", "fieldPath"}},
                                   "okr.reference"));
      np.OKR = json::Value::Object();
      np.OKR.Set("reference", std::move(reference));
    }
  }
  BASE_ASSIGN_OR_RETURN(const json::Value* drain, r.Member(doc, "nodeDrainTimeout", false, ""));
  if (drain != nullptr) {
    // Read as the duration it is and written in the platform's text; a
    // duration left empty is zero, a text that is no duration is refused.
    std::string d = "0s";
    // A missing or null duration keeps the "0s", whereas a quoted empty text is a string and
    // reaches CanonicalDuration, which refuses it. A value such as 90s comes back as 1m30s.
    const json::Value* v = drain->Find("duration");
    if (v != nullptr && !v->is_null()) {
      auto c = v->is_string() ? kube::meta::CanonicalDuration(v->string_value())
                              : base::Result<std::string>(base::Error("not a text"));
      if (!c.ok()) return base::Errorf("the value of %q is not a duration: %w", "nodeDrainTimeout.duration", c.error());
      d = *c;
    }
    np.NodeDrainTimeout = json::Value(std::move(d));
  }
  return r.Text(doc, "baseMachineDeployment", &np.BaseMachineDeployment, "");
}

}  // namespace

base::Result<NodePool> DecodeNodePool(std::string_view text) {
  yaml::JSONDecodeOptions opts;
  // Reader accepts strings only, so numbers must arrive as text: without this, memoryMiB: 8192
  // would be refused as not an integer.
  opts.keep_scalar_text = true;
  auto docs = yaml::DecodeJSONValues(text, opts);
  if (!docs.ok()) return base::Wrap(docs.error(), "Could not parse file contents");
  NodePool np;
  // Documents after the first are ignored, and a text that holds none gives a default NodePool.
  if (!docs->empty()) {
    if (base::Error err = Decode(docs->front(), np)) return base::Wrap(err, "Could not parse file contents");
  }
  return np;
}

base::Result<NodePool> ReadNodePoolFile(std::string_view path) {
  auto text = base::ReadUserFile(path);
  if (!text.ok()) {
    if (base::IsNotExist(text.error())) return base::Errorf("unable to find file %s", path);
    return base::Errorf("unable to read file %s", path);
  }
  return DecodeNodePool(*text);
}

}  // namespace client
