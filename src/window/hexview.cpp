#include "window/hexview.h"

#include "base/hexdump.h"
#include "base/numbers.h"
#include "window/textpane.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {
constexpr int FrameMs = 16;
constexpr int MaxFrameMs = 100;
constexpr int Margin = 4;

qint64 dataRows(qsizetype length)
{
    return (length + HexDump::RowBytes - 1) / HexDump::RowBytes;
}
} // namespace

HexView::HexView(TextPane *pane) : QAbstractScrollArea(pane), mPane(pane)
{
    // Not a control of its own: Tab stops at the pane, which hands its focus on to us.
    setAccessibleName(pane->accessibleName() + QStringLiteral(" (Hex)"));
    setFrameStyle(pane->frameStyle());
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A row of 16 bytes is wider than the pane; a bar always there keeps the row count steady.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pane->font().pointSizeF() > 0)
        fixed.setPointSizeF(pane->font().pointSizeF());
    setFont(fixed);
    viewport()->setCursor(Qt::ArrowCursor);
    setGeometry(pane->rect());
    pane->installEventFilter(this);
    mSyncTimer.setSingleShot(true);
    mSyncTimer.setInterval(FrameMs);
    connect(&mSyncTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            syncView();
    });
    connect(pane, &TextPane::exactTextChanged, this, &HexView::scheduleSync);
}

void HexView::scheduleSync()
{
    mStale = true;
    // Hidden, in the text view, it only notes the change; showing it catches up.
    if (isVisible() && !mSyncTimer.isActive())
        mSyncTimer.start();
}

void HexView::syncView()
{
    mSyncTimer.stop();
    if (!mStale)
        return;
    QElapsedTimer clock;
    clock.start();
    // As in the pane's own view: a costly update makes the next one wait longer.
    const auto pace = qScopeGuard(
        [&] { mSyncTimer.setInterval(std::clamp(int(clock.elapsed()) * 8, FrameMs, MaxFrameMs)); });
    rebuild();
}

void HexView::rebuild()
{
    const QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    mBlocks.clear();
    mRows = 0;
    mWidestRow = int(HexDump::RowWidth);
    const qsizetype length = mPane->length();
    const auto add = [&](qsizetype start, qsizetype count, QString title) {
        count = std::min(count, length - start);
        if (count <= 0)
            return;
        if (!mBlocks.isEmpty())
            ++mRows; // a blank row between blocks
        mWidestRow = std::max(mWidestRow, int(title.size()));
        mBlocks.append({start, count, mRows, std::move(title)});
        mRows += 1 + dataRows(count);
    };
    const auto typed = [&](qsizetype start, qsizetype end) {
        add(start, end - start,
            QStringLiteral("Typed text - ") + groupedCount(end - start) +
                QStringLiteral(" bytes:"));
    };
    qsizetype at = 0;
    for (const PaneMarks::Range &range : mPane->marks().ranges()) {
        typed(at, range.start);
        if (range.mark.kind == PaneMark::Arrival)
            add(range.start, range.length,
                (range.mark.time.isEmpty() ? QString() : range.mark.time + u' ') +
                    QStringLiteral("Line #") + plainDecimal(range.mark.line) +
                    QStringLiteral(" - ") + range.mark.address + QStringLiteral(" - ") +
                    plainDecimal(range.mark.port) + QStringLiteral(" - ") +
                    groupedCount(range.length) + QStringLiteral(" bytes:"));
        at = std::max(at, range.start + range.length);
    }
    typed(at, length);
    // Rows that went (a purge, a Clear) take the selection with them.
    if (std::max(mAnchor, mCursor) >= mRows)
        mAnchor = mCursor = -1;
    mStale = false;
    updateScrollBars();
    if (following)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

int HexView::rowHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

void HexView::updateScrollBars()
{
    const int visible = std::max(1, viewport()->height() / rowHeight());
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, int(std::clamp<qint64>(mRows - visible, 0, INT_MAX)));
    v->setPageStep(visible);
    QScrollBar *h = horizontalScrollBar();
    const int width = mWidestRow * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 2 * Margin;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 4);
}

QString HexView::rowText(qint64 row) const
{
    const auto next = std::upper_bound(mBlocks.cbegin(), mBlocks.cend(), row,
                                       [](qint64 r, const Block &b) { return r < b.firstRow; });
    if (row < 0 || row >= mRows || next == mBlocks.cbegin())
        return QString();
    const Block &block = *(next - 1);
    const qint64 index = row - block.firstRow - 1;
    if (index < 0)
        return block.title;
    if (index >= dataRows(block.length))
        return QString(); // the blank before the next block
    const qsizetype offset = index * HexDump::RowBytes;
    const qsizetype count = std::min(HexDump::RowBytes, block.length - offset);
    // One byte per character; a character above 0xFF (typed) counts as '?', as when saved.
    const QByteArray bytes = QStringView(mPane->text()).mid(block.start + offset, count).toLatin1();
    return HexDump::row(bytes, offset);
}

QString HexView::rowsText(qint64 from, qint64 to) const
{
    QString text;
    for (qint64 row = std::max<qint64>(from, 0); row <= to && row < mRows; ++row)
        text += rowText(row) + u'\n';
    return text;
}

QString HexView::selectedText() const
{
    if (mAnchor < 0)
        return QString();
    return rowsText(std::min(mAnchor, mCursor), std::max(mAnchor, mCursor));
}

void HexView::copy()
{
    syncView();
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void HexView::selectAll()
{
    syncView();
    if (mRows == 0)
        return;
    mAnchor = 0;
    mCursor = mRows - 1;
    viewport()->update();
}

qint64 HexView::rowAt(int y) const
{
    return std::clamp<qint64>(verticalScrollBar()->value() + y / rowHeight(), 0,
                              std::max<qint64>(mRows - 1, 0));
}

bool HexView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        syncView();
        // Copy and Select All are ours while we have focus; other shortcuts go on.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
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

bool HexView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mPane && event->type() == QEvent::Resize)
        setGeometry(mPane->rect());
    if (watched == mPane && event->type() == QEvent::FocusIn && isVisible())
        setFocus(static_cast<QFocusEvent *>(event)->reason());
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool HexView::focusNextPrevChild(bool next)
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

void HexView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    mStale = true;
    syncView();
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void HexView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int height = rowHeight();
    const int ascent = fontMetrics().ascent();
    const int x = Margin - horizontalScrollBar()->value();
    const qint64 from = std::min(mAnchor, mCursor);
    const qint64 to = std::max(mAnchor, mCursor);
    qint64 row = verticalScrollBar()->value();
    for (int y = 0; y < viewport()->height() && row < mRows; y += height, ++row) {
        if (mAnchor >= 0 && row >= from && row <= to) {
            painter.fillRect(0, y, viewport()->width(), height, palette().highlight());
            painter.setPen(palette().highlightedText().color());
        } else {
            painter.setPen(palette().text().color());
        }
        painter.drawText(x, y + ascent, rowText(row));
    }
}

void HexView::keyPressEvent(QKeyEvent *event)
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

void HexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || mRows == 0)
        return;
    const qint64 row = rowAt(event->position().toPoint().y());
    if (!(event->modifiers() & Qt::ShiftModifier) || mAnchor < 0)
        mAnchor = row;
    mCursor = row;
    viewport()->update();
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || mAnchor < 0)
        return;
    mCursor = rowAt(event->position().toPoint().y());
    viewport()->update();
}

void HexView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu;
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &HexView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction(tr("Select All"), this, &HexView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    // The pane's own commands follow, as in its text view.
    if (!mPane->actions().isEmpty()) {
        menu.addSeparator();
        menu.addActions(mPane->actions());
    }
    menu.exec(event->globalPos());
}
