/*
 * Shows a pane's text decoded as UTF-8 in rows whose length follows the view's width.
 * rebuildRows() stores the decoded text with the offsets where rows start, and the row readers
 * slice that stored copy. Painting measures the visible rows, and a resize that changes the row
 * length has the rows made again.
 */
#include "window/utf8view.h"

#include "window/paneutf8.h"
#include "window/textpane.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

Utf8View::Utf8View(TextPane *pane)
    : PaneRowView(pane, QStringLiteral("UTF-8")), mRowChars(fittingRowChars())
{}

qsizetype Utf8View::fittingRowChars() const
{
    // At least 16 characters a row, however narrow the view. With 805 pixels of room and an
    // average width of 8, a row takes 100.
    const int room = viewport()->width() - 2 * Margin;
    return std::max<qsizetype>(16, room / std::max(1, fontMetrics().averageCharWidth()));
}

qint64 Utf8View::rebuildRows()
{
    mText = PaneUtf8::decode(pane()->text(), pane()->marks().ranges());
    mStarts = PaneUtf8::rowStarts(mText, mRowChars);
    mWidest = 0;
    // The list ends with the text's length, so four entries mean three rows; an empty list gives
    // 0, not -1.
    return std::max<qint64>(0, mStarts.size() - 1);
}

QString Utf8View::rowText(qint64 row) const
{
    return PaneUtf8::rowText(mText, mStarts, row).toString();
}

QString Utf8View::rowsText(qint64 from, qint64 to) const
{
    from = std::max<qint64>(from, 0);
    // The last row is size() - 2, because the slice below also reads mStarts[to + 1].
    to = std::min<qint64>(to, mStarts.size() - 2);
    if (from > to)
        return QString();
    return mText.mid(mStarts[from], mStarts[to + 1] - mStarts[from]);
}

void Utf8View::paintEvent(QPaintEvent *event)
{
    PaneRowView::paintEvent(event);
    // Only rows on screen are measured; a wider one widens the horizontal bar.
    const int rows = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 1;
    const qint64 first = verticalScrollBar()->value();
    // Measured whole: a character's advance is fractional, and summing rounded ones is off.
    const QFontMetricsF metrics(font());
    int widest = mWidest;
    for (qint64 row = first; row < first + rows && row < rowCount(); ++row)
        widest = std::max(widest, int(std::ceil(metrics.horizontalAdvance(rowText(row)))));
    if (widest > mWidest) {
        mWidest = widest;
        updateScrollBars();
    }
}

void Utf8View::resizeEvent(QResizeEvent *event)
{
    PaneRowView::resizeEvent(event);
    const qsizetype fitting = fittingRowChars();
    if (fitting != mRowChars) {
        mRowChars = fitting;
        // Other rows: the old selection means nothing in them.
        clearSelection();
        scheduleSync();
        if (isVisible())
            syncView();
    }
}

void Utf8View::releaseRows()
{
    mText.clear();
    mStarts.clear();
    mWidest = 0;
}
