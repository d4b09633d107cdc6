#include "base/characters.h"

#include <QList>

#include <cstring>

namespace {

bool isSurrogate(char16_t u)
{
    return (u & 0xf800) == 0xd800;
}

// Four characters a step, as one 64-bit word: a lane of (c & 0xf800) ^ 0xd800 is zero
// only for a half of a pair, and the word test for a zero lane is exact. A plain loop
// over the characters is not vectorised at -O2 and cost a 64 MiB send about 40 ms.
bool hasSurrogate(QStringView text)
{
    constexpr quint64 Mask = 0xf800f800f800f800ULL, Halves = 0xd800d800d800d800ULL;
    constexpr quint64 Ones = 0x0001000100010001ULL, Tops = 0x8000800080008000ULL;
    const char16_t *u = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, u + i, sizeof word);
        const quint64 lanes = (word & Mask) ^ Halves;
        if ((lanes - Ones) & ~lanes & Tops)
            return true;
    }
    for (; i < n; ++i) {
        if (isSurrogate(u[i]))
            return true;
    }
    return false;
}

bool pairAt(QStringView text, qsizetype at)
{
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
}

} // namespace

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
    if (pairAt(text, at))
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    return text[at].unicode();
}

QByteArray toLatin1Bytes(QStringView text)
{
    QByteArray out = text.toLatin1();
    // A half of a pair has become '?': without one there is nothing to mend.
    if (!out.contains('?') || !hasSurrogate(text))
        return out;
    // Each character already stands at its own index as a byte (a half as '?'); a pair
    // moves the bytes after it one place back.
    qsizetype to = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++to) {
        out[to] = out[i];
        if (pairAt(text, i))
            ++i;
    }
    out.truncate(to);
    return out;
}

qsizetype latin1Size(QStringView text)
{
    if (!hasSurrogate(text))
        return text.size();
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++size) {
        if (pairAt(text, i))
            ++i;
    }
    return size;
}

bool splitsPair(QStringView text, qsizetype at)
{
    return at > 0 && at < text.size() && text[at].isLowSurrogate() &&
           text[at - 1].isHighSurrogate();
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
