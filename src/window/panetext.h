#pragma once

#include <QString>
#include <QStringView>

// A pane keeps its exact text (CR LF counts two); the text widget shows every
// line end (CR LF, lone CR, lone LF) as one paragraph break. These map between the two.
namespace PaneText {

constexpr qsizetype Limit = 65000;

// The text as the widget shows it: each line end becomes one '\n'.
QString display(QStringView exact);

// Index into the exact text of the character shown at displayPos.
qsizetype exactIndex(QStringView exact, qsizetype displayPos);

// What a user typed or pasted, in the exact form: every line end becomes CR LF.
QString fromTyped(QStringView typed);

} // namespace PaneText
