// Text as one byte a character meets whatever the user types or pastes.
// Checks: it agrees with a reference that walks the text a code point at a time; the size
// agrees without making the bytes; cut anywhere that does not split a pair, the pieces
// give the same bytes as the whole.
#include "base/characters.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray reference(const QString &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        out.append(c.unicode() <= 0xff ? char(c.unicode()) : '?');
    }
    return out;
}

void check(const QString &text, qsizetype cut)
{
    const QByteArray whole = toLatin1Bytes(text);
    if (whole != reference(text) || latin1Size(text) != whole.size())
        abort();
    cut = std::min(cut, text.size());
    if (splitsPair(text, cut))
        ++cut;
    if (splitsPair(text, cut))
        abort();
    const QStringView view(text);
    if (toLatin1Bytes(view.first(cut)) + toLatin1Bytes(view.sliced(cut)) != whole)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says where to cut; the rest is the text, two bytes a character.
    const qsizetype cut = data[0];
    const QString text(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    check(text, cut);
    return 0;
}
