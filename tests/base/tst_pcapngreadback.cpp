/*
 * Writes capture files, hands them to the tshark program and compares what it reports with what
 * went in. The small files are built as one QByteArray and stored in the temporary directory
 * before tshark runs; the flood goes straight to disk and is hashed by direction, so that 100 MB
 * need not be held in memory. The writer is called in capture order: start, then the packets, then
 * for TCP an ending. Stream numbers and node 0 in tshark's output follow the order of packets, so
 * the order of the writer calls decides what each check looks for.
 */
#include "base/pcapngwriter.h"
#include "support/captureconversation.h"
#include "support/tshark.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Capture files read back by tshark: it must dissect them without a complaint, follow each
// direction's bytes exactly (a 100 MB flood too), and name the protocols on well-known ports.
class tst_PcapngReadBack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tsharkReadsAndFollows_data();
    void tsharkReadsAndFollows();
    void tsharkFollowsAFloodBothWays();
    void tsharkNamesHttpAndMqtt();
    void commentOnOnePacketIsReadBack();

private:
    QTemporaryDir mDir;
};

namespace {

using namespace CaptureTest;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The byte count catches a short write and flush a full disk, both before tshark sees the
    // file. The file closes when the function returns, and WriteOnly empties an older file of the
    // same name, which the data rows rely on as they share tcp.pcapng.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}
} // namespace

void tst_PcapngReadBack::initTestCase()
{
    if (tsharkProgram().isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");
    QVERIFY(mDir.isValid());
}

void tst_PcapngReadBack::tsharkReadsAndFollows_data()
{
    QTest::addColumn<W::Conversation>("conversation");
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("TCP over IPv4") << tcpConversation(v4(Loopback, 40000), v4(Loopback, 7))
                                   << QStringList{"> hello", "< hello back", "> x", "fin<"};
    W::Conversation accepted = tcpConversation(v6(1, 7), v6(1, 40000));
    accepted.opener = Dir::Received;
    QTest::newRow("TCP over IPv6, accepted by a listener")
        << accepted << QStringList{"< question", "> answer", "half<", "> more", "fin>"};
    W::Conversation wrapping = tcpConversation(v4(Loopback, 40000), v4(Loopback, 7));
    // The SYN takes one sequence number, so data starts at 0xFFFFFFFB: five of the ten sent bytes
    // fit before the count wraps to 0. On the remote side, one byte does.
    wrapping.localIsn = 0xFFFFFFFA;
    wrapping.remoteIsn = 0xFFFFFFFE;
    QTest::newRow("TCP sequence numbers wrap, reset")
        << wrapping << QStringList{"> 0123456789", "< abcdefghij", "rst>"};
}

void tst_PcapngReadBack::tsharkReadsAndFollows()
{
    QFETCH(W::Conversation, conversation);
    QFETCH(QStringList, steps);

    const QString path = mDir.filePath(QStringLiteral("tcp.pcapng"));
    W writer;
    qint64 now = 1700000000000000;
    QByteArray file = writer.start(conversation, now);
    file += play(writer, steps, now);

    // UDP in the same file: a second section, several senders, an empty datagram
    W::Conversation udp;
    udp.protocol = W::Protocol::Udp;
    udp.local = conversation.local;
    udp.local.port = 50000;
    udp.remote = conversation.remote;
    udp.remote.port = 50001;
    file += writer.start(udp, now);
    W::Endpoint second = udp.remote;
    second.port = 50002;
    // In the IPv6 row this sender has another address family than the conversation it belongs to,
    // so one section must hold both.
    const W::Endpoint v4Sender = v4(Loopback, 50003);
    file += writer.datagram(Dir::Received, udp.remote, "first", ++now);
    file += writer.datagram(Dir::Received, second, "", ++now);
    // segment names no endpoint: its bytes go to the remote given to start, port 50001, and are
    // looked for in UDP stream 0 below.
    file += writer.segment(Dir::Sent, "to first", ++now);
    file += writer.datagram(Dir::Sent, second, "to second", ++now);
    file += writer.datagram(Dir::Received, second, "from second", ++now);
    file += writer.datagram(Dir::Received, v4Sender, "from IPv4", ++now);
    QVERIFY(writeFile(path, file));

    const Tshark verbose = tsharkVerbose(path);
    QCOMPARE(verbose.exitCode, 0);
    const QString text = QString::fromUtf8(verbose.output);
    const QList<Block> blocks = blocksOf(file);
    // Type 6 is pcapng's Enhanced Packet Block, one for each packet. Finding the heading of the
    // frame with that number shows that tshark read up to the last one.
    const auto packets =
        std::count_if(blocks.begin(), blocks.end(), [](const Block &b) { return b.type == 6; });
    QCOMPARE(text.count(QStringLiteral("Frame ") + QString::number(packets) + ':'), 1);
    QCOMPARE(tsharkComplaints(text), QStringList());

    // node 0 of the TCP stream is whoever opened it
    QByteArray sent, received;
    // Data steps start with their direction and a blank, hence mid(2). Steps such as "fin<" and
    // "half<" begin with a letter and add no bytes.
    for (const QString &step : steps) {
        if (step.startsWith(u'>'))
            sent += step.mid(2).toUtf8();
        else if (step.startsWith(u'<'))
            received += step.mid(2).toUtf8();
    }
    auto streams = followed(
        path, {"tcp.stream eq 0", "udp.stream eq 0", "udp.stream eq 1", "udp.stream eq 2"});
    const auto &tcp = streams["tcp.stream eq 0"];
    const bool weOpened = conversation.opener == Dir::Sent;
    QCOMPARE(tcp[weOpened ? 0 : 1], sent);
    QCOMPARE(tcp[weOpened ? 1 : 0], received);

    const auto &first = streams["udp.stream eq 0"];
    QCOMPARE(first[0], QByteArray("first"));
    QCOMPARE(first[1], QByteArray("to first"));
    // an empty datagram has no bytes to follow: node 0 is whoever sent bytes first
    const auto &fromSecond = streams["udp.stream eq 1"];
    QCOMPARE(fromSecond[0], QByteArray("to second"));
    QCOMPARE(fromSecond[1], QByteArray("from second"));
    const auto &fromIpv4 = streams["udp.stream eq 2"];
    QCOMPARE(fromIpv4[0], QByteArray("from IPv4"));
}

void tst_PcapngReadBack::tsharkFollowsAFloodBothWays()
{
    const QString path = mDir.filePath(QStringLiteral("flood.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));

    // 50 MB each way in reads of uneven size, with a digest of each direction
    W writer;
    qint64 now = 1700000000000000;
    QVERIFY(out.write(writer.start(tcpConversation(v4(Loopback, 40000), v4(Loopback, 9)), now)) >
            0);
    constexpr qsizetype EachWay = 50 * 1000 * 1000;
    QCryptographicHash sentHash(QCryptographicHash::Sha256);
    QCryptographicHash receivedHash(QCryptographicHash::Sha256);
    qsizetype sent = 0, received = 0;
    // A fixed seed gives the same sizes and directions on each run. The first step makes
    // 1103527590: bit 16 is 0, so it is a received read, of 1 + 4310654 % 300000 = 110655 bytes.
    quint32 seed = 1;
    while (sent < EachWay || received < EachWay) {
        seed = seed * 1103515245 + 12345;
        const Dir d = (seed >> 16) % 2 ? Dir::Sent : Dir::Received;
        qsizetype &done = d == Dir::Sent ? sent : received;
        // Cut to what is left, so each direction ends at exactly EachWay. It is 0 once that
        // direction is full, and the loop then draws again until the other is too.
        const qsizetype size = std::min<qsizetype>(EachWay - done, 1 + (seed >> 8) % 300000);
        if (size == 0)
            continue;
        QByteArray chunk(size, char(seed));
        // The rest of the chunk is one repeated byte. The low byte of the running offset at its
        // head ties the chunk to its place, which helps the digest show chunks that were swapped.
        chunk[0] = char(done);
        (d == Dir::Sent ? sentHash : receivedHash).addData(chunk);
        done += size;
        QVERIFY(out.write(writer.segment(d, chunk, now += 100)) > 0);
    }
    QVERIFY(out.write(writer.finish(W::End::Fin, Dir::Sent, now)) > 0);
    // QFile buffers its writes, so without this tshark could miss the end of the file.
    out.close();

    // the follow text is twice the bytes: read it from a file a line at a time
    const QString followPath = mDir.filePath(QStringLiteral("follow.txt"));
    QProcess process;
    process.setStandardOutputFile(followPath);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tsharkProgram(), {"-r", path, "-q", "-z", "follow,tcp,raw,0"});
    // The default limit is 30 seconds; following 100 MB gets two minutes. This blocking wait also
    // needs no event loop, which QTEST_APPLESS_MAIN does not set up.
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);
    QFile follow(followPath);
    QVERIFY(follow.open(QIODevice::ReadOnly));
    QCryptographicHash followedHash[2] = {QCryptographicHash(QCryptographicHash::Sha256),
                                          QCryptographicHash(QCryptographicHash::Sha256)};
    qsizetype followedSize[2] = {0, 0};
    while (!follow.atEnd()) {
        const QByteArray line = follow.readLine();
        // Headings hold a colon and the rulers start with '='; neither occurs in a line of hex.
        // What remains is data, indented by a tab when it comes from node 1.
        if (line.trimmed().isEmpty() || line.startsWith('=') || line.contains(':'))
            continue;
        const int node = line.startsWith('\t') ? 1 : 0;
        const QByteArray bytes = QByteArray::fromHex(line.trimmed());
        followedHash[node].addData(bytes);
        followedSize[node] += bytes.size();
    }
    QCOMPARE(followedSize[0], EachWay);
    QCOMPARE(followedSize[1], EachWay);
    QCOMPARE(followedHash[0].result(), sentHash.result());
    QCOMPARE(followedHash[1].result(), receivedHash.result());
}

void tst_PcapngReadBack::tsharkNamesHttpAndMqtt()
{

    const QString http = mDir.filePath(QStringLiteral("http.pcapng"));
    W writer;
    qint64 now = 1700000000000000;
    QByteArray file = writer.start(tcpConversation(v4(Loopback, 40000), v4(Loopback, 80)), now);
    file += play(writer,
                 {"> GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n",
                  "< HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "fin<"},
                 now);
    QVERIFY(writeFile(http, file));
    const Tshark gets = tshark({"-r", http, "-Y", "http.request.method == \"GET\""});
    QCOMPARE(gets.exitCode, 0);
    QCOMPARE(gets.output.count('\n'), 1);
    QVERIFY(gets.output.contains("GET /index.html"));
    const Tshark codes = tshark({"-r", http, "-T", "fields", "-e", "http.response.code"});
    QCOMPARE(codes.output.simplified(), QByteArray("200"));

    const QString mqtt = mDir.filePath(QStringLiteral("mqtt.pcapng"));
    // The writer is used again, and assigning start's result drops the HTTP bytes, so that result
    // must be able to open a file by itself.
    file = writer.start(tcpConversation(v6(1, 40001), v6(1, 1883)), now);
    // MQTT keeps the packet type in the upper half of the first byte: 0x10 gives 1 and 0x20 gives
    // 2, the two values expected below.
    const QByteArray connect = QByteArray::fromHex("101000044d5154540402003c0004706c6e31");
    const QByteArray connack = QByteArray::fromHex("20020000");
    file += writer.segment(Dir::Sent, connect, ++now);
    file += writer.segment(Dir::Received, connack, ++now);
    file += writer.finish(W::End::Fin, Dir::Sent, ++now);
    QVERIFY(writeFile(mqtt, file));
    const Tshark types = tshark({"-r", mqtt, "-Y", "mqtt", "-T", "fields", "-e", "mqtt.msgtype"});
    QCOMPARE(types.exitCode, 0);
    QCOMPARE(types.output.simplified(), QByteArray("1 2")); // CONNECT, CONNACK
}
// STARTTLS in the middle of a capture: the packet where it starts says so, the others not.
void tst_PcapngReadBack::commentOnOnePacketIsReadBack()
{
    const QString path = mDir.filePath(QStringLiteral("comment.pcapng"));
    W writer;
    qint64 now = 1700000000000000;
    QByteArray file = writer.start(tcpConversation(v4(Loopback, 40000), v4(Loopback, 25)), now);
    file += writer.segment(Dir::Sent, "STARTTLS\r\n", ++now);
    // Must come before the segment it is for. The checks below want the comment on "secret" alone,
    // not on "more" after it.
    writer.commentNextPacket(QStringLiteral("TLS from here on"));
    file += writer.segment(Dir::Received, "secret", ++now);
    file += writer.segment(Dir::Sent, "more", ++now);
    file += writer.finish(W::End::Fin, Dir::Sent, ++now);
    QVERIFY(writeFile(path, file));
    const Tshark verbose = tsharkVerbose(path);
    QCOMPARE(verbose.exitCode, 0);
    QCOMPARE(tsharkComplaints(QString::fromUtf8(verbose.output)), QStringList());
    const Tshark comments =
        tshark({"-r", path, "-Y", "frame.comment", "-T", "fields", "-e", "tcp.payload"});
    QCOMPARE(comments.output.trimmed(), QByteArray("secret").toHex());
    QCOMPARE(tshark({"-r", path, "-T", "fields", "-e", "frame.comment"}).output.simplified(),
             QByteArray("TLS from here on"));
    auto streams = followed(path, {"tcp.stream eq 0"});
    QCOMPARE(streams["tcp.stream eq 0"][0], QByteArray("STARTTLS\r\nmore"));
    QCOMPARE(streams["tcp.stream eq 0"][1], QByteArray("secret"));
}

QTEST_APPLESS_MAIN(tst_PcapngReadBack)
#include "tst_pcapngreadback.moc"
