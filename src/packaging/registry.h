// The protocol-buffer registrations of the package-management schemas, in
// start order: the version-selection messages and file, then the App
// messages (with the map type after AppFetchInline) and file, then the
// package messages and file.
//
//   const pb::MessageType* t = pb::FindMessage("qel.dev.cluster.pkg.apis.dorvctrl.v1alpha1.AppSpec");
//   const pb::FileDescriptor* f = pb::FindFile(".../pkg/apis/dorvctrl/v1alpha1/generated.proto");
#pragma once

#include <span>
#include <string_view>

#include "packaging/pb.h"

namespace packaging::pb {

std::span<const MessageType* const> Messages();
const MessageType* FindMessage(std::string_view full_name);
std::span<const FileDescriptor* const> Files();
const FileDescriptor* FindFile(std::string_view path);

}  // namespace packaging::pb
