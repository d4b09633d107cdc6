/*
 * Builds TLS ClientHello bytes by hand and checks what TlsHello::read() reports about them: a
 * status, a count of plaintext bytes before the hello, and the offered ALPN names. The helpers
 * nest from the inside out: extensions go into helloBody(), whose result records() wraps in a
 * handshake header and cuts into records. Because each length is computed from the data it
 * precedes, a test spoils a hello by altering one layer before the next is added, or by patching
 * the finished bytes. TlsHello::choose() is tested apart, on plain lists of names.
 */
#include "base/tlshello.h"

#include <QTest>

// A client's first bytes read without taking them: where its hello begins, whether all of
// it has come, and the ALPN protocols it offers; hellos cut at every byte and spread over
// records; and hellos that do not read.
class tst_TlsHello : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void everyCutOfAHelloWaitsForTheRest();
    void choosesOursThatTheClientOffered_data();
    void choosesOursThatTheClientOffered();
};

namespace {

using TlsHello::Status;

// The highest byte comes first, as TLS wants it: be(16, 2) gives 00 10. Bytes of value that do not
// fit in size are dropped.
QByteArray be(quint32 value, int size)
{
    QByteArray bytes;
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char(value >> (8 * i) & 0xFF));
    return bytes;
}

// The byte count of data goes in front of it, in lengthSize bytes. The count must fit: 256 bytes
// behind a one-byte length would be announced as 0.
QByteArray vector(const QByteArray &data, int lengthSize)
{
    return be(quint32(data.size()), lengthSize) + data;
}

// For "h2" and "mqtt" the names with their one-byte lengths take 8 bytes, the list length makes
// that 10, and the type 16 with the extension's own length makes it 14.
QByteArray alpnExtension(const QByteArrayList &protocols)
{
    QByteArray list;
    for (const QByteArray &p : protocols)
        list += vector(p, 1);
    return be(16, 2) + vector(vector(list, 2), 2);
}

// A ClientHello's body: version, random, session id, suites, compression, extensions.
QByteArray helloBody(const QByteArray &extensions, bool withExtensions = true)
{
    // Without extensions the body comes to 75 bytes: 2 + 32 + 33 + 6 + 2.
    QByteArray body = QByteArray("\x03\x03") + QByteArray(32, '\x5A') +
                      vector(QByteArray(32, 'S'), 1) +
                      vector(QByteArray("\x13\x01\x13\x02", 4), 2) + vector(QByteArray(1, '\0'), 1);
    // Leaving the block out is not the same as an empty one, which would still add its two length
    // bytes.
    if (withExtensions)
        body += vector(extensions, 2);
    return body;
}

// The hello as a handshake message in records of at most recordSize bytes.
QByteArray records(const QByteArray &body, qsizetype recordSize = 16384)
{
    // The handshake header is put on once, before the cutting, so records after the first merely
    // continue the message.
    const QByteArray message = QByteArray(1, '\x01') + vector(body, 3);
    QByteArray out;
    // recordSize must be above 0 or the loop never advances. mid() shortens the last piece: 10
    // bytes at 7 a record give records of 7 and 3.
    for (qsizetype at = 0; at < message.size(); at += recordSize)
        out += QByteArray("\x16\x03\x01", 3) + vector(message.mid(at, recordSize), 2);
    return out;
}

QByteArray sni()
{
    return be(0, 2) + vector(vector(QByteArray(1, '\0') + vector("localhost", 2), 2), 2);
}

QByteArray hello(const QByteArrayList &alpn)
{
    return records(helloBody(sni() + (alpn.isEmpty() ? QByteArray() : alpnExtension(alpn))));
}

} // namespace

void tst_TlsHello::reads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<qsizetype>("plaintext");
    QTest::addColumn<QByteArrayList>("alpn");
    const QByteArrayList none;
    const QByteArray h2mqtt = hello({"h2", "mqtt"});

    QTest::newRow("nothing yet") << QByteArray() << Status::NeedMore << qsizetype(0) << none;
    QTest::newRow("ALPN in the client's order")
        << h2mqtt << Status::Hello << qsizetype(0) << QByteArrayList{"h2", "mqtt"};
    QTest::newRow("no ALPN") << hello({}) << Status::Hello << qsizetype(0) << none;
    QTest::newRow("no extensions at all")
        << records(helloBody({}, false)) << Status::Hello << qsizetype(0) << none;
    QTest::newRow("ALPN only") << records(helloBody(alpnExtension({"mqtt"}))) << Status::Hello
                               << qsizetype(0) << QByteArrayList{"mqtt"};
    QTest::newRow("spread over records of 7 bytes")
        << records(helloBody(sni() + alpnExtension({"http/1.1"})), 7) << Status::Hello
        << qsizetype(0) << QByteArrayList{"http/1.1"};
    QTest::newRow("application data after it")
        << h2mqtt + QByteArray("\x17\x03\x03\x00\x01x", 6) << Status::Hello << qsizetype(0)
        << QByteArrayList{"h2", "mqtt"};

    // STARTTLS: a command and the hello in one segment.
    QTest::newRow("command, then hello")
        << "NOOP\r\n" + h2mqtt << Status::Hello << qsizetype(6) << QByteArrayList{"h2", "mqtt"};
    // The last 0x16 may yet begin a record, so only 6 of the 7 bytes count as plaintext.
    QTest::newRow("command, then the hello's first byte")
        << QByteArray("NOOP\r\n\x16", 7) << Status::NeedMore << qsizetype(6) << none;
    QTest::newRow("plaintext only")
        << QByteArray("EHLO me\r\n") << Status::NeedMore << qsizetype(9) << none;
    // The byte after 0x16 is 4, not the 3 that starts a TLS record version, so nothing is held
    // back and all 6 bytes count.
    QTest::newRow("0x16 that begins no record")
        << QByteArray("a\x16\x04z\r\n", 6) << Status::NeedMore << qsizetype(6) << none;
    // The record header is in order, but the message in it has type 2 where a ClientHello has 1,
    // so all 10 bytes are plaintext.
    QTest::newRow("binary plaintext with a record-like start")
        << QByteArray("\x16\x03\x01\x00\x05\x02xxxx", 10) << Status::NeedMore << qsizetype(10)
        << none;
    QTest::newRow("an HTTP request")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << Status::NeedMore << qsizetype(18) << none;

    // Records that begin a hello that does not read.
    QByteArray badAlpn =
        records(helloBody(be(16, 2) + vector(vector(vector("h2", 1) + "x", 2), 2)));
    // The stray x is taken as a name length of 120 with nothing behind it, while the lengths
    // around the list are right.
    QTest::newRow("ALPN list overruns") << badAlpn << Status::Unreadable << qsizetype(0) << none;
    QTest::newRow("empty protocol name")
        << records(helloBody(be(16, 2) + vector(vector(QByteArray(1, '\0'), 2), 2)))
        << Status::Unreadable << qsizetype(0) << none;
    // Each extension is well formed by itself; the repetition alone makes the hello unreadable.
    QTest::newRow("ALPN twice") << records(
                                       helloBody(alpnExtension({"h2"}) + alpnExtension({"mqtt"})))
                                << Status::Unreadable << qsizetype(0) << none;
    // Only 20 of the 32 random bytes are there, yet the record and handshake lengths match this
    // body, so more bytes could not complete it.
    QByteArray shortBody = records(QByteArray("\x03\x03", 2) + QByteArray(20, 'r'));
    QTest::newRow("body ends in the random")
        << shortBody << Status::Unreadable << qsizetype(0) << none;
    // The body is chopped before records() counts it, so the message is complete while its
    // extension block announces 18 bytes and holds 17.
    QTest::newRow("extensions longer than said")
        << records(helloBody(sni()).chopped(1)) << Status::Unreadable << qsizetype(0) << none;
    // The first record is 5 header bytes and 50 of message, so offset 55 is the type byte of the
    // second; 0x17 turns that one into application data in the middle of the hello.
    QTest::newRow("second record not a handshake")
        << records(helloBody(sni() + alpnExtension({"h2"})), 50).replace(55, 1, "\x17")
        << Status::Unreadable << qsizetype(0) << none;
    // The handshake header announces 0x010000, or 65536, bytes. The refusal has to come from these
    // 11 bytes, not after waiting for the rest.
    QTest::newRow("hello longer than is read")
        << QByteArray("\x16\x03\x01\x40\x00\x01\x01\x00\x00\x03\x03", 11) << Status::Unreadable
        << qsizetype(0) << none;
    // 0x4001 is 16385, one above the limit of 16384, so this is not taken for a record and all 6
    // bytes count as plaintext.
    QTest::newRow("record longer than TLS allows")
        << QByteArray("\x16\x03\x01\x40\x01\x01", 6) << Status::NeedMore << qsizetype(6) << none;
}

void tst_TlsHello::reads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(qsizetype, plaintext);
    QFETCH(QByteArrayList, alpn);
    const TlsHello::Reading reading = TlsHello::read(bytes);
    QCOMPARE(reading.status, status);
    QCOMPARE(reading.plaintext, plaintext);
    QCOMPARE(reading.alpn, alpn);
}

void tst_TlsHello::everyCutOfAHelloWaitsForTheRest()
{
    // Whole, in one record and in many, after a command: every shorter start waits for the
    // rest and never counts a byte of the hello as plaintext.
    for (const QByteArray &prefix : {QByteArray(), QByteArray("STARTTLS\r\n")}) {
        // The message is 110 bytes long, so at 9 a record it needs 13 headers, and the cuts below
        // fall inside headers as well as between them.
        for (qsizetype recordSize : {qsizetype(16384), qsizetype(9)}) {
            const QByteArray bytes =
                prefix + records(helloBody(sni() + alpnExtension({"h2", "x"})), recordSize);
            // Starting one byte into the hello means its 0x16 is present at each cut; the full
            // length is left out because it is read as a whole below.
            for (qsizetype cut = prefix.size() + 1; cut < bytes.size(); ++cut) {
                const TlsHello::Reading reading = TlsHello::read(bytes.first(cut));
                QVERIFY2(reading.status == Status::NeedMore && reading.plaintext == prefix.size(),
                         qPrintable(QStringLiteral("cut at %1 of %2").arg(cut).arg(bytes.size())));
            }
            const TlsHello::Reading whole = TlsHello::read(bytes);
            QCOMPARE(whole.status, Status::Hello);
            QCOMPARE(whole.alpn, (QByteArrayList{"h2", "x"}));
        }
    }
}

void tst_TlsHello::choosesOursThatTheClientOffered_data()
{
    QTest::addColumn<QByteArrayList>("ours");
    QTest::addColumn<QByteArrayList>("offered");
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("nothing in common")
        << QByteArrayList{"h2", "http/1.1"} << QByteArrayList{"mqtt"} << QByteArray();
    // This row tells the two orders apart: with the arguments of choose() swapped the answer would
    // be http/1.1.
    QTest::newRow("ours first, whatever the client's order")
        << QByteArrayList{"h2", "http/1.1"} << QByteArrayList{"http/1.1", "h2"} << QByteArray("h2");
    QTest::newRow("the one in common")
        << QByteArrayList{"h2", "http/1.1"} << QByteArrayList{"mqtt", "http/1.1"}
        << QByteArray("http/1.1");
    QTest::newRow("client offered none")
        << QByteArrayList{"h2"} << QByteArrayList{} << QByteArray();
    QTest::newRow("we offer none") << QByteArrayList{} << QByteArrayList{"h2"} << QByteArray();
}

void tst_TlsHello::choosesOursThatTheClientOffered()
{
    QFETCH(QByteArrayList, ours);
    QFETCH(QByteArrayList, offered);
    QFETCH(QByteArray, chosen);
    QCOMPARE(TlsHello::choose(ours, offered), chosen);
}

QTEST_APPLESS_MAIN(tst_TlsHello)
#include "tst_tlshello.moc"
