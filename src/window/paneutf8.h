#pragma once

#include "window/panemarks.h"

#include <QList>
#include <QString>
#include <QStringView>

// The data pane as UTF-8 View shows it. The pane keeps the bytes (one a character); the
// view decodes each line's arrivals as one stream, so a character cut between two
// arrivals of a line shows whole in the second; a bounded arrival (a datagram) is decoded
// alone. Headers and typed text show as they stand.
namespace PaneUtf8 {

// The pane's exact text, decoded. A character still cut at the end of its line's last
// arrival shows as U+FFFD there until that line's next arrival finishes it.
QString decode(QStringView exact, const QList<PaneMarks::Range> &ranges);

// Where each row of a text starts: a row ends after each line end (CR LF, CR, LF) and
// after width characters, never between the two halves of a surrogate pair. The list
// is empty for no text and ends with the text's length.
QList<qsizetype> rowStarts(QStringView text, qsizetype width);

// A row as drawn: its characters without its line end.
QStringView rowText(QStringView text, const QList<qsizetype> &starts, qsizetype row);

} // namespace PaneUtf8
