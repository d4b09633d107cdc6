#pragma once

#include "table.h"

#include <QString>

namespace bench {

// Typing into the send pane when it holds a large paste, against the same keys in an
// empty pane: the scenarios a child process runs.
Children typingChildren();

// Characters pasted before the keys are typed.
constexpr qsizetype TypingPasteChars = qsizetype(20) << 20;

} // namespace bench
