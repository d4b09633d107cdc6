#include "window/datapanecommands.h"

#include "base/wholefile.h"
#include "settings/preferences.h"
#include "window/frmmain.h"
#include "window/hexview.h"
#include "window/textpane.h"

#include <QAction>
#include <QDir>
#include <QLabel>

namespace {
const QString ViewKey = QStringLiteral("dataPane/view");
const QString HexValue = QStringLiteral("hex");
} // namespace

DataPaneCommands::DataPaneCommands(frmMain *window)
    : QObject(window->txtIn), mWindow(window), mHexView(new HexView(window->txtIn)),
      mHexAction(new QAction(tr("Hex View"), window->txtIn)),
      mSaveAction(new QAction(tr("Save As..."), window->txtIn))
{
    setObjectName(QStringLiteral("dataPaneCommands"));
    TextPane *pane = window->txtIn;
    mHexView->hide();

    mHexAction->setObjectName(QStringLiteral("actDataHexView"));
    mHexAction->setCheckable(true);
    mHexAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    mHexAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(mHexAction, &QAction::toggled, this, [this](bool on) {
        setHexView(on);
        mWindow->preferences()->setValue(ViewKey, on ? HexValue : QStringLiteral("text"));
    });
    pane->addAction(mHexAction);

    mSaveAction->setObjectName(QStringLiteral("actDataSaveAs"));
    mSaveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    mSaveAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(mSaveAction, &QAction::triggered, this, &DataPaneCommands::saveAs);
    pane->addAction(mSaveAction);

    if (window->preferences()->value(ViewKey).toString() == HexValue) {
        const QSignalBlocker quiet(mHexAction);
        mHexAction->setChecked(true);
        setHexView(true);
    }
}

bool DataPaneCommands::hexView() const
{
    return mHexView->isVisibleTo(mWindow->txtIn);
}

void DataPaneCommands::setHexView(bool on)
{
    TextPane *pane = mWindow->txtIn;
    if (on == hexView())
        return;
    const bool hadFocus = pane->hasFocus() || mHexView->hasFocus();
    // The label says which view is in force; both texts fit its width.
    mWindow->Label5->setText(on ? tr("Data (Hex):") : tr("Data Arrival:"));
    pane->setReadOnly(on);
    // The text view lies idle under the dump; it catches up once shown again.
    pane->viewport()->setVisible(!on);
    mHexView->setVisible(on);
    if (on) {
        mHexView->raise();
    } else {
        pane->syncView();
    }
    if (hadFocus)
        (on ? static_cast<QWidget *>(mHexView) : pane)->setFocus();
    if (mHexAction->isChecked() != on) {
        const QSignalBlocker quiet(mHexAction);
        mHexAction->setChecked(on);
    }
}

void DataPaneCommands::saveAs()
{
    const QString file = mWindow->askSaveFileName(tr("Save As"));
    if (file.isEmpty())
        return;
    // One byte per character, as the text arrived; the old file stays if anything fails.
    const QString failure = writeWholeFile(file, mWindow->txtIn->text().toLatin1());
    if (!failure.isEmpty()) {
        mWindow->showWarning(
            tr("Could not save the data to %1: %2").arg(QDir::toNativeSeparators(file), failure));
    }
}
