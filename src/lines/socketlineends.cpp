// SocketLine's ends: the addresses and ports it shows, as the socket reports them while it
// is open and as they were remembered once it is not.
#include "lines/socketline.h"

#include "lines/linecapture.h"
#include "lines/lineids.h"
#include "lines/outgoingconnect.h"

#include <QNetworkInterface>
#include <QSslSocket>
#include <QTcpServer>

QString SocketLine::addressText(const QHostAddress &address)
{
    return plainAddressText(address);
}

QString SocketLine::machineAddress()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                return ip.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

QString SocketLine::localIP() const
{
    // One source is asked, in the order listener, pending connect, socket. A socket that no longer
    // knows its own end gives a null address, and the one kept by rememberEnds() takes its place.
    QHostAddress address;
    if (mServer)
        address = mServer->serverAddress();
    else if (mOutgoing)
        address = mOutgoing->localAddress();
    else if (mSocket)
        address = mSocket->localAddress().isNull() ? mLocalAddress : mSocket->localAddress();
    if (address.isNull() || address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
        address == QHostAddress::AnyIPv6)
        return machineAddress();
    return addressText(address);
}

int SocketLine::localPort() const
{
    if (mServer)
        return mServer->serverPort();
    // Port 0 means not known yet, so each source that reports it is passed over for the next: the
    // connect, the socket, the port it had while open, and last mLocalPort.
    if (mOutgoing && mOutgoing->localPort() != 0)
        return mOutgoing->localPort();
    if (mSocket && mSocket->localPort() != 0)
        return mSocket->localPort();
    if (mSocket && mBoundPort != 0)
        return mBoundPort;
    return mLocalPort;
}

QString SocketLine::remoteHostIP() const
{
    if (!mSocket)
        return QString();
    // Qt clears the peer's address when a socket disconnects, so the live value counts only in
    // ConnectedState; after that the remembered text answers.
    if (mSocket->state() == QAbstractSocket::ConnectedState)
        return addressText(mSocket->peerAddress());
    return mPeerIP;
}

int SocketLine::remotePort() const
{
    if (mSocket && mSocket->state() == QAbstractSocket::ConnectedState)
        return mSocket->peerPort();
    return mRemotePort;
}

// Has to run while the socket still knows both ends: it copies whatever is reported, and a call
// after the disconnect would overwrite good values with null and 0.
void SocketLine::rememberEnds()
{
    if (!mSocket)
        return;
    mPeerIP = addressText(mSocket->peerAddress());
    mRemotePort = mSocket->peerPort();
    mLocalAddress = mSocket->localAddress();
    mBoundPort = mSocket->localPort();
}

Line::Peer SocketLine::arrivalPeer() const
{
    return Peer{QHostAddress(remoteHostIP()), quint16(remotePort())};
}

std::optional<PcapngWriter::Conversation> SocketLine::captureConversation() const
{
    // canRead() also turns false at the peer's FIN, so there is a conversation only while bytes
    // may still arrive.
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState || !mState.canRead())
        return std::nullopt;
    PcapngWriter::Conversation conversation;
    conversation.local = LineCapture::endpoint(mSocket->localAddress(), mSocket->localPort());
    conversation.remote = LineCapture::endpoint(mSocket->peerAddress(), mSocket->peerPort());
    // The opener is told from our side: on an accepted connection the peer's first packet was
    // received, on our own connect it was sent.
    conversation.opener =
        mAccepted ? PcapngWriter::Direction::Received : PcapngWriter::Direction::Sent;
    // What is already encrypted on the wire is written as the application saw it.
    if (hasTlsStarted())
        conversation.comment = QString::fromLatin1(LineCapture::TlsDecrypted);
    return conversation;
}
