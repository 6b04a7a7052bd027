// The node scripts embedded in the program: bash for Linux nodes, PowerShell
// for Windows nodes, each set listed by name in ascending order.
//
//   for (const bundle::EmbeddedFile& f : bundle::LinuxScripts()) Upload(f.name, f.content);
//   BASE_ASSIGN_OR_RETURN(std::string text, bundle::ReadScript(bundle::LinuxScripts(), "jov-os-cmds.sh"));
//
// Thread-safety: the tables are constant.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bundle {

struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

std::span<const EmbeddedFile> LinuxScripts();
std::span<const EmbeddedFile> WindowsScripts();

// The content of the named script of a set; "open <name>: file does not
// exist" when the set has none of that name.
base::Result<std::string> ReadScript(std::span<const EmbeddedFile> set, std::string_view name);

namespace scripts_data {
extern const EmbeddedFile kLinux[];
extern const size_t kLinuxCount;
extern const EmbeddedFile kWindows[];
extern const size_t kWindowsCount;
}  // namespace scripts_data

}  // namespace bundle
