/*
 * Calls writeWholeFile() on paths in a temporary folder and checks the text it returns against
 * what is then on disk. An empty text means the new bytes have replaced the old; otherwise it
 * gives the reason, and the old file must be unchanged. The folder is listed as well, so a
 * leftover working file fails the test.
 */
#include "base/wholefile.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

class tst_WholeFile : public QObject
{
    Q_OBJECT

private slots:
    void replacesTheOldFile();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void unwritablePlaceGivesTheReason_data();
    void unwritablePlaceGivesTheReason();
};

namespace {

// i * 7 alone would repeat every 256 bytes; i / 256 shifts each block by one, so byte 0 is 0 and
// byte 256 is 1. Misplaced blocks therefore show up in a comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 256);
    return bytes;
}

// The marker keeps a file that cannot be opened apart from an empty one, which the check after the
// empty write relies on.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeOld(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

void tst_WholeFile::replacesTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    // The old file is longer than the 300 new bytes, so any remainder of it would show.
    QVERIFY(writeOld(path, QByteArray(5000, 'o')));
    const QByteArray bytes = pattern(300);
    QCOMPARE(writeWholeFile(path, bytes), QString());
    QCOMPARE(contents(path), bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("data.bin")});

    // An empty text makes an empty file.
    QCOMPARE(writeWholeFile(path, QByteArray()), QString());
    QCOMPARE(contents(path), QByteArray());
}

void tst_WholeFile::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<qsizetype>("size");
    // Small enough to wait in the file's buffer: the failure comes only when it is emptied.
    QTest::newRow("a few KiB, buffered") << qsizetype(1024) << qsizetype(4 * 1024);
    QTest::newRow("several MiB, written at once")
        << qsizetype(1024 * 1024) << qsizetype(6 * 1024 * 1024);
}

void tst_WholeFile::fullDiskKeepsTheOldFile()
{
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const QByteArray old = QByteArray(100, 'o') + "\r\n";
    QVERIFY(writeOld(path, old));

    QString reason;
    {
        // The inner block ends this object's life before the checks and the second write. Each
        // row's size is above its limit, while the old file's 102 bytes are below both.
        FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.active());
        reason = writeWholeFile(path, pattern(size));
    }
    // The system's own words for it, not a guess.
    QCOMPARE(reason, qt_error_string(EFBIG));
    QCOMPARE(contents(path), old);
    // No cut-off copy is left beside it either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("data.bin")});

    // Room again: the same write goes through.
    QCOMPARE(writeWholeFile(path, pattern(size)), QString());
    QCOMPARE(contents(path), pattern(size));
}

void tst_WholeFile::unwritablePlaceGivesTheReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a folder that does not exist") << QStringLiteral("missing/data.bin");
    // The test creates this folder for both rows, so here the target itself is a directory.
    QTest::newRow("a name that is a folder") << QStringLiteral("folder");
}

void tst_WholeFile::unwritablePlaceGivesTheReason()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(!writeWholeFile(dir.filePath(name), "bytes").isEmpty());
    // Neither the missing parent folder nor a partial file may have been created by the failed
    // write.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("folder")});
}

QTEST_GUILESS_MAIN(tst_WholeFile)
#include "tst_wholefile.moc"
