#include "window/hexview.h"

#include "base/characters.h"
#include "base/hexdump.h"
#include "base/numbers.h"
#include "window/textpane.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace {
qint64 dataRows(qsizetype length, qsizetype rowBytes)
{
    return (length + rowBytes - 1) / rowBytes;
}
} // namespace

HexView::HexView(TextPane *pane)
    : PaneRowView(pane, QStringLiteral("Hex")),
      mCopyHexAction(new QAction(tr("Copy Hex Bytes"), this)), mRowBytes(HexDump::WideRowBytes)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pane->font().pointSizeF() > 0)
        fixed.setPointSizeF(pane->font().pointSizeF());
    setFont(fixed);

    mCopyHexAction->setObjectName(QStringLiteral("actDataCopyHexBytes"));
    mCopyHexAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    mCopyHexAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    mCopyHexAction->setEnabled(false);
    connect(mCopyHexAction, &QAction::triggered, this, &HexView::copyHexBytes);
    addAction(mCopyHexAction);
}

qint64 HexView::rebuildRows()
{
    mBlocks.clear();
    mRows = 0;
    mRowBytes = fittingRowBytes();
    mWidestRow = int(HexDump::rowWidth(mRowBytes));
    // Kept (shared, not copied) so that painting before the next rebuild shows this text.
    mText = pane()->text();
    const qsizetype length = mText.size();
    // A datagram with no bytes is still an arrival, shown by its title alone.
    const auto add = [&](qsizetype start, qsizetype count, QString title, QByteArray bytes = {},
                         bool evenEmpty = false) {
        if (count < 0 || (count == 0 && !evenEmpty))
            return;
        if (!mBlocks.isEmpty())
            ++mRows; // a blank row between blocks
        mWidestRow = std::max(mWidestRow, int(title.size()));
        mBlocks.append({start, count, mRows, std::move(title), std::move(bytes)});
        mRows += 1 + dataRows(count, mRowBytes);
    };
    const auto typed = [&](qsizetype start, qsizetype end) {
        end = std::min(end, length);
        if (end <= start)
            return;
        const QStringView text = QStringView(mText).sliced(start, end - start);
        const qsizetype size = latin1Size(text);
        add(start, size,
            QStringLiteral("Typed text - ") + groupedCount(size) + QStringLiteral(" bytes:"),
            size == text.size() ? QByteArray() : toLatin1Bytes(text));
    };
    qsizetype at = 0;
    for (const PaneMarks::Range &range : pane()->marks().ranges()) {
        typed(at, range.start);
        if (range.mark.kind == PaneMark::Arrival)
            add(range.start, std::min(range.length, length - range.start),
                (range.mark.time.isEmpty() ? QString() : range.mark.time + u' ') +
                    QStringLiteral("Line #") + plainDecimal(range.mark.line) +
                    QStringLiteral(" - ") + range.mark.address + QStringLiteral(" - ") +
                    plainDecimal(range.mark.port) + QStringLiteral(" - ") +
                    (range.mark.direction.isEmpty()
                         ? QString()
                         : range.mark.direction + QStringLiteral(" - ")) +
                    groupedCount(range.length) + QStringLiteral(" bytes:"),
                {}, range.mark.bounded);
        at = std::max(at, range.start + range.length);
    }
    typed(at, length);
    return mRows;
}

// What that many characters take on screen. Measured whole: a character's advance is
// fractional, and rounding it once would come out short.
int HexView::textPixels(qsizetype characters) const
{
    const QFontMetricsF metrics(font());
    return int(std::ceil(metrics.horizontalAdvance(QString(characters, u'0'))));
}

int HexView::contentWidth() const
{
    return textPixels(mWidestRow);
}

// Rows of 16 when they fit the width, else 8, so the character column is in view.
qsizetype HexView::fittingRowBytes() const
{
    return textPixels(HexDump::rowWidth(HexDump::WideRowBytes)) + 2 * Margin <= viewport()->width()
               ? HexDump::WideRowBytes
               : HexDump::NarrowRowBytes;
}

void HexView::selectionChanged()
{
    mCopyHexAction->setEnabled(hasSelection());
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
    if (!block.bytes.isEmpty())
        return block.bytes.mid(offset, count);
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

QString HexView::selectedByteValues() const
{
    QString text;
    if (!hasSelection())
        return text;
    for (qint64 row = selectionFirst(); row <= selectionLast(); ++row) {
        qint64 index = 0;
        const Block *block = blockAt(row, &index);
        if (block && index >= 0)
            text += HexDump::byteValues(rowBytes(*block, index)) + u'\n';
    }
    return text;
}

void HexView::copyHexBytes()
{
    syncView();
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedByteValues());
}

void HexView::addMenuActions(QMenu *menu)
{
    menu->addAction(mCopyHexAction);
}

void HexView::releaseRows()
{
    // The kept text would make the pane copy its own on its next append; showing rebuilds.
    mText.clear();
    mBlocks.clear();
    mRows = 0;
}

void HexView::resizeEvent(QResizeEvent *event)
{
    PaneRowView::resizeEvent(event);
    if (fittingRowBytes() != mRowBytes) {
        // Other rows: the old selection and place mean nothing in them.
        clearSelection();
        scheduleSync();
        if (isVisible())
            syncView();
    }
}
