#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QTimer>

class TextPane;

// The data pane's text as a hex dump: each arrival still in the pane is a block with
// a title (line, peer address and port, byte count) and rows of 16 bytes. Text typed
// into the pane is a block of its own; the arrival headers are left out, since the
// titles say the same. It lies over the pane it shows and reads the pane's exact text
// and marks; it never changes them. Only the rows on screen are made and painted, and
// the block list is brought up to date at most once a frame, so a flood costs no more
// than in the pane's own view. Rows are selected whole; Copy gives them as shown.
class HexView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit HexView(TextPane *pane);

    // Brings the blocks up to date now instead of at the next frame.
    void syncView();

    qint64 rowCount() const { return mRows; }
    QString rowText(qint64 row) const;
    // The rows from..to (inclusive), each followed by '\n'.
    QString rowsText(qint64 from, qint64 to) const;
    QString selectedText() const;
    bool hasSelection() const { return mAnchor >= 0; }

    void copy();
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
    qint64 rowAt(int y) const;
    int rowHeight() const;

    TextPane *mPane;
    QList<Block> mBlocks;
    qint64 mRows = 0;
    int mWidestRow = 0;  // characters
    qint64 mAnchor = -1; // selected rows: mAnchor..mCursor, either way round
    qint64 mCursor = -1;
    bool mStale = true;
    QTimer mSyncTimer;
};
