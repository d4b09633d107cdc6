/*
 * Checks the send pane's Text and Hex modes, the line end that Enter types, and exact paste,
 * mostly by the bytes a loopback peer receives. Tests built on Session call ready() first, then
 * choose modes through the pane's actions or shortcuts, fill txtOut and click cmdSend. Hex text is
 * read when the send is given: good text goes out as bytes, while bad text yields one information
 * box and no send. The test of kept choices opens further windows on the first one's directory and
 * preferences file, and the last test talks to a mosquitto broker.
 */
#include "connectionfixture.h"

#include "settings/preferences.h"
#include "window/panetext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTemporaryDir>

// The send pane as a binary protocol needs it: hex text read into bytes, what Enter types,
// both choices kept, and paste that puts in exactly what was copied. Each is checked by
// the bytes a real peer on loopback receives.
class tst_SendPane : public QObject
{
    Q_OBJECT

private slots:
    void hexSendDeliversExactBytes_data();
    void hexSendDeliversExactBytes();
    void badHexSendsNothing_data();
    void badHexSendsNothing();
    void getRequestInHexModeIsReportedNotSent();
    void enterTypesChosenLineEnd_data();
    void enterTypesChosenLineEnd();
    void modesPersistAcrossWindows();
    void defaultLookIsUnchanged();
    void pasteIsExact_data();
    void pasteIsExact();
    void brokerAnswersHexConnect();
};

namespace {

// The session with the send pane's commands at hand.
struct Session : PeerSession
{
    // The actions are children of the pane and are found by object name. An unknown name gives
    // null, which the tests use without checking.
    QAction *action(const char *name) const
    {
        return window->txtOut->findChild<QAction *>(QLatin1String(name));
    }

    // The shortcut, pressed while the send pane has focus.
    void press(QKeyCombination keys)
    {
        window->txtOut->setFocus();
        QTest::keyClick(window->txtOut, keys.key(), keys.keyboardModifiers());
    }

    // front() needs at least one entry, so call this once ready() has succeeded and a peer is
    // there.
    QByteArray received() const { return peers.received.front(); }
};

// Each byte becomes the character of the same value, 0xff becoming U+00FF. Passing a QByteArray
// keeps its length, so NULs inside or at the end survive.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

void tst_SendPane::hexSendDeliversExactBytes_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("MQTT CONNECT") << "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 69 64"
                                  << QByteArray::fromHex("100E00044D5154540402003C00026964");
    // The length 4 is given because a plain string literal would end at its first NUL and leave
    // two bytes.
    QTest::newRow("CONNACK on lines, lower case, ends in NUL") << "20 02\r\n\t00 00\r\n"
                                                               << QByteArray("\x20\x02\x00\x00", 4);
    QTest::newRow("control bytes, DEL and high bytes run together")
        << "000d0a0d1b7f80a0fe0d0aff" << QByteArray::fromHex("000d0a0d1b7f80a0fe0d0aff");
}

void tst_SendPane::hexSendDeliversExactBytes()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, bytes);
    Session s;
    QVERIFY(s.ready());
    // The mode is switched by its shortcut here, so the shortcut, the checked action and the
    // caption are tested along with the bytes; other tests trigger the action directly.
    s.press(Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    QVERIFY(s.action("actSendHex")->isChecked());
    QCOMPARE(s.window->Label6->text(), "Send Hex:");

    s.window->txtOut->setText(hex);
    s.window.click(s.window->cmdSend);
    // The compare is with everything received so far, so an extra byte such as an added line end
    // would fail it too.
    QTRY_COMPARE_WITH_TIMEOUT(s.received(), bytes, Timeout);
    QVERIFY(s.window.logHas(QStringLiteral("Sent msg to winsock # %1 - 127.0.0.1").arg(s.line)));
    QVERIFY(s.window.informationBoxes.isEmpty());
    // The pane keeps the hex text as typed.
    QCOMPARE(s.window->txtOut->text(), hex);
}

void tst_SendPane::badHexSendsNothing_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("message");
    QTest::newRow("stray character")
        << "10 0E 00 04\r\n4D 51 5x"
        << "Not sent: line 2, column 8 of the hex text holds \"x\" (U+0078), which is not a hex "
           "digit.";
    // Ten characters with the blanks: the last 0 stands at column 10 and has no second digit after
    // it.
    QTest::newRow("odd digit count")
        << "20 02 00 0"
        << "Not sent: line 1, column 10 of the hex text holds the lone digit \"0\"; a byte is two "
           "hex digits with nothing between them.";
    // The digit count is even, yet the blank splits a pair. The 0 at column 4 is reported, since
    // it is the first digit left alone; joining it with the 2 would hide a typing slip.
    QTest::newRow("digit split by a blank")
        << "20 0 2"
        << "Not sent: line 1, column 4 of the hex text holds the lone digit \"0\"; a byte is two "
           "hex digits with nothing between them.";
    // The explicit length keeps the final NUL in the text. The message gives its code alone, as
    // there is no visible character to quote.
    QTest::newRow("NUL in the text")
        << latin1(QByteArray("00\0", 3))
        << "Not sent: line 1, column 3 of the hex text holds U+0000, which is not a hex digit.";
}

void tst_SendPane::badHexSendsNothing()
{
    QFETCH(QString, hex);
    QFETCH(QString, message);
    Session s;
    QVERIFY(s.ready());
    s.action("actSendHex")->trigger();
    s.window->txtOut->setText(hex);
    s.window.click(s.window->cmdSend);
    QCOMPARE(s.window.informationBoxes, QStringList{message});
    // The whole log is searched, so an issue line for any connection would fail the test.
    QVERIFY(!s.window.log().join(u'\n').contains(QStringLiteral("Sent msg")));

    // What the peer gets next is the next good send alone.
    s.window->txtOut->setText(QStringLiteral("41"));
    s.window.click(s.window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(s.received(), QByteArray("A"), Timeout);
    // Still the one box from the bad text: the good send adds none.
    QCOMPARE(s.window.informationBoxes.size(), 1);
}

// HTTP GET still writes its request; sending it as hex then points at its first letter.
void tst_SendPane::getRequestInHexModeIsReportedNotSent()
{
    Session s;
    QVERIFY(s.ready());
    s.action("actSendHex")->trigger();
    // The button writes its request into txtOut in Hex mode too. Nothing is judged until Send,
    // where the G at the very start is the first character that is not a hex digit.
    s.window.click(s.window->cmdGET);
    QVERIFY(s.window->txtOut->text().startsWith(QStringLiteral("GET / HTTP/1.1\r\n")));
    s.window.click(s.window->cmdSend);
    QCOMPARE(s.window.informationBoxes,
             QStringList{QStringLiteral("Not sent: line 1, column 1 of the hex text holds \"G\" "
                                        "(U+0047), which is not a hex digit.")});

    // Back in Text mode the same request goes out as it stands.
    s.press(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
    QCOMPARE(s.window->Label6->text(), "Send Data:");
    s.window.click(s.window->cmdSend);
    // The pane's text is used as the expected value, so the test does not depend on the request's
    // other header lines.
    QTRY_COMPARE_WITH_TIMEOUT(s.received(), s.window->txtOut->text().toLatin1(), Timeout);
}

void tst_SendPane::enterTypesChosenLineEnd_data()
{
    // Backspace must take a typed line end whole. In the CR LF row "ab\r\n\r\n" has to become
    // "ab\r\n"; removing one character would leave a stray CR in front of "cd".
    QTest::addColumn<QKeyCombination>("shortcut");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("bytes");
    // Keys typed: "ab", Enter, Enter, Backspace, "cd", Enter.
    QTest::newRow("CR LF") << (Qt::CTRL | Qt::SHIFT | Qt::Key_E) << "actEnterCrLf"
                           << QByteArray("ab\r\ncd\r\n");
    QTest::newRow("LF") << (Qt::CTRL | Qt::SHIFT | Qt::Key_L) << "actEnterLf"
                        << QByteArray("ab\ncd\n");
    QTest::newRow("CR") << (Qt::CTRL | Qt::SHIFT | Qt::Key_R) << "actEnterCr"
                        << QByteArray("ab\rcd\r");
}

void tst_SendPane::enterTypesChosenLineEnd()
{
    QFETCH(QKeyCombination, shortcut);
    QFETCH(QString, action);
    QFETCH(QByteArray, bytes);
    Session s;
    QVERIFY(s.ready());
    // Start away from the default, so the shortcut has something to change.
    s.action("actEnterCr")->trigger();
    s.action("actEnterLf")->trigger();
    s.press(shortcut);
    QVERIFY(s.window->txtOut->findChild<QAction *>(action)->isChecked());

    TextPane *pane = s.window->txtOut;
    QTest::keyClicks(pane, QStringLiteral("ab"));
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Backspace);
    QTest::keyClicks(pane, QStringLiteral("cd"));
    // The keypad's Enter is a different key code from Return and must type the same line end.
    QTest::keyClick(pane, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pane->text(), latin1(bytes));
    // text() holds the exact characters, while toPlainText() gives what is displayed. syncView
    // brings the view up to date first, so the two can be compared through PaneText::display.
    pane->syncView();
    QCOMPARE(pane->toPlainText(), PaneText::display(pane->text()));

    s.window.click(s.window->cmdSend);
    QTRY_COMPARE_WITH_TIMEOUT(s.received(), bytes, Timeout);
}

void tst_SendPane::modesPersistAcrossWindows()
{
    WindowFixture first;
    const QString file = first.dir.filePath(QStringLiteral("preferences.ini"));
    first->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();
    first->txtOut->findChild<QAction *>(QStringLiteral("actEnterCr"))->trigger();
    // Read straight after the triggers: a choice is stored when it is made, not when the window
    // closes.
    QCOMPARE(first->preferences()->value(QStringLiteral("sendPane/mode")).toString(), "hex");

    {
        // The first window is still open here, so the second can know the choices only if they
        // already reached the preferences. It gets the same directory and preferences file, and
        // the block ends its life before the third window is built.
        frmMain second(first.dir.path(), nullptr, file);
        QCOMPARE(second.Label6->text(), "Send Hex:");
        QVERIFY(second.txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->isChecked());
        QVERIFY(second.txtOut->findChild<QAction *>(QStringLiteral("actEnterCr"))->isChecked());
        QCOMPARE(second.txtOut->typedLineEnd(), "\r");
        // Back to the defaults, which are kept just the same.
        second.txtOut->findChild<QAction *>(QStringLiteral("actSendText"))->trigger();
        // Choosing the defaults must overwrite the stored values; if defaults were skipped when
        // saving, the third window would come up in Hex mode with CR.
        second.txtOut->findChild<QAction *>(QStringLiteral("actEnterCrLf"))->trigger();
        second.close(); // saves the settings file beside the program
    }
    frmMain third(first.dir.path(), nullptr, file);
    QCOMPARE(third.Label6->text(), "Send Data:");
    QVERIFY(third.txtOut->findChild<QAction *>(QStringLiteral("actSendText"))->isChecked());
    QCOMPARE(third.txtOut->typedLineEnd(), "\r\n");
    // The settings file beside the program never holds them.
    QFile ini(first.dir.filePath(QStringLiteral("peerlane.ini")));
    // The file has to exist for the search below to mean anything, which is why the second window
    // was closed and not just destroyed.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY(!saved.contains("sendPane") && !saved.contains("hex"));
}

void tst_SendPane::defaultLookIsUnchanged()
{
    WindowFixture window;
    QCOMPARE(window->Label6->text(), "Send Data:");
    // Empty tool tips belong to Text mode; the end of the test shows that the pane gains one in
    // Hex mode.
    QCOMPARE(window->Label6->toolTip(), QString());
    QCOMPARE(window->txtOut->toolTip(), QString());
    QCOMPARE(window->txtOut->accessibleName(), "Send Data");
    QVERIFY(window->txtOut->findChild<QAction *>(QStringLiteral("actSendText"))->isChecked());
    QVERIFY(window->txtOut->findChild<QAction *>(QStringLiteral("actEnterCrLf"))->isChecked());

    // The Hex caption fits where the font was fitted to the default one, and says so aloud.
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();
    // Measured with the label's own font, so the check follows whatever size the window settled
    // on.
    const QFontMetrics metrics(window->Label6->font());
    QVERIFY(metrics.horizontalAdvance(window->Label6->text()) <= window->Label6->width());
    QCOMPARE(window->Label6->accessibleName(), "Send Hex:");
    QVERIFY(!window->txtOut->toolTip().isEmpty());
}

void tst_SendPane::pasteIsExact_data()
{
    QByteArray every;
    // The counter is an int so that it can reach 256 and end the loop; a byte would wrap to 0
    // after 255.
    for (int b = 0; b < 256; ++b)
        every.append(char(b));
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("clip");
    // The length 12 takes in the NULs at both ends, which a literal without a length would lose.
    // The lone CR, the lone LF and the CR LF pair must each come through as they are.
    const QString mixed = latin1(QByteArray("\0A\rB\nC\r\n\x80\xa0\xff\0", 12));
    for (const char *pane : {"txtOut", "txtIn"}) {
        QTest::addRow("%s: NULs, lone CR, lone LF, high bytes", pane) << pane << mixed;
        QTest::addRow("%s: every byte value", pane) << pane << latin1(every);
        // The literal is split after \x03 because the "a" that follows is itself a hex digit and
        // would be read as part of the escape. The 0x0d announces 13 bytes, and 15 in all are
        // given; a paste that turned the CR into another line end would spoil the packet's length.
        QTest::addRow("%s: MQTT PUBLISH whose length is CR", pane)
            << pane
            << latin1(QByteArray("\x30\x0d\x00\x03"
                                 "a/b"
                                 "hi\nthere",
                                 15));
    }
}

void tst_SendPane::pasteIsExact()
{
    QFETCH(QString, pane);
    QFETCH(QString, clip);
    Session s;
    QVERIFY(s.ready());
    auto *target = s.window->findChild<TextPane *>(pane);
    target->setText(QStringLiteral("<>"));
    target->setFocus();
    // The cursor moves in the displayed text, so the view must hold "<>" before the moves below.
    // One step right from the start then puts the caret between the two characters.
    target->syncView();
    target->moveCursor(QTextCursor::Start);
    target->moveCursor(QTextCursor::Right);

    QGuiApplication::clipboard()->setText(clip);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    const QString expected = u'<' + clip + u'>';
    QCOMPARE(target->text(), expected);

    // Typing goes on at the caret after the pasted text, and copy gives it all back.
    QTest::keyClicks(target, QStringLiteral("z"));
    // The z must land right after the pasted text. A caret placed by displayed characters instead
    // of real ones could be off after a CR LF or a NUL.
    QCOMPARE(target->text(), u'<' + clip + QStringLiteral("z>"));
    target->selectAll();
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    // Copy must hand back the exact text and not its displayed form, so that copying and pasting
    // again loses nothing.
    QCOMPARE(QGuiApplication::clipboard()->text(), target->text());

    // Only the send pane can carry the text on to the peer; for txtIn the check ends with the
    // clipboard.
    if (target == s.window->txtOut) {
        s.window.click(s.window->cmdSend);
        QTRY_COMPARE_WITH_TIMEOUT(s.received(), target->text().toLatin1(), Timeout);
    }
}

// A real MQTT broker, on loopback with a configuration of the test's own, answers a
// CONNECT typed as hex with its CONNACK.
void tst_SendPane::brokerAnswersHexConnect()
{
    MqttBroker broker;
    if (!broker.available())
        QSKIP("mosquitto is not installed");
    const quint16 port = freePort();
    QVERIFY(port != 0);
    // The broker must be up before the window connects, and if it fails to start its own error
    // output becomes the failure message.
    QVERIFY2(broker.start(port), broker.peer.errors.constData());

    WindowFixture window;
    window->txtIPConnect->setText(loopback());
    window->txtCPort->setText(QStringLiteral("0"));
    window->txtCRemotePort->setText(QString::number(port));
    window.click(window->cmdConnect);
    QTRY_VERIFY_WITH_TIMEOUT(window.logHas(QStringLiteral("Connected to 127.0.0.1 - %1").arg(port)),
                             Timeout);
    // This window has made a single connection and does not listen, so row 0 is the broker's.
    window.selectRow(0);
    window->txtOut->findChild<QAction *>(QStringLiteral("actSendHex"))->trigger();
    window->txtOut->setText(QStringLiteral("10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 69 64"));
    window.click(window->cmdSend);
    QTRY_VERIFY_WITH_TIMEOUT(
        window->txtIn->text().endsWith(latin1(QByteArray("\x20\x02\x00\x00", 4))), Timeout);
    QVERIFY(window.informationBoxes.isEmpty());
}

QTEST_MAIN(tst_SendPane)
#include "tst_sendpane.moc"
