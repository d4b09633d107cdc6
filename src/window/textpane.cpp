#include "window/textpane.h"

#include "window/panetext.h"
#include "window/x11clipboard.h"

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
    mPending.clear();
    mPendingLength = 0;
    mMarks.clear();
    mMarks.append(0, text.size(), mark);
    mReset = true;
    mCaret = -1;
    scheduleSync();
    emit exactTextChanged();
}

void TextPane::appendText(const QString &text, const PaneMark &mark)
{
    mMarks.append(length(), text.size(), mark);
    if (mPending.isEmpty())
        mText.append(text);
    else
        addPending({QByteArray(), text});
    scheduleSync();
    emit exactTextChanged();
}

void TextPane::appendLatin1(const QByteArray &bytes, const PaneMark &mark)
{
    mMarks.append(length(), bytes.size(), mark);
    addPending({bytes, QString()});
    scheduleSync();
    emit exactTextChanged();
}

void TextPane::addPending(Pending piece)
{
    mPendingLength += piece.latin1.size() + piece.text.size();
    mPending.append(std::move(piece));
}

void TextPane::settle() const
{
    if (mPending.isEmpty())
        return;
    // The one allocation comes first: running out of memory leaves everything as it was.
    mText.reserve(mText.size() + mPendingLength);
    for (const Pending &piece : std::as_const(mPending)) {
        mText.append(QLatin1StringView(piece.latin1));
        mText.append(piece.text);
    }
    mPending.clear();
    mPendingLength = 0;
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
    if (mReset || mShown != length())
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
    mBreaks.clear();
    setPlainText(PaneText::display(mText, nullptr, &mBreaks));
    mShown = mText.size();
    mViewLength = document()->characterCount() - 1;
    mReset = false;
    if (mCaret >= 0) {
        QTextCursor cursor(document());
        cursor.setPosition(int(mBreaks.shownIndex(mCaret)));
        setTextCursor(cursor);
        mCaret = -1;
    }
}

void TextPane::syncView()
{
    mSyncTimer.stop();
    settle();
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
        if (mShown > 0 && mText.at(mShown - 1) == u'\r' && tail.startsWith(u'\n')) {
            tail = tail.mid(1);
            mBreaks.addCrLf(mViewLength - 1);
        }
        const QTextBlock last = document()->lastBlock();
        qsizetype column = last.length() - 1;
        PaneText::Breaks breaks;
        const QString shown = PaneText::display(tail, &column, &breaks);
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(shown);
        mBreaks.insert(breaks, mViewLength);
        mViewLength += shown.size();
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
    // Another program's clipboard on X11 comes later, and goes where the caret is then.
    X11Clipboard *x11 = X11Clipboard::instance();
    if (x11 && x11->read(source, this, [this](const QString &text) { pasteText(text); }))
        return;
    if (source && source->hasText())
        pasteText(source->text());
}

void TextPane::pasteText(const QString &text)
{
    // Character for character: a lone CR or LF, NULs and all are what was copied.
    if (isReadOnly())
        return;
    insertAtCaret(text);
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

qsizetype TextPane::exactAt(qsizetype viewPos) const
{
    return std::min(mBreaks.exactIndex(viewPos), mShown);
}

// The widget's [from, to) as it stood before the edit under way, from the exact text.
QString TextPane::shownText(qsizetype from, qsizetype to) const
{
    QString out;
    out.reserve(to - from);
    qsizetype e = mBreaks.exactIndex(from);
    for (qsizetype d = from; d < to; ++d) {
        if (mBreaks.isSoft(d)) {
            out.append(QChar::ParagraphSeparator);
            continue;
        }
        if (e >= mShown)
            break;
        const QChar c = mText.at(e);
        if (c == u'\r' || c == u'\n') {
            out.append(QChar::ParagraphSeparator);
            e += mBreaks.isCrLf(d) ? 2 : 1;
        } else {
            out.append(PaneText::needsStandIn(c) ? PaneText::StandIn : c);
            ++e;
        }
    }
    return out;
}

// The widget's own characters, each paragraph break as U+2029.
QString TextPane::documentText(qsizetype from, qsizetype to) const
{
    QTextCursor cursor(document());
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

void TextPane::onContentsChange(int position, int removed, int)
{
    if (mUpdating)
        return;
    // The document may report a change wider than the edit; its lengths say what it was,
    // and only what differs inside it is taken.
    const qsizetype oldLength = mViewLength;
    const qsizetype newLength = document()->characterCount() - 1;
    qsizetype at = std::clamp<qsizetype>(position, 0, oldLength);
    qsizetype gone = std::min<qsizetype>(removed, oldLength - at);
    qsizetype shown = gone + newLength - oldLength;
    if (shown < 0) {
        at = 0;
        gone = oldLength;
        shown = newLength;
    }
    const QString before = shownText(at, at + gone);
    const QString now = documentText(at, at + shown);
    qsizetype tail = 0;
    while (tail < before.size() && tail < now.size() &&
           before.at(before.size() - 1 - tail) == now.at(now.size() - 1 - tail))
        ++tail;
    qsizetype head = 0;
    while (head < before.size() - tail && head < now.size() - tail &&
           before.at(head) == now.at(head))
        ++head;
    at += head;
    gone = before.size() - head - tail;
    shown = now.size() - head - tail;
    if (gone == 0 && shown == 0)
        return;

    qsizetype from = exactAt(at);
    qsizetype to = exactAt(at + gone);
    const QString typed = PaneText::fromTyped(QStringView(now).mid(head, shown), mTypedLineEnd);
    if (from == to && shown == 0) {
        // Only soft breaks went, which stand for nothing: the key meant the character beside it.
        // The break stays where the user saw it.
        if (mLastKey == Qt::Key_Backspace && at > 0) {
            from = exactAt(at - 1);
            replaceShown(at - 1, gone + 1, 1, from, to, QString());
            insertSoftBreak(at - 1);
        } else if (mLastKey == Qt::Key_Delete && at + gone < oldLength) {
            to = exactAt(at + gone + 1);
            replaceShown(at, gone + 1, 1, from, to, QString());
            insertSoftBreak(at);
        } else {
            replaceShown(at, gone, 0, from, to, QString());
            return;
        }
    } else {
        replaceShown(at, gone, shown, from, to, typed);
    }
    emit exactTextChanged();
    emit userEdited();
}

// The widget's [at, at + gone) now reads as its [at, at + shown), and the exact text's
// [from, to) becomes exact. The widget is brought to show that, touching only the edit
// and its two edges, so an edit costs what it touches however long the text is.
void TextPane::replaceShown(qsizetype at, qsizetype gone, qsizetype shown, qsizetype from,
                            qsizetype to, const QString &exact)
{
    QScopedValueRollback updating(mUpdating, true);
    settle();
    mText.replace(from, to - from, exact);
    mMarks.replace(from, to - from, exact.size());
    mShown += exact.size() - (to - from);
    mBreaks.replace(at, gone, shown);
    mViewLength += shown - gone;

    // What the exact text shows there, its long run broken from the widget's column.
    qsizetype column = at - document()->findBlock(int(at)).position();
    PaneText::Breaks breaks;
    const QString want = PaneText::display(exact, &column, &breaks);
    const QString have = documentText(at, at + shown);
    const bool same = have.size() == want.size() &&
                      std::equal(have.cbegin(), have.cend(), want.cbegin(), [](QChar h, QChar w) {
                          return h == w || (h == QChar::ParagraphSeparator && w == u'\n');
                      });
    if (!same) {
        QTextCursor cursor(document());
        cursor.setPosition(int(at));
        cursor.setPosition(int(at + shown), QTextCursor::KeepAnchor);
        cursor.insertText(want);
        mBreaks.replace(at, shown, want.size());
        mViewLength += want.size() - shown;
    }
    mBreaks.insert(breaks, at);
    settleSoftBreaks(at, at + want.size());
    joinLineEnd(from);
    if (!exact.isEmpty())
        joinLineEnd(from + exact.size());
}

// A soft break left beside a line end, another soft break or an end of the text stands
// between nothing: it goes.
void TextPane::settleSoftBreaks(qsizetype at, qsizetype end)
{
    const auto isBreak = [this](qsizetype d) {
        return document()->characterAt(int(d)) == QChar::ParagraphSeparator;
    };
    const auto loose = [&](qsizetype s) {
        return s >= 0 && s < mViewLength && mBreaks.isSoft(s) &&
               (s == 0 || s + 1 == mViewLength || isBreak(s - 1) || isBreak(s + 1));
    };
    for (bool settled = false; !settled;) {
        settled = true;
        for (const qsizetype s : {at - 1, at, end - 1, end}) {
            if (loose(s)) {
                removeShown(s);
                at -= s < at;
                end -= s < end;
                settled = false;
                break;
            }
        }
    }
}

// A CR and an LF that an edit brought together are one line end, shown as one break.
void TextPane::joinLineEnd(qsizetype exactPos)
{
    if (exactPos <= 0 || exactPos >= mShown || mText.at(exactPos - 1) != u'\r' ||
        mText.at(exactPos) != u'\n')
        return;
    const qsizetype lf = mBreaks.shownIndex(exactPos);
    if (lf == 0 || mBreaks.isCrLf(lf - 1))
        return;
    removeShown(lf);
    mBreaks.addCrLf(lf - 1);
}

void TextPane::insertSoftBreak(qsizetype at)
{
    {
        QScopedValueRollback updating(mUpdating, true);
        QTextCursor cursor(document());
        cursor.setPosition(int(at));
        cursor.insertText(QStringLiteral("\n"));
        mBreaks.replace(at, 0, 1);
        mBreaks.addSoft(at);
        ++mViewLength;
    }
    settleSoftBreaks(at, at + 1);
}

void TextPane::removeShown(qsizetype at)
{
    QScopedValueRollback updating(mUpdating, true);
    QTextCursor cursor(document());
    cursor.setPosition(int(at));
    cursor.setPosition(int(at + 1), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    mBreaks.replace(at, 1, 0);
    --mViewLength;
}

void TextPane::insertAtCaret(const QString &text)
{
    syncView();
    const QTextCursor cursor = textCursor();
    const qsizetype at = cursor.selectionStart();
    const qsizetype end = cursor.selectionEnd();
    const qsizetype from = exactAt(at);
    const qsizetype to = exactAt(end);
    replaceShown(at, end - at, end - at, from, to, text);
    emit exactTextChanged();
    QTextCursor caret(document());
    caret.setPosition(int(mBreaks.shownIndex(from + text.size())));
    setTextCursor(caret);
}
