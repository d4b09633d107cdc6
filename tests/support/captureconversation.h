#pragma once

// Conversations for the capture writer's tests: endpoints, steps played through a writer,
// and the file cut back into blocks.

#include "base/pcapngwriter.h"

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <array>

namespace CaptureTest {

using W = PcapngWriter;
using Dir = PcapngWriter::Direction;

inline W::Endpoint v4(quint32 address, quint16 port)
{
    return W::Endpoint::fromIpv4(address, port);
}

inline W::Endpoint v6(quint8 last, quint16 port, quint16 firstGroup = 0)
{
    std::array<quint8, 16> a{};
    a[0] = quint8(firstGroup >> 8);
    a[1] = quint8(firstGroup & 0xFF);
    a[15] = last;
    return W::Endpoint::fromIpv6(a, port);
}

inline W::Endpoint mapped(quint32 address, quint16 port)
{
    std::array<quint8, 16> a{};
    a[10] = a[11] = 0xFF;
    for (int i = 0; i < 4; ++i)
        a[12 + i] = quint8(address >> (24 - 8 * i));
    return W::Endpoint::fromIpv6(a, port);
}

constexpr quint32 Loopback = 0x7F000001;

inline W::Conversation tcpConversation(W::Endpoint local, W::Endpoint remote)
{
    W::Conversation c;
    c.local = local;
    c.remote = remote;
    return c;
}

inline quint32 le32(QByteArrayView b, qsizetype at)
{
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 |
           quint32(uchar(b[at + 2])) << 16 | quint32(uchar(b[at + 3])) << 24;
}

struct Block
{
    quint32 type = 0;
    QByteArray bytes; // the whole block
};

// Splits bytes into blocks, failing the test on a length that does not add up.
inline QList<Block> blocksOf(const QByteArray &bytes)
{
    QList<Block> blocks;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return {};
        const quint32 total = le32(bytes, at + 4);
        if (total < 12 || total % 4 != 0 || at + total > bytes.size() ||
            le32(bytes, at + total - 4) != total) {
            qWarning("block at %lld: bad total length %u", qlonglong(at), total);
            return {};
        }
        blocks.append({le32(bytes, at), bytes.mid(at, total)});
        at += total;
    }
    return blocks;
}

// One packet taken apart by hand, independently of the writer.
struct Packet
{
    int ipVersion = 0;
    QByteArray source, destination;
    quint8 protocol = 0;
    quint16 sourcePort = 0, destinationPort = 0;
    quint32 seq = 0, ack = 0;
    quint8 flags = 0;
    QByteArray payload;
    bool checksumsHold = false;
    quint64 microseconds = 0;
};

// A conversation as steps: "> bytes" sent, "< bytes" received, "half>" / "half<" a
// half-close, "fin>" / "fin<" / "rst>" / "rst<" its end by that side.
inline QByteArray play(W &writer, const QStringList &steps, qint64 &now)
{
    QByteArray out;
    for (const QString &step : steps) {
        now += 10;
        const Dir d = step.endsWith(u'>') || step.startsWith(u'>') ? Dir::Sent : Dir::Received;
        if (step.startsWith(u'>') || step.startsWith(u'<'))
            out += writer.segment(d, step.mid(2).toUtf8(), now);
        else if (step.startsWith(u"half"))
            out += writer.halfClose(d, now);
        else if (step.startsWith(u"fin"))
            out += writer.finish(W::End::Fin, d, now);
        else if (step.startsWith(u"rst"))
            out += writer.finish(W::End::Reset, d, now);
    }
    return out;
}

} // namespace CaptureTest

Q_DECLARE_METATYPE(PcapngWriter::Endpoint)
Q_DECLARE_METATYPE(PcapngWriter::Conversation)
Q_DECLARE_METATYPE(PcapngWriter::Direction)
