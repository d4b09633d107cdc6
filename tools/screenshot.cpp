// Opens the window, runs a short loopback session through its own buttons and
// saves a picture of the window: screenshot <file.png> [--hex]
// With --hex the two ends then trade an MQTT CONNECT and CONNACK typed as hex, and the
// data pane shows them in its Hex view.

#include "lines/socketline.h"
#include "window/appicon.h"
#include "window/frmmain.h"
#include "window/hexview.h"
#include "window/textpane.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace {

// Lets events run until done() holds; false when the time runs out first.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    // WaitForMoreEvents sleeps until an event comes, so in an idle program neither done() nor the
    // deadline would be looked at again. This timer wakes the loop about every 10 ms.
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Gives the first row whose column 4 equals type, or -1 if there is none. The number is a
// position, not a handle: it goes stale if rows above it come or go.
int rowOfType(const frmMain &window, const QString &type)
{
    for (int row = 0; row < window.ListView1->topLevelItemCount(); ++row) {
        if (window.ListView1->topLevelItem(row)->text(4) == type)
            return row;
    }
    return -1;
}

// Sets the state of every row, so an earlier selection never lingers; a row of -1 matches nothing
// and clears them all.
void selectOnly(frmMain &window, int row)
{
    for (int r = 0; r < window.ListView1->topLevelItemCount(); ++r)
        window.ListView1->topLevelItem(r)->setSelected(r == row);
}

// topLevelItem() gives null for a row that doesn't exist, -1 included, so a missing row counts as
// not complete and the caller's wait ends in its timeout.
bool sendComplete(const frmMain &window, int row)
{
    const QTreeWidgetItem *item = window.ListView1->topLevelItem(row);
    return item && item->text(5) == QLatin1String("All") && item->text(6) == QLatin1String("None");
}

// Returns the exit status, so main can report and leave in one statement.
int fail(const char *what)
{
    std::fprintf(stderr, "screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options out of argc and argv, so only the tool's
    // arguments are counted here. The argc test comes first because argv[2] may not exist.
    const bool hex = argc == 3 && qstrcmp(argv[2], "--hex") == 0;
    if (argc != 2 && !hex)
        return fail("usage: peerlane-screenshot <file.png> [--hex]");
    const QString output = QString::fromLocal8Bit(argv[1]);
    QCoreApplication::setApplicationName(QStringLiteral("peerlane"));
    QApplication::setWindowIcon(appIcon());

    // Nobody's real settings are read or written.
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the window, so it is destroyed after it: the directory is still there while
    // the window closes.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return fail("no temporary directory");

    frmMain window(settingsDir.path(), nullptr, settingsDir.filePath(QStringLiteral("prefs.ini")));
    window.show();
    if (!waitUntil([&] { return window.isVisible(); }))
        return fail("the window did not show");

    window.txtIP->setText(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free port, so runs don't collide; the real number is read back
    // from localPort() for the connecting side.
    window.txtPort->setText(QStringLiteral("0"));
    window.cmdListen->click();
    Line *server = window.Winsock[0];
    if (!server || server->state() != SocketLine::Listening)
        return fail("could not listen on 127.0.0.1");

    window.txtIPConnect->setText(QStringLiteral("127.0.0.1"));
    window.txtCRemotePort->setText(QString::number(server->localPort()));
    window.cmdConnect->click();
    if (!waitUntil([&] {
            return rowOfType(window, QStringLiteral("In")) >= 0 &&
                   window.txtLog->text().contains(QLatin1String("Connected to"));
        }))
        return fail("the loopback connection did not come up");
    const int outRow = rowOfType(window, QStringLiteral("Out"));
    const int inRow = rowOfType(window, QStringLiteral("In"));

    // The client side sends a request...
    window.txtURL->setText(QStringLiteral("index.html"));
    window.txtOut->setText(QStringLiteral("GET /index.html HTTP/1.0\r\n"
                                          "Host: 127.0.0.1\r\n"
                                          "User-Agent: Peerlane\r\n\r\n"));
    selectOnly(window, outRow);
    window.cmdSend->click();
    // Both conditions are needed: the sender's row can be complete before the other end has read
    // the data. The text waited for is in the last header line, so the earlier lines have arrived
    // too.
    if (!waitUntil([&] {
            return sendComplete(window, outRow) &&
                   window.txtIn->text().contains(QLatin1String("User-Agent"));
        }))
        return fail("the request did not arrive");

    // ...and the server side answers it.
    window.txtOut->setText(QStringLiteral("HTTP/1.0 200 OK\r\n"
                                          "Content-Type: text/plain\r\n\r\n"
                                          "Hello from Peerlane\r\n"));
    selectOnly(window, inRow);
    window.cmdSend->click();
    if (!waitUntil([&] {
            return sendComplete(window, inRow) &&
                   window.txtIn->text().contains(QLatin1String("Hello from Peerlane"));
        }))
        return fail("the reply did not arrive");
    // Adds to the selection instead of replacing it, so without --hex both ends are selected in
    // the picture.
    window.ListView1->topLevelItem(outRow)->setSelected(true);

    if (hex) {
        auto trigger = [&](const char *name) {
            if (auto *action = window.findChild<QAction *>(QLatin1String(name)))
                action->trigger();
        };
        trigger("actSendHex");
        trigger("actDataHexView");
        window.cmdClear[0]->click();
        window.cmdClear[2]->click();
        // Sends hexText from the given row and waits for the log to show what arrived; false means
        // the wait timed out.
        const auto trade = [&](int row, const char *hexText, const char *arrived) {
            window.txtOut->setText(QString::fromLatin1(hexText));
            selectOnly(window, row);
            window.cmdSend->click();
            return waitUntil([&] {
                return sendComplete(window, row) &&
                       window.txtLog->text().contains(QLatin1String(arrived));
            });
        };
        // Twelve bytes before the line break and four after make 16. The second byte agrees: 0E is
        // 14, the length of what follows the two-byte header.
        if (!trade(outRow, "10 0E 00 04 4D 51 54 54 04 02 00 3C\r\n00 02 69 64", "Recv=16 bytes"))
            return fail("the CONNECT did not arrive");
        // Two header bytes plus the two that the 02 announces make 4.
        if (!trade(inRow, "20 02 00 00", "Recv=4 bytes"))
            return fail("the CONNACK did not arrive");
    }

    for (TextPane *pane : {window.txtIn, window.txtOut, window.txtLog})
        pane->syncView();
    // The dump, like the panes, catches up once a frame; the picture is taken before that.
    if (auto *dump = window.txtIn->findChild<HexView *>())
        dump->syncView();
    QCoreApplication::processEvents();
    // The format is given outright, so the file is a PNG whatever its extension.
    if (!window.grab().save(output, "PNG"))
        return fail("could not write the picture");
    // The path goes to stdout only once the picture is saved; failures go to stderr.
    std::printf("%s\n", qPrintable(output));
    return 0;
}
