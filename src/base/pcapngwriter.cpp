/*
 * Builds pcapng blocks for one conversation, inventing the packet headers around the payload bytes
 * it is given. Opening a conversation resets two sides, 0 local and 1 remote, whose sequence
 * numbers, acknowledgements and IP ids later packets advance. Payload goes through tcp() or udp(),
 * then packet(), which adds the pending comment and interface number, and packetBlock(), which
 * computes checksums and wraps the result. Since each packet depends on the counters left by the
 * previous one, calls must be made in the order of the traffic. A separate check recognises a
 * section header that carries the writer's own application name.
 */
#include "base/pcapngwriter.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// These four bytes read the same in either byte order, so the block type can be checked before the
// order is known.
constexpr quint32 SectionHeaderBlock = 0x0A0D0D0A;
constexpr quint32 InterfaceDescriptionBlock = 1;
constexpr quint32 EnhancedPacketBlock = 6;
constexpr quint32 ByteOrderMagic = 0x1A2B3C4D;
// Raw IP: each packet says by its first nibble whether it is IPv4 or IPv6, so one interface
// holds both, as a dual-stack UDP line hears.
constexpr quint16 LinkTypeRaw = 101;
// Larger than any packet built here (at most 40 + 65535 bytes, over IPv6), so packets are stored
// whole.
constexpr quint32 SnapLength = 262144;

constexpr quint16 OptionEnd = 0;
constexpr quint16 OptionComment = 1;
constexpr quint16 ShbUserApplication = 4;
constexpr quint16 IfName = 2;
constexpr quint16 IfDescription = 3;
constexpr qsizetype LongestOption = 0xFFFF;

constexpr quint8 ProtocolTcp = 6;
constexpr quint8 ProtocolUdp = 17;
constexpr quint8 Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10;
constexpr quint16 Window = 0xFFFF;
// The scaled window is 65535 << 7 = 8388480 bytes, against an acknowledgement about every 1048576.
constexpr quint8 WindowShift = 7;
// The receiver acknowledges at least this often, well inside its scaled window.
constexpr quint32 AckEvery = 1 << 20;

void putLe16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void putLe32(QByteArray &out, quint32 v)
{
    putLe16(out, quint16(v & 0xFFFF));
    putLe16(out, quint16(v >> 16));
}

void putBe16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xFF));
}

void putBe32(QByteArray &out, quint32 v)
{
    putBe16(out, quint16(v >> 16));
    putBe16(out, quint16(v & 0xFFFF));
}

void setBe16(QByteArray &out, qsizetype at, quint16 v)
{
    out[at] = char(v >> 8);
    out[at + 1] = char(v & 0xFF);
}

// Counts from the start of the buffer, so the buffer itself must begin on a 32-bit boundary of the
// file. A size of 5 gets three zeros; the outer % 4 keeps a size of 8 from getting four.
void padTo32Bits(QByteArray &out)
{
    out.append((4 - out.size() % 4) % 4, '\0');
}

// The length field holds the size without padding. The value must fit 16 bits, which optionText()
// ensures for free text.
void putOption(QByteArray &body, quint16 code, QByteArrayView value)
{
    putLe16(body, code);
    putLe16(body, quint16(value.size()));
    body.append(value);
    padTo32Bits(body);
}

// Text in an option is at most an option long, cut between characters.
QByteArray optionText(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > LongestOption) {
        qsizetype cut = LongestOption;
        // utf8[cut] is the first byte left out. While it is a continuation byte the cut would
        // split a character, so it moves back to that character's first byte: a three-byte
        // character at 65534 is dropped whole and the text ends at 65534 bytes.
        while (cut > 0 && (uchar(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    return utf8;
}

// Type, length, the body padded to 32 bits, and the length again.
QByteArray block(quint32 type, QByteArray body)
{
    padTo32Bits(body);
    // The 12 bytes are the type and the two length fields. A body of 5 is padded to 8 and gives
    // 20; the repeated length lets a reader walk the file backwards.
    const quint32 total = quint32(body.size() + 12);
    QByteArray out;
    out.reserve(total);
    putLe32(out, type);
    putLe32(out, total);
    out.append(body);
    putLe32(out, total);
    return out;
}

// An IPv4 address inside an IPv6 one, ::ffff:a.b.c.d: ten zero bytes, two of FF, then the four
// address bytes.
bool isIpv4Mapped(const PcapngWriter::Endpoint &e)
{
    const auto &a = e.address;
    return e.isIpv6 && std::all_of(a.begin(), a.begin() + 10, [](quint8 b) { return b == 0; }) &&
           a[10] == 0xFF && a[11] == 0xFF;
}

bool reachableOverIpv4(const PcapngWriter::Endpoint &e)
{
    return !e.isIpv6 || isIpv4Mapped(e);
}

// The address as the packet's header carries it: an IPv4 end of an IPv6 packet is mapped.
QByteArray wireAddress(const PcapngWriter::Endpoint &e, bool ipv4)
{
    const auto *a = reinterpret_cast<const char *>(e.address.data());
    // A mapped address has its IPv4 part in the last four bytes, a plain one in the first four.
    if (ipv4)
        return QByteArray(e.isIpv6 ? a + 12 : a, 4);
    if (e.isIpv6)
        return QByteArray(a, 16);
    return QByteArray(10, '\0') + QByteArray("\xFF\xFF", 2) + QByteArray(a, 4);
}

// Adds big-endian 16-bit words to sum without folding it, so several pieces can be chained. Only
// the last piece of a chain may have an odd size, because an odd end is padded with a zero byte.
quint64 sum16(QByteArrayView bytes, quint64 sum = 0)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Eight bytes a step, read in the machine's order: a one's complement sum of 16-bit words
    // comes out byte-swapped when every word is (RFC 1071), so it is folded and swapped back.
    // A flood's every byte passes here.
    if (n >= 64) {
        quint64 wide = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 word;
            // Copied rather than read through a cast pointer, since the payload may start at any
            // address.
            std::memcpy(&word, p + i, 8);
            wide += (word & 0xFFFFFFFF) + (word >> 32);
        }
        // Folding adds the carries back in: 0x12345 becomes 0x2345 + 1 = 0x2346. It has to come
        // before the swap, which handles just 16 bits.
        while (wide >> 16)
            wide = (wide & 0xFFFF) + (wide >> 16);
        // The bytes 12 34 are read as 0x3412 on a little-endian machine; the swap restores 0x1234.
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            wide = (wide >> 8) | ((wide & 0xFF) << 8);
        sum += wide;
    }
    for (; i + 1 < n; i += 2)
        sum += quint32(p[i]) << 8 | p[i + 1];
    // The last odd byte is the high half of a word: AB counts as 0xAB00.
    if (i < n)
        sum += quint32(p[i]) << 8;
    return sum;
}

quint16 checksum(quint64 sum)
{
    // One fold can carry again, hence the loop: 0x1FFFF gives 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

// One IP packet from one end to the other, as an Enhanced Packet Block. The transport
// header has its checksum field zero at checksumAt.
QByteArray packetBlock(const PcapngWriter::Endpoint &from, const PcapngWriter::Endpoint &to,
                       quint8 protocol, QByteArray transport, qsizetype checksumAt,
                       QByteArrayView payload, qint64 microseconds, quint16 ipId, quint32 interface,
                       QByteArrayView comment)
{
    // IPv4 needs both ends to be IPv4 or mapped. If just one is, the packet is IPv6 and that end's
    // address is written as mapped.
    const bool ipv4 = reachableOverIpv4(from) && reachableOverIpv4(to);
    const QByteArray source = wireAddress(from, ipv4);
    const QByteArray destination = wireAddress(to, ipv4);
    const quint32 upperLength = quint32(transport.size() + payload.size());

    // The pseudo-header's sum is the same for both versions while the length fits 16 bits.
    quint64 sum = sum16(source, sum16(destination)) + protocol + upperLength;
    sum = sum16(payload, sum16(transport, sum)); // the header's size is even
    quint16 check = checksum(sum);
    if (protocol == ProtocolUdp && check == 0)
        check = 0xFFFF; // zero would mean "no checksum"
    // Stored after the sum is taken, because the checksum is defined over a header whose checksum
    // field is zero.
    setBe16(transport, checksumAt, check);

    QByteArray ip;
    if (ipv4) {
        ip.append(char(0x45)).append(char(0));
        // Callers keep the payload within the limits in the header file, so this fits: 20 + 20 +
        // 65495 = 65535 for the largest TCP segment.
        putBe16(ip, quint16(20 + upperLength));
        putBe16(ip, ipId);
        putBe16(ip, 0x4000); // don't fragment
        ip.append(char(64)).append(char(protocol));
        putBe16(ip, 0);
        ip.append(source).append(destination);
        // Bytes 10 and 11 are the header checksum, written as zero above so that they add nothing
        // to their own sum.
        setBe16(ip, 10, checksum(sum16(ip)));
    } else {
        // Version 6 with traffic class and flow label zero. IPv6 has no header checksum and no id
        // in its fixed header, so ipId goes unused here, and its length field leaves out the 40
        // header bytes.
        putBe32(ip, 0x60000000);
        putBe16(ip, quint16(upperLength));
        ip.append(char(protocol)).append(char(64));
        ip.append(source).append(destination);
    }

    const quint32 length = quint32(ip.size() + transport.size() + payload.size());
    // A time before the epoch is written as 0; converted to unsigned, it would become a date far
    // in the future.
    const quint64 when = quint64(std::max<qint64>(microseconds, 0));
    QByteArray body;
    body.reserve(20 + length + 3);
    putLe32(body, interface);
    putLe32(body, quint32(when >> 32));
    putLe32(body, quint32(when & 0xFFFFFFFF));
    // Captured length and original length, equal because nothing is cut off.
    putLe32(body, length);
    putLe32(body, length);
    body.append(ip).append(transport).append(payload);
    if (!comment.isEmpty()) {
        // Options start on a 32-bit boundary after the packet data. Without a comment there are no
        // options, and block() does the padding.
        padTo32Bits(body);
        putOption(body, OptionComment, comment);
        putOption(body, OptionEnd, {});
    }
    return block(EnhancedPacketBlock, std::move(body));
}

QString describe(const PcapngWriter::Endpoint &e)
{
    if (!e.isIpv6) {
        return QStringLiteral("%1.%2.%3.%4:%5")
            .arg(e.address[0])
            .arg(e.address[1])
            .arg(e.address[2])
            .arg(e.address[3])
            .arg(e.port);
    }
    // All eight groups are written out, without the :: shortening: fe80::1 at port 5000 becomes
    // [fe80:0:0:0:0:0:0:1]:5000.
    QStringList groups;
    for (int i = 0; i < 16; i += 2)
        groups << QString::number(e.address[i] << 8 | e.address[i + 1], 16);
    return QStringLiteral("[%1]:%2").arg(groups.join(u':')).arg(e.port);
}

int other(int side)
{
    return 1 - side;
}

int sideOf(PcapngWriter::Direction d)
{
    return d == PcapngWriter::Direction::Sent ? 0 : 1;
}

} // namespace

PcapngWriter::Endpoint PcapngWriter::Endpoint::fromIpv4(quint32 address, quint16 port)
{
    Endpoint e;
    // The highest byte goes first: 0xC0A80001 becomes 192, 168, 0, 1. The other twelve bytes stay
    // zero.
    for (int i = 0; i < 4; ++i)
        e.address[i] = quint8(address >> (24 - 8 * i));
    e.port = port;
    return e;
}

PcapngWriter::Endpoint PcapngWriter::Endpoint::fromIpv6(const std::array<quint8, 16> &address,
                                                        quint16 port)
{
    Endpoint e;
    e.address = address;
    e.isIpv6 = true;
    e.port = port;
    return e;
}

QByteArray PcapngWriter::start(const Conversation &conversation, qint64 microseconds)
{
    QByteArray section;
    putLe32(section, ByteOrderMagic);
    putLe16(section, 1);
    putLe16(section, 0);
    putLe32(section, 0xFFFFFFFF); // section length not known
    putLe32(section, 0xFFFFFFFF);
    // Placed before the comment, so isOurPcapng() meets it as the first option.
    putOption(section, ShbUserApplication, UserApplication);
    const QByteArray comment = optionText(conversation.comment);
    if (!comment.isEmpty())
        putOption(section, OptionComment, comment);
    putOption(section, OptionEnd, {});
    // Interface numbers restart in each section, so the first one here is 0.
    return block(SectionHeaderBlock, section) + join(conversation, microseconds, 0);
}

QByteArray PcapngWriter::join(const Conversation &conversation, qint64 microseconds,
                              quint32 interface)
{
    mProtocol = conversation.protocol;
    // Counters and shutdown flags of an earlier conversation are cleared, so one writer can serve
    // several in turn. A pending comment is kept and goes to the next packet, which for TCP is the
    // first SYN below.
    mSides = {};
    mSides[0].endpoint = conversation.local;
    mSides[1].endpoint = conversation.remote;
    mSides[0].next = conversation.localIsn;
    mSides[1].next = conversation.remoteIsn;
    mSides[0].ipId = 1;
    mSides[1].ipId = 0x8001;
    mOpen = true;
    mInterface = interface;

    const QByteArray comment = optionText(conversation.comment);
    // This local hides the member function tcp(), which is why the calls below go through this->.
    const bool tcp = mProtocol == Protocol::Tcp;
    const QString description =
        QStringLiteral("%1 %2 - %3")
            .arg(tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"), describe(conversation.local),
                 describe(conversation.remote));
    QByteArray interfaceBody;
    putLe16(interfaceBody, LinkTypeRaw);
    putLe16(interfaceBody, 0);
    // No time resolution option follows, so readers assume the format's default of microseconds,
    // the unit packets are stamped in.
    putLe32(interfaceBody, SnapLength);
    putOption(interfaceBody, IfName, "peerlane");
    putOption(interfaceBody, IfDescription, optionText(description));
    if (!comment.isEmpty())
        putOption(interfaceBody, OptionComment, comment);
    putOption(interfaceBody, OptionEnd, {});

    QByteArray out = block(InterfaceDescriptionBlock, interfaceBody);
    if (tcp) {
        const bool ipv4 =
            reachableOverIpv4(conversation.local) && reachableOverIpv4(conversation.remote);
        const quint16 mss = quint16(ipv4 ? LargestTcpPayloadIpv4 : LargestTcpPayloadIpv6);
        QByteArray options;
        options.append(char(2)).append(char(4)); // maximum segment size
        putBe16(options, mss);
        // A no-op byte before the three bytes of window scale brings the options to 8 bytes, as
        // the TCP header length counts in units of four.
        options.append(char(1)).append(char(3)).append(char(3)).append(char(WindowShift));

        const int opener = sideOf(conversation.opener);
        // With the default numbers and a local opener: SYN 1000, SYN+ACK 5000 acknowledging 1001,
        // ACK 1001 acknowledging 5001. Data then starts at 1001 and 5001.
        out += this->tcp(opener, Syn, {}, microseconds, options);
        out += this->tcp(other(opener), Syn | Ack, {}, microseconds, options);
        out += this->tcp(opener, Ack, {}, microseconds);
    }
    return out;
}

QByteArray PcapngWriter::segment(Direction direction, QByteArrayView payload, qint64 microseconds)
{
    const int from = sideOf(direction);
    if (mProtocol == Protocol::Udp)
        return udp(from, mSides[1].endpoint, payload, microseconds);
    if (!mOpen || mSides[from].finSent)
        return {};

    const bool ipv4 =
        reachableOverIpv4(mSides[0].endpoint) && reachableOverIpv4(mSides[1].endpoint);
    const qsizetype most = ipv4 ? LargestTcpPayloadIpv4 : LargestTcpPayloadIpv6;
    QByteArray out;
    // Room for every piece and its acknowledgement, so a long read is not copied as it grows.
    out.reserve(payload.size() + (payload.size() / most + 2) * 256);
    // An empty TCP payload gives no packet, while an empty UDP payload above gives a datagram with
    // just its header. Over IPv4, 100000 bytes become segments of 65495 and 34505.
    for (qsizetype at = 0; at < payload.size(); at += most) {
        const QByteArrayView piece = payload.sliced(at, std::min(most, payload.size() - at));
        const bool last = at + piece.size() == payload.size();
        out += tcp(from, Ack | (last ? Psh : 0), piece, microseconds);
        // The unsigned difference stays right when sequence numbers wrap: 0x10 - 0xFFFFFFF0 is
        // 0x20. In a long run of full IPv4 segments, the 17th brings the unacknowledged bytes past
        // AckEvery.
        if (last || mSides[from].next - mSides[other(from)].ackSent >= AckEvery)
            out += ackIfOwed(other(from), microseconds);
    }
    return out;
}

QByteArray PcapngWriter::datagram(Direction direction, const Endpoint &remote,
                                  QByteArrayView payload, qint64 microseconds)
{
    if (mProtocol != Protocol::Udp)
        return {};
    return udp(sideOf(direction), remote, payload, microseconds);
}

QByteArray PcapngWriter::halfClose(Direction who, qint64 microseconds)
{
    const int from = sideOf(who);
    if (mProtocol != Protocol::Tcp || !mOpen || mSides[from].finSent)
        return {};
    QByteArray out = tcp(from, Fin | Ack, {}, microseconds);
    out += ackIfOwed(other(from), microseconds);
    // The conversation stays open until both sides have sent a FIN; after the second one, finish()
    // adds no bytes.
    mOpen = !mSides[other(from)].finSent;
    return out;
}

QByteArray PcapngWriter::finish(End end, Direction who, qint64 microseconds)
{
    const int from = sideOf(who);
    if (mProtocol != Protocol::Tcp || !mOpen) {
        mOpen = false;
        return {};
    }
    // tcp() does not look at mOpen, so the closing packets below can still be made.
    mOpen = false;
    if (end == End::Reset)
        return tcp(from, Rst | Ack, {}, microseconds);

    QByteArray out;
    if (!mSides[from].finSent)
        out += tcp(from, Fin | Ack, {}, microseconds);
    if (!mSides[other(from)].finSent)
        out += tcp(other(from), Fin | Ack, {}, microseconds);
    // Normally the other side's FIN has acknowledged the first one, so just from owes an ACK and
    // the close takes three packets. If the other side had shut down earlier, it sends no FIN here
    // and the ACK comes from it instead.
    out += ackIfOwed(from, microseconds);
    out += ackIfOwed(other(from), microseconds);
    return out;
}

void PcapngWriter::commentNextPacket(const QString &comment)
{
    // Held until a packet is made, even a bare ACK. A second call before that replaces the text,
    // and a refused call leaves it waiting.
    mNextComment = optionText(comment);
}

quint32 PcapngWriter::nextSequence(Direction who) const
{
    return mSides[sideOf(who)].next;
}

// Every TCP packet is made here, and the counters move here. The size of options must be a
// multiple of four.
QByteArray PcapngWriter::tcp(int from, quint8 flags, QByteArrayView payload, qint64 microseconds,
                             QByteArrayView options)
{
    Side &sender = mSides[from];
    const Side &receiver = mSides[other(from)];
    // The receiver's next number, so everything it has sent so far in the capture counts as
    // received.
    const quint32 ack = (flags & Ack) ? receiver.next : 0;

    QByteArray header;
    putBe16(header, sender.endpoint.port);
    putBe16(header, receiver.endpoint.port);
    putBe32(header, sender.next);
    putBe32(header, ack);
    // The header length in 32-bit words sits in the high four bits: 20 bytes give 0x50, and 28
    // with the handshake options give 0x70.
    header.append(char((20 + options.size()) / 4 << 4)).append(char(flags));
    putBe16(header, (flags & Rst) ? 0 : Window);
    putBe32(header, 0); // checksum and urgent pointer
    header.append(options);

    QByteArray out = packet(sender.endpoint, receiver.endpoint, ProtocolTcp, header, 16, payload,
                            microseconds, sender.ipId++);
    // SYN and FIN each take one sequence number although they carry no data; without that, the
    // peer's acknowledgements would be one short. The sum wraps at 32 bits as TCP's numbers do.
    sender.next += quint32(payload.size()) + ((flags & (Syn | Fin)) ? 1 : 0);
    if (flags & Ack)
        sender.ackSent = ack;
    if (flags & Fin)
        sender.finSent = true;
    return out;
}

QByteArray PcapngWriter::ackIfOwed(int from, qint64 microseconds)
{
    // Compared for equality rather than order, so a wrapped sequence number does no harm.
    if (mSides[from].ackSent == mSides[other(from)].next)
        return {};
    return tcp(from, Ack, {}, microseconds);
}

QByteArray PcapngWriter::udp(int from, const Endpoint &remote, QByteArrayView payload,
                             qint64 microseconds)
{
    const Endpoint &local = mSides[0].endpoint;
    const bool ipv4 = reachableOverIpv4(local) && reachableOverIpv4(remote);
    // The limit depends on the IP version this remote end leads to: 65507 bytes over IPv4, 65527
    // over IPv6.
    if (!mOpen || payload.size() > (ipv4 ? LargestDatagramIpv4 : LargestDatagramIpv6))
        return {};
    const Endpoint &source = from == 0 ? local : remote;
    const Endpoint &destination = from == 0 ? remote : local;

    QByteArray header;
    putBe16(header, source.port);
    putBe16(header, destination.port);
    putBe16(header, quint16(8 + payload.size()));
    putBe16(header, 0);
    // The checksum field is at byte 6 of the UDP header. The IP id counts per side, so all remote
    // ends share one counter.
    return packet(source, destination, ProtocolUdp, header, 6, payload, microseconds,
                  mSides[from].ipId++);
}

QByteArray PcapngWriter::packet(const Endpoint &from, const Endpoint &to, quint8 protocol,
                                QByteArray transport, qsizetype checksumAt, QByteArrayView payload,
                                qint64 microseconds, quint16 ipId)
{
    // Taking the comment also clears it, so it lands on one packet.
    return packetBlock(from, to, protocol, std::move(transport), checksumAt, payload, microseconds,
                       ipId, mInterface, std::exchange(mNextComment, {}));
}

bool PcapngWriter::isOurPcapng(QByteArrayView head)
{
    const auto *p = reinterpret_cast<const uchar *>(head.data());
    // The smallest section header: 24 bytes of fixed fields and the closing length.
    if (head.size() < 28)
        return false;
    const auto le32 = [p](qsizetype at) {
        return quint32(p[at]) | quint32(p[at + 1]) << 8 | quint32(p[at + 2]) << 16 |
               quint32(p[at + 3]) << 24;
    };
    // The magic number shows which byte order the file was written in; a swapped one means
    // big-endian, and the fields below are then read that way.
    bool littleEndian = le32(8) == ByteOrderMagic;
    if (le32(0) != SectionHeaderBlock || (!littleEndian && le32(8) != qbswap(ByteOrderMagic)))
        return false;
    const auto u32 = [&](qsizetype at) { return littleEndian ? le32(at) : qbswap(le32(at)); };
    const auto u16 = [&](qsizetype at) {
        return quint16(littleEndian ? (p[at] | p[at + 1] << 8) : (p[at] << 8 | p[at + 1]));
    };

    const quint32 total = u32(4);
    // The whole block must lie within head, and its closing length must repeat the first, before
    // options are read.
    if (total < 28 || total % 4 != 0 || total > quint32(head.size()) || u32(total - 4) != total)
        return false;
    if (u16(12) != 1)
        return false;
    const qsizetype optionsEnd = qsizetype(total) - 4;
    for (qsizetype at = 24; at + 4 <= optionsEnd;) {
        const quint16 code = u16(at);
        const qsizetype length = u16(at + 2);
        const qsizetype valueAt = at + 4;
        // Reaching the end marker without a name, or an option that runs past the block, means the
        // file is not taken as ours.
        if (code == OptionEnd || valueAt + length > optionsEnd)
            return false;
        if (code == ShbUserApplication)
            return head.sliced(valueAt, length) == QByteArrayView(UserApplication);
        // Steps over the value and its padding: a length of 5 moves on by 8. The option's own four
        // bytes guarantee progress even when the length is 0.
        at = valueAt + (length + 3) / 4 * 4;
    }
    return false;
}
