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
        post([this, gen = mGeneration] {
            if (gen != mGeneration || !mSocket || mReadingHeld)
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
    mState.on(TcpState::Event::ShutdownSent);
    if (mSocket->mode() == QSslSocket::UnencryptedMode) {
        ::shutdown(int(mSocket->socketDescriptor()), SHUT_WR);
        return;
    }
    // Qt may say the socket disconnected from inside the call.
    post([this, gen = mGeneration] {
        if (gen == mGeneration && mSocket)
            mSocket->disconnectFromHost();
    });
}

qint64 SocketLine::sendBacklog() const
{
    return mSocket ? mSender.backlog() : 0;
}

void SocketLine::resetOnClose()
{
    mResetOnClose = true;
}
