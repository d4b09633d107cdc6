#include "base/hexdump.h"

#include <QByteArray>

#include <algorithm>

namespace HexDump {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";
constexpr qsizetype OffsetWidth = 8;
constexpr qsizetype FirstByte = OffsetWidth + 2;

// Where the value of byte i of a row starts: in a row of 16 the ninth has one blank more.
constexpr qsizetype byteColumn(qsizetype i)
{
    return FirstByte + i * 3 + (i >= 8 ? 1 : 0);
}

bool printable(uchar c)
{
    return c >= 0x20 && c < 0x7F;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

bool isPair(QStringView line, qsizetype at)
{
    return at + 1 < line.size() && isHexDigit(line[at]) && isHexDigit(line[at + 1]);
}

} // namespace

QString row(QByteArrayView bytes, qint64 offset, qsizetype rowBytes)
{
    const qsizetype count = std::min(bytes.size(), rowBytes);
    const qsizetype width = rowWidth(rowBytes);
    // Offsets past 32 bits take more digits rather than wrapping.
    const QString hexOffset =
        QString::number(quint64(offset), 16).toUpper().rightJustified(OffsetWidth, u'0');
    QString text = hexOffset + QString(width - OffsetWidth - rowBytes + count, u' ');
    QChar *out = text.data() + hexOffset.size() - OffsetWidth;
    const qsizetype charColumn = width - rowBytes;
    for (qsizetype i = 0; i < count; ++i) {
        const uchar b = uchar(bytes[i]);
        out[byteColumn(i)] = QLatin1Char(Digits[b >> 4]);
        out[byteColumn(i) + 1] = QLatin1Char(Digits[b & 0xF]);
        out[charColumn + i] = printable(b) ? QChar(b) : QChar(u'.');
    }
    return text;
}

QString byteValues(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

bool isRow(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t'))
        ++at;
    if (line.size() - at < OffsetWidth + 4)
        return false;
    for (qsizetype i = 0; i < OffsetWidth; ++i) {
        if (!isHexDigit(line[at + i]))
            return false;
    }
    // Rows hold 8 or 16 bytes, so every offset a dump shows ends in 0 or 8.
    const QChar last = line[at + OffsetWidth - 1];
    if (last != u'0' && last != u'8')
        return false;
    at += OffsetWidth;
    if (line[at] != u' ' || line[at + 1] != u' ')
        return false;
    at += 2;
    for (qsizetype count = 1; count <= WideRowBytes; ++count) {
        if (!isPair(line, at))
            return false;
        at += 2;
        if (at == line.size())
            return true;
        if (line[at] != u' ')
            return false;
        // Two blanks: the gap in a row of 16, or the character column; either way a row.
        if (at + 1 == line.size() || line[at + 1] == u' ')
            return true;
        ++at;
    }
    return false;
}

} // namespace HexDump
