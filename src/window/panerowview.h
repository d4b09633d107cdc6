#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>

#include <algorithm>

class QMenu;
class TextPane;

// A read-only view that lies over a text pane and shows its exact text another way, as
// rows. It never changes the pane. Only the rows on screen are drawn, and the rows are
// remade from the pane at most once a frame (less often when that is costly), so a flood
// costs no more than in the pane's own view. Rows are selected whole; Copy gives what
// selectedText() says. Tab, focus and the pane's own commands work as in the pane.
class PaneRowView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    PaneRowView(TextPane *pane, const QString &name);

    // Brings the rows up to date now instead of at the next frame.
    void syncView();

    qint64 rowCount() const { return mRows; }
    virtual QString rowText(qint64 row) const = 0;
    // The rows from..to (inclusive): by default each followed by '\n'.
    virtual QString rowsText(qint64 from, qint64 to) const;
    QString selectedText() const;
    bool hasSelection() const { return mAnchor >= 0; }

    void copy();
    void selectAll();

protected:
    // Remakes the rows from the pane; gives their count.
    virtual qint64 rebuildRows() = 0;
    // Pixels of the widest row, for the horizontal bar.
    virtual int contentWidth() const = 0;
    // Room for commands of the view's own, after Copy and Select All.
    virtual void addMenuActions(QMenu *) {}
    // Lets go of what the rows were made from, while hidden; showing remakes them.
    virtual void releaseRows() {}
    virtual void selectionChanged() {}
    // The selected rows, first to last; -1 for none.
    qint64 selectionFirst() const { return std::min(mAnchor, mCursor); }
    qint64 selectionLast() const { return std::max(mAnchor, mCursor); }

    TextPane *pane() const { return mPane; }
    // The rows must be remade (at the next frame), though the pane did not change.
    void scheduleSync();
    void updateScrollBars();
    void clearSelection();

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

    static constexpr int Margin = 4;

private:
    void setSelection(qint64 anchor, qint64 cursor);
    void rebuild();
    qint64 rowAt(int y) const;
    int rowHeight() const;

    TextPane *mPane;
    Qt::ScrollBarPolicy mPaneBarPolicy;
    qint64 mRows = 0;
    qint64 mAnchor = -1; // selected rows: mAnchor..mCursor, either way round
    qint64 mCursor = -1;
    bool mStale = true;
    QTimer mSyncTimer;
};
