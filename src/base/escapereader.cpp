/*
 * Turns typed text into the bytes to send, and words the message for text that does not read. One
 * pass copies plain runs through the chosen encoding and writes each escape as one raw byte,
 * keeping line and line start up to date for fault positions. The first fault ends the pass, and
 * its result then feeds the message builder.
 */
#include "base/escapereader.h"

#include "base/characters.h"

namespace {

// The one-letter escapes and the bytes they stand for.
constexpr QStringView Names = u"rnt0\\";
// Paired with Names by index, so both must keep the same order: 't' is at 2, and so is the tab.
constexpr char Values[] = {'\r', '\n', '\t', '\0', '\\'};

void appendLiteral(QByteArray &out, QStringView run, EscapedText::Encoding encoding)
{
    if (run.isEmpty())
        return;
    out.append(encoding == EscapedText::Encoding::Utf8 ? run.toUtf8() : toLatin1Bytes(run));
}

} // namespace

EscapedText readEscapedText(QStringView text, EscapedText::Encoding encoding)
{
    EscapedText read;
    const qsizetype n = text.size();
    qsizetype line = 1;
    qsizetype lineStart = 0;
    // Starts from a fresh result, so bytes read before the fault are dropped.
    auto fail = [&](EscapedText::Fault fault, qsizetype escapeStart, qsizetype at) {
        EscapedText bad;
        bad.fault = fault;
        bad.position = at;
        // Line ends inside the escape are the bad character itself, so none is passed yet.
        bad.line = line;
        bad.column = columnAt(text, lineStart, at);
        bad.found = at < n ? codePointAt(text, at) : 0;
        bad.escape = text.mid(escapeStart, at - escapeStart).toString();
        return bad;
    };
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < n) {
        // Line ends stay in the current run and are sent as typed; only the counters change.
        if (passLineEnd(text, i, line, lineStart))
            continue;
        const QChar c = text[i];
        if (c != u'\\') {
            ++i;
            continue;
        }
        appendLiteral(read.bytes, text.mid(runStart, i - runStart), encoding);
        const qsizetype start = i;
        if (i + 1 == n)
            return fail(EscapedText::Fault::CutShort, start, n);
        const QChar name = text[i + 1];
        if (name == u'x') {
            int value = 0;
            for (qsizetype d = i + 2; d < i + 4; ++d) {
                // Must come before text[d] is read: "\x4" has n = 3, so d = 3 stops here.
                if (d == n)
                    return fail(EscapedText::Fault::CutShort, start, n);
                const int digit = hexDigitValue(text[d]);
                if (digit < 0)
                    return fail(EscapedText::Fault::BadHexDigit, start, d);
                value = value << 4 | digit;
            }
            // Bypasses the encoding: \xE9 gives the single byte E9 even for Utf8.
            read.bytes.append(char(value));
            i += 2;
        } else {
            const qsizetype k = Names.indexOf(name);
            if (k < 0)
                return fail(EscapedText::Fault::UnknownEscape, start, i + 1);
            read.bytes.append(Values[k]);
        }
        // With the 2 added above, \xHH moves on 4 characters, the others 2.
        i += 2;
        runStart = i;
    }
    appendLiteral(read.bytes, text.mid(runStart), encoding);
    return read;
}

QString escapeFaultMessage(const EscapedText &read)
{
    const QString rule =
        QStringLiteral("; an escape is \\r, \\n, \\t, \\0, \\\\ or \\x and two hex "
                       "digits.");
    const QString after = QStringLiteral(" after \"") + read.escape + QLatin1Char('"');
    switch (read.fault) {
    case EscapedText::Fault::UnknownEscape:
    case EscapedText::Fault::BadHexDigit:
        // Typed characters are joined on after the arg calls, so a '%' among them is never taken
        // for a placeholder.
        return QStringLiteral("Not sent: line %1, column %2 of the text holds ")
                   .arg(read.line)
                   .arg(read.column) +
               describeCharacter(read.found) + after + rule;
    case EscapedText::Fault::CutShort:
        return QStringLiteral("Not sent: the text ends at line %1, column %2")
                   .arg(read.line)
                   .arg(read.column) +
               after + rule;
    case EscapedText::Fault::None:
        break;
    }
    return QString();
}
