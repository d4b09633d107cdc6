#include "base/numbers.h"

#include "base/failure.h"

#include <cmath>
#include <limits>

QString spacedDecimal(qint64 n)
{
    return n < 0 ? QString::number(n) : QLatin1Char(' ') + QString::number(n);
}

QString plainDecimal(qint64 n)
{
    return QString::number(n);
}

QString groupedCount(qint64 n, const QLocale &locale)
{
    // Qt groups by thousands even in the C locale, which has no grouping.
    if (locale.language() == QLocale::C)
        return QString::number(n);
    // Counts are compared with what other tools print, so the digits stay 0-9 whatever
    // the locale writes them as; only its separators are kept.
    const QString text = locale.toString(n);
    QString ascii;
    ascii.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const int digit = QChar::digitValue(c);
        if (digit >= 0)
            ascii.append(QChar(u'0' + digit));
        else
            ascii.append(QString::fromUcs4(&c, 1));
    }
    return ascii;
}

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Blanks are already gone; stops at the first character that is not a digit of the radix.
double readRadix(const QString &s, qsizetype i, int radix)
{
    double value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        int digit = radix;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit >= radix)
            break;
        value = value * radix + digit;
    }
    return value;
}

} // namespace

double readNumber(QStringView text)
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text) {
        if (!isBlank(c))
            s.append(c);
    }

    if (s.size() >= 2 && s.at(0) == u'&') {
        const QChar kind = s.at(1).toUpper();
        if (kind == u'H')
            return readRadix(s, 2, 16);
        if (kind == u'O')
            return readRadix(s, 2, 8);
        return 0;
    }

    // Longest prefix of the form [sign] digits [. digits] [(E|D) [sign] digits].
    QString number;
    qsizetype i = 0;
    auto ascii = [&](qsizetype at) { return at < s.size() ? s.at(at).unicode() : 0; };
    auto isDigitAt = [&](qsizetype at) { return ascii(at) >= '0' && ascii(at) <= '9'; };

    if (ascii(i) == '+' || ascii(i) == '-')
        number.append(s.at(i++));
    bool mantissa = false;
    while (isDigitAt(i)) {
        number.append(s.at(i++));
        mantissa = true;
    }
    if (ascii(i) == '.') {
        number.append(s.at(i++));
        while (isDigitAt(i)) {
            number.append(s.at(i++));
            mantissa = true;
        }
    }
    if (!mantissa)
        return 0;
    const char e = char(ascii(i));
    if (e == 'e' || e == 'E' || e == 'd' || e == 'D') {
        qsizetype j = i + 1;
        QString exponent = QStringLiteral("e");
        if (ascii(j) == '+' || ascii(j) == '-')
            exponent.append(s.at(j++));
        if (isDigitAt(j)) {
            while (isDigitAt(j))
                exponent.append(s.at(j++));
            number.append(exponent);
        }
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok) {
        // Out of a double's range: Qt gives infinity when too large and zero when too
        // small ("1e-400" is 0, not an overflow).
        if (std::isinf(value) || value == 0)
            return value;
        return number.startsWith(u'-') ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity();
    }
    return value;
}

namespace {

template <typename Int> Int toWhole(double value)
{
    const double rounded = std::nearbyint(value); // default rounding mode: half to even
    if (!std::isfinite(rounded) || rounded < double(std::numeric_limits<Int>::min()) ||
        rounded > double(std::numeric_limits<Int>::max()))
        throw Failure(FailureNumber::Overflow, QStringLiteral("Overflow"));
    return Int(rounded);
}

} // namespace

qint16 toInt16(double value)
{
    return toWhole<qint16>(value);
}

qint32 toInt32(double value)
{
    return toWhole<qint32>(value);
}
