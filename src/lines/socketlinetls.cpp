// SocketLine's TLS: starting the handshake on a plain connection (as Connect or Listen
// with TLS do at once, and STARTTLS later), and what the handshake reports.
#include "lines/socketline.h"

#include "base/failure.h"

#include <QSslSocket>
#include <QTcpServer>

bool SocketLine::isEncrypted() const
{
    return mSocket && mSocket->isEncrypted();
}

void SocketLine::checkTlsCanStart() const
{
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState || mPeerClosed || mFailed)
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no open connection"));
    if (mSocket->mode() != QSslSocket::UnencryptedMode || mTlsOnHello)
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("Invalid operation: TLS has already started on the line"));
}

void SocketLine::startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                                       bool verify)
{
    if (mOutgoing) {
        mTlsOnConnect = TlsStart{config, peerName, verify};
        return;
    }
    checkTlsCanStart();
    mTlsVerify = verify;
    mSocket->setSslConfiguration(config);
    mSocket->setPeerVerifyName(peerName);
    mSocket->startClientEncryption();
}

void SocketLine::startServerEncryption(const QSslConfiguration &config)
{
    if (mServer) {
        mAcceptTls = std::make_shared<const QSslConfiguration>(config);
        return;
    }
    checkTlsCanStart();
    mTlsOnHello = config;
    // The client may have spoken already; what it sent is still unread.
    if (mSocket->bytesAvailable() > 0)
        startOnHello();
}

bool SocketLine::startOnHello()
{
    if (!mTlsOnHello || !mSocket)
        return false;
    const QSslConfiguration config = *mTlsOnHello;
    mTlsOnHello.reset();
    mSocket->setSslConfiguration(config);
    mSocket->startServerEncryption();
    return true;
}

void SocketLine::startAccepted(const QSslConfiguration &config)
{
    mSocket->setSslConfiguration(config);
    mSocket->startServerEncryption();
}

void SocketLine::connectedWithTls()
{
    if (!mTlsOnConnect)
        return;
    const TlsStart start = std::move(*mTlsOnConnect);
    mTlsOnConnect.reset();
    startClientEncryption(start.config, start.peerName, start.verify);
}

void SocketLine::watchTls(QSslSocket *socket)
{
    connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
        const quint64 gen = mGeneration;
        QPointer<SocketLine> self(this);
        // Each problem is told before it is let pass or ends the line.
        for (const QSslError &error : errors) {
            emit tlsProblem(mIndex, error);
            if (!self || gen != mGeneration)
                return;
        }
        if (mTlsVerify && !errors.isEmpty())
            mTlsRejection =
                QStringLiteral("TLS certificate rejected: ") + errors.first().errorString();
        else
            socket->ignoreSslErrors(errors);
    });
    connect(socket, &QSslSocket::encrypted, this,
            [this, socket] { emit encrypted(mIndex, socket->sslConfiguration()); });
}

std::optional<Failure> SocketLine::tlsFailure(int socketError) const
{
    const QString detail = mSocket ? mSocket->errorString() : QString();
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::SslHandshakeFailedError:
        if (!mTlsRejection.isEmpty())
            return Failure(FailureNumber::TlsCertificateRejected, mTlsRejection);
        return Failure(FailureNumber::TlsHandshakeFailed,
                       QStringLiteral("TLS handshake failed: ") + detail);
    case QAbstractSocket::SslInternalError:
        return Failure(FailureNumber::TlsHandshakeFailed, QStringLiteral("TLS failed: ") + detail);
    case QAbstractSocket::SslInvalidUserDataError:
        return Failure(FailureNumber::TlsKey,
                       QStringLiteral("TLS certificate or key unusable: ") + detail);
    default:
        return std::nullopt;
    }
}

void SocketLine::endTls()
{
    // The peer learns the session ended on purpose, not that it was cut.
    if (mSocket && mSocket->isEncrypted() && mSocket->state() == QAbstractSocket::ConnectedState) {
        mSocket->disconnectFromHost();
        mSocket->flush();
    }
    mTlsOnConnect.reset();
    mTlsOnHello.reset();
    mAcceptTls.reset();
    mTlsVerify = false;
    mTlsRejection.clear();
}
