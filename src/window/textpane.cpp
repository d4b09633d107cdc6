#include "window/textpane.h"

#include "window/panetext.h"

#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
constexpr int FrameMs = 16;
}

TextPane::TextPane(QWidget *parent) : QPlainTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    // Tab moves on to the next control, as in every other box of the window.
    setTabChangesFocus(true);
    mSyncTimer.setSingleShot(true);
    mSyncTimer.setInterval(FrameMs);
    connect(&mSyncTimer, &QTimer::timeout, this, &TextPane::syncView);
    connect(document(), &QTextDocument::contentsChange, this, &TextPane::onContentsChange);
}

void TextPane::setText(const QString &text)
{
    mText = text;
    mReset = true;
    scheduleSync();
}

void TextPane::appendText(const QString &text)
{
    mText.append(text);
    scheduleSync();
}

void TextPane::scheduleSync()
{
    if (!mSyncTimer.isActive())
        mSyncTimer.start();
}

void TextPane::resetView()
{
    setPlainText(PaneText::display(mText));
    mShown = mText.size();
    mReset = false;
}

void TextPane::syncView()
{
    mSyncTimer.stop();
    if (!mReset && mShown == mText.size())
        return;
    QScopedValueRollback updating(mUpdating, true);
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    if (mReset || mShown > mText.size()) {
        resetView();
    } else {
        QStringView tail = QStringView(mText).mid(mShown);
        QString shown = PaneText::display(tail);
        // A CR already shown as a break and the LF that now follows it are one line end.
        if (mShown > 0 && mText.at(mShown - 1) == u'\r' && tail.startsWith(u'\n'))
            shown.remove(0, 1);
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(shown);
        mShown = mText.size();
    }
    if (following)
        bar->setValue(bar->maximum());
}

bool TextPane::event(QEvent *event)
{
    // The user must act on what the exact text holds, never on a stale view.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        syncView();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

void TextPane::insertFromMimeData(const QMimeData *source)
{
    syncView();
    QPlainTextEdit::insertFromMimeData(source);
}

void TextPane::onContentsChange(int position, int removed, int added)
{
    if (mUpdating)
        return;
    const qsizetype from = PaneText::exactIndex(mText, position);
    const qsizetype to = PaneText::exactIndex(mText, position + removed);
    QTextCursor inserted(document());
    inserted.setPosition(position);
    inserted.setPosition(qMin<int>(position + added, document()->characterCount() - 1),
                         QTextCursor::KeepAnchor);
    mText.replace(from, to - from, PaneText::fromTyped(inserted.selectedText()));
    // The document may report a change wider than the edit; then start again from it.
    if (PaneText::display(mText).size() != document()->characterCount() - 1)
        mText = PaneText::fromTyped(toPlainText());
    mShown = mText.size();
    emit userEdited();
}

void TextPane::insertAtCaret(const QString &text)
{
    syncView();
    QTextCursor cursor = textCursor();
    const qsizetype from = PaneText::exactIndex(mText, cursor.selectionStart());
    const qsizetype to = PaneText::exactIndex(mText, cursor.selectionEnd());
    mText.replace(from, to - from, text);
    mShown = mText.size();

    QScopedValueRollback updating(mUpdating, true);
    const qsizetype end = from + text.size();
    const bool joinsBefore = from > 0 && mText.at(from - 1) == u'\r' && text.startsWith(u'\n');
    const bool joinsAfter = end < mText.size() && text.endsWith(u'\r') && mText.at(end) == u'\n';
    if (joinsBefore || joinsAfter) {
        resetView();
        cursor = QTextCursor(document());
        cursor.setPosition(PaneText::display(QStringView(mText).left(end)).size());
    } else {
        cursor.insertText(PaneText::display(text));
    }
    setTextCursor(cursor);
}
