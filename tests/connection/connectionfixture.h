#pragma once

// Helpers shared by the tests that drive lines against real peers on 127.0.0.1.

#include "support/windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>
#include <vector>

constexpr int Timeout = 10000;

// A send this large to a peer which reads nothing leaves most of it unsent.
constexpr qsizetype Stuck = 16 * 1024 * 1024;

// Every byte value, in a run that does not repeat every 256 bytes.
inline QString sendPattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xff);
    return QString::fromLatin1(bytes);
}

inline QString loopback()
{
    return QStringLiteral("127.0.0.1");
}

// A port nobody listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Index of the first log line equal to `line`, or -1.
inline qsizetype logIndex(const WindowFixture &window, const QString &line)
{
    return window.log().indexOf(line);
}

// Presses Connect towards server, listening on 127.0.0.1 (it is made to listen if it
// does not yet); the server's end of the new line, or nullptr.
inline QTcpSocket *connectToServer(WindowFixture &window, QTcpServer &server)
{
    if (!server.isListening() && !server.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    window->txtIPConnect->setText(loopback());
    window->txtCRemotePort->setText(QString::number(server.serverPort()));
    window.click(window->cmdConnect);
    if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, Timeout))
        return nullptr;
    return server.nextPendingConnection();
}

inline QTreeWidgetItem *rowForLine(const WindowFixture &window, int n)
{
    const int row = window->findRow(n);
    return row < 0 ? nullptr : window->ListView1->topLevelItem(row);
}

// The Type cell's text, as long as its column is wide enough to show it whole.
inline QString typeCell(const WindowFixture &window, int n)
{
    const QTreeWidgetItem *item = rowForLine(window, n);
    if (!item)
        return QString();
    const QTreeWidget *table = window->ListView1;
    if (table->columnWidth(4) < table->fontMetrics().horizontalAdvance(item->text(4)))
        return QStringLiteral("cut short: ") + item->text(4);
    return item->text(4);
}

// Peers the test holds and reads; each keeps what it received.
class Peers
{
public:
    QTcpSocket *connectTo(quint16 port)
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        received.emplace_back();
        const size_t slot = received.size() - 1;
        QObject::connect(raw, &QTcpSocket::readyRead, raw,
                         [this, raw, slot] { received[slot].append(raw->readAll()); });
        raw->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
        return raw;
    }

    // A peer that stops reading once its small buffer is full, so a large send stays pending.
    QTcpSocket *connectSlowReader(quint16 port)
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        received.emplace_back();
        raw->setReadBufferSize(4096);
        raw->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
        return raw;
    }

    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> received;
};

// Connects one peer to a listening line and waits until a line has accepted it.
// Returns the accepted line's number, or -1.
inline int acceptPeer(WindowFixture &window, Peers &peers, quint16 port)
{
    return window.acceptedLine(peers.connectTo(port), Timeout);
}

// A shown, active window listening on loopback with one peer accepted and its row selected.
struct PeerSession
{
    PeerSession()
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.window.get());
        active = QTest::qWaitForWindowActive(window.window.get());
        port = quint16(window.listenOnLoopback());
        line = acceptPeer(window, peers, port);
        if (line > 0)
            window.selectRow(window->findRow(line));
    }

    bool ready() const { return active && port != 0 && line > 0; }

    WindowFixture window;
    Peers peers;
    quint16 port = 0;
    int line = -1;
    bool active = false;
};

// A program run as a peer; killed when the test ends.
class ProgramPeer
{
public:
    ~ProgramPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Timeout);
        }
    }

    static bool available(const QString &program)
    {
        return !QStandardPaths::findExecutable(program).isEmpty();
    }

    void start(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
    }

    // socat with -d -d says so once its socket listens.
    bool waitListening()
    {
        return QTest::qWaitFor(
                   [&] {
                       errors.append(process.readAllStandardError());
                       return errors.contains("listening on") ||
                              process.state() == QProcess::NotRunning;
                   },
                   Timeout) &&
               process.state() != QProcess::NotRunning;
    }

    QProcess process;
    QByteArray errors;
};

// A real MQTT broker on loopback, with a configuration of the test's own.
class MqttBroker
{
public:
    MqttBroker()
    {
        // Debian puts it in sbin, which a user's PATH may lack.
        mProgram = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (mProgram.isEmpty())
            mProgram = QStandardPaths::findExecutable(
                QStringLiteral("mosquitto"),
                {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }

    bool available() const { return !mProgram.isEmpty(); }

    // Listening on 127.0.0.1 at port once it says it runs; its words are in peer.errors.
    // more: further lines of the listener's configuration (its TLS certificate and key).
    bool start(quint16 port, const QString &more = QString())
    {
        QFile config(mDir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "persistence false\nlog_dest stderr\nlog_type all\n")
                         .arg(port)
                         .toLatin1() +
                     more.toLocal8Bit());
        config.close();
        peer.start(mProgram, {QStringLiteral("-c"), config.fileName()});
        return QTest::qWaitFor(
                   [&] {
                       peer.errors.append(peer.process.readAllStandardError());
                       return peer.errors.contains(" running") ||
                              peer.process.state() == QProcess::NotRunning;
                   },
                   Timeout) &&
               peer.process.state() == QProcess::Running;
    }

    ProgramPeer peer;

private:
    QString mProgram;
    QTemporaryDir mDir;
};

// A DNS server on 127.0.0.1 that knows one name (peerlane.test is 192.0.2.7) and asks
// no one else.
struct DnsServer
{
    // The query the tests type: peerlane.test, type A, class IN, recursion asked for.
    static QString query()
    {
        return QStringLiteral("12 34 01 00 00 01 00 00 00 00 00 00\n"
                              "08 70 65 65 72 6C 61 6E 65 04 74 65 73 74 00\n"
                              "00 01 00 01");
    }

    // Listening at port once it says it runs; its words are in peer.errors.
    bool start()
    {
        port = freePort();
        peer.start(QStringLiteral("dnsmasq"),
                   {QStringLiteral("--no-daemon"), QStringLiteral("--port=%1").arg(port),
                    QStringLiteral("--listen-address=127.0.0.1"),
                    QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"),
                    QStringLiteral("--no-hosts"),
                    QStringLiteral("--address=/peerlane.test/192.0.2.7")});
        return QTest::qWaitFor(
                   [&] {
                       peer.errors.append(peer.process.readAllStandardError());
                       return peer.errors.contains("started") ||
                              peer.process.state() == QProcess::NotRunning;
                   },
                   Timeout) &&
               peer.process.state() == QProcess::Running;
    }

    quint16 port = 0;
    ProgramPeer peer;
};
