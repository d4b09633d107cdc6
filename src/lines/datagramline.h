#pragma once

#include "base/failure.h"
#include "lines/line.h"
#include "lines/posted.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>

class QNetworkInterface;
class QUdpSocket;

// One numbered UDP socket: bound to hear every sender (Listen on UDP), or connected to
// one peer (Connect on UDP). Each datagram is one arrival and each send one datagram;
// neither is ever merged with another or cut.
class DatagramLine final : public Line
{
    Q_OBJECT

public:
    // The most one datagram carries over each family.
    static constexpr qint64 MaxPayloadIPv4 = 65507;
    static constexpr qint64 MaxPayloadIPv6 = 65527;

    explicit DatagramLine(int index, QObject *parent = nullptr);
    ~DatagramLine() override;

    // Listen on UDP: binds the address and port; fails as a TCP bind does (10048 for a
    // port in use, 10049 for an address not here, 10022 for a bad address or port).
    void bind(qint32 port, const QString &address);
    // Connect on UDP: from localPort (0: the system picks) to host and port. A name is
    // looked up without blocking; connected() follows once the socket stands, or
    // errorOccurred() when it cannot.
    void connectTo(const QString &host, qint32 port, qint32 localPort);

    // Send To: a name is looked up without blocking; until then sends have no destination.
    void setDestination(const QString &host, qint32 port) override;
    QString destinationText() const override;
    void joinGroup(const QString &group, const QString &interfaceName) override;
    void leaveGroup(const QString &group) override;
    QStringList groups() const override;

    // "127.0.0.1:53", "[::1]:53"
    static QString endpointText(const QHostAddress &address, quint16 port);
    // The most a datagram to that address may carry.
    static qint64 maxPayload(const QHostAddress &to);

    // Line
    quint64 connectionId() const override { return mConnection; }
    bool isListener() const override { return false; }
    QString localIP() const override;
    int localPort() const override;
    QString remoteHost() const override;
    QString remoteHostIP() const override;
    int remotePort() const override;
    int state() const override;
    qint64 bytesReceived() const override;
    bool keepsBoundaries() const override { return true; }
    Peer arrivalPeer() const override;
    QString arrivalFrom() const override;
    void sendData(const QString &text) override;
    void sendDataTo(const QString &text, const Peer &to) override;
    void sendFile(const QString &path) override;
    QString getData() override;
    QByteArray takeData() override;
    qint64 close() override;
    void startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                               bool verify) override;
    void startServerEncryption(const QSslConfiguration &config, bool verify) override;
    std::optional<PcapngWriter::Conversation> captureConversation() const override;

    // Datagrams held for the window at most, counted with what each costs beside its
    // bytes; past this the line stops reading and the system drops what comes.
    static constexpr qint64 QueueLimit = 4 * 1024 * 1024;
    static constexpr qint64 EntryCost = 128;
    // Datagrams read at one system call; the last call may pass QueueLimit by as many.
    static constexpr int ReadBatch = 32;
    // Reading a burst and announcing it each take at most about this long at a turn of
    // the event loop.
    static constexpr int SliceMs = 5;
    // Asked of the system for the socket's receive buffer, so a burst waits there.
    static constexpr int ReceiveBuffer = 8 * 1024 * 1024;

private slots:
    void onConnectLookedUp(const QHostInfo &info);
    void onDestinationLookedUp(const QHostInfo &info);

private:
    struct Arrival
    {
        QByteArray bytes;
        Peer from;
        QString fromText; // endpointText(from), made once per sender, not per datagram
    };
    struct Group
    {
        QHostAddress address;
        QString interfaceName;
    };

    struct ReadSlots;
    static ReadSlots &readSlots();

    void adopt(QUdpSocket *socket);
    void openConnected(const QHostAddress &address);
    void pull();
    void queueArrival(QByteArray bytes, const Peer &from, const QString &fromText);
    void queueFrom(QByteArray bytes, const sockaddr_storage &address, socklen_t length);
    void reportReadError(Failure failure, bool portUnreachable);
    void postArrivals();
    void postPull();
    void announce();
    void sendBytes(const QByteArray &bytes, const Peer &to);
    void postSendFailed(const QString &description);
    void checkBound(const QString &what) const;
    void abortLookups();
    // IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP on the socket; 0 or the errno.
    int ipv4Membership(int option, const QHostAddress &group, const QNetworkInterface &iface);

    quint64 mConnection = 0;
    Posted mPosted{this}; // invalidated on close, so events of an old socket are dropped
    QPointer<QUdpSocket> mSocket;
    bool mConnected = false;
    bool mFailed = false;
    int mLookupId = -1; // connectTo's name
    QString mRemoteHost;
    quint16 mRemotePort = 0;
    quint16 mLocalPortWanted = 0;

    std::deque<Arrival> mArrivals;
    qint64 mQueued = 0;         // what mArrivals costs, as QueueLimit counts it
    std::size_t mAnnounced = 0; // the first this many of mArrivals had their dataArrival
    bool mArrivalPosted = false;
    bool mReadPaused = false;
    bool mPullPosted = false;
    // The sender of the latest datagram read, as the system gave it and as the line names it.
    std::array<char, sizeof(sockaddr_in6)> mRawSender{};
    std::size_t mRawSenderLength = 0;
    Peer mRawSenderPeer;
    QString mRawSenderText;

    Peer mLatest;     // the sender of the latest datagram taken, or where the latest send went
    Peer mLastSender; // the sender of the latest datagram taken: where a plain send goes
    std::optional<Peer> mDestination;
    QString mDestinationHost;
    quint16 mDestinationPort = 0;
    int mDestinationLookupId = -1;

    QList<Group> mGroups;
};
