#pragma once

// Shared by the tests that drive the real window in-process.

#include "lines/socketline.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

class WindowFixture
{
public:
    // Settings are read from and written to a directory of the test's own.
    WindowFixture()
    {
        QStandardPaths::setTestModeEnabled(true);
        window = std::make_unique<frmMain>(dir.path(), nullptr,
                                           dir.filePath(QStringLiteral("preferences.ini")));
        window->informationHook = [this](const QString &text) { informationBoxes.append(text); };
    }

    frmMain *operator->() const { return window.get(); }
    frmMain &operator*() const { return *window; }

    // The log pane's lines, without their CR LF.
    QStringList log() const
    {
        QStringList lines = window->txtLog->text().split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    bool logHas(const QString &line) const { return log().contains(line); }

    // Shows the window and makes it the active one, so shortcuts and focus work.
    bool showActive()
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }

    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // A real click in the middle of a widget.
    void clickWidget(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    // Listens on 127.0.0.1 at a port the system picks; returns the line's port, or 0.
    int listenOnLoopback()
    {
        window->txtIP->setText(QStringLiteral("127.0.0.1"));
        window->txtPort->setText(QStringLiteral("0"));
        click(window->cmdListen);
        for (int n = 0; n < frmMain::LineCount; ++n) {
            Line *line = window->Winsock[n];
            if (line && line->state() == SocketLine::Listening)
                return line->localPort();
        }
        return 0;
    }

    // The line that accepted the test's peer socket, once the window logged it; or -1.
    int acceptedLine(const QTcpSocket *peer, int timeout = 10000)
    {
        if (!QTest::qWaitFor([&] { return peer->state() == QAbstractSocket::ConnectedState; },
                             timeout))
            return -1;
        const QString accepted =
            QStringLiteral("Accepted to 127.0.0.1 - %1").arg(peer->localPort());
        if (!QTest::qWaitFor([&] { return logHas(accepted); }, timeout))
            return -1;
        for (int n = 0; n < frmMain::LineCount; ++n) {
            Line *line = window->Winsock[n];
            if (line && line->state() == SocketLine::Connected &&
                line->remotePort() == peer->localPort())
                return n;
        }
        return -1;
    }

    void selectRow(int row, bool selected = true)
    {
        window->ListView1->topLevelItem(row)->setSelected(selected);
    }

    QTemporaryDir dir;
    std::unique_ptr<frmMain> window;
    QStringList informationBoxes;
};
