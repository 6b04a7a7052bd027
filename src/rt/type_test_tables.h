// A codec table of the test records, attached by the definition file
// (`hooks xml=...`); its layout is the test's own.
#pragma once

namespace rt_test {

struct XmlTable {
  const char* element;
};
extern const XmlTable kTaggedXml;

}  // namespace rt_test
