// The capture writer driven through any conversation: endpoints of either family, sends of
// any size either way, datagrams from any sender, half-closes, ends, new sections, and
// conversations joining a section as interfaces of their own.
// Checks: every piece is whole blocks with matching lengths at both ends, 32-bit aligned;
// every packet's lengths and checksums hold; TCP sequence and acknowledgement numbers run
// on from each side's first; a send's bytes come back whole and in order; and the section
// header is recognised as ours.
#include "base/pcapngwriter.h"

#include <cstdint>
#include <cstdlib>

namespace {

using W = PcapngWriter;

class Input
{
public:
    Input(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    bool atEnd() const { return mAt >= mSize; }
    quint32 take(int bytes)
    {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | (mAt < mSize ? mData[mAt++] : 0);
        return v;
    }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mAt = 0;
};

void check(bool holds)
{
    if (!holds)
        abort();
}

quint32 le32(const QByteArray &b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 |
           quint32(uchar(b[at + 2])) << 16 | quint32(uchar(b[at + 3])) << 24;
}

quint16 be16(const QByteArray &b, qsizetype at)
{
    return quint16(uchar(b[at]) << 8 | uchar(b[at + 1]));
}

quint32 be32(const QByteArray &b, qsizetype at)
{
    return quint32(be16(b, at)) << 16 | be16(b, at + 2);
}

quint64 sum16(const char *p, qsizetype n, quint64 sum = 0)
{
    for (qsizetype i = 0; i < n; i += 2)
        sum += quint32(uchar(p[i])) << 8 | (i + 1 < n ? uchar(p[i + 1]) : 0);
    return sum;
}

bool sumsToAllOnes(quint64 sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum == 0xFFFF;
}

W::Endpoint endpoint(Input &in)
{
    const quint32 kind = in.take(1);
    const quint16 port = quint16(in.take(2));
    if (kind % 3 == 0)
        return W::Endpoint::fromIpv4(in.take(4), port);
    std::array<quint8, 16> a{};
    if (kind % 3 == 2)
        a[10] = a[11] = 0xFF; // IPv4-mapped
    for (int i = 12; i < 16; ++i)
        a[i] = quint8(in.take(1));
    a[0] = quint8(kind);
    if (kind % 3 == 2)
        a[0] = 0;
    return W::Endpoint::fromIpv6(a, port);
}

struct Model
{
    bool tcp = true;
    quint16 localPort = 0;
    quint32 next[2] = {0, 0};
    quint32 interface = 0;
};

// Takes a piece of output apart; the payloads of data packets are appended per side.
void checkPiece(const QByteArray &piece, Model &model, QByteArray payloads[2])
{
    check(piece.size() % 4 == 0);
    for (qsizetype at = 0; at < piece.size();) {
        check(piece.size() - at >= 12);
        const quint32 type = le32(piece, at);
        const quint32 total = le32(piece, at + 4);
        check(total >= 12 && total % 4 == 0 && at + total <= piece.size());
        check(le32(piece, at + total - 4) == total);
        if (type == 0x0A0D0D0A)
            check(W::isOurPcapng(piece.sliced(at)));
        if (type == 6) {
            check(le32(piece, at + 8) == model.interface);
            const quint32 length = le32(piece, at + 20);
            check(length == le32(piece, at + 24) && 28 + length + 4 <= total);
            // after the padded packet: nothing, or options closed by an end of options
            qsizetype option = at + 28 + (length + 3) / 4 * 4;
            if (option < at + total - 4) {
                for (;;) {
                    check(option + 4 <= at + total - 4);
                    const quint32 head = le32(piece, option);
                    if (head == 0)
                        break;
                    option += 4 + ((head >> 16) + 3) / 4 * 4;
                }
                check(option + 4 == at + total - 4);
            }
            const QByteArray ip = piece.mid(at + 28, length);
            const int version = uchar(ip[0]) >> 4;
            const qsizetype ipHeader = version == 4 ? 20 : 40;
            check(version == 4 || version == 6);
            const quint8 protocol = uchar(ip[version == 4 ? 9 : 6]);
            const qsizetype upper = ip.size() - ipHeader;
            quint64 pseudo = protocol + quint64(upper);
            if (version == 4) {
                check(be16(ip, 2) == ip.size() && sumsToAllOnes(sum16(ip.data(), 20)));
                pseudo = sum16(ip.data() + 12, 8, pseudo);
            } else {
                check(be16(ip, 4) == upper);
                pseudo = sum16(ip.data() + 8, 32, pseudo);
            }
            check(sumsToAllOnes(sum16(ip.data() + ipHeader, upper, pseudo)));
            const QByteArray t = ip.sliced(ipHeader);
            check(model.tcp == (protocol == 6));
            if (protocol == 17) {
                check(be16(t, 4) == t.size() && be16(t, 6) != 0);
                // UDP payloads are checked by the caller, datagram by datagram
                payloads[be16(t, 0) == model.localPort ? 0 : 1] += t.sliced(8);
            } else {
                const int from = be16(t, 0) == model.localPort ? 0 : 1;
                const quint8 flags = uchar(t[13]);
                const QByteArray payload = t.sliced((uchar(t[12]) >> 4) * 4);
                check(be32(t, 4) == model.next[from]);
                if (flags & 0x10)
                    check(be32(t, 8) == model.next[1 - from]);
                model.next[from] += quint32(payload.size()) + ((flags & 0x03) ? 1 : 0);
                payloads[from] += payload;
                check(payload.size() <=
                      (version == 4 ? W::LargestTcpPayloadIpv4 : W::LargestTcpPayloadIpv6));
            }
        }
        at += total;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    W writer;
    Model model;
    qint64 now = qint64(in.take(4)) - 1000;
    static const QByteArray fill = [] {
        QByteArray bytes(4 * 0xFFFF, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 % 251);
        return bytes;
    }();

    while (!in.atEnd()) {
        const quint32 op = in.take(1);
        now += in.take(1);
        const auto direction = op & 0x10 ? W::Direction::Received : W::Direction::Sent;
        const int from = op & 0x10 ? 1 : 0;
        QByteArray payloads[2];
        QByteArray given;
        QByteArray out;
        switch (op % 8) {
        case 0: {
            W::Conversation c;
            c.protocol = op & 0x20 ? W::Protocol::Udp : W::Protocol::Tcp;
            c.local = endpoint(in);
            c.remote = endpoint(in);
            // the model tells the ends apart by port
            if (c.remote.port == c.local.port)
                c.remote.port ^= 1;
            c.opener = op & 0x40 ? W::Direction::Received : W::Direction::Sent;
            c.localIsn = in.take(4);
            c.remoteIsn = in.take(4);
            c.comment = QString::fromUtf8(fill.first(in.take(1) * 3));
            model = Model();
            model.tcp = c.protocol == W::Protocol::Tcp;
            model.localPort = c.local.port;
            model.next[0] = c.localIsn;
            model.next[1] = c.remoteIsn;
            // a conversation joining a section another writer began has no section header
            const bool joins = op & 0x80;
            model.interface = joins ? in.take(1) : 0;
            out = joins ? writer.join(c, now, model.interface) : writer.start(c, now);
            check(joins ? le32(out, 0) == 1 : W::isOurPcapng(out));
            break;
        }
        case 1:
        case 2: {
            // sizes up to four packets' worth, often small
            const qsizetype n = op % 8 == 1 ? in.take(1) : in.take(2) * 4;
            given = fill.sliced(in.take(1) % (fill.size() - n + 1), n);
            out = writer.segment(direction, given, now);
            break;
        }
        case 3: {
            const W::Endpoint remote = endpoint(in);
            given = fill.first(in.take(2));
            out = writer.datagram(direction, remote, given, now);
            if (!out.isEmpty())
                check(model.tcp == false);
            if (remote.port == model.localPort)
                given.clear(); // the model cannot tell the sides apart
            break;
        }
        case 4:
            out = writer.halfClose(direction, now);
            break;
        case 5:
            out = writer.finish(W::End::Fin, direction, now);
            break;
        case 6:
            out = writer.finish(W::End::Reset, direction, now);
            check(!writer.isOpen());
            break;
        default:
            if (op & 0x20) {
                writer.commentNextPacket(QString::fromUtf8(fill.first(in.take(1))));
                break;
            }
            out = writer.segment(direction, {}, now);
            check(out.isEmpty() || !model.tcp);
            break;
        }
        checkPiece(out, model, payloads);
        if (!out.isEmpty() && !given.isEmpty() && op % 8 != 0)
            check(payloads[from] == given && payloads[1 - from].isEmpty());
    }

    // whatever the input, the recogniser reads no further than it is given
    W::isOurPcapng(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
