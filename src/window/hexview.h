#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QTimer>

class QAction;
class TextPane;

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
class HexView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit HexView(TextPane *pane);

    // Brings the blocks up to date now instead of at the next frame.
    void syncView();

    qint64 rowCount() const { return mRows; }
    qsizetype bytesPerRow() const { return mRowBytes; }
    QString rowText(qint64 row) const;
    // The rows from..to (inclusive), each followed by '\n'.
    QString rowsText(qint64 from, qint64 to) const;
    QString selectedText() const;
    // The byte values of the selected rows, a line for each row that has bytes.
    QString selectedByteValues() const;
    bool hasSelection() const { return mAnchor >= 0; }

    void copy();
    void copyHexBytes();
    void selectAll();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Block
    {
        qsizetype start = 0; // in the pane's exact text
        qsizetype length = 0;
        qint64 firstRow = 0; // its title's row
        QString title;
    };

    void scheduleSync();
    void rebuild();
    void updateScrollBars();
    void setSelection(qint64 anchor, qint64 cursor);
    qsizetype fittingRowBytes() const;
    // The block holding row, and the row's place in it (-1 for its title); null for none.
    const Block *blockAt(qint64 row, qint64 *index) const;
    QByteArray rowBytes(const Block &block, qint64 index) const;
    qint64 rowAt(int y) const;
    int rowHeight() const;
    int rowPixels(qsizetype characters) const;

    TextPane *mPane;
    QAction *mCopyHexAction;
    QString mText; // the pane's text the blocks were made from
    QList<Block> mBlocks;
    qsizetype mRowBytes;
    Qt::ScrollBarPolicy mPaneBarPolicy;
    qint64 mRows = 0;
    int mWidestRow = 0;  // characters
    qint64 mAnchor = -1; // selected rows: mAnchor..mCursor, either way round
    qint64 mCursor = -1;
    bool mStale = true;
    QTimer mSyncTimer;
};
