#include "window/frmmain.h"

#include "base/numbers.h"
#include "connection/autoreplycommands.h"
#include "connection/relaycommands.h"
#include "connection/repeatcommands.h"
#include "connection/sendjobs.h"
#include "connection/tlscommands.h"
#include "connection/udpcommands.h"
#include "lines/socketline.h"
#include "settings/historyselection.h"
#include "settings/preferences.h"
#include "window/appicon.h"
#include "window/datapanecommands.h"
#include "window/logpanecommands.h"
#include "window/sendpanecommands.h"
#include "window/tablecommands.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>

namespace {
const QString Title = QStringLiteral("Peerlane");
}

frmMain::frmMain(const QString &appDir, QWidget *parent, const QString &preferencesFile)
    : QWidget(parent), mPreferences(std::make_unique<Preferences>(preferencesFile))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Title);
    setWindowIcon(appIcon());
    // CustomizeWindowHint drops the default decorations, so only the hints listed here apply;
    // maximize is left out, which suits the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(687, 532); // 10305 x 7980 twips
    mSendJobs = new SendJobs(this);
    createControls();
    wireControls();
    HistorySelection::install(List1);
    TableCommands::install(this);
    mAutoReplyCommands = new AutoReplyCommands(this);
    mRepeatCommands = new RepeatCommands(this);
    mTlsCommands = new TlsCommands(this);
    mUdpCommands = new UdpCommands(this);
    mRelayCommands = new RelayCommands(this);
    mSendPaneCommands = new SendPaneCommands(this);
    // Not kept in a member: it parents itself to txtIn, which owns it. Its constructor already
    // reads preferences(), so mPreferences has to exist by now.
    new DataPaneCommands(this);
    mLogPaneCommands = new LogPaneCommands(this);
    createLine(0);
    // With 1920 x 1040 available from 0,0 the centres are 959,519 and 343,265, so the window moves
    // to 616,254.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    mVer = plainDecimal(PEERLANE_VERSION_MAJOR) + QLatin1Char('.') +
           plainDecimal(PEERLANE_VERSION_MINOR) + QLatin1Char('.') +
           plainDecimal(PEERLANE_VERSION_PATCH);
    mAppPath = QDir::toNativeSeparators(appDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                         : appDir);
    // Native separators come first, so this test sees the right character; a root path already
    // ends in one and gets no second.
    if (!mAppPath.endsWith(QDir::separator()))
        mAppPath.append(QDir::separator());
    LoadSettings();
    SetTitle(Winsock[0]->localIP());
    addColumns();
}

frmMain::~frmMain()
{
    // Lines must not call back into a half-destroyed window.
    for (const auto &line : Winsock) {
        if (line)
            line->disconnect(this);
    }
}

void frmMain::SetTitle(const QString &ip)
{
    setWindowTitle(Title + QStringLiteral(" v") + mVer + QStringLiteral("  [") + ip +
                   QStringLiteral("] - ") + QStringLiteral(PEERLANE_PUBLISHER_URL));
}

void frmMain::showInformation(const QString &text)
{
    showMessageBox(BoxIcon::Information, text);
}

void frmMain::showWarning(const QString &text)
{
    showMessageBox(BoxIcon::Warning, text);
}

void frmMain::showMessageBox(BoxIcon icon, const QString &text)
{
    // Either hook suppresses the box; with both set, both are called.
    if (informationHook || messageBoxHook) {
        if (messageBoxHook)
            messageBoxHook(icon, text);
        if (informationHook)
            informationHook(text);
        return;
    }
    QMessageBox box(icon == BoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    Title, text, QMessageBox::Ok, this);
    // Otherwise Qt guesses the format, and a file name or error text resembling HTML would be
    // rendered as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString frmMain::askSaveFileName(const QString &caption, bool appending)
{
    if (fileDialogHook)
        return fileDialogHook(caption, true);
    // Cancelling gives an empty string, which callers such as DataPaneCommands::saveText take as
    // nothing to do.
    return QFileDialog::getSaveFileName(this, caption, QString(), QString(), nullptr,
                                        appending ? QFileDialog::DontConfirmOverwrite
                                                  : QFileDialog::Options());
}

QString frmMain::askOpenFileName(const QString &caption)
{
    if (fileDialogHook)
        return fileDialogHook(caption, false);
    return QFileDialog::getOpenFileName(this, caption);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Sends still waiting their turn are not started any more.
    mClosing = true;
    mSendJobs->stop();
    // The destructor does not save, so destroying the window without closing it skips this.
    SaveSettings();
    event->accept();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && (watched == txtIP || watched == txtIPConnect))
        addressBox_Click();
    // The base returns false, so the press still reaches the address box.
    return QWidget::eventFilter(watched, event);
}
