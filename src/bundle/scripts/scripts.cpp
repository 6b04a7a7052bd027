/*
 * Exposes the two embedded script tables as spans without copying them, and looks a script up by
 * exact name in a linear scan, returning a copy of its content.
 */
#include "bundle/scripts/scripts.h"

#include "base/format.h"

namespace bundle {

std::span<const EmbeddedFile> LinuxScripts() {
  return {scripts_data::kLinux, scripts_data::kLinuxCount};
}

std::span<const EmbeddedFile> WindowsScripts() {
  return {scripts_data::kWindows, scripts_data::kWindowsCount};
}

base::Result<std::string> ReadScript(std::span<const EmbeddedFile> set, std::string_view name) {
  for (const EmbeddedFile& f : set) {
    if (f.name == name) return std::string(f.content);
  }
  return base::Errorf("open %s: file does not exist", name);
}

}  // namespace bundle
