#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

// A line's conversation as a pcapng capture: the bytes each side sent, wrapped in the IP and
// TCP or UDP headers the wire would have shown, so a packet reader dissects and follows them.
// The writer only makes bytes; the caller appends each piece to the file in the order of the
// calls. Times are microseconds since the epoch. A call the conversation cannot take (data
// after its end or from a side that shut down, a datagram no packet can carry) gives no bytes.
class PcapngWriter final
{
public:
    enum class Protocol { Tcp, Udp };
    // Sent: from the local end to the remote end.
    enum class Direction { Sent, Received };
    enum class End { Fin, Reset };

    struct Endpoint
    {
        // Network byte order; an IPv4 address is the first four bytes.
        std::array<quint8, 16> address{};
        bool isIpv6 = false;
        quint16 port = 0;

        static Endpoint fromIpv4(quint32 address, quint16 port);
        static Endpoint fromIpv6(const std::array<quint8, 16> &address, quint16 port);
        friend bool operator==(const Endpoint &, const Endpoint &) = default;
    };

    struct Conversation
    {
        Protocol protocol = Protocol::Tcp;
        Endpoint local;
        // For UDP, where datagrams go when no other remote end is named.
        Endpoint remote;
        // Who sent the SYN: Received for a line a listener accepted.
        Direction opener = Direction::Sent;
        // What the reader should know, e.g. that the bytes are TLS as the application saw it.
        QString comment;
        quint32 localIsn = 1000;
        quint32 remoteIsn = 5000;
    };

    // The most one packet carries: a TCP payload beyond this is split, a datagram refused.
    static constexpr qsizetype LargestTcpPayloadIpv4 = 65535 - 20 - 20;
    static constexpr qsizetype LargestTcpPayloadIpv6 = 65535 - 20;
    static constexpr qsizetype LargestDatagramIpv4 = 65535 - 20 - 8;
    static constexpr qsizetype LargestDatagramIpv6 = 65535 - 8;
    // What the application calls itself in the section header, which isOurPcapng looks for.
    static constexpr char UserApplication[] = "Peerlane";

    // The section and interface headers, and for TCP the handshake. Starts a new section
    // when called again, which is how a capture appends to a file of ours.
    QByteArray start(const Conversation &conversation, qint64 microseconds);
    // The same into a section another writer started, whose interfaces 0 to interface - 1
    // are taken: the interface header and the handshake, and packets on that interface.
    QByteArray join(const Conversation &conversation, qint64 microseconds, quint32 interface);
    // TCP: the payload in as many segments as it needs. UDP: a datagram to or from the
    // conversation's remote end.
    QByteArray segment(Direction direction, QByteArrayView payload, qint64 microseconds);
    // UDP only: remote is the sender of a received datagram, or where a sent one went.
    QByteArray datagram(Direction direction, const Endpoint &remote, QByteArrayView payload,
                        qint64 microseconds);
    // TCP: one side shuts down its writing; the other still sends and acknowledges.
    QByteArray halfClose(Direction who, qint64 microseconds);
    // TCP: the connection ends, closed from who's side (both FINs) or reset by who. UDP: no
    // bytes, and no datagram after it.
    QByteArray finish(End end, Direction who, qint64 microseconds);

    // The next packet carries this comment, e.g. that TLS starts there.
    void commentNextPacket(const QString &comment);

    bool isOpen() const { return mOpen; }
    // The sequence number who's next byte will carry.
    quint32 nextSequence(Direction who) const;

    // A pcapng file whose first section says it was written by us, judged by its first bytes:
    // HeadToRead of them hold any section header we write.
    static constexpr qsizetype HeadToRead = 1 << 17;
    static bool isOurPcapng(QByteArrayView headOfFile);

private:
    struct Side
    {
        Endpoint endpoint;
        quint32 next = 0;
        quint32 ackSent = 0;
        bool finSent = false;
        quint16 ipId = 0;
    };

    QByteArray tcp(int from, quint8 flags, QByteArrayView payload, qint64 microseconds,
                   QByteArrayView options = {});
    QByteArray ackIfOwed(int from, qint64 microseconds);
    QByteArray udp(int from, const Endpoint &remote, QByteArrayView payload, qint64 microseconds);
    QByteArray packet(const Endpoint &from, const Endpoint &to, quint8 protocol,
                      QByteArray transport, qsizetype checksumAt, QByteArrayView payload,
                      qint64 microseconds, quint16 ipId);

    Protocol mProtocol = Protocol::Tcp;
    std::array<Side, 2> mSides; // indexed by the Direction that side sends in
    bool mOpen = false;
    quint32 mInterface = 0;
    QByteArray mNextComment;
};
