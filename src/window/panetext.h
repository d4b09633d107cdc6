#pragma once

#include <QString>
#include <QStringView>

// A pane keeps its exact text (CR LF counts two); the text widget shows every
// line end (CR LF, lone CR, lone LF) as one paragraph break. These map between the two.
namespace PaneText {

constexpr qsizetype Limit = 65000;

// A run this long with no line end is shown broken into paragraphs ("soft" breaks),
// so the widget never lays out more than this in one piece. A soft break is the
// view's alone: it stands for no character of the exact text.
constexpr qsizetype SoftWidth = 2048;

// The text as the widget shows it: each line end becomes one '\n', and a run of
// SoftWidth characters is followed by a soft '\n' when more characters follow.
// column is how many characters stand shown since the last break before exact;
// it is updated to the count after it, so a text can be shown piece by piece.
QString display(QStringView exact, qsizetype *column = nullptr);

// Index into the exact text of the character shown at displayPos.
qsizetype exactIndex(QStringView exact, qsizetype displayPos);

// What a user typed, in the exact form: every line end becomes lineEnd.
QString fromTyped(QStringView typed, QStringView lineEnd = u"\r\n");

} // namespace PaneText
