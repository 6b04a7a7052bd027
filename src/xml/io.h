// Byte streams the XML tokenizer reads and the writer writes: the same
// stream interfaces the JSON library uses, so one reader or writer serves both.
#pragma once

#include "json/stream.h"

namespace xml {

using Reader = json::Reader;
using StringReader = json::StringReader;
using Writer = json::Writer;
using StringWriter = json::StringWriter;

// The end of the input ("EOF"). Decoder::Token returns it after the last
// top-level item; compare with err.Is(EndOfInput()).
inline const base::Error& EndOfInput() { return json::EndOfStream(); }

}  // namespace xml
