#include "support/windowfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTemporaryFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Pasting on X11 what another program copied: the text arrives exactly, NULs and all.
// The test runs on an X server of its own; where none can start, it skips.
class tst_X11Paste : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void pasteFromAnotherProgramIsExact_data();
    void pasteFromAnotherProgramIsExact();
    void pasteIntoAClosedWindowIsDropped();
    void ownCopyPastesExactly();

private:
    void ownClipboard(const QString &text);

    QProcess mOwner;
};

namespace {

// An Xvfb on a display number it chooses itself, for the whole run.
class XServer
{
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const QByteArray fd = QByteArray::number(fds[1]);
            // Requests of at most 4 MiB, so a text above that goes from the owner in pieces.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp",
                   "-maxbigreqsize", "1", "-screen", "0", "800x600x24",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (mPid < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes the display's number once it takes connections.
        QByteArray number;
        pollfd wait{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        close(fds[0]);
        if (c == '\n' && !number.isEmpty())
            display = ':' + number;
    }
    ~XServer()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }

    QByteArray display;

private:
    pid_t mPid = -1;
};

} // namespace

void tst_X11Paste::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("no X server could start here");
}

void tst_X11Paste::cleanup()
{
    if (mOwner.state() != QProcess::NotRunning) {
        mOwner.kill();
        mOwner.waitForFinished();
    }
}

// Another program takes the clipboard and the selection with this text.
void tst_X11Paste::ownClipboard(const QString &text)
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(text.toUtf8());
    file.close();
    mOwner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mOwner.start(QStringLiteral(CLIPBOARD_OWNER), {file.fileName()});
    QVERIFY(mOwner.waitForReadyRead(30000));
    QCOMPARE(mOwner.readLine(), QByteArray("ready\n"));
    QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
}

void tst_X11Paste::pasteFromAnotherProgramIsExact_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("middleClick");

    QString high;
    for (int c = 0x80; c <= 0xFF; ++c)
        high.append(QChar(c));
    QTest::newRow("trailing NUL") << QStringLiteral(u"abc\0") << false;
    QTest::newRow("only NULs") << QString(3, QChar(0)) << false;
    QTest::newRow("NUL inside") << QStringLiteral(u"a\0b") << false;
    QTest::newRow("CR LF, lone CR, lone LF") << QStringLiteral("one\r\ntwo\rthree\nfour") << false;
    QTest::newRow("0x80 to 0xFF") << high << false;
    QTest::newRow("large, sent in pieces")
        << QString(5 * 1024 * 1024, u'x') + QStringLiteral(u"\0end\0") << false;
    QTest::newRow("middle click, trailing NUL") << QStringLiteral(u"sel\0") << true;
}

void tst_X11Paste::pasteFromAnotherProgramIsExact()
{
    QFETCH(QString, text);
    QFETCH(bool, middleClick);
    ownClipboard(text);
    WindowFixture window;
    TextPane *pane = window->txtOut;
    pane->setText(QStringLiteral("<>"));
    pane->syncView();
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(1);
    pane->setTextCursor(cursor);
    if (middleClick) {
        // Where the click lands is where the text goes: on the pane's first character.
        QTest::mouseClick(pane->viewport(), Qt::MiddleButton, {},
                          pane->cursorRect(cursor).center());
    } else {
        QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
    }
    const QString expected = u'<' + text + u'>';
    QTRY_COMPARE_WITH_TIMEOUT(pane->length(), expected.size(), 30000);
    QVERIFY2(pane->text() == expected, qPrintable(pane->text().right(40).toUtf8().toHex(' ')));
}

void tst_X11Paste::pasteIntoAClosedWindowIsDropped()
{
    const QString text = QStringLiteral(u"late\0");
    ownClipboard(text);
    {
        WindowFixture gone;
        QTest::keyClick(gone->txtOut, Qt::Key_V, Qt::ControlModifier);
    }
    // Answers come in the order asked, so once this one is in, the first was handled.
    WindowFixture window;
    QTest::keyClick(window->txtOut, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(window->txtOut->text(), text, 30000);
}

void tst_X11Paste::ownCopyPastesExactly()
{
    WindowFixture window;
    window->txtIn->setText(QStringLiteral(u"in\0\r"));
    window->txtIn->syncView();
    window->txtIn->selectAll();
    window->txtIn->copy();
    QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
    QTest::keyClick(window->txtOut, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window->txtOut->text(), QStringLiteral(u"in\0\r"));
}

int main(int argc, char **argv)
{
    // libxkbcommon-x11 hands strndup a name that has no NUL, with its length, which the
    // sanitizer's strict string checks take for an overflow: run again without them.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    const QByteArray relaxed = ":strict_string_checks=0";
    if (asan.contains("strict_string_checks=1") && !asan.endsWith(relaxed)) {
        qputenv("ASAN_OPTIONS", asan + relaxed);
        execv("/proc/self/exe", argv);
    }
    XServer server;
    if (server.display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", server.display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    tst_X11Paste test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11paste.moc"
