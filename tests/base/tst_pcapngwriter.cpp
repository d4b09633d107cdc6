/*
 * Drives a capture writer through scripted conversations and takes the bytes apart again with
 * decoding of its own, so the writer is not checked against itself. A conversation test starts a
 * writer, feeds it sends and closes, directly or as step strings through play, and appends what
 * each call returns to one file. blocksOf cuts that file into blocks, packetsOf decodes the packet
 * blocks and recomputes their checksums, and sequenceHolds replays the TCP numbering over the
 * resulting list. Bytes have to be appended in the order of the calls, because each packet
 * continues the numbering of the ones before it.
 */
#include "base/pcapngwriter.h"
#include "support/captureconversation.h"

#include <QTest>

#include <algorithm>

// A conversation written as pcapng: a short one checked byte by byte, the checksums and
// sequence numbers recomputed here, long sends split, every way it ends, what no wire
// carries refused, and our files told from others. tst_pcapngreadback has tshark read them.
class tst_PcapngWriter : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs a slot ending in _data to fill the table for the slot of the same name without
    // the suffix. Rename the two together, or QFETCH finds no table.
    void shortConversationByteByByte_data();
    void shortConversationByteByByte();
    void checksumsAndSequenceNumbersHold_data();
    void checksumsAndSequenceNumbersHold();
    void longSendIsSplitIntoWholePackets_data();
    void longSendIsSplitIntoWholePackets();
    void endsAsTheCallerReports_data();
    void endsAsTheCallerReports();
    void whatNoWireCarriesGivesNoBytes();
    void udpChecksumOfZeroIsSentAsAllOnes();
    void longCommentIsCutBetweenCharacters();
    void joinedConversationHasAnInterfaceOfItsOwn();
    void recognisesOurFiles_data();
    void recognisesOurFiles();
};

namespace {

using namespace CaptureTest;

constexpr quint8 Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10;

// Network order, as the IP, TCP and UDP headers use; the pcapng fields around them go through
// le32. The uchar casts stop a byte such as 0xFF from being sign-extended over the high half.
quint16 be16(QByteArrayView b, qsizetype at)
{
    return quint16(uchar(b[at]) << 8 | uchar(b[at + 1]));
}

quint32 be32(QByteArrayView b, qsizetype at)
{
    return quint32(be16(b, at)) << 16 | be16(b, at + 2);
}

// The Internet checksum before its final complement. Over data that already contains a correct
// checksum it gives 0xFFFF, so packetsOf can test a header without blanking the field. An odd last
// byte counts as the high half of a word: 61 62 63 adds 0x6162 + 0x6300 = 0xC462.
quint16 onesComplementSum(QByteArrayView bytes)
{
    quint64 sum = 0;
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        sum += quint32(uchar(bytes[i])) << 8 | (i + 1 < bytes.size() ? uchar(bytes[i + 1]) : 0);
    // Adds the carries back into the low 16 bits. One pass can produce a new carry, hence the
    // loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(sum);
}

// Gives the packets in file order. A block whose lengths contradict each other makes the whole
// result empty, so a caller that only loops over it would notice nothing. Headers are read at
// fixed offsets: IPv4 is taken to have no options and IPv6 no extension headers.
QList<Packet> packetsOf(const QByteArray &file)
{
    QList<Packet> packets;
    for (const Block &b : blocksOf(file)) {
        if (b.type != 6)
            continue;
        Packet p;
        // Bytes 20 and 24 hold the captured and the original length; equal values mean nothing was
        // truncated. The data starts at byte 28 and the last 4 bytes repeat the block length, so
        // the data may reach at most size - 4.
        const quint32 captured = le32(b.bytes, 20);
        if (captured != le32(b.bytes, 24) || 28 + captured > quint32(b.bytes.size()) - 4)
            return {};
        // The high half of the timestamp comes first, although each half is little-endian.
        p.microseconds = quint64(le32(b.bytes, 12)) << 32 | le32(b.bytes, 16);
        const QByteArray ip = b.bytes.mid(28, captured);
        p.ipVersion = uchar(ip[0]) >> 4;
        QByteArray pseudo;
        QByteArray transport;
        bool ipHolds = true;
        if (p.ipVersion == 4) {
            // The total length includes the header, and 0x4000 is Don't Fragment with a fragment
            // offset of zero.
            ipHolds = be16(ip, 2) == ip.size() && onesComplementSum(ip.first(20)) == 0xFFFF &&
                      uchar(ip[8]) == 64 && be16(ip, 6) == 0x4000;
            p.protocol = uchar(ip[9]);
            p.source = ip.mid(12, 4);
            p.destination = ip.mid(16, 4);
            transport = ip.mid(20);
            // TCP and UDP checksums also cover a pseudo-header that is not transmitted: both
            // addresses, a zero byte, the protocol and the transport length.
            pseudo = p.source + p.destination + QByteArray(1, '\0') + char(p.protocol);
            pseudo += char(transport.size() >> 8);
            pseudo += char(transport.size() & 0xFF);
        } else {
            // The IPv6 length leaves out its own 40-byte header, and there is no header checksum
            // to test.
            ipHolds = be16(ip, 4) == ip.size() - 40 && uchar(ip[7]) == 64;
            p.protocol = uchar(ip[6]);
            p.source = ip.mid(8, 16);
            p.destination = ip.mid(24, 16);
            transport = ip.mid(40);
            pseudo = p.source + p.destination;
            // Here the pseudo-header has the length in 32 bits, high byte first, then three zero
            // bytes and the protocol.
            for (int shift = 24; shift >= 0; shift -= 8)
                pseudo += char(transport.size() >> shift & 0xFF);
            pseudo += QByteArray(3, '\0') + char(p.protocol);
        }
        p.sourcePort = be16(transport, 0);
        p.destinationPort = be16(transport, 2);
        bool transportHolds = onesComplementSum(pseudo + transport) == 0xFFFF;
        if (p.protocol == 6) {
            p.seq = be32(transport, 4);
            p.ack = be32(transport, 8);
            p.flags = uchar(transport[13]);
            // The high nibble of byte 12 is the header length in 32-bit words: 5 means 20 bytes,
            // and 7, as in a SYN with options, means 28.
            p.payload = transport.mid((uchar(transport[12]) >> 4) * 4);
        } else {
            transportHolds =
                transportHolds && be16(transport, 6) != 0 && be16(transport, 4) == transport.size();
            p.payload = transport.mid(8);
        }
        p.checksumsHold = ipHolds && transportHolds;
        packets.append(p);
    }
    return packets;
}

// Each side's seq advances by what it sent and ack names the other side's next byte.
bool sequenceHolds(const QList<Packet> &packets, quint16 localPort, quint32 localIsn,
                   quint32 remoteIsn)
{
    // Index 0 is the local side, 1 the remote. The first packet of each side must carry its
    // initial number, so the list has to begin with the handshake.
    quint32 next[2] = {localIsn, remoteIsn};
    for (const Packet &p : packets) {
        const int from = p.sourcePort == localPort ? 0 : 1;
        if (p.seq != next[from])
            return false;
        if ((p.flags & Ack) && p.ack != next[1 - from])
            return false;
        // SYN and FIN each use up one sequence number without carrying data. The addition wraps
        // modulo 2^32, as TCP's numbering does.
        next[from] += quint32(p.payload.size()) + ((p.flags & (Syn | Fin)) ? 1 : 0);
    }
    return true;
}

// Letters come out in table order, not bit order, so expected texts must be spelled FA, PA and RA.
QString flagText(quint8 flags)
{
    QString text;
    const std::pair<quint8, const char *> names[] = {
        {Syn, "S"}, {Fin, "F"}, {Rst, "R"}, {Psh, "P"}, {Ack, "A"}};
    for (const auto &[bit, name] : names) {
        if (flags & bit)
            text += QLatin1String(name);
    }
    return text;
}

} // namespace

// Row n describes block n of the conversation played by the test. The ping, for example, is 20 +
// 20 + 4 = 44 bytes of packet (2c), and its block is 28 + 44 + 4 = 76 bytes (4c). The initial
// sequence numbers are 1000 (3e8) and 5000 (1388). A changed header field changes the checksum in
// the same row.
void tst_PcapngWriter::shortConversationByteByByte_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("hex");
    // 127.0.0.1:40000 -> 127.0.0.1:7, "ping" out, "pong" back, closed by us. Times are
    // 1 s + 10 us per step; the handshake is at 1 s. Read field by field, and by tshark with
    // its checksum checks on.
    QTest::newRow("section header: magic, 1.0, length -1, userappl, comment")
        << 0
        << QByteArray("0a0d0d0a34000000 4d3c2b1a 01000000 ffffffffffffffff"
                      " 04000800506565726c616e65 01000300544c5300 00000000 34000000");
    // The description is 33 bytes (0x21) long and padded with three zeros to a multiple of four;
    // the option length does not count the padding.
    QTest::newRow("interface: raw IP, snaplen, name, description, comment")
        << 1
        << QByteArray(
               "0100000054000000 6500000000000400 02000800706565726c616e65"
               " 03002100544350203132372e302e302e313a3430303030202d203132372e302e302e313a37000000"
               " 01000300544c5300 00000000 54000000");
    // The segment size ffd7 is 65495, which is 65535 less two 20-byte headers, the same limit the
    // long send is split at.
    QTest::newRow("SYN with MSS and window scale")
        << 2
        << QByteArray("0600000050000000 00000000 0000000040420f00 3000000030000000"
                      " 450000300001400040063cc57f0000017f000001"
                      " 9c400007000003e8000000007002ffffebc20000 0204ffd701030307"
                      " 50000000");
    QTest::newRow("SYN-ACK") << 3
                             << QByteArray(
                                    "0600000050000000 00000000 0000000040420f00 3000000030000000"
                                    " 45000030800140004006bcc47f0000017f000001"
                                    " 00079c4000001388000003e97012ffffd8290000 0204ffd701030307"
                                    " 50000000");
    QTest::newRow("ACK ends the handshake")
        << 4
        << QByteArray("0600000048000000 00000000 0000000040420f00 2800000028000000"
                      " 450000280002400040063ccc7f0000017f000001"
                      " 9c400007000003e9000013895010fffffe180000 48000000");
    QTest::newRow("ping, pushed")
        << 5
        << QByteArray("060000004c000000 00000000 000000004a420f00 2c0000002c000000"
                      " 4500002c0003400040063cc77f0000017f000001"
                      " 9c400007000003e9000013895018ffff1f3c0000 70696e67 4c000000");
    // Acknowledges 1005 (3ed), the ping's 1001 plus its four bytes. It has the ping's timestamp,
    // since an acknowledgment is not a step of its own.
    QTest::newRow("the ping acknowledged")
        << 6
        << QByteArray("0600000048000000 00000000 000000004a420f00 2800000028000000"
                      " 45000028800240004006bccb7f0000017f000001"
                      " 00079c4000001389000003ed5010fffffe140000 48000000");
    QTest::newRow("pong, pushed")
        << 7
        << QByteArray("060000004c000000 00000000 0000000054420f00 2c0000002c000000"
                      " 4500002c800340004006bcc67f0000017f000001"
                      " 00079c4000001389000003ed5018ffff1f320000 706f6e67 4c000000");
    QTest::newRow("the pong acknowledged")
        << 8
        << QByteArray("0600000048000000 00000000 0000000054420f00 2800000028000000"
                      " 450000280004400040063cca7f0000017f000001"
                      " 9c400007000003ed0000138d5010fffffe100000 48000000");
    QTest::newRow("our FIN") << 9
                             << QByteArray(
                                    "0600000048000000 00000000 000000005e420f00 2800000028000000"
                                    " 450000280005400040063cc97f0000017f000001"
                                    " 9c400007000003ed0000138d5011fffffe0f0000 48000000");
    // One packet acknowledges our FIN (3ee) and carries theirs, so this close takes three packets,
    // not four.
    QTest::newRow("their FIN acknowledges ours")
        << 10
        << QByteArray("0600000048000000 00000000 000000005e420f00 2800000028000000"
                      " 45000028800440004006bcc97f0000017f000001"
                      " 00079c400000138d000003ee5011fffffe0e0000 48000000");
    QTest::newRow("the last ACK")
        << 11
        << QByteArray("0600000048000000 00000000 000000005e420f00 2800000028000000"
                      " 450000280006400040063cc87f0000017f000001"
                      " 9c400007000003ee0000138e5010fffffe0e0000 48000000");
}

void tst_PcapngWriter::shortConversationByteByByte()
{
    QFETCH(int, index);
    QFETCH(QByteArray, hex);

    W writer;
    W::Conversation c = tcpConversation(v4(Loopback, 40000), v4(Loopback, 7));
    c.comment = QStringLiteral("TLS");
    qint64 now = 1000000;
    QByteArray file = writer.start(c, now);
    file += play(writer, {"> ping", "< pong", "fin>"}, now);

    const QList<Block> blocks = blocksOf(file);
    // Section header, interface, 3 handshake packets, 2 for each send and 3 for the close make 12.
    // Checked first, because a shorter list would put the index out of range.
    QCOMPARE(blocks.size(), 12);
    QCOMPARE(blocks[index].bytes.toHex(), QByteArray::fromHex(hex.replace(' ', "")).toHex());
}

void tst_PcapngWriter::checksumsAndSequenceNumbersHold_data()
{
    QTest::addColumn<W::Endpoint>("local");
    QTest::addColumn<W::Endpoint>("remote");
    QTest::addColumn<Dir>("opener");
    QTest::addColumn<quint32>("isn");
    QTest::addColumn<int>("ipVersion");

    const QByteArray odd(65001, 'o');
    QTest::newRow("IPv4, we connect")
        << v4(Loopback, 40000) << v4(Loopback, 7) << Dir::Sent << quint32(1000) << 4;
    // We are the listening side here, so the first SYN must come from the remote port.
    QTest::newRow("IPv6, they connect")
        << v6(1, 7) << v6(1, 40000) << Dir::Received << quint32(1000) << 6;
    // Sixteen below 2^32. The local side stands at 0xFFFFFFF4 after the SYN, "a" and "bc", so its
    // 22 bytes after the half-close run past zero to 10. The remote side starts 7 higher and wraps
    // inside its 70000 bytes.
    QTest::newRow("sequence numbers wrap")
        << v4(0x0A000001, 40000) << v4(0xC0A80001, 7) << Dir::Sent << quint32(0xFFFFFFF0) << 4;
    // A packet has one IP version for both addresses: two mapped ends fit in IPv4, while a single
    // real IPv6 end, as in the next row, forces IPv6.
    QTest::newRow("IPv4-mapped ends go as IPv4")
        << mapped(Loopback, 40000) << mapped(Loopback, 7) << Dir::Sent << quint32(1) << 4;
    QTest::newRow("an IPv4 end of an IPv6 line is mapped")
        << v6(1, 40000, 0xFE80) << v4(Loopback, 7) << Dir::Sent << quint32(1) << 6;
}

void tst_PcapngWriter::checksumsAndSequenceNumbersHold()
{
    QFETCH(W::Endpoint, local);
    QFETCH(W::Endpoint, remote);
    QFETCH(Dir, opener);
    QFETCH(quint32, isn);
    QFETCH(int, ipVersion);

    W writer;
    W::Conversation c = tcpConversation(local, remote);
    c.opener = opener;
    c.localIsn = isn;
    c.remoteIsn = isn + 7;
    qint64 now = 0;
    QByteArray file = writer.start(c, now);
    // odd and even payload lengths, several in a row from one side, both ends closing
    file += play(writer,
                 {"> a", "> bc", "< def", "> ", "< " + QString(70000, u'x'), "half<",
                  "> after their half-close", "fin>"},
                 now);

    const QList<Packet> packets = packetsOf(file);
    // An empty list from packetsOf would pass the loop below without a single check.
    QVERIFY(packets.size() > 10);
    for (const Packet &p : packets) {
        QVERIFY(p.checksumsHold);
        QCOMPARE(p.ipVersion, ipVersion);
    }
    QCOMPARE(packets.first().flags, Syn);
    QCOMPARE(packets.first().sourcePort, opener == Dir::Sent ? local.port : remote.port);
    QVERIFY(sequenceHolds(packets, local.port, isn, isn + 7));
    // The remote side has half-closed already, so the last step ends the one direction still open.
    QVERIFY(!writer.isOpen());
}

// Both limits come from a 16-bit length field. IPv4 counts its own header, leaving 65535 - 20 - 20
// = 65495 bytes of payload; IPv6 does not, leaving 65535 - 20 = 65515. The last sizes are the
// rest: 200000 - 3 * 65495 = 3515 and 200000 - 3 * 65515 = 3455.
void tst_PcapngWriter::longSendIsSplitIntoWholePackets_data()
{
    QTest::addColumn<W::Endpoint>("local");
    QTest::addColumn<W::Endpoint>("remote");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("IPv4") << v4(Loopback, 40000) << v4(Loopback, 7)
                          << QList<int>{65495, 65495, 65495, 3515};
    QTest::newRow("IPv6") << v6(1, 40000) << v6(1, 7) << QList<int>{65515, 65515, 65515, 3455};
}

void tst_PcapngWriter::longSendIsSplitIntoWholePackets()
{
    QFETCH(W::Endpoint, local);
    QFETCH(W::Endpoint, remote);
    QFETCH(QList<int>, sizes);

    QByteArray payload(200000, '\0');
    // The pattern repeats every 251 bytes, which divides neither segment size, so segments swapped
    // or cut at a wrong offset change the joined payload.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 % 251);
    W writer;
    QByteArray file = writer.start(tcpConversation(local, remote), 0);
    const int handshake = packetsOf(file).size();
    file += writer.segment(Dir::Sent, payload, 5);

    const QList<Packet> packets = packetsOf(file).sliced(handshake);
    QCOMPARE(packets.size(), sizes.size() + 1);
    QByteArray joined;
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(packets[i].payload.size(), sizes[i]);
        // PSH marks only the segment that completes the send.
        QCOMPARE(packets[i].flags, quint8(i + 1 == sizes.size() ? Psh | Ack : Ack));
        QVERIFY(packets[i].checksumsHold);
        joined += packets[i].payload;
    }
    QCOMPARE(joined, payload);
    // the receiver acknowledges the whole send once
    QCOMPARE(packets.last().sourcePort, remote.port);
    QCOMPARE(packets.last().flags, Ack);
    QVERIFY(sequenceHolds(packetsOf(file), local.port, 1000, 5000));
    // The initial number, one for the SYN and the payload: 201001.
    QCOMPARE(writer.nextSequence(Dir::Sent), 1000 + 1 + 200000u);
}

// A step names an event and its direction, > from us and < from them. half ends one direction and
// leaves the other usable, fin ends whatever is still open, and rst ends both at once.
void tst_PcapngWriter::endsAsTheCallerReports_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("packets");
    QTest::addColumn<bool>("open");
    // After the handshake: "> flags" from us, "< flags" from them.
    QTest::newRow("we close") << QStringList{"fin>"} << "> FA, < FA, > A" << false;
    QTest::newRow("they close") << QStringList{"fin<"} << "< FA, > FA, < A" << false;
    QTest::newRow("our half-close stays open")
        << QStringList{"half>", "< x"} << "> FA, < A, < PA, > A" << true;
    // Our FIN is already out, so only the far side's FIN and our acknowledgment are added.
    QTest::newRow("closing after our half-close")
        << QStringList{"half>", "fin>"} << "> FA, < A, < FA, > A" << false;
    QTest::newRow("their close after our half-close")
        << QStringList{"half>", "fin<"} << "> FA, < A, < FA, > A" << false;
    QTest::newRow("both half-close")
        << QStringList{"half>", "half<"} << "> FA, < A, < FA, > A" << false;
    QTest::newRow("we reset") << QStringList{"rst>"} << "> RA" << false;
    QTest::newRow("they reset after our half-close")
        << QStringList{"half>", "rst<"} << "> FA, < A, < RA" << false;
    QTest::newRow("nothing after the end")
        << QStringList{"rst<", "> x", "< x", "half>", "fin>", "rst>"} << "< RA" << false;
    // Still open, because our own direction has not been closed.
    QTest::newRow("a half-closed side sends no more")
        << QStringList{"half<", "< x", "half<"} << "< FA, > A" << true;
    QTest::newRow("an empty send is no packet") << QStringList{"> ", "< "} << "" << true;
}

void tst_PcapngWriter::endsAsTheCallerReports()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, packets);
    QFETCH(bool, open);

    W writer;
    const W::Conversation c = tcpConversation(v4(Loopback, 40000), v4(Loopback, 7));
    QByteArray file = writer.start(c, 0);
    const int handshake = packetsOf(file).size();
    qint64 now = 0;
    file += play(writer, steps, now);

    QStringList seen;
    const QList<Packet> all = packetsOf(file);
    // The handshake is left out of the text but kept in the list, since sequenceHolds starts from
    // the two initial numbers.
    for (const Packet &p : all.sliced(handshake))
        seen << (p.sourcePort == 40000 ? "> " : "< ") + flagText(p.flags);
    QCOMPARE(seen.join(QStringLiteral(", ")), packets);
    QCOMPARE(writer.isOpen(), open);
    QVERIFY(sequenceHolds(all, 40000, c.localIsn, c.remoteIsn));
}

// One writer is reused throughout, so the order matters: the first call must come before any
// start, and the last needs the conversation to have changed from UDP to TCP.
void tst_PcapngWriter::whatNoWireCarriesGivesNoBytes()
{
    W writer;
    QVERIFY(writer.segment(Dir::Sent, "before the start", 0).isEmpty());

    W::Conversation udp;
    udp.protocol = W::Protocol::Udp;
    udp.local = v4(Loopback, 5000);
    udp.remote = v4(Loopback, 6000);
    QVERIFY(!writer.start(udp, 0).isEmpty());
    QVERIFY(writer.halfClose(Dir::Sent, 1).isEmpty());
    // an empty datagram is a packet all the same
    QCOMPARE(packetsOf(writer.datagram(Dir::Received, v4(Loopback, 7000), {}, 1)).size(), 1);
    const QByteArray largest(W::LargestDatagramIpv4, 'd');
    // Exactly the limit is accepted and one byte more is refused, not split as a TCP send would
    // be, because a datagram travels whole.
    QVERIFY(!writer.segment(Dir::Sent, largest, 1).isEmpty());
    QVERIFY(writer.segment(Dir::Sent, largest + 'd', 1).isEmpty());
    // a datagram too large for IPv4 may still fit IPv6
    const QByteArray v6Largest(W::LargestDatagramIpv6, 'd');
    // The far end given to the call decides the limit, even though this conversation was started
    // between two IPv4 ends.
    QVERIFY(writer.datagram(Dir::Received, v4(Loopback, 7000), v6Largest, 2).isEmpty());
    QVERIFY(!writer.datagram(Dir::Received, v6(1, 7000), v6Largest, 2).isEmpty());
    QVERIFY(writer.datagram(Dir::Received, v6(1, 7000), v6Largest + 'd', 2).isEmpty());

    QVERIFY(!writer.start(tcpConversation(v4(Loopback, 1), v4(Loopback, 2)), 3).isEmpty());
    QVERIFY(writer.datagram(Dir::Sent, v4(Loopback, 7000), "not on TCP", 4).isEmpty());
}

// A zero in the UDP checksum field means that no checksum was computed, so a checksum that works
// out as zero is sent as 0xFFFF. The test constructs such a datagram in two sends.
void tst_PcapngWriter::udpChecksumOfZeroIsSentAsAllOnes()
{
    W writer;
    W::Conversation udp;
    udp.protocol = W::Protocol::Udp;
    udp.local = v6(1, 5000);
    udp.remote = v6(1, 6000);
    writer.start(udp, 0);
    // 40 + 8 + 2 bytes of packet: the checksum, the payload, 2 of padding and the length
    const auto checksumOf = [](const QByteArray &block) {
        return block.right(2 + 2 + 2 + 4).first(2);
    };
    // the checksum of two zero bytes, sent as those two bytes, makes the sum all ones
    const QByteArray word = checksumOf(writer.segment(Dir::Sent, QByteArray(2, '\0'), 1));
    // If the first checksum was 0x1234, everything else summed to 0xEDCB; with 0x1234 as payload
    // the sum is 0xFFFF and its complement zero. This works only while ports, addresses and
    // payload length stay the same in both sends.
    const QByteArray block = writer.segment(Dir::Sent, word, 2);
    const QList<Packet> packets = packetsOf(block);
    QCOMPARE(packets.size(), 1);
    QVERIFY(packets[0].checksumsHold);
    QCOMPARE(checksumOf(block), QByteArray("\xFF\xFF", 2));
}

// The option length has 16 bits, so at most 65535 bytes fit. "ab" and 32766 two-byte characters
// take 65534; one more character would need 65536 and is dropped whole.
void tst_PcapngWriter::longCommentIsCutBetweenCharacters()
{
    W writer;
    W::Conversation c = tcpConversation(v4(Loopback, 1), v4(Loopback, 2));
    // 80002 bytes of UTF-8; the 65535th byte is inside a character
    c.comment = QStringLiteral("ab") + QString(40000, QChar(0x00E9));
    const QList<Block> blocks = blocksOf(writer.start(c, 0));
    QCOMPARE(blocks.size(), 5);
    const QByteArray &shb = blocks[0].bytes;
    // userappl first, then the comment
    QCOMPARE(le32(shb, 36) & 0xFFFF, 1u);
    // Options start at byte 24 and the application name takes 4 + 8 bytes, so the comment option
    // starts at 36. Read little-endian, its code is the low half and its length the high half; the
    // text follows at 40.
    const quint32 length = le32(shb, 36) >> 16;
    QCOMPARE(length, 65534u);
    const QByteArray kept = shb.mid(40, length);
    QCOMPARE(QString::fromUtf8(kept), c.comment.left(2 + 32766));
    QVERIFY(W::isOurPcapng(shb));
}

// Two writers add to one file in turn, and the interface number at byte 8 of a packet block is
// what keeps their conversations apart.
void tst_PcapngWriter::joinedConversationHasAnInterfaceOfItsOwn()
{
    W first, second;
    QByteArray file = first.start(tcpConversation(v4(Loopback, 1), v4(Loopback, 2)), 0);
    const QByteArray joined = second.join(tcpConversation(v4(Loopback, 3), v4(Loopback, 4)), 1, 1);
    file += joined;
    file += first.segment(Dir::Sent, "one", 2);
    file += second.segment(Dir::Received, "two", 3);
    file += second.finish(W::End::Fin, Dir::Sent, 4);

    // No second section header: the interface and the handshake only.
    const QList<Block> joinedBlocks = blocksOf(joined);
    QCOMPARE(joinedBlocks.size(), 4);
    QCOMPARE(joinedBlocks[0].type, 1u);
    // Every packet names the interface of its own conversation.
    const QList<Block> blocks = blocksOf(file);
    const QList<Packet> packets = packetsOf(file);
    QList<quint32> interfaces;
    for (const Block &block : blocks) {
        if (block.type == 6)
            interfaces.append(le32(block.bytes, 8));
    }
    // Both lists are in file order, so with equal sizes interfaces[i] belongs to packets[i].
    QCOMPARE(interfaces.size(), packets.size());
    for (qsizetype i = 0; i < packets.size(); ++i) {
        QVERIFY(packets[i].checksumsHold);
        QCOMPARE(interfaces[i], packets[i].sourcePort <= 2 ? 0u : 1u);
    }
    // Three handshake packets, one send with its acknowledgment, and three for the close.
    QCOMPARE(std::count(interfaces.begin(), interfaces.end(), 1u), 3 + 2 + 3);
}

void tst_PcapngWriter::recognisesOurFiles_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("ours");

    W writer;
    W::Conversation c = tcpConversation(v4(Loopback, 1), v4(Loopback, 2));
    const QByteArray plain = writer.start(c, 0);
    c.comment = QStringLiteral("with a comment");
    const QByteArray commented = writer.start(c, 0);
    QByteArray other = plain;
    // The replacement has the same length, which keeps the block well formed and leaves the name
    // as the only difference.
    other.replace("Peerlane", "Peerlan_");
    QByteArray shorterName = plain;
    // The option length drops to 7 and a zero fills the gap, so the option still takes 12 bytes.
    // The sizes are given because the literals contain zero bytes.
    shorterName.replace(QByteArray("\x04\x00\x08\x00Peerlane", 12),
                        QByteArray("\x04\x00\x07\x00Peerlan\0", 12));
    // the same section header written big-endian
    const QByteArray bigEndian = QByteArray::fromHex("0a0d0d0a 0000002c 1a2b3c4d 0001 0000 "
                                                     "ffffffffffffffff 0004 0008 506565726c616e65"
                                                     " 0000 0000 0000002c");

    QTest::newRow("ours") << plain << true;
    QTest::newRow("ours with a comment, then more") << commented + "anything" << true;
    QTest::newRow("big-endian ours") << bigEndian << true;
    QTest::newRow("another program's") << other << false;
    QTest::newRow("a shorter application name") << shorterName << false;
    // With the application name a section header takes at least 24 + 12 + 4 + 4 = 44 bytes, so
    // this cut loses the trailing length.
    QTest::newRow("cut inside the section header") << plain.first(40) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("classic pcap") << QByteArray::fromHex("d4c3b2a1020004000000000000000000ffff0000"
                                                         "65000000") +
                                         QByteArray(40, '\0')
                                  << false;
    QTest::newRow("text") << QByteArray("Peerlane Peerlane Peerlane Peerlane") << false;
    QByteArray badTrailer = plain;
    // Changes the top byte of the little-endian trailing length and leaves the length at the front
    // alone.
    badTrailer[blocksOf(plain).first().bytes.size() - 1] = 1;
    QTest::newRow("lengths at the two ends differ") << badTrailer << false;
}

void tst_PcapngWriter::recognisesOurFiles()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, ours);
    QCOMPARE(W::isOurPcapng(head), ours);
}

// No application object is created. The moc file is included below because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_APPLESS_MAIN(tst_PcapngWriter)
#include "tst_pcapngwriter.moc"
