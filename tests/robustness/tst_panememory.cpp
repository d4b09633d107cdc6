#include "support/procstatus.h"
#include "support/windowfixture.h"

#include <QLabel>

#include <sys/resource.h>

// A log line that arrives when memory has run out: the log keeps the newest line
// alone, or nothing when even that line cannot be built; AddLog never throws.
class tst_PaneMemory : public QObject
{
    Q_OBJECT

private slots:
    void logLineWithMemoryExhausted_data();
    void logLineWithMemoryExhausted();
};

void tst_PaneMemory::logLineWithMemoryExhausted_data()
{
    QTest::addColumn<qint64>("headroomMb");
    QTest::addColumn<bool>("keepsLine");
    // The line is 30 MB (a copy of it, grown by Qt, 32 MB): appending it to the pane
    // needs two copies, the line alone one.
    QTest::newRow("room for the line alone") << qint64(48) << true;
    QTest::newRow("no room even for the line") << qint64(8) << false;
}

void tst_PaneMemory::logLineWithMemoryExhausted()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's reserved memory leaves no address-space limit to set");
#endif
    QFETCH(qint64, headroomMb);
    QFETCH(bool, keepsLine);
    WindowFixture window;
    window->AddLog(QStringLiteral("before"));
    const QString line(15 * 1024 * 1024, u'x');

    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_AS, &saved) == 0);
    const qint64 used = procStatusKb("VmSize") * 1024;
    QVERIFY(used > 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(used + headroomMb * 1024 * 1024);
    QVERIFY(::setrlimit(RLIMIT_AS, &tight) == 0);
    bool escaped = false;
    try {
        window->AddLog(line);
    } catch (...) {
        escaped = true;
    }
    ::setrlimit(RLIMIT_AS, &saved);

    QVERIFY(!escaped);
    QVERIFY(!window->lblLogWindowPurged->isHidden());
    if (keepsLine) {
        QCOMPARE(window->txtLog->length(), line.size() + 2);
        QVERIFY(window->txtLog->text().endsWith(QStringLiteral("x\r\n")));
    } else {
        QCOMPARE(window->txtLog->text(), QString());
    }

    // The log goes on as before.
    window->cmdClear_Click(2);
    window->AddLog(QStringLiteral("after"));
    QCOMPARE(window->txtLog->text(), QStringLiteral("after\r\n"));
    QVERIFY(window->lblLogWindowPurged->isHidden());
}

QTEST_MAIN(tst_PaneMemory)
#include "tst_panememory.moc"
