#pragma once

// The real window as every scenario drives it, with its own settings folder.

#include "lines/socketline.h"
#include "runcontrol.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace bench {

struct Window
{
    // prepare runs before the window is shown, on a fresh preferences file: the user's own
    // (a pane left in Hex view, Auto Reply rules) must not change what is measured.
    explicit Window(const std::function<void(frmMain &)> &prepare = {})
    {
        w = std::make_unique<frmMain>(dir.path(), nullptr,
                                      dir.filePath(QStringLiteral("preferences.ini")));
        w->informationHook = [](const QString &) {};
        if (prepare)
            prepare(*w);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            std::fprintf(stderr, "bench: window not exposed\n");
    }

    void trigger(const char *action) { w->findChild<QAction *>(QLatin1String(action))->trigger(); }

    // Listens on line 0 at 127.0.0.1 with a port the system picks.
    quint16 listen()
    {
        w->txtIP->setText(QStringLiteral("127.0.0.1"));
        w->txtPort->setText(QStringLiteral("0"));
        w->cmdListen_Click();
        return w->Winsock[0] ? quint16(w->Winsock[0]->localPort()) : 0;
    }

    // The count of the newest "Recv=" log line, whatever the locale groups its digits with.
    qint64 lastRecv() const
    {
        const QString &log = w->txtLog->text();
        const qsizetype at = log.lastIndexOf(QLatin1String("Recv="));
        if (at < 0)
            return 0;
        qint64 n = 0;
        const qsizetype end = log.indexOf(QLatin1String(" bytes"), at);
        for (qsizetype i = at + 5; i < end; ++i) {
            if (log.at(i).isDigit())
                n = n * 10 + log.at(i).digitValue();
        }
        return n;
    }

    bool logEndsWith(const QString &line) const
    {
        return w->txtLog->text().endsWith(line + QStringLiteral("\r\n"));
    }

    // Waits for the In row of line 1 and selects it.
    bool selectLineOne()
    {
        if (!waitUntil([this] { return w->findRow(1) >= 0; }, 10000))
            return false;
        w->ListView1->topLevelItem(w->findRow(1))->setSelected(true);
        return true;
    }

    QTemporaryDir dir;
    std::unique_ptr<frmMain> w;
};

} // namespace bench
