#include "connection/connectionfixture.h"

#include "connection/autoreplycommands.h"
#include "window/replyrulesdialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

// Auto Reply: the rules as the user edits and keeps them.
class tst_AutoReply : public QObject
{
    Q_OBJECT

private slots:
    void ruleThatDoesNotReadIsNotKept_data();
    void ruleThatDoesNotReadIsNotKept();
    void rulesAreKeptInOrderForTheNextWindow();
    void cancelKeepsTheOldRules();
};

namespace {

ReplyRulesDialog *openRules(WindowFixture &window)
{
    window->ListView1->findChild<QAction *>(QStringLiteral("actAutoReplyRules"))->trigger();
    return window->findChild<ReplyRulesDialog *>(QStringLiteral("dlgAutoReplyRules"));
}

template <typename W> W *field(ReplyRulesDialog *dialog, const char *name)
{
    return dialog->findChild<W *>(QLatin1String(name));
}

void click(ReplyRulesDialog *dialog, const char *name)
{
    QTest::mouseClick(field<QPushButton>(dialog, name), Qt::LeftButton);
}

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
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    field<QComboBox>(dialog, "cboMatchKind")->setCurrentIndex(matchKind);
    field<QComboBox>(dialog, "cboReplyForm")->setCurrentIndex(replyForm);
    field<QSpinBox>(dialog, "spnDelay")->setValue(delay);
}

} // namespace

void tst_AutoReply::ruleThatDoesNotReadIsNotKept_data()
{
    QTest::addColumn<int>("matchKind");
    QTest::addColumn<QString>("match");
    QTest::addColumn<int>("replyForm");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("fieldAtFault");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad hex in the match")
        << 1 << "00 04 4D 5X" << 1 << "20 02 00 00"
        << "txtMatch" << 10
        << "Match: line 1, column 11 of the hex text holds \"X\" (U+0058), which is not a hex "
           "digit.";
    QTest::newRow("bad regular expression")
        << 2 << "^\\x82(.." << 1 << "90 03 \\1 00"
        << "txtMatch" << 8
        << "Match: the expression does not read at line 1, column 9: missing closing "
           "parenthesis.";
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
    QVERIFY(dialog->isVisible());
    QCOMPARE(field<QLabel>(dialog, "lblRuleFault")->text(), message);
    QLineEdit *atFault = field<QLineEdit>(dialog, qPrintable(fieldAtFault));
    QCOMPARE(atFault->cursorPosition(), caret);
    click(dialog, "cmdAddRule");
    QCOMPARE(field<QListWidget>(dialog, "lstRules")->count(), 1);
    QVERIFY(window->autoReplyCommands()->rules().isEmpty());

    // Put right, it is kept.
    type(dialog, "good", 0, "PING", 0, "PONG");
    clickOk(dialog);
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
    click(dialog, "cmdRuleUp"); // spare before SUBSCRIBE
    auto *list = field<QListWidget>(dialog, "lstRules");
    list->item(1)->setCheckState(Qt::Unchecked);
    list->setCurrentRow(0);
    QCOMPARE(field<QLineEdit>(dialog, "txtMatch")->text(), QStringLiteral("00 04 4D 51 54 54"));
    clickOk(dialog);
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());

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
    QVERIFY(!QFile::exists(window.dir.filePath(QStringLiteral("peerlane.ini"))));

    // Removing one leaves no trace of it in the file.
    window->autoReplyCommands()->setRules({rules[2]});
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
    QCOMPARE(field<QLineEdit>(dialog, "txtRuleName")->text(), QStringLiteral("kept"));
    click(dialog, "cmdRemoveRule");
    QCOMPARE(field<QListWidget>(dialog, "lstRules")->count(), 0);
    dialog->reject();
    QTRY_VERIFY(!window->findChild<ReplyRulesDialog *>());
    QCOMPARE(window->autoReplyCommands()->rules(), QList<ReplyRule>{kept});
}

QTEST_MAIN(tst_AutoReply)
#include "tst_autoreply.moc"
