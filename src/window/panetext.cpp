/*
 * Converts between a pane's exact text and the text its widget shows, both as strings and as
 * positions. display() builds the shown text and can record in a Breaks the places where the two
 * differ in length. Breaks then maps positions through its two position lists, while the free
 * exactIndex() walks the text itself and needs no record. An edit goes through Breaks::replace()
 * first and Breaks::insert() second. Both lists must stay ascending, since lookups in them are
 * binary searches.
 */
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

qsizetype countBefore(const QList<qsizetype> &list, qsizetype pos)
{
    // Counts the entries strictly below pos, which is also the index where pos stands or would be
    // put in.
    return std::lower_bound(list.cbegin(), list.cend(), pos) - list.cbegin();
}

bool holds(const QList<qsizetype> &list, qsizetype pos)
{
    const auto it = std::lower_bound(list.cbegin(), list.cend(), pos);
    return it != list.cend() && *it == pos;
}

void insertSorted(QList<qsizetype> &list, qsizetype pos)
{
    list.insert(countBefore(list, pos), pos);
}

void replaceIn(QList<qsizetype> &list, qsizetype at, qsizetype removed, qsizetype added)
{
    // Example: in the list 3, 10, 20, replacing 10 characters at 5 with 2 drops the 10, which lies
    // in [5, 15), and moves 20 by -8 to 12.
    const qsizetype first = countBefore(list, at);
    const qsizetype last = countBefore(list, at + removed);
    list.remove(first, last - first);
    const qsizetype shift = added - removed;
    if (shift == 0)
        return;
    for (qsizetype i = first; i < list.size(); ++i)
        list[i] += shift;
}

void insertIn(QList<qsizetype> &list, const QList<qsizetype> &piece, qsizetype at)
{
    if (piece.isEmpty())
        return;
    // Entries at or after at are not shifted here, so replace() must have moved them past the
    // piece already. The piece's own positions count from its start, hence the added at.
    const qsizetype i = countBefore(list, at);
    list.insert(i, piece.size(), 0);
    for (qsizetype k = 0; k < piece.size(); ++k)
        list[i + k] = piece[k] + at;
}

} // namespace

bool Breaks::isCrLf(qsizetype shownPos) const
{
    return holds(mCrLf, shownPos);
}

bool Breaks::isSoft(qsizetype shownPos) const
{
    return holds(mSoft, shownPos);
}

void Breaks::clear()
{
    mCrLf.clear();
    mSoft.clear();
}

void Breaks::addCrLf(qsizetype shownPos)
{
    insertSorted(mCrLf, shownPos);
}

void Breaks::addSoft(qsizetype shownPos)
{
    insertSorted(mSoft, shownPos);
}

void Breaks::replace(qsizetype at, qsizetype removed, qsizetype added)
{
    replaceIn(mCrLf, at, removed, added);
    replaceIn(mSoft, at, removed, added);
}

void Breaks::insert(const Breaks &piece, qsizetype at)
{
    insertIn(mCrLf, piece.mCrLf, at);
    insertIn(mSoft, piece.mSoft, at);
}

qsizetype Breaks::exactIndex(qsizetype shownPos) const
{
    // With a CR LF shown at 2 and a soft break at 5, position 3 is exact 3 + 1 = 4, and position 6
    // is exact 6 + 1 - 1 = 6.
    return shownPos + countBefore(mCrLf, shownPos) - countBefore(mSoft, shownPos);
}

qsizetype Breaks::shownIndex(qsizetype exactPos) const
{
    // exactIndex never falls as the position grows: search for the first that reaches it.
    qsizetype low = std::max<qsizetype>(0, exactPos - mCrLf.size());
    // The answer lies furthest left if all CR LFs stand before it and furthest right if all soft
    // breaks do, which gives the two bounds. An exactPos on the LF of a CR LF yields the position
    // after that break.
    qsizetype high = exactPos + mSoft.size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (exactIndex(mid) < exactPos)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

QString display(QStringView exact, qsizetype *column, Breaks *breaks)
{
    qsizetype col = column ? *column : 0;
    QString out;
    out.reserve(exact.size() + exact.size() / SoftWidth + 1);
    const qsizetype n = exact.size();
    // Runs are copied whole; only line ends and soft breaks are looked at one by one.
    qsizetype nextCr = -2, nextLf = -2;
    qsizetype i = 0;
    while (i < n) {
        // -2 means not searched yet and -1 means none left. Searching again only once the last hit
        // is passed keeps a long text from being scanned anew at each line end.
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
            // Tested only while characters of the run remain, so a run of exactly SoftWidth gets
            // no soft break. A column carried in at SoftWidth makes the next piece begin with one.
            if (col >= SoftWidth) {
                if (breaks)
                    breaks->mSoft.append(out.size());
                out.append(u'\n');
                col = 0;
            }
            const qsizetype take = std::min(end - i, SoftWidth - col);
            out.append(exact.mid(i, take));
            i += take;
            col += take;
        }
        if (end < n) {
            const qsizetype length = lineEndLength(exact, end);
            if (breaks && length == 2)
                breaks->mCrLf.append(out.size());
            out.append(u'\n');
            col = 0;
            i = end + length;
        }
    }
    // One character replaces one, so the break positions recorded above still hold.
    for (const QChar c : {QChar(QChar::ParagraphSeparator), QChar(0xfdd0), QChar(0xfdd1)}) {
        if (exact.contains(c))
            out.replace(c, StandIn);
    }
    if (column)
        *column = col;
    return out;
}

qsizetype exactIndex(QStringView exact, qsizetype displayPos)
{
    qsizetype i = 0;
    qsizetype col = 0;
    // The walk starts at column 0, so it matches a display() call that had no column carried in. A
    // displayPos past the end gives the size of exact.
    for (qsizetype shown = 0; shown < displayPos && i < exact.size(); ++shown) {
        // The line end is tested before the column, as display() does: a line end right after a
        // full run has no soft break before it.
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
            // The LF of a CR LF is skipped, or one line end would be written as two.
            if (c == u'\r' && i + 1 < typed.size() && typed[i + 1] == u'\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace PaneText
