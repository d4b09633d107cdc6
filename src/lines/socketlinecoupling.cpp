// SocketLine's coupling to another line: what a relay needs of a connection, reads seen as
// they happen, reading held, relayed bytes sent and the sending side shut.
#include "lines/socketline.h"

#include <QSslSocket>

#include <sys/socket.h>

void SocketLine::couple(Coupling coupling)
{
    mCoupling = std::move(coupling);
    watchReady();
    // A coupling writes what the system had not taken itself when the peer half-closes.
    mSender.keepHandedOver(bool(mCoupling.read));
    if (!mCoupling.read) {
        holdReading(false);
        return;
    }
    if (!mPending.isEmpty())
        mCoupling.read(mPending);
}

void SocketLine::holdReading(bool hold)
{
    if (hold == mReadingHeld)
        return;
    mReadingHeld = hold;
    if (!hold && mSocket)
        post([this, gen = mPosted.generation()] {
            if (!mPosted.isCurrent(gen) || !mSocket || mReadingHeld)
                return;
            pull();
            postArrival();
        });
}

bool SocketLine::canSendRelayed() const
{
    return mSocket && mSocket->state() == QAbstractSocket::ConnectedState && mState.canRead() &&
           mState.out == TcpState::Out::Open && !(mTlsOnHello && !mTlsOnHello->plaintextFirst);
}

void SocketLine::sendRelayed(const QByteArray &bytes)
{
    if (canSendRelayed())
        mSender.sendRelayed(bytes);
}

void SocketLine::shutdownWrite()
{
    if (!mSocket || !mState.canRead() || mState.out != TcpState::Out::Open)
        return;
    mState.on(TcpState::Event::ShutdownAsked);
    finishShutdown();
}

void SocketLine::finishShutdown()
{
    if (mState.out != TcpState::Out::ShutAsked || !mSocket ||
        mSocket->state() != QAbstractSocket::ConnectedState || !mSender.drained())
        return;
    const int fd = mKept.valid() ? mKept.get() : int(mSocket->socketDescriptor());
    if (mSocket->mode() == QSslSocket::UnencryptedMode) {
        mState.on(TcpState::Event::ShutdownSent);
        ::shutdown(fd, SHUT_WR);
        return;
    }
    // A TLS session here cannot end one way only (TLS 1.3 could, Qt's socket cannot): the
    // alert ends it both ways, and this side closes the connection.
    mState.on(TcpState::Event::CloseNotifySent);
    mState.on(TcpState::Event::EndBothWays);
    // Qt may say the socket disconnected from inside the call.
    post([this, gen = mPosted.generation()] {
        if (mPosted.isCurrent(gen) && mSocket)
            mSocket->disconnectFromHost();
    });
}

bool SocketLine::closedBySelf() const
{
    return mState.out == TcpState::Out::Closed;
}

qint64 SocketLine::sendBacklog() const
{
    return mSocket ? mSender.backlog() : 0;
}

void SocketLine::resetOnClose()
{
    mResetOnClose = true;
}
