// The hex reader meets whatever the user types or pastes into the send pane.
// Checks: it never crashes; a dump row anywhere is the fault, named by its line;
// otherwise a fault names the first character that cannot stand where it does, with
// everything before it readable; what reads agrees with a plain reference, and written
// back as hex (in a few layouts) reads again as the same bytes.
#include "base/hexdump.h"
#include "base/hexreader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The lines of a text, as the reader counts them.
QList<QStringView> linesOf(const QString &text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            lines.append(
                QStringView(text)
                    .sliced(start, i - start)
                    .chopped(text[i] == u'\n' && i > start && text[i - 1] == u'\r' ? 1 : 0));
            start = i + 1;
        }
    }
    lines.append(QStringView(text).sliced(start));
    return lines;
}

qsizetype firstDumpRow(const QString &text)
{
    const QList<QStringView> lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (HexDump::isRow(lines[i]))
            return i + 1;
    }
    return 0;
}

void checkFault(const QString &text, const HexText &read)
{
    const qsizetype at = read.position;
    if (at < 0 || at > text.size() || !read.bytes.isEmpty())
        abort();
    const qsizetype row = firstDumpRow(text);
    if (read.fault == HexText::Fault::DumpRow) {
        if (read.line != row || read.column != 1 || hexFaultMessage(read).isEmpty())
            abort();
        return;
    }
    if (row != 0 || at == text.size())
        abort();
    // The whole character, both halves of one beyond the BMP.
    const bool pair =
        text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
    if (read.found != (pair ? QChar::surrogateToUcs4(text[at], text[at + 1]) : text[at].unicode()))
        abort();
    if (read.fault == HexText::Fault::StrayCharacter) {
        if (isHexDigit(text[at]) || isBlank(text[at]))
            abort();
    } else if (read.fault == HexText::Fault::LoneDigit) {
        if (!isHexDigit(text[at]) || (at + 1 < text.size() && !isBlank(text[at + 1])))
            abort();
    } else {
        abort();
    }
    // Everything before the fault reads, once a digit left waiting for its pair is dropped.
    QString before = text.left(at);
    qsizetype digits = 0;
    for (qsizetype i = before.size() - 1; i >= 0 && isHexDigit(before[i]); --i)
        ++digits;
    if (digits % 2 == 1)
        before.chop(1);
    // Cut short, the fault's own line may take a row's form; no other line can.
    const HexText head = readHexText(before);
    if (!head.ok() &&
        (head.fault != HexText::Fault::DumpRow || head.line != read.line || !head.bytes.isEmpty()))
        abort();

    // Line and column agree with a count of the line ends before the fault.
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < at; ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    const qsizetype column =
        QStringView(text).sliced(lineStart, at - lineStart).toUcs4().size() + 1;
    if (read.line != line || read.column != column)
        abort();
    if (hexFaultMessage(read).isEmpty())
        abort();
}

void check(const QString &text)
{
    const HexText read = readHexText(text);
    if (!read.ok()) {
        checkFault(text, read);
        return;
    }
    if (firstDumpRow(text) != 0)
        abort();
    QString digits;
    for (QChar c : text) {
        if (!isBlank(c))
            digits.append(c);
    }
    if (digits.size() % 2 != 0 || QByteArray::fromHex(digits.toLatin1()) != read.bytes)
        abort();
    for (char separator : {'\0', ' ', '\n'}) {
        const QByteArray hex = separator ? read.bytes.toHex(separator) : read.bytes.toHex();
        const HexText again = readHexText(QString::fromLatin1(hex.toUpper()));
        if (!again.ok() || again.bytes != read.bytes)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    check(QString::fromLatin1(bytes, qsizetype(size)));
    check(QString(reinterpret_cast<const QChar *>(bytes), qsizetype(size / 2)));
    return 0;
}
