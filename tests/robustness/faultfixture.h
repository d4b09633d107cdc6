#pragma once

// Shared by the fault tests: real peers on 127.0.0.1 held by the test, and the
// checks every fault ends with.

#include "lineinvariants.h"
#include "support/windowfixture.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

constexpr int Timeout = 20000;

// The end of every fault: the flags, rows and objects agree, nothing is left open,
// and the descriptors are back to where they were.
#define VERIFY_NOTHING_LEFT(fixture, descriptors)                                                  \
    do {                                                                                           \
        QTRY_VERIFY2_WITH_TIMEOUT(robustness::leftBehind(*(fixture)).isEmpty(),                    \
                                  qPrintable(robustness::leftBehind(*(fixture)).join("; ")),       \
                                  Timeout);                                                        \
        QTRY_COMPARE_WITH_TIMEOUT(robustness::openDescriptors(), (descriptors), Timeout);          \
    } while (false)

#define VERIFY_AGREE(fixture)                                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(robustness::lineViolations(*(fixture), true).isEmpty(),              \
                              qPrintable(robustness::lineViolations(*(fixture), true).join("; ")), \
                              Timeout)

inline QString loopback()
{
    return QStringLiteral("127.0.0.1");
}

// Lets queued deletions run, so a count of descriptors taken now is a fair start.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// One log line that says how line n ended: a peer close or an error.
inline bool loggedEnd(const WindowFixture &window, int n)
{
    const QString closed = QStringLiteral("Line #%1 - 127.0.0.1: closed connection.").arg(n);
    const QString error = QStringLiteral(" %1 - Winsock Err #").arg(n);
    int ends = 0;
    for (const QString &line : window.log()) {
        if (line == closed || line.startsWith(error))
            ++ends;
    }
    return ends == 1;
}

// Selects every row and clicks Close.
inline void closeAllRows(WindowFixture &window)
{
    for (int r = 0; r < window->ListView1->topLevelItemCount(); ++r)
        window.selectRow(r);
    if (window->ListView1->topLevelItemCount() > 0)
        window.click(window->cmdClose);
}

// The line that accepted the peer on the test's end of a connection, or -1.
inline int acceptedLine(WindowFixture &window, QTcpSocket *peer)
{
    return window.acceptedLine(peer, Timeout);
}

// Peers on 127.0.0.1 that count what they receive.
class Peers
{
public:
    QTcpSocket *connectTo(quint16 port, bool reads = true)
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        const size_t slot = received.size();
        received.push_back(0);
        if (reads) {
            QObject::connect(raw, &QTcpSocket::readyRead, raw,
                             [this, raw, slot] { received[slot] += raw->readAll().size(); });
        } else {
            // Reads nothing: the system's buffers fill and a large send stays pending.
            raw->setReadBufferSize(4096);
            raw->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        }
        raw->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
        return raw;
    }

    qint64 receivedBy(const QTcpSocket *peer) const
    {
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i].get() == peer)
                return received[i];
        }
        return -1;
    }

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<qint64> received;
};

// Listens on 127.0.0.1 and connects one peer to it; the line that accepted it, or -1.
inline int acceptOnePeer(WindowFixture &window, Peers &peers, QTcpSocket **peer)
{
    const int port = window.listenOnLoopback();
    if (port == 0)
        return -1;
    *peer = peers.connectTo(quint16(port));
    return acceptedLine(window, *peer);
}
