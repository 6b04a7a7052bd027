/*
 * Gathers the message types and file descriptors of three schema packages into one process-wide
 * table and answers lookups from it. Whichever accessor runs first fills the table; lookups by
 * name scan it in start order, need an exact match and give nullptr when there is none.
 */
#include "packaging/registry.h"

#include <vector>

#include "packaging/datapackaging_pb.h"
#include "packaging/dorvctrl_pb.h"
#include "packaging/versions_pb.h"

namespace packaging::pb {
namespace {

// Built on first use, in start order; read-only afterwards.
struct Tables {
  std::vector<const MessageType*> messages;
  std::vector<const FileDescriptor*> files;
};

const Tables& All() {
  // A function-local static is initialised once even if threads race to the first call. The
  // vectors do not change after that, so spans over them stay valid.
  static const Tables t = [] {
    Tables out;
    auto add = [&out](std::span<const MessageType> msgs, const FileDescriptor& file) {
      // The loop variable must stay a reference: the table keeps its address, and a copy's address
      // would dangle after each step.
      for (const MessageType& m : msgs) out.messages.push_back(&m);
      out.files.push_back(&file);
    };
    add(kVersionsMessages, VersionsFile());
    add(kDorvctrlMessages, DorvctrlFile());
    add(kDatapackagingMessages, DatapackagingFile());
    return out;
  }();
  return t;
}

}  // namespace

std::span<const MessageType* const> Messages() { return All().messages; }

const MessageType* FindMessage(std::string_view full_name) {
  for (const MessageType* m : All().messages) {
    if (m->name == full_name) return m;
  }
  return nullptr;
}

std::span<const FileDescriptor* const> Files() { return All().files; }

const FileDescriptor* FindFile(std::string_view path) {
  for (const FileDescriptor* f : All().files) {
    if (f->path == path) return f;
  }
  return nullptr;
}

}  // namespace packaging::pb
