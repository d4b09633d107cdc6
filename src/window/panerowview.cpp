/*
 * Shows a pane's text as rows drawn on demand, with subclasses supplying the rows. A change in the
 * pane marks the rows stale and starts a one-shot timer; syncView then has rebuild ask the
 * subclass for a new row count, drop a selection that no longer fits and set the scroll bars. Key
 * presses, clicks and the context menu sync first, so they act on current rows. The selection is a
 * pair of row numbers and the vertical bar counts rows too, so painting and hit-testing need no
 * pixel offsets for the whole text.
 */
#include "window/panerowview.h"

#include "window/textpane.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// The shortest and longest wait, in milliseconds, between a change and the timed update that shows
// it.
constexpr int FrameMs = 16;
constexpr int MaxFrameMs = 100;
} // namespace

PaneRowView::PaneRowView(TextPane *pane, const QString &name)
    : QAbstractScrollArea(pane), mPane(pane)
{
    // Not a control of its own: Tab stops at the pane, which hands its focus on to us.
    setAccessibleName(pane->accessibleName() + QStringLiteral(" (") + name + QLatin1Char(')'));
    setFrameStyle(pane->frameStyle());
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A bar always there keeps the number of rows on screen steady.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::ArrowCursor);
    setGeometry(pane->rect());
    // Taken before showEvent switches the pane's bar off, so that hideEvent can put the same
    // policy back.
    mPaneBarPolicy = pane->verticalScrollBarPolicy();
    pane->installEventFilter(this);
    mSyncTimer.setSingleShot(true);
    mSyncTimer.setInterval(FrameMs);
    connect(&mSyncTimer, &QTimer::timeout, this, [this] {
        // The view may have been hidden while the timer ran; the rows then stay stale until
        // showEvent remakes them.
        if (isVisible())
            syncView();
    });
    connect(pane, &TextPane::exactTextChanged, this, &PaneRowView::scheduleSync);
}

void PaneRowView::scheduleSync()
{
    mStale = true;
    // Hidden, in the text view, it only notes the change; showing it catches up.
    if (isVisible() && !mSyncTimer.isActive())
        mSyncTimer.start();
}

void PaneRowView::syncView()
{
    mSyncTimer.stop();
    if (!mStale)
        return;
    // The next wait is eight times what this update took, held between the two limits: 1 ms gives
    // 16, 5 ms gives 40 and 20 ms gives 100.
    QElapsedTimer clock;
    clock.start();
    // As in the pane's own view: a costly update makes the next one wait longer.
    const auto pace = qScopeGuard(
        [&] { mSyncTimer.setInterval(std::clamp(int(clock.elapsed()) * 8, FrameMs, MaxFrameMs)); });
    rebuild();
}

void PaneRowView::rebuild()
{
    const QScrollBar *bar = verticalScrollBar();
    // Read before the range changes, as a grown maximum would make a view at the bottom look
    // scrolled up. Only a view that stood at the end is moved to the new end.
    const bool following = bar->value() >= bar->maximum();
    mRows = rebuildRows();
    // Rows that went (a purge, a Clear) take the selection with them.
    if (std::max(mAnchor, mCursor) >= mRows)
        clearSelection();
    mStale = false;
    updateScrollBars();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

int PaneRowView::rowHeight() const
{
    // At least 1, since the scroll range and rowAt divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

void PaneRowView::updateScrollBars()
{
    // Whole rows only, so that at the bar's end the last row is not cut off. With 100 rows and 30
    // visible the bar runs from 0 to 70.
    const int visible = std::max(1, viewport()->height() / rowHeight());
    QScrollBar *v = verticalScrollBar();
    // Row counts are 64-bit but the bar holds an int, so the range stops at INT_MAX.
    v->setRange(0, int(std::clamp<qint64>(mRows - visible, 0, INT_MAX)));
    v->setPageStep(visible);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, contentWidth() + 2 * Margin - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(
        int(std::ceil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("0000")))));
}

void PaneRowView::clearSelection()
{
    setSelection(-1, -1);
}

// The anchor stays where the selection began and the cursor is its moving end, so the anchor may
// be the larger of the two; -1 for both means no selection.
void PaneRowView::setSelection(qint64 anchor, qint64 cursor)
{
    mAnchor = anchor;
    mCursor = cursor;
    selectionChanged();
    viewport()->update();
}

QString PaneRowView::rowsText(qint64 from, qint64 to) const
{
    QString text;
    // Rows outside 0..mRows - 1 are skipped, so a range that is too wide gives just the rows that
    // exist.
    for (qint64 row = std::max<qint64>(from, 0); row <= to && row < mRows; ++row)
        text += rowText(row) + u'\n';
    return text;
}

QString PaneRowView::selectedText() const
{
    if (mAnchor < 0)
        return QString();
    return rowsText(std::min(mAnchor, mCursor), std::max(mAnchor, mCursor));
}

void PaneRowView::copy()
{
    // Syncing can drop the selection, so it has to come before the check below.
    syncView();
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void PaneRowView::selectAll()
{
    syncView();
    if (mRows > 0)
        setSelection(0, mRows - 1);
}

qint64 PaneRowView::rowAt(int y) const
{
    // With the bar at 40 and rows 16 pixels high, y = 50 gives row 43. A drag can leave the
    // viewport, hence the clamp to existing rows. With no rows the result is still 0, so callers
    // must rule that case out first.
    return std::clamp<qint64>(verticalScrollBar()->value() + y / rowHeight(), 0,
                              std::max<qint64>(mRows - 1, 0));
}

bool PaneRowView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        syncView();
        // Copy and Select All are ours while we have focus; other shortcuts go on.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // Accepting the override makes Qt deliver the keys here as a key press instead of
            // firing a shortcut bound to them elsewhere.
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::ContextMenu:
        syncView();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

bool PaneRowView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mPane && event->type() == QEvent::Resize)
        setGeometry(mPane->rect());
    if (watched == mPane && event->type() == QEvent::FocusIn && isVisible())
        setFocus(static_cast<QFocusEvent *>(event)->reason());
    return QAbstractScrollArea::eventFilter(watched, event);
}

// The walk skips the pane's own descendants, this view among them, and takes the first visible,
// enabled widget that accepts Tab. Coming back round to the pane means there is none, and false
// leaves the focus where it is.
bool PaneRowView::focusNextPrevChild(bool next)
{
    // Tab goes on from where the pane stands in the window's focus order.
    for (QWidget *w = mPane;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == mPane)
            return false;
        if (!mPane->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

void PaneRowView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // The pane's own bar stands where ours does and the pane may raise it above us, where
    // it would take the clicks and show the idle text view's place: it goes while we show.
    mPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Set even if the pane did not change, because hiding released the rows and syncView does
    // nothing unless they are stale.
    mStale = true;
    syncView();
}

void PaneRowView::hideEvent(QHideEvent *event)
{
    mPane->setVerticalScrollBarPolicy(mPaneBarPolicy);
    releaseRows();
    // The count goes with the released rows, so that nothing asks rowText for a row that is no
    // longer held.
    mRows = 0;
    mStale = true;
    QAbstractScrollArea::hideEvent(event);
}

void PaneRowView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void PaneRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int height = rowHeight();
    const int ascent = fontMetrics().ascent();
    const int x = Margin - horizontalScrollBar()->value();
    const qint64 from = std::min(mAnchor, mCursor);
    const qint64 to = std::max(mAnchor, mCursor);
    qint64 row = verticalScrollBar()->value();
    // The work depends on the viewport's height, not on mRows. The loop runs until y passes the
    // bottom edge, so a row only partly in view is painted as well.
    for (int y = 0; y < viewport()->height() && row < mRows; y += height, ++row) {
        if (mAnchor >= 0 && row >= from && row <= to) {
            painter.fillRect(0, y, viewport()->width(), height, palette().highlight());
            painter.setPen(palette().highlightedText().color());
        } else {
            painter.setPen(palette().text().color());
        }
        // drawText takes the baseline, not the top of the row, hence the ascent.
        painter.drawText(x, y + ascent, rowText(row));
    }
}

void PaneRowView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        v->setValue(0);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        v->setValue(v->maximum());
    else if (event->key() == Qt::Key_Up)
        v->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->key() == Qt::Key_Down)
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (event->key() == Qt::Key_PageUp)
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (event->key() == Qt::Key_PageDown)
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (event->key() == Qt::Key_Left)
        h->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->key() == Qt::Key_Right)
        h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Nothing else, typing included, goes on to the read-only pane beneath.
    event->accept();
}

void PaneRowView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || mRows == 0)
        return;
    const qint64 row = rowAt(event->position().toPoint().y());
    // Shift keeps the old anchor: with the anchor at 5, a Shift-click on row 2 selects rows 2 to
    // 5. Without a selection there is nothing to extend, and the click starts a new one.
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && mAnchor >= 0;
    setSelection(extend ? mAnchor : row, row);
}

void PaneRowView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || mAnchor < 0)
        return;
    setSelection(mAnchor, rowAt(event->position().toPoint().y()));
}

void PaneRowView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu;
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &PaneRowView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction(tr("Select All"), this, &PaneRowView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    addMenuActions(&menu);
    // The pane's own commands follow, as in its text view.
    if (!mPane->actions().isEmpty()) {
        menu.addSeparator();
        // The menu only borrows these actions; they are not deleted with it.
        menu.addActions(mPane->actions());
    }
    menu.exec(event->globalPos());
}
