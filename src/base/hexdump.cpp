#include "base/hexdump.h"

#include <algorithm>

namespace HexDump {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";
constexpr qsizetype OffsetWidth = 8;
constexpr qsizetype FirstByte = OffsetWidth + 2;
constexpr qsizetype CharColumn = RowWidth - RowBytes;

// Where the value of byte i of a row starts: the ninth byte has one blank more before it.
constexpr qsizetype byteColumn(qsizetype i)
{
    return FirstByte + i * 3 + (i >= 8 ? 1 : 0);
}

bool printable(uchar c)
{
    return c >= 0x20 && c < 0x7F;
}

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString row(QByteArrayView bytes, qint64 offset)
{
    const qsizetype count = std::min(bytes.size(), RowBytes);
    // Offsets past 32 bits take more digits rather than wrapping.
    const QString hexOffset =
        QString::number(quint64(offset), 16).toUpper().rightJustified(OffsetWidth, u'0');
    QString text = hexOffset + QString(RowWidth - OffsetWidth - RowBytes + count, u' ');
    QChar *out = text.data() + hexOffset.size() - OffsetWidth;
    for (qsizetype i = 0; i < count; ++i) {
        const uchar b = uchar(bytes[i]);
        out[byteColumn(i)] = QLatin1Char(Digits[b >> 4]);
        out[byteColumn(i) + 1] = QLatin1Char(Digits[b & 0xF]);
        out[CharColumn + i] = printable(b) ? QChar(b) : QChar(u'.');
    }
    return text;
}

QString write(QByteArrayView bytes)
{
    QString text;
    text.reserve((bytes.size() + RowBytes - 1) / RowBytes * (RowWidth + 1));
    for (qsizetype at = 0; at < bytes.size(); at += RowBytes) {
        text += row(bytes.sliced(at, std::min(RowBytes, bytes.size() - at)), at);
        text += u'\n';
    }
    return text;
}

std::optional<QByteArray> read(QStringView dump)
{
    QByteArray bytes;
    while (!dump.isEmpty()) {
        const qsizetype end = dump.indexOf(u'\n');
        if (end < 0)
            return std::nullopt; // every row ends in '\n'
        const QStringView line = dump.first(end);
        dump = dump.sliced(end + 1);
        // An offset past 32 bits has more digits and moves the columns to the right.
        const qsizetype extra = QString::number(bytes.size(), 16).size() - OffsetWidth;
        const QStringView columns =
            line.sliced(std::min(line.size(), std::max<qsizetype>(0, extra)));
        const qsizetype count = columns.size() - (RowWidth - RowBytes);
        if (count < 1 || count > RowBytes)
            return std::nullopt;
        QByteArray rowBytes(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            const int high = digitValue(columns.at(byteColumn(i)));
            const int low = digitValue(columns.at(byteColumn(i) + 1));
            if (high < 0 || low < 0)
                return std::nullopt;
            rowBytes[i] = char(high << 4 | low);
        }
        // The offset, the blanks and the characters must be what the writer puts there.
        if (line != row(rowBytes, bytes.size()))
            return std::nullopt;
        if (count < RowBytes && !dump.isEmpty())
            return std::nullopt; // only the last row may be short
        bytes += rowBytes;
    }
    return bytes;
}

} // namespace HexDump
