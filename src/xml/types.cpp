/*
 * Defines the two descriptors rt::TypeOfT points to, constant-initialised so other static
 * initialisers can use them.
 */
#include "xml/types.h"

namespace xml {

// Element tests for this address before its general kStruct branch, which would call Record.
constinit rt::Type kNameType{.kind = rt::Kind::kStruct,
                             .size = sizeof(Name),
                             .align = alignof(Name),
                             .name = "Name",
                             .pkg = "xml",
                             .ops = &rt::ops::kValue<Name>};
// A copy at another address would fall through to CopyValue, which rejects kStruct.
constinit rt::Type kAttrType{.kind = rt::Kind::kStruct,
                             .size = sizeof(Attr),
                             .align = alignof(Attr),
                             .name = "Attr",
                             .pkg = "xml",
                             .ops = &rt::ops::kValue<Attr>};

}  // namespace xml
