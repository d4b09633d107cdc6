// SocketLine's TLS: starting the handshake on a plain connection (as Connect or Listen
// with TLS do at once, and STARTTLS later), and what the handshake reports.
#include "lines/socketline.h"

#include "base/failure.h"
#include "base/tlshello.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

bool SocketLine::isEncrypted() const
{
    return mSocket && mSocket->isEncrypted();
}

bool SocketLine::hasTlsStarted() const
{
    return mTlsOnConnect || mTlsOnHello ||
           (mSocket && mSocket->mode() != QSslSocket::UnencryptedMode);
}

void SocketLine::checkTlsCanStart() const
{
    if (!mSocket || mSocket->state() != QAbstractSocket::ConnectedState || !mState.canRead())
        throw Failure(FailureNumber::NotConnected,
                      QStringLiteral("Not connected: the line has no open connection"));
    if (hasTlsStarted())
        throw Failure(FailureNumber::InvalidArgument,
                      QStringLiteral("TLS has already started on the line"));
}

void SocketLine::startClientEncryption(const QSslConfiguration &config, const QString &peerName,
                                       bool verify)
{
    if (mOutgoing) {
        mTlsOnConnect = TlsStart{config, peerName, verify};
        mState.on(TcpState::Event::TlsAwait);
        return;
    }
    checkTlsCanStart();
    mTlsVerify = verify;
    QSslConfiguration checked = config;
    // The library then refuses a certificate while it verifies it, and tells the peer why
    // with the alert of the problem, instead of the line dropping a finished handshake.
    checked.setHandshakeMustInterruptOnError(verify);
    mSocket->setSslConfiguration(checked);
    mSocket->setPeerVerifyName(peerName);
    startHandshakeClock();
    captureTlsStart();
    mState.on(TcpState::Event::TlsHandshake);
    mSocket->startClientEncryption();
}

void SocketLine::startServerEncryption(const QSslConfiguration &config, bool verify)
{
    if (mServer) {
        mAcceptTls = std::make_shared<const AcceptTls>(AcceptTls{config, verify, mHandshakeLimit});
        return;
    }
    checkTlsCanStart();
    mTlsVerify = verify;
    awaitHello(config, true);
}

bool SocketLine::acceptsWithVerify() const
{
    return mAcceptTls && mAcceptTls->verify;
}

void SocketLine::awaitHello(const QSslConfiguration &config, bool plaintextFirst)
{
    mTlsOnHello = HelloWait{config, plaintextFirst};
    mState.on(TcpState::Event::TlsAwait);
    // A TLS listener's client owes its hello from the start.
    if (!plaintextFirst)
        startHandshakeClock();
    // The client may have spoken already; what it sent is still unread.
    if (mSocket->bytesAvailable() > 0)
        readHello();
}

void SocketLine::readHello()
{
    if (!mTlsOnHello || !mSocket || mState.failed())
        return;
    TlsHello::Reading reading;
    for (;;) {
        QByteArray head(std::min<qint64>(mSocket->bytesAvailable(), TlsHello::MostBytes),
                        Qt::Uninitialized);
        head.resize(std::max<qint64>(mSocket->peek(head.data(), head.size()), 0));
        reading = TlsHello::read(head);
        if (reading.plaintext == 0)
            break;
        // Before a TLS listener's hello nothing is plaintext: the library tells the client.
        if (!mTlsOnHello->plaintextFirst) {
            reading.status = TlsHello::Status::Unreadable;
            break;
        }
        // A STARTTLS command sent with the hello arrives as the plaintext it is, as much as
        // the line holds unread; the rest when it has been taken.
        const qint64 take = std::min<qint64>(reading.plaintext, ReadChunk - mPending.size());
        if (take <= 0)
            return;
        // Peeked and skipped: a read would take the hello behind it into the socket's own
        // buffer, where the handshake does not look.
        mPending.append(head.first(take));
        captureRead(QByteArrayView(head).first(take), {});
        if (mCoupling.read)
            mCoupling.read(head.first(take));
        const qint64 skipped = mSocket->skip(take);
        mReadTotal += std::max<qint64>(skipped, 0);
        postArrival();
        if (skipped != take)
            return;
    }
    if (reading.status == TlsHello::Status::NeedMore) {
        if (mSocket->bytesAvailable() > 0)
            startHandshakeClock();
        return;
    }
    QSslConfiguration config = mTlsOnHello->config;
    mTlsOnHello.reset();
    // The library would answer with our first protocol even when the client offered
    // another: it is given only the one to agree on.
    const QByteArray chosen = TlsHello::choose(config.allowedNextProtocols(), reading.alpn);
    config.setAllowedNextProtocols(chosen.isEmpty() ? QList<QByteArray>() : QList{chosen});
    config.setHandshakeMustInterruptOnError(mTlsVerify);
    mSocket->setSslConfiguration(config);
    startHandshakeClock();
    captureTlsStart();
    mState.on(TcpState::Event::TlsHandshake);
    mSocket->startServerEncryption();
}

void SocketLine::startHandshakeClock()
{
    if (mHandshakeLimit <= 0)
        return;
    if (!mHandshakeClock) {
        mHandshakeClock = new QTimer(this);
        mHandshakeClock->setSingleShot(true);
        connect(mHandshakeClock, &QTimer::timeout, this, [this] {
            if (!mSocket || !mState.canRead() || mSocket->isEncrypted())
                return;
            fail(Failure(FailureNumber::TlsHandshakeFailed,
                         QStringLiteral("TLS handshake failed: handshake timed out")));
            // The peer learns at once; the line's error path releases it.
            mSocket->abort();
        });
    }
    if (!mHandshakeClock->isActive())
        mHandshakeClock->start(mHandshakeLimit);
}

void SocketLine::connectedWithTls()
{
    if (!mTlsOnConnect)
        return;
    const TlsStart start = std::move(*mTlsOnConnect);
    mTlsOnConnect.reset();
    startClientEncryption(start.config, start.peerName, start.verify);
}

void SocketLine::rejectPeer(const QSslError &error)
{
    if (mTlsRejection.isEmpty())
        mTlsRejection = QStringLiteral("TLS certificate rejected: ") + error.errorString();
}

void SocketLine::watchTls(QSslSocket *socket)
{
    // With verify on, the library stops at the first problem with the peer's chain and asks
    // at once. Problems of the same certificate it would have found next are told with it.
    connect(socket, &QSslSocket::handshakeInterruptedOnError, this, [this](const QSslError &error) {
        const quint64 gen = mPosted.generation();
        QPointer<SocketLine> self(this);
        rejectPeer(error);
        QList<QSslError> problems{error};
        const QSslCertificate certificate = error.certificate();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!certificate.isNull() && certificate.expiryDate() < now &&
            error.error() != QSslError::CertificateExpired)
            problems.append(QSslError(QSslError::CertificateExpired, certificate));
        if (!certificate.isNull() && certificate.effectiveDate() > now &&
            error.error() != QSslError::CertificateNotYetValid)
            problems.append(QSslError(QSslError::CertificateNotYetValid, certificate));
        for (const QSslError &problem : problems) {
            emit tlsProblem(index(), problem);
            if (!self || !mPosted.isCurrent(gen))
                return;
        }
        // Not continued: the handshake fails and the library sends the alert.
    });
    connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
        const quint64 gen = mPosted.generation();
        QPointer<SocketLine> self(this);
        // Each problem is told before it is let pass or ends the line.
        for (const QSslError &error : errors) {
            emit tlsProblem(index(), error);
            if (!self || !mPosted.isCurrent(gen))
                return;
        }
        if (!mTlsVerify || errors.isEmpty()) {
            socket->ignoreSslErrors(errors);
            return;
        }
        rejectPeer(errors.first());
        // A client refuses the handshake itself; a server that only asked for a
        // certificate would go on, so the line ends here.
        if (socket->mode() == QSslSocket::SslServerMode) {
            fail(Failure(FailureNumber::TlsCertificateRejected, mTlsRejection));
            socket->abort();
        }
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        mState.on(TcpState::Event::TlsEncrypted);
        if (mHandshakeClock)
            mHandshakeClock->stop();
        emit encrypted(index(), socket->sslConfiguration());
    });
    connect(socket, &QSslSocket::alertReceived, this,
            [this](QSsl::AlertLevel, QSsl::AlertType type, const QString &) {
                if (type == QSsl::AlertType::CloseNotify)
                    mState.on(TcpState::Event::CloseNotifyReceived);
            });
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
    if (mHandshakeClock)
        mHandshakeClock->stop();
    mTlsOnConnect.reset();
    mTlsOnHello.reset();
    mAcceptTls.reset();
    mTlsVerify = false;
    mTlsRejection.clear();
}
