#include "typingscenarios.h"

#include "probes.h"
#include "scenarios.h"

#include "window/frmmain.h"
#include "window/textpane.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

constexpr int Keys = 15;

// The window thread's time for one user action: the action, then every event it left
// behind (layout, repaint), as the event loop would run them before the next key.
template <typename Action> double windowMs(Action action)
{
    QElapsedTimer clock;
    clock.start();
    action();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

// Pastes TypingPasteChars of 80-character lines (when full), puts the caret in the middle
// of a line halfway down, and types Keys letters there.
int typing(bool full)
{
    QTemporaryDir dir;
    frmMain window(dir.path(), nullptr, dir.filePath(QStringLiteral("preferences.ini")));
    window.informationHook = [](const QString &) {};
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        std::fprintf(stderr, "bench: window not active\n");
    TextPane *pane = window.txtOut;
    pane->setFocus();

    QString text;
    qsizetype caret = 0; // in the exact text
    double pasteMs = 0;
    if (full) {
        const QString lines = QString::fromLatin1(linesPattern());
        text.reserve(TypingPasteChars);
        while (text.size() < TypingPasteChars)
            text.append(QStringView(lines).left(TypingPasteChars - text.size()));
        QGuiApplication::clipboard()->setText(text);
        pasteMs = windowMs([&] { QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier); });
        // 80 exact characters a line, 79 shown (CR LF is one break).
        const qsizetype line = text.size() / 80 / 2;
        caret = line * 80 + 10;
        QTextCursor cursor(pane->document());
        cursor.setPosition(int(line * 79 + 10));
        pane->setTextCursor(cursor);
    }

    QList<double> keys;
    QString typed;
    for (int k = 0; k < Keys; ++k) {
        const char letter = char('a' + k);
        typed.append(QLatin1Char(letter));
        keys.append(windowMs([&] { QTest::keyClick(pane, letter); }));
    }
    std::sort(keys.begin(), keys.end());
    text.insert(caret, typed);
    report("key_ms", keys.at(keys.size() / 2));
    report("worst_key_ms", keys.last());
    report("paste_ms", pasteMs);
    report("intact", pane->text() == text);
    return 0;
}

} // namespace

Children typingChildren()
{
    return {
        {"typing-window", [] { return typing(true); }},
        {"typing-empty", [] { return typing(false); }},
    };
}

} // namespace bench
