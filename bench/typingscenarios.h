#pragma once

#include <QString>

namespace bench {

// Typing into the send pane when it holds a large paste, against the same keys in an
// empty pane. Runs the scenario called name and returns its exit code; false in *known
// when there is no such scenario here.
int runTypingChild(const QString &name, bool *known);

// Characters pasted before the keys are typed.
constexpr qsizetype TypingPasteChars = qsizetype(20) << 20;

} // namespace bench
