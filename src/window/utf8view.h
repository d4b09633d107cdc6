#pragma once

#include "window/panerowview.h"

#include <QList>
#include <QString>

// The data pane's text with each line's arrivals decoded as UTF-8 (see PaneUtf8), in rows
// as wide as the view; headers and typed text show as in the pane. It keeps the decoded
// text its rows were made from, so the rows never mix an old text with a new one. Copy
// gives the selected rows' decoded text, line ends as they arrived.
class Utf8View final : public PaneRowView
{
    Q_OBJECT

public:
    explicit Utf8View(TextPane *pane);

    QString rowText(qint64 row) const override;
    QString rowsText(qint64 from, qint64 to) const override;
    // The whole decoded text, as of the last update.
    const QString &text() const { return mText; }

protected:
    qint64 rebuildRows() override;
    int contentWidth() const override { return mWidest; }
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void releaseRows() override;

private:
    qsizetype fittingRowChars() const;

    QString mText;
    QList<qsizetype> mStarts; // row starts in mText, then its length
    qsizetype mRowChars;
    int mWidest = 0; // pixels of the widest row drawn since the rows were made
};
