#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Send text with backslash escapes: \r \n \t \0 \\ and \xHH (one byte, two hex digits).
// Everything else is sent as typed, one byte a character (Latin-1) or as UTF-8.
struct EscapedText
{
    enum class Encoding { Latin1, Utf8 };
    // UnknownEscape: the character after a backslash starts no escape.
    // BadHexDigit: a character where \x needs one of its two hex digits.
    // CutShort: the text ends inside an escape.
    enum class Fault { None, UnknownEscape, BadHexDigit, CutShort };

    QByteArray bytes; // what the text spells; empty unless the whole text reads
    Fault fault = Fault::None;
    // The first position no valid text could have: the character there (0 when the text
    // ends there; both halves of a pair beyond the BMP), its index, line and column (from 1,
    // in characters; CR LF, a lone CR and a lone LF each end a line), and the escape it
    // breaks, from its backslash up to that position.
    qsizetype position = -1;
    qsizetype line = 0;
    qsizetype column = 0;
    char32_t found = 0;
    QString escape;

    bool ok() const { return fault == Fault::None; }
};

EscapedText readEscapedText(QStringView text, EscapedText::Encoding encoding);

// Says where a text that did not read went wrong and what stands there, for the user.
QString escapeFaultMessage(const EscapedText &read);
