// Checks of the template paths a definition lists: each one read as a URL
// reference, absolute, inside the base directory and present on disk.
//
//   base::Error err = validatePath("/home/u/.zel/tpl", "/home/u/.zel");
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace yamlprocessor {

// The URL-escaped path part of a URL reference: the query and fragment cut
// off, blanks and other unsafe bytes percent-escaped.
base::Result<std::string> EscapedURLPath(std::string_view ref);

// Fails unless the path, in its escaped form, is absolute, lies within base
// (by whole segments) and exists, and the path as given, query and fragment
// kept, lies within base too.
base::Error validatePath(std::string_view path, std::string_view base);

}  // namespace yamlprocessor
