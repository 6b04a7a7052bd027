// The tagging service of the automation REST API: categories, tags inside
// a category, and the tags attached to inventory objects.
//
//   tags::Manager m(rest);                             // a logged-in REST client
//   BASE_ASSIGN_OR_RETURN(std::string cid, m.CreateCategory(ctx, {.Name = "region"}));
//   BASE_ASSIGN_OR_RETURN(std::string tid, m.CreateTag(ctx, {.Name = "r1", .CategoryID = "region"}));
//   BASE_RETURN_IF_ERROR(m.AttachTag(ctx, tid, vm_ref));
//   BASE_ASSIGN_OR_RETURN(std::vector<tags::Tag> on_vm, m.GetAttachedTags(ctx, vm_ref));
//
// Categories and tags are named by identifier (text starting with "urn:")
// or by name; names are resolved by listing, and a name that matches
// nothing is sent as an identifier, so the server's answer decides.
//
// Thread-safety: the manager keeps no state beyond its REST client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarn25/lorap/rest/rest.h"
#include "tarn25/lorap/tags/records.h"
#include "tarn25/types/types/ManagedObjectReference.h"

namespace tarn25::lorap::tags {

using types::ManagedObjectReference;

// Tags attached to one object.
struct AttachedTags {
  ManagedObjectReference ObjectID;
  std::vector<std::string> TagIDs;
  std::vector<Tag> Tags;
};

// Objects that carry one tag.
struct AttachedObjects {
  std::string TagID;
  std::optional<tags::Tag> Tag;
  std::vector<ManagedObjectReference> ObjectIDs;
};

// A failed batch change: "[error: N type: ID reason: MESSAGE]" per entry, joined by ",".
struct BatchErrors : base::ErrorPayload {
  std::vector<BatchError> Errors;
  std::string Text() const;
};

// Copies the other's non-empty name, description and cardinality and adds
// its associable types that are missing.
void Patch(Category& c, const Category& other);
// Copies the other's non-empty name, description and category id.
void Patch(Tag& t, const Tag& other);

class Manager {
 public:
  explicit Manager(std::shared_ptr<rest::Client> c) : c_(std::move(c)) {}
  rest::Client& Client() const { return *c_; }

  base::Result<std::string> CreateCategory(const base::Context& ctx, const Category& c);
  base::Error UpdateCategory(const base::Context& ctx, const Category& c);
  base::Error DeleteCategory(const base::Context& ctx, const Category& c);
  base::Result<Category> GetCategory(const base::Context& ctx, std::string_view name_or_id);
  base::Result<std::vector<std::string>> ListCategories(const base::Context& ctx);
  base::Result<std::vector<Category>> GetCategories(const base::Context& ctx);

  base::Result<std::string> CreateTag(const base::Context& ctx, const Tag& t);
  base::Error UpdateTag(const base::Context& ctx, const Tag& t);
  base::Error DeleteTag(const base::Context& ctx, const Tag& t);
  base::Result<Tag> GetTag(const base::Context& ctx, std::string_view name_or_id);
  base::Result<std::vector<std::string>> ListTags(const base::Context& ctx);
  base::Result<std::vector<Tag>> GetTags(const base::Context& ctx);
  base::Result<std::vector<std::string>> ListTagsForCategory(const base::Context& ctx, std::string_view category);
  base::Result<std::vector<Tag>> GetTagsForCategory(const base::Context& ctx, std::string_view category);
  base::Result<Tag> GetTagForCategory(const base::Context& ctx, std::string_view tag, std::string_view category);

  base::Error AttachTag(const base::Context& ctx, std::string_view tag, const ManagedObjectReference& obj);
  base::Error DetachTag(const base::Context& ctx, std::string_view tag, const ManagedObjectReference& obj);
  base::Error AttachTagToMultipleObjects(const base::Context& ctx, std::string_view tag,
                                         const std::vector<ManagedObjectReference>& objs);
  base::Error AttachMultipleTagsToObject(const base::Context& ctx, const std::vector<std::string>& tag_ids,
                                         const ManagedObjectReference& obj);
  base::Error DetachMultipleTagsFromObject(const base::Context& ctx, const std::vector<std::string>& tag_ids,
                                           const ManagedObjectReference& obj);
  base::Result<std::vector<std::string>> ListAttachedTags(const base::Context& ctx, const ManagedObjectReference& obj);
  base::Result<std::vector<Tag>> GetAttachedTags(const base::Context& ctx, const ManagedObjectReference& obj);
  base::Result<std::vector<ManagedObjectReference>> ListAttachedObjects(const base::Context& ctx, std::string_view tag);
  base::Result<std::vector<AttachedObjects>> ListAttachedObjectsOnTags(const base::Context& ctx,
                                                                      const std::vector<std::string>& tags);
  base::Result<std::vector<AttachedObjects>> GetAttachedObjectsOnTags(const base::Context& ctx,
                                                                     const std::vector<std::string>& tags);
  base::Result<std::vector<AttachedTags>> ListAttachedTagsOnObjects(const base::Context& ctx,
                                                                    const std::vector<ManagedObjectReference>& objs);
  base::Result<std::vector<AttachedTags>> GetAttachedTagsOnObjects(const base::Context& ctx,
                                                                   const std::vector<ManagedObjectReference>& objs);

 private:
  base::Result<std::string> TagID(const base::Context& ctx, std::string_view name_or_id);
  base::Result<std::string> CategoryID(const base::Context& ctx, std::string_view name_or_id);
  base::Error Batch(const base::Context& ctx, std::string_view action, const std::vector<std::string>& tag_ids,
                    const ManagedObjectReference& obj);

  std::shared_ptr<rest::Client> c_;
};

inline std::shared_ptr<Manager> NewManager(std::shared_ptr<rest::Client> c) { return std::make_shared<Manager>(std::move(c)); }

}  // namespace tarn25::lorap::tags
