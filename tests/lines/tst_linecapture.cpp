#include "lines/linecapture.h"
#include "support/captureconversation.h"
#include "support/filesizelimit.h"
#include "support/tshark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// Lines capturing into one file: one handle writes it, each line's conversation its own
// stream, whichever name each line chose the file by.
class tst_LineCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoLinesIntoOneFileAreTwoStreams_data();
    void twoLinesIntoOneFileAreTwoStreams();
    void failedWriteLeavesTheOtherCaptureWhole();
};

namespace {

using namespace CaptureTest;

QString tsharkVerdict(const QString &file)
{
    const Tshark verbose = tsharkVerbose(file);
    if (verbose.exitCode != 0)
        return QStringLiteral("tshark exit %1").arg(verbose.exitCode);
    return tsharkComplaints(QString::fromUtf8(verbose.output)).join(u", ");
}

std::unique_ptr<LineCapture> begun(const QString &path, quint16 port)
{
    auto capture = std::make_unique<LineCapture>(path);
    capture->open();
    if (!capture->begin(tcpConversation(v4(Loopback, port), v4(Loopback, 80))))
        return nullptr;
    return capture;
}

} // namespace

void tst_LineCapture::initTestCase()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
}

void tst_LineCapture::twoLinesIntoOneFileAreTwoStreams_data()
{
    // How the second line names the file the first one chose as "one.pcapng".
    QTest::addColumn<QString>("secondName");
    QTest::newRow("the same name") << "one.pcapng";
    QTest::newRow("a link to it") << "link.pcapng";
    QTest::newRow("a path through . and ..") << "./sub/../one.pcapng";
}

void tst_LineCapture::twoLinesIntoOneFileAreTwoStreams()
{
    QFETCH(QString, secondName);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString file = dir.filePath(QStringLiteral("one.pcapng"));
    QVERIFY(QFile::link(file, dir.filePath(QStringLiteral("link.pcapng"))));
    const Dir out = Dir::Sent, in = Dir::Received;
    {
        const std::unique_ptr<LineCapture> first = begun(file, 40001);
        QVERIFY(first);
        const std::unique_ptr<LineCapture> second = begun(dir.path() + u'/' + secondName, 40002);
        QVERIFY(second);
        QVERIFY(first->add(out, "first asks ", {}));
        QVERIFY(second->add(out, "second asks ", {}));
        QVERIFY(first->add(in, "first answered", {}));
        QVERIFY(second->add(in, "second answered", {}));
        QVERIFY(first->end(W::End::Fin, out));
        QVERIFY(second->add(out, "again", {}));
        QVERIFY(second->end(W::End::Fin, in));
        QCOMPARE(second->path(), dir.path() + u'/' + secondName);
    }
    // Once both are done, a capture into the file appends a section of its own.
    {
        const std::unique_ptr<LineCapture> third = begun(file, 40003);
        QVERIFY(third);
        QVERIFY(third->add(out, "third", {}));
    }

    // One section for the two written together, through one handle; one for the third.
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<Block> blocks = blocksOf(written.readAll());
    QVERIFY(!blocks.isEmpty());
    QCOMPARE(std::count_if(blocks.begin(), blocks.end(),
                           [](const Block &b) { return b.type == 0x0A0D0D0A; }),
             2);
    QCOMPARE(tsharkVerdict(file), QString());
    const auto bytes = followed(file, {"tcp.stream eq 0", "tcp.stream eq 1", "tcp.stream eq 2"});
    QCOMPARE(bytes.value("tcp.stream eq 0"),
             (std::array<QByteArray, 2>{"first asks ", "first answered"}));
    QCOMPARE(bytes.value("tcp.stream eq 1"),
             (std::array<QByteArray, 2>{"second asks again", "second answered"}));
    QCOMPARE(bytes.value("tcp.stream eq 2"), (std::array<QByteArray, 2>{"third", ""}));
}

void tst_LineCapture::failedWriteLeavesTheOtherCaptureWhole()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.pcapng"));
    const std::unique_ptr<LineCapture> first = begun(file, 40001);
    QVERIFY(first);
    const std::unique_ptr<LineCapture> second = begun(file, 40002);
    QVERIFY(second);
    QVERIFY(first->add(Dir::Sent, "first's bytes ", {}));

    {
        // Writes past this fail, as on a full disk.
        FileSizeLimit limit(rlim_t(QFileInfo(file).size() + 500));
        QVERIFY(limit.active());
        QVERIFY(!second->add(Dir::Sent, QByteArray(2000, 'x'), {}));
        QVERIFY(!second->errorString().isEmpty());
    }

    // The file ends with the last whole block, whoever wrote it, and goes on from there.
    QVERIFY(first->add(Dir::Sent, "go on", {}));
    QVERIFY(first->end(W::End::Fin, Dir::Sent));
    QCOMPARE(tsharkVerdict(file), QString());
    QCOMPARE(followed(file, {"tcp.stream eq 0"}).value("tcp.stream eq 0")[0],
             QByteArray("first's bytes go on"));
}

QTEST_MAIN(tst_LineCapture)
#include "tst_linecapture.moc"
