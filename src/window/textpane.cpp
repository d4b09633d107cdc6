#include "window/textpane.h"

#include "window/panetext.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <memory>

namespace {
constexpr int FrameMs = 16;
constexpr int MaxFrameMs = 100;
} // namespace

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
    connect(&mSyncTimer, &QTimer::timeout, this, &TextPane::onFrame);
    connect(document(), &QTextDocument::contentsChange, this, &TextPane::onContentsChange);
}

void TextPane::setText(const QString &text, const PaneMark &mark)
{
    mText = text;
    mMarks.clear();
    mMarks.append(0, text.size(), mark);
    mReset = true;
    mCaret = -1;
    scheduleSync();
    emit exactTextChanged();
}

void TextPane::appendText(const QString &text, const PaneMark &mark)
{
    mMarks.append(mText.size(), text.size(), mark);
    mText.append(text);
    scheduleSync();
    emit exactTextChanged();
}

void TextPane::scheduleSync()
{
    if (!mSyncTimer.isActive())
        mSyncTimer.start();
}

void TextPane::onFrame()
{
    // Nobody can see it (or another view covers it): the work waits until it is shown.
    if (viewport()->isVisible())
        syncView();
}

void TextPane::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    if (mReset || mShown != mText.size())
        scheduleSync();
}

void TextPane::contextMenuEvent(QContextMenuEvent *event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (!actions().isEmpty()) {
        menu->addSeparator();
        menu->addActions(actions());
    }
    menu->exec(event->globalPos());
}

void TextPane::resetView()
{
    mShownColumn = 0;
    setPlainText(PaneText::display(mText, &mShownColumn));
    mShown = mText.size();
    mReset = false;
    if (mCaret >= 0) {
        QTextCursor cursor(document());
        cursor.setPosition(int(PaneText::display(QStringView(mText).left(mCaret)).size()));
        setTextCursor(cursor);
        mCaret = -1;
    }
}

void TextPane::syncView()
{
    mSyncTimer.stop();
    if (!mReset && mShown == mText.size())
        return;
    QElapsedTimer clock;
    clock.start();
    // A costly update makes the next one wait eight times as long (100 ms at most), so
    // however fast the text changes the view takes about a ninth of the window's time.
    const auto pace = qScopeGuard(
        [&] { mSyncTimer.setInterval(std::clamp(int(clock.elapsed()) * 8, FrameMs, MaxFrameMs)); });
    QScopedValueRollback updating(mUpdating, true);
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    if (mReset || mShown > mText.size()) {
        resetView();
    } else {
        QStringView tail = QStringView(mText).mid(mShown);
        // A CR already shown as a break and the LF that now follows it are one line end.
        if (mShown > 0 && mText.at(mShown - 1) == u'\r' && tail.startsWith(u'\n'))
            tail = tail.mid(1);
        const QString shown = PaneText::display(tail, &mShownColumn);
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
        mLastKey = static_cast<QKeyEvent *>(event)->key();
        syncView();
        break;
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
    // Character for character: a lone CR or LF, NULs and all are what was copied.
    if (!source || !source->hasText())
        return;
    insertAtCaret(source->text());
    ensureCursorVisible();
    emit userEdited();
}

QMimeData *TextPane::createMimeDataFromSelection() const
{
    // The exact text, whatever the view shows for its line ends and long runs.
    const QTextCursor cursor = textCursor();
    const qsizetype from = exactAt(cursor.selectionStart());
    const qsizetype to = exactAt(cursor.selectionEnd());
    auto *data = new QMimeData;
    data->setText(mText.mid(from, to - from));
    return data;
}

// The widget's text with each paragraph break as '\n', NBSP and all kept.
QString TextPane::viewText() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

qsizetype TextPane::exactAt(qsizetype viewPos) const
{
    return PaneText::exactIndex(QStringView(mText).left(mShown), viewPos);
}

void TextPane::onContentsChange(int position, int, int)
{
    if (mUpdating)
        return;
    const QString before = PaneText::display(QStringView(mText).left(mShown));
    const QString now = viewText();
    // The document may report a change wider than the edit: keep only what differs,
    // starting no earlier than where it says the edit starts.
    const qsizetype start = std::min<qsizetype>({position, before.size(), now.size()});
    qsizetype endBefore = before.size();
    qsizetype endNow = now.size();
    while (endBefore > start && endNow > start && before.at(endBefore - 1) == now.at(endNow - 1)) {
        --endBefore;
        --endNow;
    }
    qsizetype p = start;
    while (p < endBefore && p < endNow && before.at(p) == now.at(p))
        ++p;

    qsizetype from = exactAt(p);
    qsizetype to = exactAt(endBefore);
    // Only a soft break went, which stands for nothing: the key meant the character beside it.
    if (from == to && endNow == p && endBefore > p) {
        if (mLastKey == Qt::Key_Backspace && from > 0)
            --from;
        else if (mLastKey == Qt::Key_Delete && to < mShown)
            ++to;
    }
    const QString typed = PaneText::fromTyped(QStringView(now).mid(p, endNow - p), mTypedLineEnd);
    mText.replace(from, to - from, typed);
    mMarks.replace(from, to - from, typed.size());
    mShown += typed.size() - (to - from);
    // Line ends that joined or split, or long runs whose breaks moved: show it again.
    qsizetype column = 0;
    if (PaneText::display(QStringView(mText).left(mShown), &column) == now) {
        mShownColumn = column;
    } else {
        mReset = true;
        mCaret = from + typed.size();
        scheduleSync();
    }
    emit exactTextChanged();
    emit userEdited();
}

void TextPane::insertAtCaret(const QString &text)
{
    syncView();
    QTextCursor cursor = textCursor();
    const qsizetype from = exactAt(cursor.selectionStart());
    const qsizetype to = exactAt(cursor.selectionEnd());
    mText.replace(from, to - from, text);
    mMarks.replace(from, to - from, text.size());
    mShown = mText.size();
    emit exactTextChanged();

    QScopedValueRollback updating(mUpdating, true);
    cursor.insertText(PaneText::display(text));
    setTextCursor(cursor);
    // Line ends joined across the edges, or long runs whose breaks moved.
    qsizetype column = 0;
    if (viewText() == PaneText::display(mText, &column)) {
        mShownColumn = column;
    } else {
        mCaret = from + text.size();
        resetView();
    }
}
