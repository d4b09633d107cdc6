#include "base/characters.h"

#include <QList>

int hexDigitValue(QChar c)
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

char32_t codePointAt(QStringView text, qsizetype at)
{
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at + 1]);
    return c.unicode();
}

qsizetype columnAt(QStringView text, qsizetype lineStart, qsizetype at)
{
    return text.sliced(lineStart, at - lineStart).toUcs4().size() + 1;
}

QString describeCharacter(char32_t c)
{
    const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    if (QChar::isPrint(c) && !QChar::isSpace(c))
        return QLatin1Char('"') + QString::fromUcs4(&c, 1) + QStringLiteral("\" (") + code +
               QLatin1Char(')');
    return code;
}

bool passLineEnd(QStringView text, qsizetype &i, qsizetype &line, qsizetype &lineStart)
{
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n')
        return false;
    i += c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
    ++line;
    lineStart = i;
    return true;
}
