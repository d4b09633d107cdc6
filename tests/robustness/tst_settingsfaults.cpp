/*
 * Feeds the main window settings files made of garbage, huge lines, random bytes or nothing it may
 * read, and checks what it then shows. The round trips write peerlane.ini into a temporary
 * directory, open a frmMain on it, read five text boxes and the history list, close the window so
 * that it saves, and open a second window on the same directory. Test mode for QStandardPaths has
 * to be on before the clean-up ahead of each test, because that clean-up deletes a file from the
 * configuration directory.
 */
#include "support/windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <sys/fsuid.h>
#include <unistd.h>

// Settings files no save of ours would write: the window starts, shows no box, and
// what it loaded survives its own save and the next load.
class tst_SettingsFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oddFiles_data();
    void oddFiles();
    void garbageSurvivesSaveAndLoad_data();
    void garbageSurvivesSaveAndLoad();
    void fileThatCannotBeRead();
};

namespace {

// These are the texts of a window that found no settings. Rows whose file has a single line expect
// that line followed by mid(1) of this list, as a missing line leaves its box alone.
const QStringList InitialFields{"", "", "0", "80", "80"};

QStringList fields(const frmMain &w)
{
    // The order is that of the first five lines in the file, so a list of expected texts can be
    // read off the bytes directly.
    return {w.txtIP->text(), w.txtIPConnect->text(), w.txtCPort->text(), w.txtCRemotePort->text(),
            w.txtPort->text()};
}

QStringList history(const frmMain &w)
{
    QStringList entries;
    for (int i = 0; i < w.List1->count(); ++i)
        entries.append(w.List1->item(i)->text());
    return entries;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too. The destructor of the local QFile flushes and closes
    // it, so the bytes are on disk before a window looks for them.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Loaded
{
    QStringList fields, history, boxes;
};

Loaded load(const QString &dir)
{
    Loaded loaded;
    frmMain w(dir);
    loaded.fields = fields(w);
    loaded.history = history(w);
    return loaded;
}

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace

void tst_SettingsFaults::initTestCase()
{
    // Each test closes or destroys its last window, which would otherwise ask the application to
    // quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SettingsFaults::init()
{
    // A copy saved elsewhere by another test would be loaded in place of ours.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/peerlane.ini"));
}

void tst_SettingsFaults::oddFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fieldTexts");
    QTest::addColumn<QStringList>("entries");

    // The length is given because the bytes contain NULs, at which a plain C string would end. A
    // CR or a CRLF ends a line and a lone LF does not: the CR after 0m ends line three, the CRLF
    // behind it ends an empty line four, and the two NULs are line five. The remaining C3 A9 and
    // the final NUL become history entries.
    const QByteArray garbage(
        "\xff\xfe\x00\x01\r\x80\n\x7f\r\n\x1b[0m\r\r\n\x00\x00\r\n\xc3\xa9\r\x00", 25);
    QTest::newRow("binary garbage")
        << garbage
        << QStringList{latin1(QByteArray("\xff\xfe\x00\x01", 4)), latin1("\x80\n\x7f"),
                       latin1("\x1b[0m"), "", latin1(QByteArray(2, '\0'))}
        << QStringList{latin1("\xc3\xa9"), latin1(QByteArray(1, '\0'))};
    QTest::newRow("NULs only") << QByteArray(1000, '\0')
                               << QStringList{latin1(QByteArray(1000, '\0'))} + InitialFields.mid(1)
                               << QStringList();
    // A hundred CRs are a hundred empty lines: five empty the boxes, and the other 95 are blank
    // history lines, which are dropped.
    QTest::newRow("only CRs") << QByteArray(100, '\r') << QStringList{"", "", "", "", ""}
                              << QStringList();
    QTest::newRow("only LFs") << QByteArray(100, '\n')
                              << QStringList{QString(100, QLatin1Char('\n'))} + InitialFields.mid(1)
                              << QStringList();
    const QByteArray big(5 * 1024 * 1024, 'x');
    QTest::newRow("5 MB history line without end")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\n") + big << QStringList{"a", "b", "c", "d", "e"}
        << QStringList{latin1(big)};
    // The box must hold all 5,242,880 characters, far beyond the 32,767 that a QLineEdit takes by
    // default.
    QTest::newRow("5 MB first line without end")
        << big << QStringList{latin1(big)} + InitialFields.mid(1) << QStringList();
}

void tst_SettingsFaults::oddFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fieldTexts);
    QFETCH(QStringList, entries);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("peerlane.ini"), bytes));
    QElapsedTimer clock;
    clock.start();
    {
        // The inner block destroys this window before the second load, so the two share nothing
        // but the files.
        frmMain w(dir.path());
        QStringList boxes;
        w.informationHook = [&](const QString &text) { boxes << text; };
        QCOMPARE(fields(w), fieldTexts);
        QCOMPARE(history(w), entries);
        QCOMPARE(w.txtLog->text(), QString());
        QVERIFY(w.close());
        QCOMPARE(boxes, QStringList());
    }
    // What was loaded is what the next start finds.
    const Loaded again = load(dir.path());
    QCOMPARE(again.fields, fieldTexts);
    QCOMPARE(again.history, entries);
    QVERIFY2(clock.elapsed() < 30000, "a start and a save took more than 30 s");
}

void tst_SettingsFaults::garbageSurvivesSaveAndLoad_data()
{
    QTest::addColumn<quint32>("seed");
    // A fixed seed gives the same bytes on each run, so a failing row can be repeated.
    for (quint32 seed : {1u, 2u, 3u})
        QTest::addRow("seed %u", seed) << seed;
}

void tst_SettingsFaults::garbageSurvivesSaveAndLoad()
{
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("peerlane.ini"), bytes));
    Loaded first;
    {
        frmMain w(dir.path());
        first.fields = fields(w);
        first.history = history(w);
        // About one byte in 256 is a CR, so 65,536 bytes give some 256 line ends, far more than
        // the five lines the boxes use up. An empty history would mean that loading stopped early.
        QVERIFY(!first.history.isEmpty());
        QVERIFY(w.close());
    }
    const Loaded second = load(dir.path());
    // Nobody works out the right texts for random bytes; the first load is the reference, and the
    // second must repeat it.
    QCOMPARE(second.fields, first.fields);
    QCOMPARE(second.history, first.history);
}

void tst_SettingsFaults::fileThatCannotBeRead()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("peerlane.ini");
    QVERIFY(writeFile(file, "1.2.3.4\r\nhost\r\n1\r\n2\r\n3\r\nh\r\n"));
    QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
    // QTemporaryDir lets in only its owner. Others need to read and enter it here, so that the
    // file's own mode, and not the directory's, is what stops the load.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
    // Root reads through any mode bits; for the load only, this thread's file access
    // runs as nobody.
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
    QFile probe(file);
    const bool readable = probe.open(QIODevice::ReadOnly);
    probe.close();
    std::unique_ptr<frmMain> w;
    if (!readable)
        w = std::make_unique<frmMain>(dir.path());
    // The identity goes back before the skip and the comparisons, since those can leave the
    // function early.
    if (root)
        ::setfsuid(0);
    if (readable)
        QSKIP("no way to make a file unreadable for this process");

    QStringList boxes;
    w->informationHook = [&](const QString &text) { boxes << text; };
    QCOMPARE(fields(*w), InitialFields);
    QCOMPARE(history(*w), QStringList());
    QCOMPARE(w->txtLog->text(), QString());
    QCOMPARE(boxes, QStringList());
    // The hook holds a reference to boxes, which is declared after w and so would be destroyed
    // first. Destroying the window here keeps that reference valid for its whole life.
    w.reset();
}

QTEST_MAIN(tst_SettingsFaults)
#include "tst_settingsfaults.moc"
