#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>
#include <cstdint>

// " 5", " 0", "-5": a blank stands where a minus would.
QString spacedDecimal(qint64 n);
// "5", "-5"
QString plainDecimal(qint64 n);
// A whole count with the locale's digit grouping: 1500 -> "1,500" in English, "1500"
// in the C locale; the digits are always 0-9.
QString groupedCount(qint64 n, const QLocale &locale = QLocale());

// Reads the number at the start of a text, ignoring blanks anywhere in it.
// Understands a sign, a decimal point, an exponent and the &H / &O prefixes;
// text that does not start with a number reads as 0.
double readNumber(QStringView text);

// Round half to even, then check the range; out of range throws Failure(6, "Overflow").
qint16 toInt16(double value);
qint32 toInt32(double value);
