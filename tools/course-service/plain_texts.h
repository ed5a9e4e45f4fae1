// The plain values of the texts that the client keeps scrambled (paths, keys of the refresh
// reply): the service stands on the other side of them and uses them as they are.
#pragma once

#include "config/hidden_texts.h"

namespace course::plain {
#define TOVIK_PLAIN_TEXT(name, value, len) [[maybe_unused]] inline constexpr char name[] = value;
TOVIK_HIDDEN_TEXTS(TOVIK_PLAIN_TEXT)
#undef TOVIK_PLAIN_TEXT
} // namespace course::plain
