/*
 * Drives the send pane's Text, UTF-8 and Hex modes and its escapes, and the data pane's UTF-8
 * View, and compares the result with the exact bytes or text at the other end. The tests reach the
 * modes through named actions on txtOut and the view through one on txtIn, as the menus and
 * shortcuts do. Some talk to a plain fixture peer that collects bytes; two start a Python program
 * that decodes or serves UTF-8 by itself, and are skipped without python3. Further tests cover the
 * shortcuts and how the choices carry over to later windows.
 */
#include "connectionfixture.h"

#include "window/utf8view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>

// Text beyond Latin-1: the send pane's UTF-8 mode and escapes, and the data pane's UTF-8
// View, with real peers on 127.0.0.1 that care whether the bytes are UTF-8.
class tst_SendUtf8 : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheBytesTheModeSpells_data();
    void sendsTheBytesTheModeSpells();
    void badEscapeSendsNothing_data();
    void badEscapeSendsNothing();
    void escapesStandAsideInHexMode();
    void choicesAreKeptForTheNextWindow();
    void peerThatRejectsInvalidUtf8_data();
    void peerThatRejectsInvalidUtf8();
    void httpJsonReadInUtf8View();
    void utf8ShortcutsInBothPanes_data();
    void utf8ShortcutsInBothPanes();
};

namespace {

// Finds an action by its object name among the children of txtOut. It gives null for an unknown
// name, and callers use the result unchecked, so a renamed action crashes the test instead of
// failing it.
QAction *sendAction(const frmMain &window, const char *name)
{
    return window.txtOut->findChild<QAction *>(QLatin1String(name));
}

// The session with the send modes at hand.
struct Session : PeerSession
{
    // Chooses the mode and the escapes as a user would, by the shortcuts.
    void choose(const char *mode, bool escapes)
    {
        // A mode is set by triggering its action, whatever was chosen before. The escapes are a
        // toggle, so the shortcut is pressed only if the present state differs:
        // choose("actSendText", true) on a new window presses it once.
        sendAction(*window, mode)->trigger();
        if (sendAction(*window, "actSendEscapes")->isChecked() != escapes) {
            // The key press is meant for the send pane, so the pane gets the focus first.
            window->txtOut->setFocus();
            QTest::keyClick(window->txtOut, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        }
    }
};

// Runs a Python program that prints its port, then serves on it.
bool startPython(ProgramPeer &peer, const QString &program, QString &port)
{
    // False covers a missing python3, a program that ended early and one that printed no usable
    // port. The caller cannot tell these apart.
    if (!ProgramPeer::available(QStringLiteral("python3")))
        return false;
    // With -u Python does not buffer its output. Into a pipe, the port would otherwise stay in the
    // buffer while the program blocks in accept().
    peer.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-c"), program});
    QByteArray out;
    const bool said = QTest::qWaitFor(
        [&] {
            // Output can come in pieces, so it is gathered until a newline shows that the number
            // is complete. A program that has ended stops the wait early.
            out += peer.process.readAllStandardOutput();
            return out.contains('\n') || peer.process.state() == QProcess::NotRunning;
        },
        Timeout);
    port = QString::fromLatin1(out).trimmed();
    return said && port.toUShort() != 0;
}

} // namespace

// Each row pairs what is typed with the bytes expected on the wire. The typed escapes are doubled
// in the C++ source: "\\x41" is the four characters \x41 in the pane.
void tst_SendUtf8::sendsTheBytesTheModeSpells_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("caption");
    // Covers UTF-8 sequences of one to four bytes: h is 68, U+00E9 is C3 A9, U+20AC is E2 82 AC
    // and U+1F600 is F0 9F 98 80.
    QTest::newRow("UTF-8: any character")
        << QByteArray("actSendUtf8") << false << QStringLiteral("h\u00e9 \u20ac\U0001F600")
        << QByteArray("h\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80") << "Send UTF-8:";
    QTest::newRow("UTF-8: a backslash is a backslash without escapes")
        << QByteArray("actSendUtf8") << false << "\\n\\x41" << QByteArray("\\n\\x41")
        << "Send UTF-8:";
    QTest::newRow("Text: one byte a character, as before")
        << QByteArray("actSendText") << false << QStringLiteral("h\u00e9") << QByteArray("h\xe9")
        << "Send Data:";
    // The expected bytes hold a zero, which would end a plain C string, so the length is given: a,
    // CR, LF, 00, FF, backslash and E9 make 7.
    QTest::newRow("Text with escapes")
        << QByteArray("actSendText") << true << QStringLiteral("a\\r\\n\\0\\xff\\\\\u00e9")
        << QByteArray("a\r\n\0\xff\\\xe9", 7) << "Send Data:";
    // The typed character U+00E9 is encoded as C3 A9, while the escape \xe9 beside it puts the
    // single byte E9 on the wire. The result is deliberately not valid UTF-8 as a whole.
    QTest::newRow("UTF-8 with escapes: a raw byte stays one byte")
        << QByteArray("actSendUtf8") << true << QStringLiteral("\u00e9\\xe9\\t")
        << QByteArray("\xc3\xa9\xe9\t") << "Send UTF-8:";
}

void tst_SendUtf8::sendsTheBytesTheModeSpells()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, escapes);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, caption);
    Session s;
    QVERIFY(s.ready());
    s.choose(mode.constData(), escapes);
    QCOMPARE(sendAction(*s.window, "actSendEscapes")->isChecked(), escapes);
    QCOMPARE(s.window->Label6->text(), caption);
    // The caption changes with the mode, so the longest one must still fit the label's fixed
    // place; the text is measured in the label's own font.
    QVERIFY(s.window->Label6->fontMetrics().horizontalAdvance(caption) <=
            s.window->Label6->width());
    s.window->txtOut->setText(text);
    s.window.click(s.window->cmdSend);
    // The whole buffer is compared, so an extra byte, such as an added line end, fails the test
    // too.
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.front(), bytes, Timeout);
    // The pane keeps the text as typed.
    QCOMPARE(s.window->txtOut->text(), text);
    QVERIFY(s.window.informationBoxes.isEmpty());
}

void tst_SendUtf8::badEscapeSendsNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString rule =
        QStringLiteral("; an escape is \\r, \\n, \\t, \\0, \\\\ or \\x and two hex digits.");
    QTest::newRow("unknown escape")
        << "ok\r\n\\q"
        << "Not sent: line 2, column 2 of the text holds \"q\" (U+0071) after \"\\\"" + rule;
    // The text is three characters long, so its end is reported as column 4, one past the last
    // character; the message quotes the unfinished escape as far as it goes.
    QTest::newRow("one hex digit")
        << "\\x4"
        << "Not sent: the text ends at line 1, column 4 after \"\\x4\"" + rule;
    QTest::newRow("lone backslash at the end")
        << "ab\\"
        << "Not sent: the text ends at line 1, column 4 after \"\\\"" + rule;
}

// A bad escape must stop the whole send, including the good text before it. In the first row "ok"
// and a line break come before the fault.
void tst_SendUtf8::badEscapeSendsNothing()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Session s;
    QVERIFY(s.ready());
    s.choose("actSendUtf8", true);
    s.window->txtOut->setText(text);
    s.window.click(s.window->cmdSend);
    QCOMPARE(s.window.informationBoxes, QStringList{message});
    // The refusal comes before the log entry that marks a send as begun.
    QVERIFY(!s.window.log().join(u'\n').contains(QStringLiteral("Sent msg")));

    // What the peer gets next is the next good send alone.
    s.window->txtOut->setText(QStringLiteral("\\x41"));
    // The peer's buffer must be exactly "A". Had any part of the refused text gone out, it would
    // stand in front of it.
    s.window.click(s.window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.front(), QByteArray("A"), Timeout);
    QCOMPARE(s.window.informationBoxes.size(), 1);
}

// Hex text has no escapes: the choice is kept but greyed while Hex is in force.
void tst_SendUtf8::escapesStandAsideInHexMode()
{
    // The text "5c 41" stands for the bytes 5C and 41, which are a backslash and A. The backslash
    // made this way must reach the peer as data and not begin an escape.
    Session s;
    QVERIFY(s.ready());
    s.choose("actSendText", true);
    sendAction(*s.window, "actSendHex")->trigger();
    QAction *escapes = sendAction(*s.window, "actSendEscapes");
    QVERIFY(!escapes->isEnabled());
    QVERIFY(escapes->isChecked());
    QCOMPARE(s.window->Label6->text(), QStringLiteral("Send Hex:"));
    s.window->txtOut->setText(QStringLiteral("5c 41"));
    s.window.click(s.window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(s.peers.received.front(), QByteArray("\\A"), Timeout);
    // Leaving Hex gives the choice back; it stayed checked while it was disabled.
    sendAction(*s.window, "actSendUtf8")->trigger();
    QVERIFY(escapes->isEnabled());
}

// The later windows are created while the first is still open, so a choice has to be written when
// it is made. Writing it as the window closes would be too late for them.
void tst_SendUtf8::choicesAreKeptForTheNextWindow()
{
    WindowFixture window;
    const QString preferences = window.dir.filePath(QStringLiteral("preferences.ini"));
    // The defaults are today's: Text, no escapes.
    QVERIFY(sendAction(*window, "actSendText")->isChecked());
    QVERIFY(!sendAction(*window, "actSendEscapes")->isChecked());
    QCOMPARE(window->Label6->text(), QStringLiteral("Send Data:"));
    sendAction(*window, "actSendUtf8")->trigger();
    sendAction(*window, "actSendEscapes")->trigger();
    {
        // The new window shares the folder and the preferences file with the first, which is how
        // it learns the choices.
        frmMain next(window.dir.path(), nullptr, preferences);
        // Replaces the information box with nothing, so a message cannot hold up the test.
        next.informationHook = [](const QString &) {};
        QVERIFY(sendAction(next, "actSendUtf8")->isChecked());
        QVERIFY(sendAction(next, "actSendEscapes")->isChecked());
        QCOMPARE(next.Label6->text(), QStringLiteral("Send UTF-8:"));
    }
    // Triggering actSendEscapes a second time turns it off. The last window therefore shows that
    // going back to the defaults is kept as well, not just leaving them.
    sendAction(*window, "actSendText")->trigger();
    sendAction(*window, "actSendEscapes")->trigger();
    frmMain last(window.dir.path(), nullptr, preferences);
    QVERIFY(sendAction(last, "actSendText")->isChecked());
    QVERIFY(!sendAction(last, "actSendEscapes")->isChecked());
    // The choices belong in the preferences file; making them must not create peerlane.ini in the
    // window's folder.
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));
}

void tst_SendUtf8::utf8ShortcutsInBothPanes_data()
{
    QTest::addColumn<int>("modifiers");
    // Input methods (IBus on GNOME) take Ctrl+Shift+U; Ctrl+Alt+U reaches the window.
    QTest::newRow("Ctrl+Alt+U") << int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("Ctrl+Shift+U, where it reaches the window")
        << int(Qt::ControlModifier | Qt::ShiftModifier);
}

void tst_SendUtf8::utf8ShortcutsInBothPanes()
{
    QFETCH(int, modifiers);
    const auto keys = Qt::KeyboardModifiers(modifiers);
    WindowFixture window;
    // Qt delivers shortcuts to the active window, so the window has to be shown and active before
    // the keys are pressed.
    QVERIFY(window.showActive());

    window->txtOut->setFocus();
    QTest::keyClick(window->txtOut, Qt::Key_U, keys);
    QVERIFY(sendAction(*window, "actSendUtf8")->isChecked());
    QCOMPARE(window->Label6->text(), QStringLiteral("Send UTF-8:"));

    QAction *view = window->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"));
    window->txtIn->setFocus();
    // The same keys mean a different thing in each pane: in txtOut they choose the send mode, in
    // txtIn they toggle the view. The focus decides which.
    QTest::keyClick(window->txtIn, Qt::Key_U, keys);
    QVERIFY(view->isChecked());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data (UTF-8):"));
    // And off again, from the view that now has the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, keys);
    QVERIFY(!view->isChecked());
    QCOMPARE(window->Label5->text(), QStringLiteral("Data Arrival:"));
}

void tst_SendUtf8::peerThatRejectsInvalidUtf8_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("escapes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("answer");
    // The answer counts characters, not bytes: h, U+00E9, l, l, o, space, U+20AC and U+1F600 make
    // 8, though they take 15 bytes in UTF-8.
    QTest::newRow("UTF-8") << QByteArray("actSendUtf8") << false
                           << QStringLiteral("h\u00e9llo \u20ac\U0001F600\n")
                           << QStringLiteral("OK 8 h\u00e9llo \u20ac\U0001F600\n");
    // Text mode sends U+00E9 as the single byte E9 at offset 1. The next byte, l, cannot continue
    // a sequence, so decoding stops at 1.
    QTest::newRow("Text, rejected at the first byte beyond ASCII")
        << QByteArray("actSendText") << false << QStringLiteral("h\u00e9llo\n")
        << QStringLiteral("BAD 1\n");
    // The escapes spell C3 A9, which the peer decodes to one character, so "caf" and it make 4.
    QTest::newRow("Text with escapes spelling UTF-8")
        << QByteArray("actSendText") << true << QStringLiteral("caf\\xc3\\xa9\\n")
        << QStringLiteral("OK 4 caf\u00e9\n");
}

// The peer reads a line and answers in UTF-8 with its length in characters, or says
// where the bytes stop being UTF-8. The answer is read in the UTF-8 View.
void tst_SendUtf8::peerThatRejectsInvalidUtf8()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, escapes);
    QFETCH(QString, text);
    QFETCH(QString, answer);
    // The program binds port 0, so the system picks a free port, which it prints for startPython.
    // It reads until a newline or the end of the stream, and answers with the decoded line or with
    // e.start, the offset of the first bad byte.
    const QString program = QStringLiteral(R"(
import socket
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1])
c, _ = s.accept()
data = b''
while not data.endswith(b'\n'):
    more = c.recv(4096)
    if not more:
        break
    data += more
try:
    line = data.decode('utf-8').rstrip('\n')
    c.sendall(('OK %d %s\n' % (len(line), line)).encode('utf-8'))
except UnicodeDecodeError as e:
    c.sendall(b'BAD %d\n' % e.start)
c.close()
)");
    ProgramPeer peer;
    QString port;
    if (!startPython(peer, program, port))
        QSKIP("python3 is not available");

    WindowFixture window;
    window->chkHide->setChecked(true);
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(port);
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - ") + port),
                             Timeout);
    // The outgoing line is the window's only one, so it is at row 0.
    window.selectRow(0);
    sendAction(*window, mode.constData())->trigger();
    if (escapes)
        sendAction(*window, "actSendEscapes")->trigger();
    window->txtOut->setText(text);
    window.click(window->cmdSend);

    window->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"))->trigger();
    auto *view = window->txtIn->findChild<Utf8View *>();
    // The comma expression calls syncView() before each comparison. The answer may arrive in
    // pieces, and the view has to be brought up to date with the pane on every try.
    QTRY_COMPARE_WITH_TIMEOUT((view->syncView(), view->text()), answer, Timeout);
    QVERIFY(window.informationBoxes.isEmpty());
}

// A JSON body with characters beyond Latin-1, fetched with HTTP GET and read decoded.
void tst_SendUtf8::httpJsonReadInUtf8View()
{
    QTemporaryDir root;
    QFile body(root.filePath(QStringLiteral("data.json")));
    const QString json = QStringLiteral("{\"city\": \"K\u00f8benhavn\", \"price\": \"12 \u20ac\", "
                                        "\"mood\": \"\U0001F600\"}\n");
    QVERIFY(body.open(QIODevice::WriteOnly));
    body.write(json.toUtf8());
    body.close();

    ProgramPeer server;
    if (!ProgramPeer::available(QStringLiteral("python3")))
        QSKIP("python3 is not available");
    // http.server serves its working directory, so this must be set before the start for data.json
    // to be found.
    server.process.setWorkingDirectory(root.path());
    // The line with the port is wanted whichever output stream it is written to, so the two are
    // merged.
    server.process.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                  QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    QByteArray output;
    const QRegularExpression serving(QStringLiteral("Serving HTTP on 127\\.0\\.0\\.1 port (\\d+)"));
    QRegularExpressionMatch match;
    // Every try appends the new output and matches the whole of it again, so the announcement is
    // found even if it comes in pieces. The match is left in place for captured(1).
    QTRY_VERIFY_WITH_TIMEOUT((output += server.process.readAll(),
                              match = serving.match(QString::fromLatin1(output)), match.hasMatch()),
                             Timeout);
    const QString port = match.captured(1);

    WindowFixture window;
    window->chkHide->setChecked(true);
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(port);
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - ") + port),
                             Timeout);
    window->txtURL->setText(QStringLiteral("data.json"));
    window.click(window->cmdGET);
    // The request goes out with the click on cmdSend, which sends to the selected rows, so the
    // line is selected between the two clicks.
    window.selectRow(0);
    window.click(window->cmdSend);
    window->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"))->trigger();
    auto *view = window->txtIn->findChild<Utf8View *>();
    // The body comes after the headers' blank line, decoded; the pane keeps its bytes.
    QTRY_VERIFY_WITH_TIMEOUT(
        (view->syncView(), view->text().endsWith(QStringLiteral("\r\n\r\n") + json)), Timeout);
    // The data pane shows one character per byte: U+00F8 appears there as the two characters C3
    // and B8, while the view shows it as one.
    QVERIFY(window->txtIn->text().endsWith(QString::fromLatin1(json.toUtf8())));
    QVERIFY(view->text().startsWith(QStringLiteral("HTTP/1.0 200 OK\r\n")));
}

QTEST_MAIN(tst_SendUtf8)
#include "tst_sendutf8.moc"
