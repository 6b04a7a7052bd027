// Hand-written element hooks of the typed tests' Pair record.
#pragma once

#include "xml/marshal.h"

namespace xml_test {
extern const xml::XmlHooks kPairXml;
extern const xml::XmlHooks kLevelXml;
}  // namespace xml_test
