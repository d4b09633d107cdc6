#pragma once

#include <QChar>
#include <QString>

// 0..15 for a hex digit (either case), -1 for anything else.
int hexDigitValue(QChar c);

// A character as the user can find it in a message: printable ones quoted, all with their
// code ("G" (U+0047), U+001B).
QString describeCharacter(QChar c);
