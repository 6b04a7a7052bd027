/*
 * Turns operations on categories, tags and their attachments to objects into REST requests through
 * the client c_, and decodes the answers into records. Categories and tags share one set of
 * helpers, steered by a Kind that holds the path, the error texts and the treatment of vanished
 * records. Where a name is accepted, it is first resolved to an id by reading all records, while
 * text starting with "urn:" is taken as an id at once. The List methods return what one action
 * answers, and the Get methods for several records add one read per tag or category. Nothing read
 * is kept from one call to the next.
 */
#include "tarn25/lorap/tags/tags.h"

#include <map>

#include "base/format.h"
#include "json/decode.h"
#include "json/encode.h"

namespace tarn25::lorap::tags {
namespace {

// These paths do not start with "/api", so Client::Resource puts "/rest" in front of them.
constexpr std::string_view kCategory = "/com/halvex/wendrel/tagging/category";
constexpr std::string_view kTag = "/com/halvex/wendrel/tagging/tag";
constexpr std::string_view kAssociation = "/com/halvex/wendrel/tagging/tag-association";

// The prefix test is exact and case-sensitive: "urn:x" is an id, while "URN:x" and the empty
// string count as names and lead to a walk of all records.
bool IsName(std::string_view s) { return !s.starts_with("urn:"); }

// The wire form is {"type": ..., "id": ...}, where "id" carries the reference's Value. RefOf reads
// the same form back, so the two must change together.
json::Value ObjectID(const ManagedObjectReference& r) {
  json::Value v = json::Value::Object();
  v["type"] = r.Type;
  v["id"] = r.Value;
  return v;
}

json::Value ObjectIDs(const std::vector<ManagedObjectReference>& objs) {
  if (objs.empty()) return json::Value();  // null, as an absent list is sent
  json::Value a = json::Value::Array();
  for (const auto& o : objs) a.push_back(ObjectID(o));
  return a;
}

// The body that attach, detach and list-attached-tags share: {"object_id": {"type": ..., "id":
// ...}}. The tag, where there is one, travels in the URL instead.
json::Value Association(const ManagedObjectReference& r) {
  json::Value v = json::Value::Object();
  v["object_id"] = ObjectID(r);
  return v;
}

// An empty list stays an empty array here, unlike in ObjectIDs, which sends null for it.
json::Value Strings(const std::vector<std::string>& ss) {
  json::Value a = json::Value::Array();
  for (const auto& s : ss) a.push_back(json::Value(s));
  return a;
}

// A missing "type" or "id" becomes an empty string and is not reported as an error.
ManagedObjectReference RefOf(const json::Value& v) {
  ManagedObjectReference r;
  r.Type = std::string(v.GetString({"type"}).value_or(""));
  r.Value = std::string(v.GetString({"id"}).value_or(""));
  return r;
}

// Used for error texts only; requests carry the ObjectID form.
std::string RefText(const ManagedObjectReference& r) { return r.Type + ":" + r.Value; }

// References are separated by a space, as in "[A:1 B:2]", and an empty list gives "[]".
std::string RefsText(const std::vector<ManagedObjectReference>& objs) {
  std::string out = "[";
  for (size_t i = 0; i < objs.size(); ++i) out += (i ? " " : "") + RefText(objs[i]);
  return out + "]";
}

// What categories and tags share: records listed by id, read by id, and
// found by name through a walk of them all.
struct Kind {
  std::string_view path;
  std::string_view list_failed;  // the list's failure, "%w" its error
  std::string_view get_failed;   // a record's failure, "%s" its id and "%w" the error
  bool skip_not_found;           // a record gone between the list and its read is left out
};
// A category deleted while the walk is under way is left out of the result. For tags the same
// event fails the whole walk, and with it a lookup by name.
constexpr Kind kCategories{kCategory, "list categories: %w", "get category %s: %w", true};
constexpr Kind kTags{kTag, "get tags failed for: %w", "get tag %s: %w", false};

// The client's error is returned unchanged; GetAll and some of the Manager methods put their own
// text around it.
base::Result<std::vector<std::string>> ListIDs(rest::Client& c, const base::Context& ctx, const Kind& k) {
  std::vector<std::string> ids;
  BASE_RETURN_IF_ERROR(c.Do(ctx, c.Resource(k.path).Request("GET"), &ids));
  return ids;
}

template <class T>
base::Error ReadByID(rest::Client& c, const base::Context& ctx, const Kind& k, std::string_view id, T* out) {
  return c.Do(ctx, c.Resource(k.path).WithID(id).Request("GET"), out);
}

// Costs one request for the list and one for each id, so 50 tags take 51 requests, made one after
// another. The result keeps the order of the list. Any read error that is not skipped discards
// what was read so far.
template <class T>
base::Result<std::vector<T>> GetAll(rest::Client& c, const base::Context& ctx, const Kind& k) {
  auto ids = ListIDs(c, ctx, k);
  if (!ids.ok()) return base::Errorf(k.list_failed, ids.error());
  std::vector<T> out;
  for (const std::string& id : *ids) {
    T x;
    if (base::Error err = ReadByID(c, ctx, k, id, &x)) {
      // The test relies on the error text: a failed request's message ends in the status line,
      // which for a 404 normally reads "Not Found". Rewording that message in the client would
      // turn the skip into a failure of the whole walk.
      if (k.skip_not_found && err.Message().find("Not Found") != std::string::npos) continue;
      return base::Errorf(k.get_failed, id, err);
    }
    out.push_back(std::move(x));
  }
  return out;
}

// Creates a record from its spec; the new record's id.
base::Result<std::string> Create(rest::Client& c, const base::Context& ctx, const Kind& k, json::Value spec) {
  json::Value body = json::Value::Object();
  body["create_spec"] = std::move(spec);
  std::string id;
  // The answer is the bare id string, so it is decoded straight into a string.
  BASE_RETURN_IF_ERROR(c.Do(ctx, c.Resource(k.path).Request("POST", body), &id));
  return id;
}

// Changes what the spec names of the record.
base::Error Update(rest::Client& c, const base::Context& ctx, const Kind& k, std::string_view id, json::Value spec) {
  json::Value body = json::Value::Object();
  body["update_spec"] = std::move(spec);
  return c.Do(ctx, c.Resource(k.path).WithID(id).Request("PATCH", body));
}

// The id goes into the URL as it stands. A name is not resolved here, so callers must pass the
// record's ID.
base::Error Delete(rest::Client& c, const base::Context& ctx, const Kind& k, std::string_view id) {
  return c.Do(ctx, c.Resource(k.path).WithID(id).Request("DELETE"));
}

// A name is looked for among all; one that matches none is sent as an id,
// so the server's answer decides.
template <class T>
base::Result<T> GetByNameOrID(rest::Client& c, const base::Context& ctx, const Kind& k, std::string_view name_or_id) {
  // An id skips the walk and costs a single read.
  if (IsName(name_or_id)) {
    BASE_ASSIGN_OR_RETURN(std::vector<T> all, GetAll<T>(c, ctx, k));
    for (T& x : all) {
      // The comparison is exact, and the first match in list order wins when several records share
      // a name, as tags of different categories may.
      if (x.Name == name_or_id) return std::move(x);
    }
  }
  T x;
  // With no match for "blue" among the tags, this reads ".../tagging/tag/id:blue" and passes on
  // whatever error the server gives.
  BASE_RETURN_IF_ERROR(ReadByID(c, ctx, k, name_or_id, &x));
  return x;
}

}  // namespace

// Yields for example "[error: 0 type: T reason: M],[error: 1 type: U reason: N]". The number is
// the position in Errors, counted from 0, and not the index of the tag that failed.
std::string BatchErrors::Text() const {
  std::string out;
  for (size_t i = 0; i < Errors.size(); ++i) {
    if (i) out += ",";
    out += base::Sprintf("[error: %d type: %s reason: %s]", static_cast<int>(i), Errors[i].Type, Errors[i].Message);
  }
  return out;
}

// Merges the given fields of other into c. An empty field means "not given", so this cannot clear
// a value, and c.ID is left alone.
void Patch(Category& c, const Category& other) {
  if (!other.Name.empty()) c.Name = other.Name;
  if (!other.Description.empty()) c.Description = other.Description;
  if (!other.Cardinality.empty()) c.Cardinality = other.Cardinality;
  for (const std::string& t : other.AssociableTypes) {
    // Types are only added, never removed: {"A"} patched with {"B", "A", "B"} becomes {"A", "B"}.
    // The search covers types appended by earlier rounds, which is what drops the second "B".
    if (std::find(c.AssociableTypes.begin(), c.AssociableTypes.end(), t) == c.AssociableTypes.end()) {
      c.AssociableTypes.push_back(t);
    }
  }
}

// Follows the same rule as for categories: empty fields of other leave t as it was, and t.ID is
// not changed.
void Patch(Tag& t, const Tag& other) {
  if (!other.Name.empty()) t.Name = other.Name;
  if (!other.Description.empty()) t.Description = other.Description;
  if (!other.CategoryID.empty()) t.CategoryID = other.CategoryID;
}

// All four members are sent even when empty, unlike in UpdateCategory; no associable types go out
// as an empty array.
base::Result<std::string> Manager::CreateCategory(const base::Context& ctx, const Category& c) {
  json::Value spec = json::Value::Object();
  spec["name"] = c.Name;
  spec["description"] = c.Description;
  spec["cardinality"] = c.Cardinality;
  spec["associable_types"] = Strings(c.AssociableTypes);
  return Create(*c_, ctx, kCategories, std::move(spec));
}

// The record is addressed by c.ID, which must be set, since c.Name is the new name and not a key
// for a lookup. Empty fields are left out of the spec, so a description cannot be emptied this
// way. With every field empty the request is still sent, with an empty spec.
base::Error Manager::UpdateCategory(const base::Context& ctx, const Category& c) {
  json::Value spec = json::Value::Object();
  if (!c.Name.empty()) spec["name"] = c.Name;
  if (!c.Description.empty()) spec["description"] = c.Description;
  if (!c.Cardinality.empty()) spec["cardinality"] = c.Cardinality;
  if (!c.AssociableTypes.empty()) spec["associable_types"] = Strings(c.AssociableTypes);
  return Update(*c_, ctx, kCategories, c.ID, std::move(spec));
}

// Only c.ID is used; the other fields may be empty.
base::Error Manager::DeleteCategory(const base::Context& ctx, const Category& c) {
  return Delete(*c_, ctx, kCategories, c.ID);
}

base::Result<Category> Manager::GetCategory(const base::Context& ctx, std::string_view name_or_id) {
  return GetByNameOrID<Category>(*c_, ctx, kCategories, name_or_id);
}

base::Result<std::vector<std::string>> Manager::ListCategories(const base::Context& ctx) {
  return ListIDs(*c_, ctx, kCategories);
}

// May return fewer records than ListCategories has ids, because a category that is gone by the
// time it is read is skipped.
base::Result<std::vector<Category>> Manager::GetCategories(const base::Context& ctx) {
  return GetAll<Category>(*c_, ctx, kCategories);
}

// An id is returned without any request, so a stale one shows up only when the caller uses it. A
// name costs the full walk of GetCategory.
base::Result<std::string> Manager::CategoryID(const base::Context& ctx, std::string_view name_or_id) {
  if (!IsName(name_or_id)) return std::string(name_or_id);
  BASE_ASSIGN_OR_RETURN(Category c, GetCategory(ctx, name_or_id));
  return c.ID;
}

base::Result<std::string> Manager::CreateTag(const base::Context& ctx, const Tag& t) {
  // t.CategoryID may hold a category's name. It is resolved before the tag is created, so a failed
  // lookup leaves nothing behind on the server.
  BASE_ASSIGN_OR_RETURN(std::string cid, CategoryID(ctx, t.CategoryID));
  json::Value spec = json::Value::Object();
  spec["name"] = t.Name;
  spec["description"] = t.Description;
  spec["category_id"] = cid;
  return Create(*c_, ctx, kTags, std::move(spec));
}

// Works by t.ID and sends just the name and description, each only when not empty; t.CategoryID is
// not part of the spec.
base::Error Manager::UpdateTag(const base::Context& ctx, const Tag& t) {
  json::Value spec = json::Value::Object();
  if (!t.Name.empty()) spec["name"] = t.Name;
  if (!t.Description.empty()) spec["description"] = t.Description;
  return Update(*c_, ctx, kTags, t.ID, std::move(spec));
}

base::Error Manager::DeleteTag(const base::Context& ctx, const Tag& t) { return Delete(*c_, ctx, kTags, t.ID); }

base::Result<Tag> Manager::GetTag(const base::Context& ctx, std::string_view name_or_id) {
  return GetByNameOrID<Tag>(*c_, ctx, kTags, name_or_id);
}

base::Result<std::vector<std::string>> Manager::ListTags(const base::Context& ctx) { return ListIDs(*c_, ctx, kTags); }

base::Result<std::vector<Tag>> Manager::GetTags(const base::Context& ctx) { return GetAll<Tag>(*c_, ctx, kTags); }

// The category's id is sent twice, in the tag path as "id:..." and in the body as "category_id".
// The path is the one for tags even though the id in it names a category.
base::Result<std::vector<std::string>> Manager::ListTagsForCategory(const base::Context& ctx, std::string_view category) {
  BASE_ASSIGN_OR_RETURN(std::string cid, CategoryID(ctx, category));
  json::Value body = json::Value::Object();
  body["category_id"] = cid;
  std::vector<std::string> ids;
  BASE_RETURN_IF_ERROR(
      c_->Do(ctx, c_->Resource(kTag).WithID(cid).WithAction("list-tags-for-category").Request("POST", body), &ids));
  return ids;
}

base::Result<std::vector<Tag>> Manager::GetTagsForCategory(const base::Context& ctx, std::string_view category) {
  BASE_ASSIGN_OR_RETURN(std::vector<std::string> ids, ListTagsForCategory(ctx, category));
  std::vector<Tag> out;
  // Each id takes a read of its own, and the first failure ends the call without a partial result.
  for (const std::string& id : ids) {
    auto t = GetTag(ctx, id);
    if (!t.ok()) return base::Errorf("get tag %s: %w", id, t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

base::Result<Tag> Manager::GetTagForCategory(const base::Context& ctx, std::string_view tag, std::string_view category) {
  // Without a category the lookup runs over all tags, where the first tag of that name wins.
  if (category.empty()) return GetTag(ctx, tag);
  BASE_ASSIGN_OR_RETURN(std::vector<std::string> ids, ListTagsForCategory(ctx, category));
  for (const std::string& id : ids) {
    auto t = GetTag(ctx, id);
    if (!t.ok()) return base::Errorf("get tag for category %s %s: %w", category, id, t.error());
    // Reading stops at the first tag that fits by id or by name. An id is matched only against
    // this category's tags, so the id of a tag in another category ends in the "not found" error
    // below.
    if (t->ID == tag || t->Name == tag) return std::move(*t);
  }
  return base::Errorf("tag %q not found in category %q", tag, category);
}

// The counterpart of CategoryID: an id passes through without a request or a check that the tag
// exists.
base::Result<std::string> Manager::TagID(const base::Context& ctx, std::string_view name_or_id) {
  if (!IsName(name_or_id)) return std::string(name_or_id);
  BASE_ASSIGN_OR_RETURN(Tag t, GetTag(ctx, name_or_id));
  return t.ID;
}

// The tag may be a name or an id. Its id goes into the URL and the object into the body.
base::Error Manager::AttachTag(const base::Context& ctx, std::string_view tag, const ManagedObjectReference& obj) {
  BASE_ASSIGN_OR_RETURN(std::string id, TagID(ctx, tag));
  return c_->Do(ctx, c_->Resource(kAssociation).WithID(id).WithAction("attach").Request("POST", Association(obj)));
}

base::Error Manager::DetachTag(const base::Context& ctx, std::string_view tag, const ManagedObjectReference& obj) {
  BASE_ASSIGN_OR_RETURN(std::string id, TagID(ctx, tag));
  return c_->Do(ctx, c_->Resource(kAssociation).WithID(id).WithAction("detach").Request("POST", Association(obj)));
}

// The name is resolved once for all objects, which then travel in one request.
base::Error Manager::AttachTagToMultipleObjects(const base::Context& ctx, std::string_view tag,
                                                const std::vector<ManagedObjectReference>& objs) {
  BASE_ASSIGN_OR_RETURN(std::string id, TagID(ctx, tag));
  json::Value body = json::Value::Object();
  body["object_ids"] = ObjectIDs(objs);
  return c_->Do(ctx,
                c_->Resource(kAssociation).WithID(id).WithAction("attach-tag-to-multiple-objects").Request("POST", body));
}

// Sends many tags for one object in a single request. The tags must be ids already, since names
// are refused and not looked up.
base::Error Manager::Batch(const base::Context& ctx, std::string_view action, const std::vector<std::string>& tag_ids,
                           const ManagedObjectReference& obj) {
  // All ids are checked before the request, so one bad entry means that nothing is attached or
  // detached.
  for (const std::string& t : tag_ids) {
    if (IsName(t)) return base::Errorf("specified tag is not a URN: %q", t);
  }
  json::Value body = json::Value::Object();
  body["object_id"] = ObjectID(obj);
  body["tag_ids"] = Strings(tag_ids);
  BatchResponse res;
  BASE_RETURN_IF_ERROR(c_->Do(ctx, c_->Resource(kAssociation).WithAction(action).Request("POST", body), &res));
  // The request itself can succeed while the action does not, so the outcome has to be taken from
  // the answer's Success member.
  if (res.Success) return {};
  // A failure that lists no errors gets a fixed text, because Text() would be empty.
  if (res.Errors.empty()) return base::Error("invalid batch error");
  auto payload = std::make_shared<BatchErrors>();
  payload->Errors.assign(res.Errors.begin(), res.Errors.end());
  // The message joins all errors for people to read, and the payload keeps them apart for callers
  // that examine type and message.
  return base::Error(payload->Text()).WithPayload(payload);
}

base::Error Manager::AttachMultipleTagsToObject(const base::Context& ctx, const std::vector<std::string>& tag_ids,
                                                const ManagedObjectReference& obj) {
  return Batch(ctx, "attach-multiple-tags-to-object", tag_ids, obj);
}

base::Error Manager::DetachMultipleTagsFromObject(const base::Context& ctx, const std::vector<std::string>& tag_ids,
                                                  const ManagedObjectReference& obj) {
  return Batch(ctx, "detach-multiple-tags-from-object", tag_ids, obj);
}

base::Result<std::vector<std::string>> Manager::ListAttachedTags(const base::Context& ctx,
                                                                 const ManagedObjectReference& obj) {
  std::vector<std::string> ids;
  BASE_RETURN_IF_ERROR(
      c_->Do(ctx, c_->Resource(kAssociation).WithAction("list-attached-tags").Request("POST", Association(obj)), &ids));
  return ids;
}

// Takes one request for the ids and one more per tag. A failure of the list names the object, a
// failure of a read names the tag.
base::Result<std::vector<Tag>> Manager::GetAttachedTags(const base::Context& ctx, const ManagedObjectReference& obj) {
  auto ids = ListAttachedTags(ctx, obj);
  if (!ids.ok()) return base::Errorf("get attached tags %s: %w", RefText(obj), ids.error());
  std::vector<Tag> out;
  for (const std::string& id : *ids) {
    auto t = GetTag(ctx, id);
    if (!t.ok()) return base::Errorf("get tag %s: %w", id, t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

base::Result<std::vector<ManagedObjectReference>> Manager::ListAttachedObjects(const base::Context& ctx,
                                                                               std::string_view tag) {
  BASE_ASSIGN_OR_RETURN(std::string id, TagID(ctx, tag));
  json::Value v;
  // The action needs no input beyond the tag in the URL; the null Value is sent as the body "null"
  // with a line feed.
  BASE_RETURN_IF_ERROR(c_->Do(
      ctx, c_->Resource(kAssociation).WithID(id).WithAction("list-attached-objects").Request("POST", json::Value()),
      &v));
  std::vector<ManagedObjectReference> out;
  for (const json::Value& o : v.items()) out.push_back(RefOf(o));
  return out;
}

base::Result<std::vector<AttachedObjects>> Manager::ListAttachedObjectsOnTags(const base::Context& ctx,
                                                                             const std::vector<std::string>& tags) {
  std::vector<std::string> ids;
  // Names are resolved one at a time, so each name costs its own walk of all tags. Order and
  // duplicates are kept, and the first failure ends the call before the list is requested.
  for (const std::string& t : tags) {
    BASE_ASSIGN_OR_RETURN(std::string id, TagID(ctx, t));
    ids.push_back(std::move(id));
  }
  json::Value body = json::Value::Object();
  body["tag_ids"] = Strings(ids);
  json::Value v;
  BASE_RETURN_IF_ERROR(
      c_->Do(ctx, c_->Resource(kAssociation).WithAction("list-attached-objects-on-tags").Request("POST", body), &v));
  std::vector<AttachedObjects> out;
  for (const json::Value& rec : v.items()) {
    AttachedObjects a;
    a.TagID = std::string(rec.GetString({"tag_id"}).value_or(""));
    // The answer may leave out the tag's record; a.Tag is then not set here, and
    // GetAttachedObjectsOnTags fills it by a read.
    if (const json::Value* t = rec.Find("tag"); t && t->is_object()) {
      Tag tag;
      BASE_RETURN_IF_ERROR(json::UnmarshalValue(*t, &tag));
      a.Tag = std::move(tag);
    }
    if (const json::Value* objs = rec.Find("object_ids")) {
      for (const json::Value& o : objs->items()) a.ObjectIDs.push_back(RefOf(o));
    }
    out.push_back(std::move(a));
  }
  return out;
}

base::Result<std::vector<AttachedObjects>> Manager::GetAttachedObjectsOnTags(const base::Context& ctx,
                                                                            const std::vector<std::string>& tags) {
  auto list = ListAttachedObjectsOnTags(ctx, tags);
  if (!list.ok()) {
    // Shows the tags as the caller gave them, names included, for example "[blue urn:x]".
    std::string given = "[";
    for (size_t i = 0; i < tags.size(); ++i) given += (i ? " " : "") + tags[i];
    return base::Errorf("list attached objects %s: %w", given + "]", list.error());
  }
  std::map<std::string, Tag> cache;  // each distinct tag is read once per call
  for (AttachedObjects& a : *list) {
    auto it = cache.find(a.TagID);
    if (it == cache.end()) {
      auto t = GetTag(ctx, a.TagID);
      if (!t.ok()) return base::Errorf("get tag %s: %w", a.TagID, t.error());
      // The tag is moved into the map, and emplace returns the position of the new entry, so both
      // paths go on with a valid iterator.
      it = cache.emplace(a.TagID, std::move(*t)).first;
    }
    // Copied and not moved, because a later record with the same TagID takes it from the cache
    // again.
    a.Tag = it->second;
  }
  // Moves the vector out of the Result, as returning *list alone would copy all the records.
  return std::move(*list);
}

base::Result<std::vector<AttachedTags>> Manager::ListAttachedTagsOnObjects(
    const base::Context& ctx, const std::vector<ManagedObjectReference>& objs) {
  json::Value body = json::Value::Object();
  body["object_ids"] = ObjectIDs(objs);
  json::Value v;
  BASE_RETURN_IF_ERROR(
      c_->Do(ctx, c_->Resource(kAssociation).WithAction("list-attached-tags-on-objects").Request("POST", body), &v));
  std::vector<AttachedTags> out;
  for (const json::Value& rec : v.items()) {
    AttachedTags a;
    // Each of the three members is optional: one that is missing leaves its field at its default
    // and the record is still returned.
    if (const json::Value* o = rec.Find("object_id")) a.ObjectID = RefOf(*o);
    if (const json::Value* ids = rec.Find("tag_ids")) {
      for (const json::Value& id : ids->items()) a.TagIDs.emplace_back(id.string_value());
    }
    if (const json::Value* ts = rec.Find("tags")) {
      for (const json::Value& t : ts->items()) {
        Tag tag;
        BASE_RETURN_IF_ERROR(json::UnmarshalValue(t, &tag));
        a.Tags.push_back(std::move(tag));
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

base::Result<std::vector<AttachedTags>> Manager::GetAttachedTagsOnObjects(
    const base::Context& ctx, const std::vector<ManagedObjectReference>& objs) {
  auto list = ListAttachedTagsOnObjects(ctx, objs);
  if (!list.ok()) return base::Errorf("list attached tags %s: %w", RefsText(objs), list.error());
  std::map<std::string, Tag> cache;  // each distinct tag is read once per call
  for (AttachedTags& a : *list) {
    // For objects with the tags {x, y} and {y, z} this makes three reads, not four, as the second
    // y comes from the cache.
    for (const std::string& id : a.TagIDs) {
      auto it = cache.find(id);
      if (it == cache.end()) {
        auto t = GetTag(ctx, id);
        if (!t.ok()) return base::Errorf("get tag %s: %w", id, t.error());
        it = cache.emplace(id, std::move(*t)).first;
      }
      a.Tags.push_back(it->second);
    }
  }
  return std::move(*list);
}

}  // namespace tarn25::lorap::tags
