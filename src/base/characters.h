#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// 0..15 for a hex digit (either case), -1 for anything else.
int hexDigitValue(QChar c);

// The whole character at text[at]: both halves of a pair beyond the BMP.
char32_t codePointAt(QStringView text, qsizetype at);

// Text as bytes, one a character: a character up to U+00FF is its own byte, any other one
// '?', a pair beyond the BMP and a lone half of one included.
QByteArray toLatin1Bytes(QStringView text);
// The size of toLatin1Bytes(text), without making it.
qsizetype latin1Size(QStringView text);
// True when text[at] is the second half of a pair: text cut there would make it two '?'.
bool splitsPair(QStringView text, qsizetype at);

// The column (from 1) of text[at] in the line that starts at lineStart, in characters:
// the two halves of one beyond the BMP are one column.
qsizetype columnAt(QStringView text, qsizetype lineStart, qsizetype at);

// Steps over the line end at text[i] (CR LF, a lone CR or a lone LF), counting the line
// and where the next one starts; false, with nothing moved, when none stands there.
bool passLineEnd(QStringView text, qsizetype &i, qsizetype &line, qsizetype &lineStart);

// A character as the user can find it in a message: printable ones quoted, all with their
// code ("G" (U+0047), U+001B).
QString describeCharacter(char32_t c);
