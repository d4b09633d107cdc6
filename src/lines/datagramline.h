#pragma once

#include "lines/line.h"

#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

class LineRecorder;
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
    void close() override;
    void startRecording(const QString &path) override;
    void stopRecording() override;
    bool isRecording() const override { return mRecorder != nullptr; }
    void startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                               bool verify) override;
    void startServerEncryption(const QSslConfiguration &config, bool verify) override;
};
