// One HTTP header line.
#pragma once

#include <string>

namespace http {

struct Header {
  std::string name;
  std::string value;
};

}  // namespace http
