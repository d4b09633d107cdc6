// The number reader meets whatever the user types into a port box.
// Checks: it never crashes, never gives NaN, ignores blanks, agrees with the C library
// on plain decimal text, and toInt16/toInt32 give the rounded value or throw Failure 6.
#include "base/failure.h"
#include "base/numbers.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

template <typename Int, typename Convert> void checkWhole(double value, Convert convert)
{
    try {
        const Int whole = convert(value);
        if (double(whole) != std::nearbyint(value))
            abort();
    } catch (const Failure &failure) {
        if (failure.number() != FailureNumber::Overflow)
            abort();
        const double rounded = std::nearbyint(value);
        if (std::isfinite(rounded) && rounded >= double(std::numeric_limits<Int>::min()) &&
            rounded <= double(std::numeric_limits<Int>::max()))
            abort(); // in range, yet it threw
    }
}

void check(const QString &text)
{
    const double value = readNumber(text);
    if (std::isnan(value))
        abort();

    QString stripped;
    for (QChar c : text) {
        if (!isBlank(c))
            stripped.append(c);
    }
    if (readNumber(stripped) != value)
        abort();

    // On text made only of [0-9+-.eE] both grammars read the same longest prefix.
    bool plain = !stripped.isEmpty();
    for (QChar c : stripped)
        plain = plain && c.unicode() < 128 && std::strchr("0123456789+-.eE", char(c.unicode()));
    if (plain) {
        const QByteArray ascii = stripped.toLatin1();
        const double expected = std::strtod(ascii.constData(), nullptr);
        if (expected != value)
            abort();
    }

    checkWhole<qint16>(value, toInt16);
    checkWhole<qint32>(value, toInt32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    // One byte a character reaches every ASCII case; UTF-16 reaches the rest.
    check(QString::fromLatin1(bytes, qsizetype(size)));
    check(QString(reinterpret_cast<const QChar *>(bytes), qsizetype(size / 2)));
    return 0;
}
