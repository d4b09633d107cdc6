#include "window/panetext.h"

#include <algorithm>

namespace PaneText {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// Length of the line end at i: CR LF is one line end.
qsizetype lineEndLength(QStringView exact, qsizetype i)
{
    return exact[i] == u'\r' && i + 1 < exact.size() && exact[i + 1] == u'\n' ? 2 : 1;
}

} // namespace

QString display(QStringView exact, qsizetype *column)
{
    qsizetype col = column ? *column : 0;
    QString out;
    out.reserve(exact.size() + exact.size() / SoftWidth + 1);
    const qsizetype n = exact.size();
    // Runs are copied whole; only line ends and soft breaks are looked at one by one.
    qsizetype nextCr = -2, nextLf = -2;
    qsizetype i = 0;
    while (i < n) {
        if (nextCr != -1 && nextCr < i)
            nextCr = exact.indexOf(u'\r', i);
        if (nextLf != -1 && nextLf < i)
            nextLf = exact.indexOf(u'\n', i);
        qsizetype end = n;
        if (nextCr >= 0)
            end = nextCr;
        if (nextLf >= 0)
            end = std::min(end, nextLf);
        while (i < end) {
            if (col == SoftWidth) {
                out.append(u'\n');
                col = 0;
            }
            const qsizetype take = std::min(end - i, SoftWidth - col);
            out.append(exact.mid(i, take));
            i += take;
            col += take;
        }
        if (end < n) {
            out.append(u'\n');
            col = 0;
            i = end + lineEndLength(exact, end);
        }
    }
    if (column)
        *column = col;
    return out;
}

qsizetype exactIndex(QStringView exact, qsizetype displayPos)
{
    qsizetype i = 0;
    qsizetype col = 0;
    for (qsizetype shown = 0; shown < displayPos && i < exact.size(); ++shown) {
        if (isLineEnd(exact[i])) {
            i += lineEndLength(exact, i);
            col = 0;
        } else if (col == SoftWidth) {
            col = 0; // a soft break: shown, but no character of the exact text
        } else {
            ++i;
            ++col;
        }
    }
    return i;
}

QString fromTyped(QStringView typed, QStringView lineEnd)
{
    QString out;
    out.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed[i];
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator) {
            out.append(lineEnd);
            if (c == u'\r' && i + 1 < typed.size() && typed[i + 1] == u'\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace PaneText
