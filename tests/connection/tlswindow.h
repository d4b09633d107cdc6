#pragma once

#include "connectionfixture.h"

#include <QAction>

// What the TLS window tests ask of the window: its commands, its log and its newest line.
namespace tlswindow {

inline QAction *command(WindowFixture &window, const char *name)
{
    return window->findChild<QAction *>(QLatin1String(name));
}

// The first log line starting with head, or an empty text.
inline QString logStarting(const WindowFixture &window, const QString &head)
{
    for (const QString &line : window.log()) {
        if (line.startsWith(head))
            return line;
    }
    return QString();
}

inline bool waitLog(const WindowFixture &window, const QString &head, int timeout = Timeout)
{
    return QTest::qWaitFor([&] { return !logStarting(window, head).isEmpty(); }, timeout);
}

// The line of the newest row, or -1.
inline int newestLine(const WindowFixture &window)
{
    const int rows = window->ListView1->topLevelItemCount();
    return rows == 0 ? -1 : window->rowLine(rows - 1);
}

// The certificate file the last "TLS certificate: " line names.
inline QString loggedCertificateFile(const WindowFixture &window)
{
    QString file;
    for (const QString &line : window.log()) {
        if (line.startsWith(QStringLiteral("TLS certificate: ")))
            file = line.mid(17)
                       .section(QStringLiteral(" - SHA-256 "), 0, 0)
                       .remove(QStringLiteral(" (made now)"));
    }
    return file;
}

// Listens with TLS on 127.0.0.1 at a port the system picks; the listening line, or -1.
inline int listenWithTls(WindowFixture &window)
{
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    command(window, "actListenTls")->trigger();
    const int n = newestLine(window);
    return n >= 0 && window->Winsock[n] && window->Winsock[n]->isListener() ? n : -1;
}

} // namespace tlswindow
