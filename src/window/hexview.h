#pragma once

#include "window/panerowview.h"

#include <QList>
#include <QString>

class QAction;

// The data pane's text as a hex dump: each arrival still in the pane is a block with
// a title (line, peer address and port, byte count) and rows of 16 bytes, or of 8 when
// 16 do not fit the width. Text typed into the pane is a block of its own; the arrival
// headers are left out, since the titles say the same. It lies over the pane it shows
// and reads the pane's exact text and marks; it never changes them. Only the rows on
// screen are made and painted, and the block list is brought up to date at most once a
// frame, so a flood costs no more than in the pane's own view. Until then it shows the
// text it was made from, which it keeps, so a purge never puts new bytes under old
// titles. Rows are selected whole; Copy gives them as shown, Copy Hex Bytes (Ctrl+Shift+C)
// only their byte values, as Send Hex reads them.
class HexView final : public PaneRowView
{
    Q_OBJECT

public:
    explicit HexView(TextPane *pane);

    qsizetype bytesPerRow() const { return mRowBytes; }
    QString rowText(qint64 row) const override;
    // The byte values of the selected rows, a line for each row that has bytes.
    QString selectedByteValues() const;

    void copyHexBytes();

protected:
    qint64 rebuildRows() override;
    int contentWidth() const override;
    void addMenuActions(QMenu *menu) override;
    void releaseRows() override;
    void selectionChanged() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Block
    {
        qsizetype start = 0;  // in the pane's exact text
        qsizetype length = 0; // in bytes
        qint64 firstRow = 0;  // its title's row
        QString title;
        // Typed text with characters beyond the BMP, which are one byte for two halves;
        // other blocks read their bytes straight from the text.
        QByteArray bytes;
    };

    qsizetype fittingRowBytes() const;
    // The block holding row, and the row's place in it (-1 for its title); null for none.
    const Block *blockAt(qint64 row, qint64 *index) const;
    QByteArray rowBytes(const Block &block, qint64 index) const;
    int textPixels(qsizetype characters) const;

    QAction *mCopyHexAction;
    QString mText; // the pane's text the blocks were made from
    QList<Block> mBlocks;
    qsizetype mRowBytes;
    qint64 mRows = 0;
    int mWidestRow = 0; // characters
};
