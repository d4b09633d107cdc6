#include "window/panetext.h"

namespace PaneText {

QString display(QStringView exact)
{
    QString out;
    out.reserve(exact.size());
    for (qsizetype i = 0; i < exact.size(); ++i) {
        const QChar c = exact[i];
        if (c == u'\r') {
            out.append(u'\n');
            if (i + 1 < exact.size() && exact[i + 1] == u'\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

qsizetype exactIndex(QStringView exact, qsizetype displayPos)
{
    qsizetype i = 0;
    for (qsizetype shown = 0; shown < displayPos && i < exact.size(); ++shown) {
        if (exact[i] == u'\r' && i + 1 < exact.size() && exact[i + 1] == u'\n')
            i += 2;
        else
            i += 1;
    }
    return i;
}

QString fromTyped(QStringView typed)
{
    QString out;
    out.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed[i];
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator) {
            out.append(QLatin1String("\r\n"));
            if (c == u'\r' && i + 1 < typed.size() && typed[i + 1] == u'\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace PaneText
