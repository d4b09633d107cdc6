#include "faultfixture.h"

#include <QAction>
#include <QSslSocket>

// A Listen-with-TLS line under clients that give up part way through the handshake:
// every line they took is released, no descriptor is left open, and the listener still
// completes the handshake of the next client.
class tst_TlsStorm : public QObject
{
    Q_OBJECT

private slots:
    void halfHandshakesLeaveNothingBehind();
};

namespace {

// Starts a handshake with the line; done says how it ended (true: encrypted).
QSslSocket *tlsClient(quint16 port, QObject *parent)
{
    auto *client = new QSslSocket(parent);
    client->setPeerVerifyMode(QSslSocket::VerifyNone);
    client->connectToHostEncrypted(loopback(), port);
    return client;
}

} // namespace

void tst_TlsStorm::halfHandshakesLeaveNothingBehind()
{
    WindowFixture window;
    window->txtIP->setText(loopback());
    window->txtPort->setText(QStringLiteral("0"));
    window->findChild<QAction *>(QStringLiteral("actListenTls"))->trigger();
    QCOMPARE(window->ListView1->topLevelItemCount(), 1);
    const int listener = window->rowLine(0);
    const quint16 port = quint16(window->Winsock[listener]->localPort());

    // One whole handshake first, so what the library opens once is already open.
    const auto wholeHandshake = [&] {
        QObject owner;
        QSslSocket *client = tlsClient(port, &owner);
        if (!QTest::qWaitFor([&] { return client->isEncrypted(); }, Timeout))
            return false;
        client->disconnectFromHost();
        return QTest::qWaitFor([&] { return window->ListView1->topLevelItemCount() == 1; },
                               Timeout);
    };
    QVERIFY(wholeHandshake());
    QVERIFY(QTest::qWaitFor([&] { return robustness::lineViolations(*window, true).isEmpty(); },
                            Timeout));
    const int descriptors = robustness::openDescriptors();

    // 500 clients, 50 at a time so each finds a free line: each sends its hello and hangs
    // up (half with a FIN, half with a reset) as soon as the line's answer arrives.
    constexpr int Clients = 500, Wave = 50;
    int hungUp = 0;
    for (int first = 0; first < Clients; first += Wave) {
        QObject owner;
        for (int i = first; i < first + Wave; ++i) {
            QSslSocket *client = tlsClient(port, &owner);
            QObject::connect(client, &QSslSocket::encryptedBytesWritten, client, [&, client, i] {
                if (client->property("gone").toBool())
                    return;
                client->setProperty("gone", true);
                ++hungUp;
                if (i % 2 == 0)
                    robustness::resetConnection(client);
                else
                    client->abort();
            });
        }
        QVERIFY2(QTest::qWaitFor([&] { return hungUp == first + Wave; }, Timeout),
                 qPrintable(QString::number(hungUp)));
        QTRY_COMPARE_WITH_TIMEOUT(window->ListView1->topLevelItemCount(), 1, Timeout);
    }
    VERIFY_AGREE(window);
    QTRY_COMPARE_WITH_TIMEOUT(robustness::openDescriptors(), descriptors, Timeout);
    QCOMPARE(window->Winsock[listener]->state(), int(SocketLine::Listening));
    QVERIFY(wholeHandshake());
}

QTEST_MAIN(tst_TlsStorm)
#include "tst_tlsstorm.moc"
