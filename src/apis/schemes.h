// Every product API group's kind table, for building a shared scheme: each
// table holds one group-version and its kinds (with their list kinds).
#pragma once

#include <span>

#include "rt/scheme.h"

namespace apis {

std::span<const rt::SchemeTable* const> Schemes();

}  // namespace apis
