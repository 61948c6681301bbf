#pragma once

#include <cstdint>

namespace mossgrid {

// Whether a text, once written in UTF-8, is one JSON text as the JSON library accepts it, told
// without building anything: RFC 8259 at any depth, strings without control characters and
// with paired surrogate escapes, numbers whose value is finite as a double; and, as the library
// reads, a byte order mark allowed at the start and a NUL after the value taken for the end. The
// text is read as UTF-16 units; a surrogate without its partner stands for the replacement
// character that it becomes in UTF-8.
bool mossGridIsJsonText(const char16_t* units, int32_t length);

} // namespace mossgrid
