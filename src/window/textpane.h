#pragma once

#include "window/panemarks.h"
#include "window/panetext.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

// A text pane that keeps its exact text (CR LF and all) apart from what the widget
// shows. Appends cost what they add; the widget is brought up to date at most once
// a frame (less often when that is costly), and not at all while the pane cannot be
// seen, so a pane emptied and refilled many times between frames is laid out once. A long run with
// no line end is shown in pieces (see PaneText), so the widget only lays out what is on screen.
// What the user types or deletes goes into the exact text, Enter as the typed line end
// (CR LF unless set), and costs what it touches, however long the text; what the user
// pastes or copies is the exact text.
// Commands of our own are QActions added to the pane (addAction): their shortcuts work
// while the pane has focus, and they follow the standard entries of its context menu.
class TextPane final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TextPane(QWidget *parent = nullptr);

    const QString &text() const
    {
        settle();
        return mText;
    }
    qsizetype length() const { return mText.size() + mPendingLength; }

    // What the text is (an arrival, its header) is kept with it; see PaneMarks.
    void setText(const QString &text, const PaneMark &mark = {});
    void appendText(const QString &text, const PaneMark &mark = {});
    // Bytes as Latin-1 characters, one for one. They are kept as bytes until the text is
    // read (a frame, text()), so what a purge drops before then is never converted.
    void appendLatin1(const QByteArray &bytes, const PaneMark &mark = {});
    const PaneMarks &marks() const { return mMarks; }
    // Replaces the selection, or inserts at the caret; the caret ends after the text.
    void insertAtCaret(const QString &text);
    void clearText() { setText(QString()); }

    // What Enter puts into the exact text.
    void setTypedLineEnd(const QString &lineEnd) { mTypedLineEnd = lineEnd; }
    const QString &typedLineEnd() const { return mTypedLineEnd; }

    // Brings the widget up to date now instead of at the next frame.
    void syncView();

signals:
    void userEdited();
    // Any change of the exact text, whoever made it.
    void exactTextChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    void pasteText(const QString &text);
    void scheduleSync();
    void onFrame();
    void onContentsChange(int position, int removed, int added);
    void resetView();
    void replaceShown(qsizetype at, qsizetype gone, qsizetype shown, qsizetype from, qsizetype to,
                      const QString &exact);
    void removeShown(qsizetype at);
    void insertSoftBreak(qsizetype at);
    void settleSoftBreaks(qsizetype at, qsizetype end);
    void joinLineEnd(qsizetype exactPos);
    QString shownText(qsizetype from, qsizetype to) const;
    QString documentText(qsizetype from, qsizetype to) const;
    qsizetype exactAt(qsizetype viewPos) const;

    // What follows mText and is not in it yet: Latin-1 bytes, and text appended after them.
    struct Pending
    {
        QByteArray latin1;
        QString text;
    };
    // Puts what was appended since the last read into mText.
    void settle() const;
    void addPending(Pending piece);

    mutable QString mText;
    mutable QList<Pending> mPending;
    mutable qsizetype mPendingLength = 0;
    QString mTypedLineEnd = QStringLiteral("\r\n");
    PaneMarks mMarks;
    qsizetype mShown = 0;      // mText up to here is what the widget shows
    qsizetype mViewLength = 0; // characters in the widget
    PaneText::Breaks mBreaks;  // where the widget's characters are not one for one
    qsizetype mCaret = -1;     // where the caret goes in the exact text when the view is reset
    int mLastKey = 0;          // the key behind an edit, for one that only removed a soft break
    bool mReset = false;       // the widget must take the whole text again
    bool mUpdating = false;    // the widget is being changed by us, not the user
    QTimer mSyncTimer;
};
