/*
 * Drives the reply rules box with simulated mouse and keyboard, then checks what the window keeps
 * and what it sends over loopback. Most tests open the box with openRules, fill it with type,
 * press OK with clickOk and read the outcome from autoReplyCommands()->rules(). Two go on to the
 * network through listenAnswering, which has to finish its setup before a peer connects. Widgets
 * are found by object name, so renaming one in the dialog means changing the tests too. Each test
 * builds its own WindowFixture and starts from that window's rules alone.
 */
#include "connection/connectionfixture.h"

#include "connection/autoreplycommands.h"
#include "window/replyrulesdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

// Auto Reply: the rules as the user edits and keeps them, and what they answer.
class tst_AutoReply : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first, then runs the test once for each row it added.
    void ruleThatDoesNotReadIsNotKept_data();
    void ruleThatDoesNotReadIsNotKept();
    void rulesAreKeptInOrderForTheNextWindow();
    void cancelKeepsTheOldRules();
    void rulesBoxIsWalkedTopToBottom();
    void faultLineDoesNotMoveTheFields();
    void pipelinedMqttRequestsAreEachAnsweredInOrder();
    void httpStandInAnswersCurl();
};

namespace {

// Finds the box right after triggering the action, which works because the trigger returns with
// the box still open. The result is null if no box came up.
ReplyRulesDialog *openRules(WindowFixture &window)
{
    window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReplyRules"))->trigger();
    return window->findChild<ReplyRulesDialog *>(QStringLiteral("dlgAutoReplyRules"));
}

// Both the class W and the object name must fit, or the result is null. Callers mostly use it
// unchecked.
template <typename W> W *field(ReplyRulesDialog *dialog, const char *name)
{
    return dialog->findChild<W *>(QLatin1String(name));
}

// Sends a real mouse press and release to the middle of the button, so a disabled button does not
// react, just as for a user.
void click(ReplyRulesDialog *dialog, const char *name)
{
    QTest::mouseClick(field<QPushButton>(dialog, name), Qt::LeftButton);
}

// The OK button is made by the button box, so it is reached by its standard role instead of an
// object name.
void clickOk(ReplyRulesDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

// Fills the editor as a user would type.
void type(ReplyRulesDialog *dialog, const QString &name, int matchKind, const QString &match,
          int replyForm, const QString &reply, int delay = 0)
{
    for (auto [box, text] : {std::pair{"txtRuleName", name}, std::pair{"txtMatch", match},
                             std::pair{"txtReply", reply}}) {
        QLineEdit *edit = field<QLineEdit>(dialog, box);
        // Selecting first makes the typed keys replace the old text. Without it, a second call
        // would turn "bad" into "badgood".
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // For the match, index 1 is Hex and 2 is Expression; for the reply, 1 is Hex and 2 is Utf8.
    // The tests below check these pairs on the rules that come back.
    field<QComboBox>(dialog, "cboMatchKind")->setCurrentIndex(matchKind);
    field<QComboBox>(dialog, "cboReplyForm")->setCurrentIndex(replyForm);
    field<QSpinBox>(dialog, "spnDelay")->setValue(delay);
}

// Opens the rules box on a shown, active window, with the box active too.
ReplyRulesDialog *openActiveRules(WindowFixture &window)
{
    // Keyboard focus exists only in an active window, so both windows are made active in turn.
    // Null means that one of them never became active or that no box opened; the caller has to
    // check for it.
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.window.get());
    if (!QTest::qWaitForWindowActive(window.window.get()))
        return nullptr;
    ReplyRulesDialog *dialog = openRules(window);
    if (!dialog)
        return nullptr;
    QApplication::setActiveWindow(dialog);
    return QTest::qWaitForWindowActive(dialog) ? dialog : nullptr;
}

QString focused()
{
    // With no focus at all the name is empty, so a comparison fails with a readable message
    // instead of a crash.
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Listens on loopback with these rules and Auto Reply on for the Listen row, so that the
// lines it accepts answer.
quint16 listenAnswering(WindowFixture &window, const QList<ReplyRule> &rules)
{
    // The rules and the switch on the Listen row are in place before the port is returned, so no
    // client can connect too early to be answered.
    window->autoReplyCommands()->setRules(rules);
    const quint16 port = quint16(window.listenOnLoopback());
    // Listening gives the list its first row, so row 0 is the Listen row. The action works on the
    // selected row, hence the selection around the trigger.
    window.selectRow(0);
    window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReply"))->trigger();
    window.selectRow(0, false);
    return port;
}

} // namespace

void tst_AutoReply::ruleThatDoesNotReadIsNotKept_data()
{
    QTest::addColumn<int>("matchKind");
    QTest::addColumn<QString>("match");
    QTest::addColumn<int>("replyForm");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("fieldAtFault");
    // Carets count from 0 and the messages count columns from 1, so each caret is one less than
    // its column. In "00 04 4D 5X" the X has ten characters before it: caret 10, column 11.
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad hex in the match")
        << 1 << "00 04 4D 5X" << 1 << "20 02 00 00"
        << "txtMatch" << 10
        << "Match: line 1, column 11 of the hex text holds \"X\" (U+0058), which is not a hex "
           "digit.";
    // The expression is eight characters long as the user sees it, and the missing parenthesis is
    // noticed at its end: caret 8, column 9.
    QTest::newRow("bad regular expression")
        << 2 << "^\\x82(.." << 1 << "90 03 \\1 00"
        << "txtMatch" << 8
        << "Match: the expression does not read at line 1, column 9: missing closing "
           "parenthesis.";
    // The match itself reads well here; the fault shows only when the reply is held against it.
    // The backslash of \2 follows "ok ", at caret 3 and column 4.
    QTest::newRow("group the expression lacks")
        << 2 << "^(a)" << 0 << "ok \\2"
        << "txtReply" << 3
        << "Reply: line 1, column 4 asks for \\2 but the expression has 1 group.";
}

void tst_AutoReply::ruleThatDoesNotReadIsNotKept()
{
    QFETCH(int, matchKind);
    QFETCH(QString, match);
    QFETCH(int, replyForm);
    QFETCH(QString, reply);
    QFETCH(QString, fieldAtFault);
    QFETCH(int, caret);
    QFETCH(QString, message);
    WindowFixture window;
    window->show();
    ReplyRulesDialog *dialog = openRules(window);
    QVERIFY(dialog && dialog->isVisible());
    click(dialog, "cmdAddRule");
    type(dialog, "bad", matchKind, match, replyForm, reply);

    // Neither OK, nor another rule, nor a new one takes it.
    clickOk(dialog);
    // OK with a fault leaves the box open, names the fault and puts the caret on the character to
    // mend.
    QVERIFY(dialog->isVisible());
    QCOMPARE(field<QLabel>(dialog, "lblRuleFault")->text(), message);
    QLineEdit *atFault = field<QLineEdit>(dialog, qPrintable(fieldAtFault));
    QCOMPARE(atFault->cursorPosition(), caret);
    // Add is refused as long as the current rule has a fault, so the list still has its one row
    // and the window still has no rules.
    click(dialog, "cmdAddRule");
    QCOMPARE(field<QListWidget>(dialog, "lstRules")->count(), 1);
    QVERIFY(window->autoReplyCommands()->rules().isEmpty());

    // Put right, it is kept.
    type(dialog, "good", 0, "PING", 0, "PONG");
    clickOk(dialog);
    // The box is deleted some time after OK, so its disappearance is waited for while events run.
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());
    QCOMPARE(window->autoReplyCommands()->rules().size(), 1);
    QCOMPARE(window->autoReplyCommands()->rules().first().name, QStringLiteral("good"));
}

void tst_AutoReply::rulesAreKeptInOrderForTheNextWindow()
{
    WindowFixture window;
    window->show();
    ReplyRulesDialog *dialog = openRules(window);
    click(dialog, "cmdAddRule");
    type(dialog, "CONNECT", 1, "00 04 4D 51 54 54", 1, "20 02 00 00", 5);
    click(dialog, "cmdAddRule");
    type(dialog, "SUBSCRIBE", 2, "^\\x82.(..)", 1, "90 03 \\1 00");
    click(dialog, "cmdAddRule");
    type(dialog, "spare", 0, "x", 0, "y");
    // The order goes from CONNECT, SUBSCRIBE, spare to CONNECT, spare, SUBSCRIBE. The moved rule
    // stays the current one.
    click(dialog, "cmdRuleUp"); // spare before SUBSCRIBE
    auto *list = field<QListWidget>(dialog, "lstRules");
    // Row 1 is "spare" by now; clearing its check mark is what turns enabled off in the stored
    // rule.
    list->item(1)->setCheckState(Qt::Unchecked);
    // Going back to the first row loads its fields again, which shows that editing the later rules
    // did not write over them.
    list->setCurrentRow(0);
    QCOMPARE(field<QLineEdit>(dialog, "txtMatch")->text(), QStringLiteral("00 04 4D 51 54 54"));
    clickOk(dialog);
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());

    // The second window gets the same folder and preferences file while the first still exists, so
    // the rules must have been stored by the time the box was gone.
    frmMain next(window.dir.path(), nullptr,
                 window.dir.filePath(QStringLiteral("preferences.ini")));
    const QList<ReplyRule> rules = next.autoReplyCommands()->rules();
    QCOMPARE(rules.size(), 3);
    QCOMPARE(rules[0].name, QStringLiteral("CONNECT"));
    QCOMPARE(rules[0].matchKind, ReplyRule::Match::Hex);
    QCOMPARE(rules[0].replyForm, ReplyRule::Form::Hex);
    QCOMPARE(rules[0].delayMs, 5);
    QCOMPARE(rules[1].name, QStringLiteral("spare"));
    QVERIFY(!rules[1].enabled);
    QCOMPARE(rules[2].name, QStringLiteral("SUBSCRIBE"));
    QCOMPARE(rules[2].matchKind, ReplyRule::Match::Expression);
    QCOMPARE(rules[2].match, QStringLiteral("^\\x82.(..)"));
    QCOMPARE(rules[2].reply, QStringLiteral("90 03 \\1 00"));
    // The rules belong in the preferences file; keeping them must not create another ini file in
    // the folder.
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));

    // Removing one leaves no trace of it in the file.
    window->autoReplyCommands()->setRules({rules[2]});
    // SUBSCRIBE moves from third place to first and the list shrinks from three to one, so any
    // entry left behind would make the two lists differ.
    frmMain last(window.dir.path(), nullptr,
                 window.dir.filePath(QStringLiteral("preferences.ini")));
    QCOMPARE(last.autoReplyCommands()->rules(), QList<ReplyRule>{rules[2]});
}

void tst_AutoReply::cancelKeepsTheOldRules()
{
    WindowFixture window;
    window->show();
    ReplyRule kept;
    kept.name = QStringLiteral("kept");
    kept.match = QStringLiteral("a");
    window->autoReplyCommands()->setRules({kept});
    ReplyRulesDialog *dialog = openRules(window);
    // The box shows the first rule as it opens, without a row being clicked, so Remove has a rule
    // to act on.
    QCOMPARE(field<QLineEdit>(dialog, "txtRuleName")->text(), QStringLiteral("kept"));
    click(dialog, "cmdRemoveRule");
    QCOMPARE(field<QListWidget>(dialog, "lstRules")->count(), 0);
    // The removal has touched only the box's own list. Rejecting drops that list, and the window's
    // rules stay as they were set.
    dialog->reject();
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());
    QCOMPARE(window->autoReplyCommands()->rules(), QList<ReplyRule>{kept});
}

void tst_AutoReply::rulesBoxIsWalkedTopToBottom()
{
    WindowFixture window;
    ReplyRulesDialog *dialog = openActiveRules(window);
    QVERIFY(dialog);
    click(dialog, "cmdAddRule");
    // Add moves the focus to the name field, which is also where the walk below starts.
    QCOMPARE(focused(), QStringLiteral("txtRuleName"));
    // What Add gave it is selected, so typing names the rule.
    QTest::keyClicks(QApplication::focusWidget(), "PING");
    QCOMPARE(field<QLineEdit>(dialog, "txtRuleName")->text(), QStringLiteral("PING"));

    const QStringList shown{"txtRuleName", "cboMatchKind", "txtMatch",     "cboReplyForm",
                            "txtReply",    "spnDelay",     "chkCloseAfter"};
    QStringList walked{focused()};
    // The walk begins with the field already focused, so seven names take six presses of Tab.
    for (qsizetype i = 1; i < shown.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, since Tab moves on from
        // there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(focused());
    }
    QCOMPARE(walked, shown);
    // One step back from the last field, chkCloseAfter, is spnDelay, so the order holds in reverse
    // too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focused(), QStringLiteral("spnDelay"));

    // Each field's label takes the caret to it with Alt and its own letter.
    const std::pair<Qt::Key, const char *> mnemonics[] = {
        {Qt::Key_M, "cboMatchKind"}, {Qt::Key_T, "txtMatch"}, {Qt::Key_S, "cboReplyForm"},
        {Qt::Key_P, "txtReply"},     {Qt::Key_L, "spnDelay"}, {Qt::Key_N, "txtRuleName"}};
    for (const auto &[key, name] : mnemonics) {
        // Sent to the box and not to a field, because a label's shortcut applies to its whole
        // window. The name field comes last, so that its letter has to move the focus as well.
        QTest::keyClick(dialog, key, Qt::AltModifier);
        QCOMPARE(focused(), QLatin1String(name));
    }
    auto *closeAfter = field<QCheckBox>(dialog, "chkCloseAfter");
    QTest::keyClick(dialog, Qt::Key_F, Qt::AltModifier);
    // A check box answers its shortcut with an animated click, so the mark changes a moment after
    // the key.
    QTRY_VERIFY(closeAfter->isChecked());
    QCOMPARE(focused(), QStringLiteral("chkCloseAfter"));
}

void tst_AutoReply::faultLineDoesNotMoveTheFields()
{
    WindowFixture window;
    window->show();
    ReplyRulesDialog *dialog = openRules(window);
    click(dialog, "cmdAddRule");
    // Lets the pending layout work run, so that the places measured next are the settled ones.
    QCoreApplication::processEvents();
    const char *const fields[] = {"lstRules",     "txtRuleName", "cboMatchKind", "txtMatch",
                                  "cboReplyForm", "txtReply",    "spnDelay",     "chkCloseAfter"};
    const auto places = [&] {
        QList<QRect> rects;
        for (const char *name : fields) {
            // Positions are taken relative to the box, whatever container a field sits in, and
            // sizes are included, so a field that only shrinks is noticed too.
            const QWidget *w = field<QWidget>(dialog, name);
            rects.append(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()));
        }
        return rects;
    };
    const QList<QRect> before = places();
    // The longest kind of fault there is, on three lines at the box's width.
    type(dialog, "bad", 2, "(a)", 0, "\\x4\\1");
    clickOk(dialog);
    // Without a visible fault text the comparison of places below would prove nothing.
    QVERIFY(!field<QLabel>(dialog, "lblRuleFault")->text().isEmpty());
    // A new label text only asks for a new layout. Comparing before events have run would see the
    // old places even if the fields were about to move.
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
    type(dialog, "good", 0, "a", 0, "b");
    // Add takes the mended rule and clears the fault text, so the places are compared once more
    // with the line empty again.
    click(dialog, "cmdAddRule");
    QVERIFY(field<QLabel>(dialog, "lblRuleFault")->text().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
}

void tst_AutoReply::pipelinedMqttRequestsAreEachAnsweredInOrder()
{
    // The README's broker.
    const auto hexRule = [](const char *name, ReplyRule::Match kind, const char *match,
                            const char *reply) {
        ReplyRule rule;
        rule.name = QString::fromLatin1(name);
        rule.matchKind = kind;
        rule.match = QString::fromLatin1(match);
        rule.replyForm = ReplyRule::Form::Hex;
        rule.reply = QString::fromLatin1(reply);
        return rule;
    };
    WindowFixture window;
    // The group in SUBSCRIBE's expression picks up the two bytes after 82 and the length byte. For
    // the packet below they are 00 07, which turns the reply 90 03 \1 00 into 90 03 00 07 00.
    const quint16 port = listenAnswering(
        window, {hexRule("CONNECT", ReplyRule::Match::Hex, "00 04 4D 51 54 54", "20 02 00 00"),
                 hexRule("SUBSCRIBE", ReplyRule::Match::Expression, "\\x82[\\x00-\\x7f](..)",
                         "90 03 \\1 00"),
                 hexRule("PINGREQ", ReplyRule::Match::Hex, "C0 00", "D0 00")});
    Peers peers;
    QVERIFY(acceptPeer(window, peers, port) > 0);
    // Three packets in one write: CONNECT with 18 bytes, SUBSCRIBE with 10 and PINGREQ with 2. The
    // rules have to find each of them inside the same stream.
    peers.sockets.back()->write(QByteArray::fromHex("101000044d5154540402003c0004636c6931"
                                                    "820800070003612f6200"
                                                    "c000"));
    const QByteArray expected = QByteArray::fromHex("20020000"
                                                    "9003000700"
                                                    "d000");
    // The answers may come in pieces, so the wait is for their total of 4 + 5 + 2 = 11 bytes
    // before the contents are compared.
    QVERIFY(
        QTest::qWaitFor([&] { return peers.received.back().size() >= expected.size(); }, Timeout));
    QCOMPARE(peers.received.back(), expected);
    const QStringList log = window.log();
    const qsizetype connack =
        log.indexOf(QStringLiteral("Auto reply on line # 1: rule \"CONNECT\""));
    const qsizetype suback =
        log.indexOf(QStringLiteral("Auto reply on line # 1: rule \"SUBSCRIBE\""));
    const qsizetype pingresp =
        log.indexOf(QStringLiteral("Auto reply on line # 1: rule \"PINGREQ\""));
    // A missing log line gives -1, which the first check and the rising order rule out for all
    // three.
    QVERIFY(connack >= 0 && connack < suback && suback < pingresp);
}

void tst_AutoReply::httpStandInAnswersCurl()
{
    if (!ProgramPeer::available(QStringLiteral("curl")))
        QSKIP("curl is not installed");
    WindowFixture window;
    window->show();
    ReplyRulesDialog *dialog = openRules(window);
    click(dialog, "cmdAddRule");
    // Content-Length counts UTF-8 bytes, including what is inserted after the typing: 2 for the e
    // with acute, 3 for the euro sign, 1 for \x21 and 1 for \n make 7. The caret is still at the
    // end of the reply, so the insertion lands behind the headers.
    type(dialog, "GET", 0, "GET /", 2,
         "HTTP/1.0 200 OK\\r\\nContent-Type: text/plain; charset=utf-8\\r\\nContent-Length: "
         "7\\r\\n\\r\\n");
    // Characters the keyboard of a test cannot type, one beyond Latin-1.
    field<QLineEdit>(dialog, "txtReply")->insert(QStringLiteral("\u00e9\u20ac\\x21\\n"));
    auto *closeAfter = field<QCheckBox>(dialog, "chkCloseAfter");
    // On its box: the check box is as wide as the form, its text is not.
    QTest::mouseClick(closeAfter, Qt::LeftButton, {}, QPoint(6, closeAfter->height() / 2));
    clickOk(dialog);
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());
    const QList<ReplyRule> rules = window->autoReplyCommands()->rules();
    QCOMPARE(rules.size(), 1);
    QVERIFY(rules[0].closeAfter);
    QCOMPARE(rules[0].replyForm, ReplyRule::Form::Utf8);

    // The rules the box produced are handed back unchanged, so curl is answered by what was typed.
    const quint16 port = listenAnswering(window, rules);
    QVERIFY(port != 0);
    ProgramPeer curl;
    // -sS hides the progress display but keeps error messages, which the check below prints on
    // failure. --max-time ends curl by itself if no full answer comes.
    curl.start(QStringLiteral("curl"), {"-sS", "--max-time", "5", "--http1.0",
                                        QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    QVERIFY(QTest::qWaitFor([&] { return curl.process.state() == QProcess::NotRunning; }, Timeout));
    QVERIFY2(curl.process.exitCode() == 0, curl.process.readAllStandardError().constData());
    // curl prints the body without its headers: seven bytes, with the escapes \x21 and \n already
    // turned into characters.
    QCOMPARE(curl.process.readAllStandardOutput(), QByteArray("\xc3\xa9\xe2\x82\xac!\n"));
    QVERIFY(window.logHas(QStringLiteral("Auto reply on line # 1: rule \"GET\"")));
}

// The class with Q_OBJECT is defined in a .cpp, so its moc code has to be included here, after the
// definition.
QTEST_MAIN(tst_AutoReply)
#include "tst_autoreply.moc"
