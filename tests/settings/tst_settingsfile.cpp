/*
 * Checks where the window's settings are loaded from and saved to, and the exact bytes of the
 * file. The file beside the program is used as long as its directory can be written; otherwise
 * saves go to a copy in the configuration directory, which the next start from such a directory
 * prefers. Tests prepare a directory, open a window on it, change texts, close it to trigger the
 * save, then read the files or open another window. All tests share one configuration file under a
 * temporary home, so it is deleted before and after each of them, and no test may raise an
 * information box.
 */
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/fs.h>
#endif

namespace {

const QStringList InitialFields{"", "", "0", "80", "80"};

// A directory that others may look into (the file-system group stays root's under setfsuid).
const QFile::Permissions OpenDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                   QFile::ExeOther;

QStringList fields(const frmMain &window)
{
    return {window.txtIP->text(), window.txtIPConnect->text(), window.txtCPort->text(),
            window.txtCRemotePort->text(), window.txtPort->text()};
}

void setFields(frmMain &window, const QStringList &texts)
{
    // value() gives an empty string past the end of the list, so a short list empties the
    // remaining boxes.
    window.txtIP->setText(texts.value(0));
    window.txtIPConnect->setText(texts.value(1));
    window.txtCPort->setText(texts.value(2));
    window.txtCRemotePort->setText(texts.value(3));
    window.txtPort->setText(texts.value(4));
}

QStringList history(const frmMain &window)
{
    QStringList entries;
    for (int i = 0; i < window.List1->count(); ++i)
        entries.append(window.List1->item(i)->text());
    return entries;
}

QString fallbackFile()
{
    // The path is worked out anew on each call and follows HOME and test mode, so it is only right
    // to use once initTestCase() has set both.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/peerlane.ini");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing or unreadable file from passing for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The directory's entries, so a test can see that no temporary file was left behind.
QStringList entries(const QString &dir)
{
    // Hidden and system entries are listed as well, because a temporary file may be either.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

#ifdef Q_OS_LINUX
// Root writes through any mode bits, so an immutable directory or file stands in for
// one the user may not write.
bool setImmutable(const QString &path, bool on)
{
    // Reading rights are enough for these ioctls, and a directory cannot be opened for writing
    // anyway.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes and the others are
    // written back as they were.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // False comes back where the file system has no such flag or the process may not set it;
    // callers then skip their test.
    return done;
}
#endif

// Makes dir unwritable for this process; returns false when there is no way to.
bool lockDirectory(const QString &dir, bool locked)
{
#ifdef Q_OS_UNIX
    // Mode bits do not hold root back, so root needs the immutable flag, and without it this has
    // to report failure instead of a lock that does nothing.
    if (::geteuid() == 0) {
#ifdef Q_OS_LINUX
        return setImmutable(dir, locked);
#else
        return false;
#endif
    }
#endif
    // Without the write bit no entry can be created, renamed or deleted, while the files inside
    // can still be found and opened. Unlocking leaves rights for the owner only.
    return QFile::setPermissions(dir, locked
                                          ? QFile::ReadOwner | QFile::ExeOwner
                                          : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Makes a file read-only for this process; returns false when there is no way to.
bool lockFile(const QString &path, bool locked)
{
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
#ifdef Q_OS_LINUX
        return setImmutable(path, locked);
#else
        return false;
#endif
    }
#endif
    // This takes away writing to the file itself. Replacing it by a rename would need rights on
    // the directory alone, so for an ordinary user the file stays unchanged only if the program
    // respects the mode.
    return QFile::setPermissions(path,
                                 locked ? QFile::ReadOwner : QFile::ReadOwner | QFile::WriteOwner);
}

bool makeDir(const QString &dir)
{
    // mkpath() also succeeds when the directory is already there.
    return QDir().mkpath(dir);
}

} // namespace

class tst_SettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveOnCloseThenLoad_data();
    void saveOnCloseThenLoad();
    void fileIsWrittenLatin1WithCrLf();
    void loadsFixtureFile_data();
    void loadsFixtureFile();
    void settingsFileThatIsADirectory();
    void programDirNotADirectorySavesToConfigDir();
    void unwritableProgramDirKeepsOldFileAndSavesToConfigDir();
    void writeFailingHalfwayKeepsOldFile();
    void copyInConfigDirNeverOverridesFileBesideProgram();
    void programDirThatIsTheConfigDirKeepsItsFile_data();
    void programDirThatIsTheConfigDirKeepsItsFile();
    void unreadableConfigFileHidesNothing_data();
    void unreadableConfigFileHidesNothing();
    void readOnlyFileBesideProgramFreezesTheSettings();

private:
    // A window on dir whose information boxes are caught: settings must never show one.
    std::unique_ptr<frmMain> openWindow(const QString &dir);
    // Texts from all windows of one test collect here; cleanup() fails the test if there are any.
    QStringList mBoxes;
    // Stands in for the home directory during the whole run and is deleted with the test object.
    QTemporaryDir mHome;
};

std::unique_ptr<frmMain> tst_SettingsFile::openWindow(const QString &dir)
{
    // The hook is set once the constructor, and with it the load, is done, so it catches what the
    // window reports from then on, above all while saving.
    auto window = std::make_unique<frmMain>(dir);
    window->informationHook = [this](const QString &text) { mBoxes.append(text); };
    return window;
}

void tst_SettingsFile::initTestCase()
{
    // Closing a window must not end the test run.
    QApplication::setQuitOnLastWindowClosed(false);
    // A home of the test's own that another user may look into, so a test can run its
    // file access as nobody.
    QVERIFY(mHome.isValid());
    // QTemporaryDir creates its directory for the owner alone, which would keep out the other
    // user.
    QVERIFY(QFile::setPermissions(mHome.path(), OpenDir));
    qputenv("HOME", QFile::encodeName(mHome.path()));
    QStandardPaths::setTestModeEnabled(true);
    // init() deletes the fallback file, so its path must be known to lie in the temporary home
    // first. When this check fails, Qt Test runs none of the test functions.
    QVERIFY(fallbackFile().startsWith(mHome.path()));
    QVERIFY(fallbackFile().contains(QLatin1String(".qttest")));
}

void tst_SettingsFile::init()
{
    QFile::remove(fallbackFile());
    mBoxes.clear();
}

void tst_SettingsFile::cleanup()
{
    QFile::remove(fallbackFile());
    // This comes after the deletion because a failed comparison returns at once, and the file
    // would then stay for the next test.
    QCOMPARE(mBoxes, QStringList());
}

void tst_SettingsFile::saveOnCloseThenLoad_data()
{
    QTest::addColumn<QStringList>("fieldTexts");
    QTest::addColumn<QStringList>("entries");
    // Kept apart from the saved entries because blank ones do not come back: h1, "", h2 is loaded
    // as h1, h2.
    QTest::addColumn<QStringList>("loadedEntries");

    QTest::newRow("fields and history in order")
        << QStringList{"10.0.0.2", "example-host", "1024", "443", "8080"}
        << QStringList{"10.0.0.9", "::1", "10.0.0.3"} << QStringList{"10.0.0.9", "::1", "10.0.0.3"};
    QTest::newRow("initial texts, empty history")
        << InitialFields << QStringList() << QStringList();
    // None of these three is a plain number; any parsing or trimming on the way would change them.
    QTest::newRow("ports are texts, not numbers")
        << QStringList{"", "", " 0x", "&H50", "8 0"} << QStringList() << QStringList();
    QTest::newRow("duplicates and a trailing blank")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"h", "h ", "h"}
        << QStringList{"h", "h ", "h"};
    QTest::newRow("an empty history entry is gone after the load")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"h1", "", "h2"}
        << QStringList{"h1", "h2"};

    // Holds all 128 characters from U+0080 to U+00FF, each of which Latin-1 stores as one byte. A
    // UTF-8 file read as Latin-1 would turn each into two characters.
    QString high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.append(QChar(b));
    QTest::newRow("bytes 0x80 to 0xFF") << QStringList{high, "", "0", "80", high.right(3)}
                                        << QStringList{high} << QStringList{high};
    // Only CR and CRLF end a line. An entry that is a single LF is therefore not blank and
    // survives the load.
    QTest::newRow("a lone LF inside an entry")
        << InitialFields << QStringList{QStringLiteral("a\nb"), QStringLiteral("\n")}
        << QStringList{QStringLiteral("a\nb"), QStringLiteral("\n")};
}

void tst_SettingsFile::saveOnCloseThenLoad()
{
    QFETCH(QStringList, fieldTexts);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, loadedEntries);

    WindowFixture window;
    setFields(*window, fieldTexts);
    window->List1->addItems(entries);
    // Closing is what saves; the next window reads the result from the same directory.
    QVERIFY(window->close());

    frmMain fresh(window.dir.path());
    QCOMPARE(fields(fresh), fieldTexts);
    QCOMPARE(history(fresh), loadedEntries);
    QVERIFY2(!QFile::exists(fallbackFile()), "a good save beside the program needs no other copy");
}

void tst_SettingsFile::fileIsWrittenLatin1WithCrLf()
{
    WindowFixture window;
    setFields(*window, {QStringLiteral("\u00e9"), "", "0", QStringLiteral("a\nb"), "80"});
    window->List1->addItems({"h1", "", QString(QChar(0xFF))});
    QVERIFY(window->close());

    // Five field lines come first, then one line per entry, each ended by CRLF. The empty entry is
    // written as a blank line, so it is the load and not the save that drops it. The LF inside the
    // fourth field goes out as it is, without a CR put before it.
    QCOMPARE(readFile(window->settingsPath()),
             QByteArray("\xe9\r\n\r\n0\r\na\nb\r\n80\r\nh1\r\n\r\n\xff\r\n"));
    QCOMPARE(window->settingsPath(), QDir(window.dir.path()).filePath("peerlane.ini"));
}

void tst_SettingsFile::loadsFixtureFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fieldTexts");
    QTest::addColumn<QStringList>("entries");

    const QStringList abcde{"a", "b", "c", "d", "e"};
    // Blank lines before, between and after the entries are all skipped.
    QTest::newRow("blank history lines")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\n\r\nh1\r\n\r\n\r\nh2\r\n\r\n") << abcde
        << QStringList{"h1", "h2"};
    QTest::newRow("duplicates") << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nh\r\nh\r\n") << abcde
                                << QStringList{"h", "h"};
    QTest::newRow("lone-CR file") << QByteArray("a\rb\rc\rd\re\rh1\rh2") << abcde
                                  << QStringList{"h1", "h2"};
    // The LF just before the last CRLF belongs to the entry, which is "h" followed by LF.
    QTest::newRow("lone LF stays inside a line")
        << QByteArray("a\nb\r\n\r\n\r\n\r\n\r\nh\n\r\n")
        << QStringList{QStringLiteral("a\nb"), "", "", "", ""}
        << QStringList{QStringLiteral("h\n")};
    // A line that is present but empty counts as a value and clears the box, whereas a missing
    // line leaves the initial text.
    QTest::newRow("empty fields replace the initial texts")
        << QByteArray("\r\n\r\n\r\n\r\n\r\n") << QStringList{"", "", "", "", ""} << QStringList();
    QTest::newRow("fewer than five lines")
        << QByteArray("1.2.3.4\r\nx\r\n") << QStringList{"1.2.3.4", "x", "0", "80", "80"}
        << QStringList();
    // The 9 has no line end but still counts as the third line; boxes four and five keep 80.
    QTest::newRow("three lines, last without end")
        << QByteArray("1.2.3.4\r\nx\r\n9") << QStringList{"1.2.3.4", "x", "9", "80", "80"}
        << QStringList();
    QTest::newRow("empty file") << QByteArray() << InitialFields << QStringList();
}

void tst_SettingsFile::loadsFixtureFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fieldTexts);
    QFETCH(QStringList, entries);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("peerlane.ini"), bytes));
    const auto window = openWindow(dir.path());
    QCOMPARE(fields(*window), fieldTexts);
    QCOMPARE(history(*window), entries);
}

void tst_SettingsFile::settingsFileThatIsADirectory()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("peerlane.ini"));
    // The content shows later whether the save emptied or replaced the directory.
    QVERIFY(writeFile(dir.filePath("peerlane.ini/inside"), "x\r\n"));

    const auto window = openWindow(dir.path());
    QCOMPARE(fields(*window), InitialFields);
    QCOMPARE(window->List1->count(), 0);
    QCOMPARE(window->txtLog->text(), QString());

    setFields(*window, {"1", "2", "3", "4", "5"});
    // The window closes although nothing could be saved, and it shows no box, as cleanup() checks.
    QVERIFY(window->close());
    QVERIFY(QFileInfo(dir.filePath("peerlane.ini")).isDir());
    QCOMPARE(readFile(dir.filePath("peerlane.ini/inside")), QByteArray("x\r\n"));

    // The directory can be written, so a failed save there goes nowhere else.
    QVERIFY(!QFile::exists(fallbackFile()));
    QCOMPARE(fields(*openWindow(dir.path())), InitialFields);
}

void tst_SettingsFile::programDirNotADirectorySavesToConfigDir()
{
    QTemporaryDir dir;
    const QString notADir = dir.filePath("program");
    // Nothing can exist below a plain file, so neither loading nor saving beside the program can
    // work with this path.
    QVERIFY(writeFile(notADir, "not a directory"));

    const auto window = openWindow(notADir);
    setFields(*window, {"1.2.3.4", "5.6.7.8", "1", "2", "3"});
    window->List1->addItems({"h1", "h2"});
    QVERIFY(window->close());
    QCOMPARE(readFile(notADir), QByteArray("not a directory"));
    QCOMPARE(readFile(fallbackFile()),
             QByteArray("1.2.3.4\r\n5.6.7.8\r\n1\r\n2\r\n3\r\nh1\r\nh2\r\n"));

    const auto fresh = openWindow(notADir);
    // The fallback copy is also the one that gets loaded when there is no file beside the program.
    QCOMPARE(fields(*fresh), QStringList({"1.2.3.4", "5.6.7.8", "1", "2", "3"}));
    QCOMPARE(history(*fresh), QStringList({"h1", "h2"}));
}

void tst_SettingsFile::unwritableProgramDirKeepsOldFileAndSavesToConfigDir()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("peerlane.ini");
    const QByteArray old("old1\r\nold2\r\n0\r\n80\r\n80\r\nold\r\n");
    QVERIFY(writeFile(file, old));

    if (!lockDirectory(dir.path(), true))
        QSKIP("no way to make a directory unwritable for this user here");
    // Declared after dir and so run before its destructor, which could not empty a locked
    // directory.
    auto unlock = qScopeGuard([&] { lockDirectory(dir.path(), false); });
    {
        const auto window = openWindow(dir.path());
        // There is no copy in the configuration directory yet, so the old file is loaded even
        // though its directory is locked.
        QCOMPARE(fields(*window), QStringList({"old1", "old2", "0", "80", "80"}));
        setFields(*window, {"new1", "new2", "1", "2", "3"});
        window->List1->clear();
        window->List1->addItem("new");
        QVERIFY(window->close());
    }
    QCOMPARE(readFile(file), old);
    // A half-finished save would show up as a second name here.
    QCOMPARE(entries(dir.path()), QStringList{"peerlane.ini"});
    QCOMPARE(readFile(fallbackFile()), QByteArray("new1\r\nnew2\r\n1\r\n2\r\n3\r\nnew\r\n"));

    // The newer save wins over the older file beside the program.
    {
        const auto window = openWindow(dir.path());
        QCOMPARE(fields(*window), QStringList({"new1", "new2", "1", "2", "3"}));
        QCOMPARE(history(*window), QStringList{"new"});
    }

    // Once the directory can be written again, only the file beside the program counts;
    // the copy in the configuration directory is left as it is.
    unlock.dismiss();
    // The guard is switched off and the unlocking done by hand, so that a failure is noticed.
    QVERIFY(lockDirectory(dir.path(), false));
    {
        const auto window = openWindow(dir.path());
        QCOMPARE(fields(*window), QStringList({"old1", "old2", "0", "80", "80"}));
        setFields(*window, {"newest", "", "0", "80", "80"});
        QVERIFY(window->close());
    }
    // The history was not touched in this window, so the entry "old" comes from the file it
    // loaded.
    QCOMPARE(readFile(file), QByteArray("newest\r\n\r\n0\r\n80\r\n80\r\nold\r\n"));
    QCOMPARE(readFile(fallbackFile()), QByteArray("new1\r\nnew2\r\n1\r\n2\r\n3\r\nnew\r\n"));
    const auto window = openWindow(dir.path());
    QCOMPARE(fields(*window), QStringList({"newest", "", "0", "80", "80"}));
}

void tst_SettingsFile::writeFailingHalfwayKeepsOldFile()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString file = dir.filePath("peerlane.ini");
    const QByteArray old("old1\r\nold2\r\n0\r\n80\r\n80\r\nold\r\n");
    QVERIFY(writeFile(file, old));

    const auto window = openWindow(dir.path());
    setFields(*window, {QString(200, QLatin1Char('x')), "new2", "1", "2", "3"});

    // Any write past 16 bytes fails, as on a full disk; the old file is 31 bytes.
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    rlimit small = saved;
    small.rlim_cur = 16;
    // By default SIGXFSZ kills the process; when it is ignored, the write returns an error
    // instead. It must be ignored before the limit is in force.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const bool limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    // The result is only stored here: a failing check would return with the limit still set, and
    // the limit holds for every file the process writes, a test log included.
    const bool closed = window->close();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(limited);
    // A failed save does not stop the window from closing.
    QVERIFY(closed);

    QCOMPARE(readFile(file), old);
    // The part that was written before the failure must be removed again.
    QCOMPARE(entries(dir.path()), QStringList{"peerlane.ini"});
    // A cut-off copy elsewhere would shadow the good file at the next start.
    QVERIFY(!QFile::exists(fallbackFile()));
    const auto fresh = openWindow(dir.path());
    QCOMPARE(fields(*fresh), QStringList({"old1", "old2", "0", "80", "80"}));
    QCOMPARE(history(*fresh), QStringList{"old"});
#else
    QSKIP("needs a file size limit");
#endif
}

void tst_SettingsFile::copyInConfigDirNeverOverridesFileBesideProgram()
{
    // An installed copy, whose directory cannot be written, saves to the config directory.
    QTemporaryDir installed;
    if (!lockDirectory(installed.path(), true))
        QSKIP("no way to make a directory unwritable for this user here");
    auto unlock = qScopeGuard([&] { lockDirectory(installed.path(), false); });
    {
        const auto window = openWindow(installed.path());
        setFields(*window, {"10.0.0.1", "inst", "1", "2", "3"});
        window->List1->addItem("installed");
        QVERIFY(window->close());
    }
    const QByteArray installedBytes("10.0.0.1\r\ninst\r\n1\r\n2\r\n3\r\ninstalled\r\n");
    // The copy now exists and could be picked up by mistake when the portable window opens.
    QCOMPARE(readFile(fallbackFile()), installedBytes);

    // A portable copy keeps to its own file, and leaves the installed copy's alone.
    QTemporaryDir portable;
    const QString own = portable.filePath("peerlane.ini");
    QVERIFY(writeFile(own, "10.0.0.2\r\nport\r\n4\r\n5\r\n6\r\nmine\r\n"));
    {
        const auto window = openWindow(portable.path());
        QCOMPARE(fields(*window), QStringList({"10.0.0.2", "port", "4", "5", "6"}));
        QCOMPARE(history(*window), QStringList{"mine"});
        // Changing 6 to 7 makes this save visible in the bytes, so the check shows which of the
        // two files it went to.
        window->txtPort->setText("7");
        QVERIFY(window->close());
    }
    QCOMPARE(readFile(own), QByteArray("10.0.0.2\r\nport\r\n4\r\n5\r\n7\r\nmine\r\n"));
    QCOMPARE(readFile(fallbackFile()), installedBytes);

    // The locked directory still gets its own settings back, although the other copy saved later.
    const auto window = openWindow(installed.path());
    QCOMPARE(fields(*window), QStringList({"10.0.0.1", "inst", "1", "2", "3"}));
    QCOMPARE(history(*window), QStringList{"installed"});
}

void tst_SettingsFile::programDirThatIsTheConfigDirKeepsItsFile_data()
{
    QTest::addColumn<bool>("throughSymlink");
    QTest::newRow("the same directory") << false;
    QTest::newRow("a symlink to it") << true;
}

void tst_SettingsFile::programDirThatIsTheConfigDirKeepsItsFile()
{
    QFETCH(bool, throughSymlink);
    const QString configDir = QFileInfo(fallbackFile()).path();
    // The directory must exist first, both as a place for the window to run from and as the target
    // of the link.
    QVERIFY(makeDir(configDir));
    QTemporaryDir links;
    QString programDir = configDir;
    if (throughSymlink) {
        programDir = links.filePath("program");
        // The link is called program and points to the configuration directory: two different
        // paths then lead to one file, which comparing path texts would not reveal.
        QVERIFY(QFile::link(configDir, programDir));
    }

    const QByteArray bytes("a\r\nb\r\n1\r\n2\r\n3\r\nh\r\n");
    // The first run creates the file. The second loads it and saves it unchanged, which would go
    // wrong if the save took the one file for two and removed or overwrote the supposed other.
    for (int run = 0; run < 2; ++run) {
        const auto window = openWindow(programDir);
        if (run == 0)
            setFields(*window, {"a", "b", "1", "2", "3"});
        if (run == 0)
            window->List1->addItem("h");
        // In the first run this only confirms the texts just set; in the second it checks the
        // load.
        QCOMPARE(fields(*window), QStringList({"a", "b", "1", "2", "3"}));
        QVERIFY(window->close());
        QCOMPARE(readFile(fallbackFile()), bytes);
    }
}

void tst_SettingsFile::unreadableConfigFileHidesNothing_data()
{
    QTest::addColumn<bool>("programDirWritable");
    QTest::newRow("program directory writable") << true;
    QTest::newRow("program directory not writable") << false;
}

void tst_SettingsFile::unreadableConfigFileHidesNothing()
{
    QFETCH(bool, programDirWritable);
    QVERIFY(makeDir(QFileInfo(fallbackFile()).path()));
    QVERIFY(writeFile(fallbackFile(), "cfg\r\ncfg\r\n9\r\n9\r\n9\r\ncfg\r\n"));
    QVERIFY(QFile::setPermissions(fallbackFile(), QFileDevice::Permissions()));
    // Gives the owner access again if the test ends early; the normal path does it by hand further
    // down.
    auto readable = qScopeGuard(
        [] { QFile::setPermissions(fallbackFile(), QFile::ReadOwner | QFile::WriteOwner); });

    QTemporaryDir dir;
    const QString file = dir.filePath("peerlane.ini");
    const QByteArray beside("10.0.0.3\r\nhost\r\n1\r\n2\r\n3\r\nh\r\n");
    QVERIFY(writeFile(file, beside));
    // This has to come before the lock, as the mode of an immutable directory cannot be changed.
    QVERIFY(QFile::setPermissions(dir.path(), OpenDir));
    if (!programDirWritable && !lockDirectory(dir.path(), true))
        QSKIP("no way to make a directory unwritable for this user here");
    auto unlock = qScopeGuard([&] {
        if (!programDirWritable)
            lockDirectory(dir.path(), false);
    });

    // Root reads through any mode bits; for the load only, this thread's file access
    // runs as nobody, who may read the file beside the program but not the other.
    std::unique_ptr<frmMain> window;
    bool unreadable = false;
    {
#ifdef Q_OS_LINUX
        const bool root = ::geteuid() == 0;
        if (root)
            ::setfsuid(65534);
#endif
        QFile probe(fallbackFile());
        // The file must be visible yet refuse to open. Were its folder closed to this user as
        // well, it would merely look missing, which is a different case.
        unreadable = QFileInfo(fallbackFile()).isFile() && !probe.open(QIODevice::ReadOnly);
        if (unreadable)
            window = openWindow(dir.path());
#ifdef Q_OS_LINUX
        // The window stays open, but its save on closing runs with the normal identity again. The
        // change is undone before the skip below, which returns.
        if (root)
            ::setfsuid(0);
#endif
    }
    if (!unreadable)
        QSKIP("no way to make a file unreadable for this process while its folder can be seen");

    // The file beside the program is loaded in both rows; a copy that cannot be read must not
    // leave the boxes at their initial texts.
    QCOMPARE(fields(*window), QStringList({"10.0.0.3", "host", "1", "2", "3"}));
    QCOMPARE(history(*window), QStringList{"h"});
    QVERIFY(window->close());
    // Holds for both rows: a writable directory gets the same content saved again, a locked one is
    // left alone.
    QCOMPARE(readFile(file), beside);
    readable.dismiss();
    // Without this readFile() would return its marker, unless the test runs as root.
    QVERIFY(QFile::setPermissions(fallbackFile(), QFile::ReadOwner | QFile::WriteOwner));
    // Not writable, the save goes to the config directory, with what was loaded.
    QCOMPARE(readFile(fallbackFile()),
             programDirWritable ? QByteArray("cfg\r\ncfg\r\n9\r\n9\r\n9\r\ncfg\r\n") : beside);
}

void tst_SettingsFile::readOnlyFileBesideProgramFreezesTheSettings()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("peerlane.ini");
    const QByteArray frozen("10.0.0.4\r\nhost\r\n1\r\n2\r\n3\r\nh\r\n");
    // The content has to be written before the lock, which would refuse it afterwards.
    QVERIFY(writeFile(file, frozen));
    if (!lockFile(file, true))
        QSKIP("no way to make a file read-only for this user here");
    auto unlock = qScopeGuard([&] { lockFile(file, false); });
    // The directory itself can be written, so only the file's own protection is in play, and the
    // configuration directory is no substitute here.
    QVERIFY(QFileInfo(dir.path()).isWritable());

    {
        const auto window = openWindow(dir.path());
        setFields(*window, {"changed", "", "0", "80", "80"});
        window->List1->addItem("added");
        QVERIFY(window->close());
    }
    // The changes are dropped without a message: not in this file, not in a temporary one and not
    // in a fallback copy, so the next start shows the frozen texts.
    QCOMPARE(readFile(file), frozen);
    QCOMPARE(entries(dir.path()), QStringList{"peerlane.ini"});
    QVERIFY(!QFile::exists(fallbackFile()));
    const auto window = openWindow(dir.path());
    QCOMPARE(fields(*window), QStringList({"10.0.0.4", "host", "1", "2", "3"}));
    QCOMPARE(history(*window), QStringList{"h"});
}

QTEST_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
