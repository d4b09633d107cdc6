#include "base/hexreader.h"

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace

QString describeCharacter(QChar c)
{
    const QString code = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    if (c.isPrint() && !c.isSpace())
        return QLatin1Char('"') + c + QStringLiteral("\" (") + code + QLatin1Char(')');
    return code;
}

HexText readHexText(QStringView text)
{
    HexText read;
    const qsizetype n = text.size();
    qsizetype line = 1;
    qsizetype lineStart = 0;
    auto fail = [&](HexText::Fault fault, qsizetype at) {
        HexText bad;
        bad.fault = fault;
        bad.position = at;
        bad.line = line;
        bad.column = at - lineStart + 1;
        bad.found = text[at];
        return bad;
    };
    read.bytes.reserve(n / 2);
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            i += c == u'\r' && i + 1 < n && text[i + 1] == u'\n' ? 2 : 1;
            ++line;
            lineStart = i;
            continue;
        }
        if (c == u' ' || c == u'\t') {
            ++i;
            continue;
        }
        const int high = hexValue(c);
        if (high < 0)
            return fail(HexText::Fault::StrayCharacter, i);
        // A digit on its own: the count is odd or a blank splits a byte.
        if (i + 1 == n || isBlank(text[i + 1]))
            return fail(HexText::Fault::LoneDigit, i);
        const int low = hexValue(text[i + 1]);
        if (low < 0)
            return fail(HexText::Fault::StrayCharacter, i + 1);
        read.bytes.append(char(high << 4 | low));
        i += 2;
    }
    return read;
}

QString hexFaultMessage(const HexText &read, QStringView lead)
{
    const QString where =
        lead.toString() + QStringLiteral(": line %1, column %2 of the hex text holds ")
                              .arg(read.line)
                              .arg(read.column);
    switch (read.fault) {
    case HexText::Fault::StrayCharacter:
        return where + describeCharacter(read.found) +
               QStringLiteral(", which is not a hex digit.");
    case HexText::Fault::LoneDigit:
        return where + QStringLiteral("the lone digit \"") + read.found + QLatin1Char('"') +
               QStringLiteral("; a byte is two hex digits with nothing between them.");
    case HexText::Fault::None:
        break;
    }
    return QString();
}
