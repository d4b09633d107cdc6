#include "window/hexview.h"

#include "base/hexdump.h"
#include "base/numbers.h"
#include "window/textpane.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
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
constexpr int FrameMs = 16;
constexpr int MaxFrameMs = 100;
constexpr int Margin = 4;

qint64 dataRows(qsizetype length, qsizetype rowBytes)
{
    return (length + rowBytes - 1) / rowBytes;
}
} // namespace

HexView::HexView(TextPane *pane)
    : QAbstractScrollArea(pane), mPane(pane),
      mCopyHexAction(new QAction(tr("Copy Hex Bytes"), this)), mRowBytes(HexDump::WideRowBytes)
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
    mPaneBarPolicy = pane->verticalScrollBarPolicy();
    pane->installEventFilter(this);
    mSyncTimer.setSingleShot(true);
    mSyncTimer.setInterval(FrameMs);
    connect(&mSyncTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            syncView();
    });
    connect(pane, &TextPane::exactTextChanged, this, &HexView::scheduleSync);

    mCopyHexAction->setObjectName(QStringLiteral("actDataCopyHexBytes"));
    mCopyHexAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    mCopyHexAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    mCopyHexAction->setEnabled(false);
    connect(mCopyHexAction, &QAction::triggered, this, &HexView::copyHexBytes);
    addAction(mCopyHexAction);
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
    mRowBytes = fittingRowBytes();
    mWidestRow = int(HexDump::rowWidth(mRowBytes));
    // Kept (shared, not copied) so that painting before the next rebuild shows this text.
    mText = mPane->text();
    const qsizetype length = mText.size();
    const auto add = [&](qsizetype start, qsizetype count, QString title) {
        count = std::min(count, length - start);
        if (count <= 0)
            return;
        if (!mBlocks.isEmpty())
            ++mRows; // a blank row between blocks
        mWidestRow = std::max(mWidestRow, int(title.size()));
        mBlocks.append({start, count, mRows, std::move(title)});
        mRows += 1 + dataRows(count, mRowBytes);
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
                QStringLiteral("Line #") + plainDecimal(range.mark.line) + QStringLiteral(" - ") +
                    range.mark.address + QStringLiteral(" - ") + plainDecimal(range.mark.port) +
                    QStringLiteral(" - ") + groupedCount(range.length) + QStringLiteral(" bytes:"));
        at = std::max(at, range.start + range.length);
    }
    typed(at, length);
    // Rows that went (a purge, a Clear) take the selection with them.
    if (std::max(mAnchor, mCursor) >= mRows)
        setSelection(-1, -1);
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

// What a row of that many characters takes on screen, margins included. Measured whole:
// a character's advance is fractional, and rounding it once would come out short.
int HexView::rowPixels(qsizetype characters) const
{
    const QFontMetricsF metrics(font());
    return int(std::ceil(metrics.horizontalAdvance(QString(characters, u'0')))) + 2 * Margin;
}

// Rows of 16 when they fit the width, else 8, so the character column is in view.
qsizetype HexView::fittingRowBytes() const
{
    return rowPixels(HexDump::rowWidth(HexDump::WideRowBytes)) <= viewport()->width()
               ? HexDump::WideRowBytes
               : HexDump::NarrowRowBytes;
}

void HexView::setSelection(qint64 anchor, qint64 cursor)
{
    mAnchor = anchor;
    mCursor = cursor;
    mCopyHexAction->setEnabled(anchor >= 0);
    viewport()->update();
}

void HexView::updateScrollBars()
{
    const int visible = std::max(1, viewport()->height() / rowHeight());
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, int(std::clamp<qint64>(mRows - visible, 0, INT_MAX)));
    v->setPageStep(visible);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, rowPixels(mWidestRow) - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(rowPixels(4) - 2 * Margin);
}

const HexView::Block *HexView::blockAt(qint64 row, qint64 *index) const
{
    const auto next = std::upper_bound(mBlocks.cbegin(), mBlocks.cend(), row,
                                       [](qint64 r, const Block &b) { return r < b.firstRow; });
    if (row < 0 || row >= mRows || next == mBlocks.cbegin())
        return nullptr;
    const Block &block = *(next - 1);
    *index = row - block.firstRow - 1;
    if (*index >= dataRows(block.length, mRowBytes))
        return nullptr; // the blank before the next block
    return &block;
}

QByteArray HexView::rowBytes(const Block &block, qint64 index) const
{
    const qsizetype offset = index * mRowBytes;
    const qsizetype count = std::min(mRowBytes, block.length - offset);
    // One byte per character; a character above 0xFF (typed) counts as '?', as when saved.
    return QStringView(mText).mid(block.start + offset, count).toLatin1();
}

QString HexView::rowText(qint64 row) const
{
    qint64 index = 0;
    const Block *block = blockAt(row, &index);
    if (!block)
        return QString();
    if (index < 0)
        return block->title;
    return HexDump::row(rowBytes(*block, index), index * mRowBytes, mRowBytes);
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

QString HexView::selectedByteValues() const
{
    QString text;
    if (mAnchor < 0)
        return text;
    for (qint64 row = std::min(mAnchor, mCursor); row <= std::max(mAnchor, mCursor); ++row) {
        qint64 index = 0;
        const Block *block = blockAt(row, &index);
        if (block && index >= 0)
            text += HexDump::byteValues(rowBytes(*block, index)) + u'\n';
    }
    return text;
}

void HexView::copy()
{
    syncView();
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void HexView::copyHexBytes()
{
    syncView();
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedByteValues());
}

void HexView::selectAll()
{
    syncView();
    if (mRows > 0)
        setSelection(0, mRows - 1);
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
    // The pane's own bar stands where ours does and the pane may raise it above us, where
    // it would take the clicks and show the idle text view's place: it goes while we show.
    mPane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mStale = true;
    syncView();
}

void HexView::hideEvent(QHideEvent *event)
{
    mPane->setVerticalScrollBarPolicy(mPaneBarPolicy);
    // The kept text would make the pane copy its own on its next append; showing rebuilds.
    mText.clear();
    mBlocks.clear();
    mRows = 0;
    mStale = true;
    QAbstractScrollArea::hideEvent(event);
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (fittingRowBytes() != mRowBytes) {
        // Other rows: the old selection and place mean nothing in them.
        setSelection(-1, -1);
        mStale = true;
        syncView();
    }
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
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && mAnchor >= 0;
    setSelection(extend ? mAnchor : row, row);
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || mAnchor < 0)
        return;
    setSelection(mAnchor, rowAt(event->position().toPoint().y()));
}

void HexView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu;
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &HexView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction(mCopyHexAction);
    menu.addAction(tr("Select All"), this, &HexView::selectAll)
        ->setShortcut(QKeySequence::SelectAll);
    // The pane's own commands follow, as in its text view.
    if (!mPane->actions().isEmpty()) {
        menu.addSeparator();
        menu.addActions(mPane->actions());
    }
    menu.exec(event->globalPos());
}
