#include "window/datapanecommands.h"

#include "base/characters.h"
#include "base/wholefile.h"
#include "settings/preferences.h"
#include "window/frmmain.h"
#include "window/hexview.h"
#include "window/textpane.h"
#include "window/utf8view.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPointer>

namespace {
const QString ViewKey = QStringLiteral("dataPane/view");
const QString TextValue = QStringLiteral("text");
const QString HexValue = QStringLiteral("hex");
const QString Utf8Value = QStringLiteral("utf8");
} // namespace

DataPaneCommands::DataPaneCommands(frmMain *window)
    : QObject(window->txtIn), mWindow(window), mHexView(new HexView(window->txtIn)),
      mUtf8View(new Utf8View(window->txtIn)),
      mSaveAction(new QAction(tr("Save As..."), window->txtIn))
{
    setObjectName(QStringLiteral("dataPaneCommands"));
    TextPane *pane = window->txtIn;
    mHexView->hide();
    mUtf8View->hide();

    mHexAction = addViewAction("actDataHexView", tr("Hex View"), View::Hex);
    mHexAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    mUtf8Action = addViewAction("actDataUtf8View", tr("UTF-8 View"), View::Utf8);
    // Input methods take Ctrl+Shift+U for typing a character by its code; where it still
    // reaches the window it works too.
    mUtf8Action->setShortcuts({QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)});

    mSaveAction->setObjectName(QStringLiteral("actDataSaveAs"));
    mSaveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    mSaveAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(mSaveAction, &QAction::triggered, this, &DataPaneCommands::saveAs);
    pane->addAction(mSaveAction);

    // Unknown values, from a newer or a hand-edited file, read as the text view.
    const QString saved = window->preferences()->value(ViewKey).toString();
    setView(saved == HexValue ? View::Hex : saved == Utf8Value ? View::Utf8 : View::Text);
}

// A view is a checkable action: checking it shows that view, unchecking it the text.
QAction *DataPaneCommands::addViewAction(const char *name, const QString &text, View view)
{
    auto *action = new QAction(text, mWindow->txtIn);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(true);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::toggled, this, [this, view](bool on) {
        setView(on ? view : View::Text);
        const View now = this->view();
        mWindow->preferences()->setValue(ViewKey, now == View::Hex    ? HexValue
                                                  : now == View::Utf8 ? Utf8Value
                                                                      : TextValue);
    });
    mWindow->txtIn->addAction(action);
    return action;
}

DataPaneCommands::View DataPaneCommands::view() const
{
    if (mHexView->isVisibleTo(mWindow->txtIn))
        return View::Hex;
    if (mUtf8View->isVisibleTo(mWindow->txtIn))
        return View::Utf8;
    return View::Text;
}

QWidget *DataPaneCommands::viewWidget(View view) const
{
    switch (view) {
    case View::Hex:
        return mHexView;
    case View::Utf8:
        return mUtf8View;
    case View::Text:
        break;
    }
    return mWindow->txtIn;
}

void DataPaneCommands::setView(View view)
{
    TextPane *pane = mWindow->txtIn;
    const View was = this->view();
    if (view != was) {
        const bool hadFocus = viewWidget(was)->hasFocus() || pane->hasFocus();
        // The label says which view is in force; each text fits its width.
        mWindow->Label5->setText(view == View::Hex    ? tr("Data (Hex):")
                                 : view == View::Utf8 ? tr("Data (UTF-8):")
                                                      : tr("Data Arrival:"));
        pane->setReadOnly(view != View::Text);
        // The text view lies idle under the others; it catches up once shown again.
        pane->viewport()->setVisible(view == View::Text);
        // The one going first: it gives the pane back its bar, which the new one takes away.
        for (QWidget *other : std::initializer_list<QWidget *>{mHexView, mUtf8View})
            if (other != viewWidget(view))
                other->hide();
        if (view == View::Text) {
            pane->syncView();
        } else {
            viewWidget(view)->show();
            viewWidget(view)->raise();
        }
        if (hadFocus)
            viewWidget(view)->setFocus();
    }
    for (auto [action, shows] : {std::pair{mHexAction, View::Hex}, {mUtf8Action, View::Utf8}}) {
        if (action->isChecked() != (view == shows)) {
            const QSignalBlocker quiet(action);
            action->setChecked(view == shows);
        }
    }
}

void DataPaneCommands::saveAs()
{
    saveText(mWindow, mWindow->txtIn);
}

void DataPaneCommands::saveText(frmMain *window, const TextPane *pane)
{
    const QPointer<const TextPane> guard(pane);
    const QString file = window->askSaveFileName(tr("Save As"));
    if (file.isEmpty() || !guard)
        return;
    // One byte per character, as the text arrived; the old file stays if anything fails.
    const QString failure = writeWholeFile(file, toLatin1Bytes(pane->text()));
    if (!failure.isEmpty()) {
        window->showWarning(
            tr("Could not save the data to %1: %2").arg(QDir::toNativeSeparators(file), failure));
    }
}
