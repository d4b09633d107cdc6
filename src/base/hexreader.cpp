/*
 * Turns typed hex text into bytes in two passes: a search of the whole text for a dump row, then a
 * walk that pairs digits into bytes and stops at the first fault. The walk carries the line number
 * and line start along, so a fault can be given as line and column. The resulting fault, place and
 * character are what the message builder turns into a sentence for the user.
 */
#include "base/hexreader.h"

#include "base/characters.h"
#include "base/hexdump.h"

#include <QList>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The first line that is a dump row, or -1; line is set to its number.
qsizetype findDumpRow(QStringView text, qsizetype &line)
{
    // When no row is found, line is left at the number of the last line, so a caller has to reset
    // it before counting again.
    line = 1;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        if (HexDump::isRow(text.sliced(start, end - start)))
            return start;
        if (end == text.size())
            break;
        start =
            end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
        ++line;
    }
    return -1;
}

} // namespace

HexText readHexText(QStringView text)
{
    HexText read;
    const qsizetype n = text.size();
    qsizetype line = 1;
    qsizetype lineStart = 0;
    auto fail = [&](HexText::Fault fault, qsizetype at) {
        // A fresh result is returned, so bytes already read before the fault are dropped.
        HexText bad;
        bad.fault = fault;
        bad.position = at;
        bad.line = line;
        bad.column = columnAt(text, lineStart, at);
        bad.found = codePointAt(text, at);
        return bad;
    };
    // Any dump row is the reason, wherever it stands: a pasted dump's title would
    // otherwise be reported first, as a stray letter.
    const qsizetype row = findDumpRow(text, line);
    if (row >= 0) {
        lineStart = row;
        return fail(HexText::Fault::DumpRow, row);
    }
    line = 1;
    read.bytes.reserve(n / 2);
    qsizetype i = 0;
    while (i < n) {
        if (passLineEnd(text, i, line, lineStart))
            continue;
        const QChar c = text[i];
        if (c == u' ' || c == u'\t') {
            ++i;
            continue;
        }
        const int high = hexDigitValue(c);
        if (high < 0)
            return fail(HexText::Fault::StrayCharacter, i);
        // A digit on its own: the count is odd or a blank splits a byte.
        if (i + 1 == n || isBlank(text[i + 1]))
            return fail(HexText::Fault::LoneDigit, i);
        // The check above ensures that i + 1 is inside the text.
        const int low = hexDigitValue(text[i + 1]);
        if (low < 0)
            return fail(HexText::Fault::StrayCharacter, i + 1);
        // "48" gives 4 << 4 | 8 = 0x48.
        read.bytes.append(char(high << 4 | low));
        i += 2;
    }
    return read;
}

QString hexFaultMessage(const HexText &read, QStringView lead)
{
    if (read.fault == HexText::Fault::DumpRow)
        return lead.toString() +
               QStringLiteral(": line %1 of the hex text is a row of the Hex View, whose "
                              "offset would be sent as bytes; copy the rows with Copy Hex Bytes "
                              "(Ctrl+Shift+C) to send only their bytes.")
                   .arg(read.line);
    const QString where =
        lead.toString() + QStringLiteral(": line %1, column %2 of the hex text holds ")
                              .arg(read.line)
                              .arg(read.column);
    switch (read.fault) {
    case HexText::Fault::StrayCharacter:
        return where + describeCharacter(read.found) +
               QStringLiteral(", which is not a hex digit.");
    case HexText::Fault::LoneDigit:
        // The character was accepted as a hex digit from a single QChar, so narrowing it to 16
        // bits loses nothing.
        return where + QStringLiteral("the lone digit \"") + QChar(char16_t(read.found)) +
               QLatin1Char('"') +
               QStringLiteral("; a byte is two hex digits with nothing between them.");
    case HexText::Fault::None:
    case HexText::Fault::DumpRow:
        break;
    }
    return QString();
}
