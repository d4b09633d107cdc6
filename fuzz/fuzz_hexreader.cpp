// The hex reader meets whatever the user types or pastes into the send pane.
// Checks: it never crashes; a fault names the first character that cannot stand where it
// does, with everything before it readable; what reads agrees with a plain reference, and
// written back as hex (in a few layouts) reads again as the same bytes.
#include "base/hexreader.h"

#include <QByteArray>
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

void checkFault(const QString &text, const HexText &read)
{
    const qsizetype at = read.position;
    if (at < 0 || at >= text.size() || read.found != text[at] || !read.bytes.isEmpty())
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
    if (!readHexText(before).ok())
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
    if (read.line != line || read.column != at - lineStart + 1)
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
