// peerlane-soak [--seconds N] [--seed S]: random Listen, Connect, Send, Close, peer
// writes, closes and resets against peers on 127.0.0.1, driving the real window
// in-process. After every step the lines, rows, socket objects and send flags must
// agree; at every checkpoint everything is closed and descriptors and memory must be
// back where they were. Exits 1 on the first broken invariant.

#include "robustness/lineinvariants.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Source of all random choices in the steps. Seeding it once in main() makes the sequence of draws
// repeatable, though the timing of socket events, and with it the state a draw meets, can still
// differ.
QRandomGenerator rng;

// Owns its socket, so erasing a peer from the list destroys the socket and the read handler
// connected to it.
struct Peer
{
    std::unique_ptr<QTcpSocket> socket;
    bool ours = false; // true: accepted by our server from a window Connect
};

class Soak
{
public:
    explicit Soak(const QString &dir) : w(dir)
    {
        w.informationHook = [this](const QString &) { ++boxes; };
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal can stand for several waiting connections, hence the loop. The socket is
            // a child of the server, yet the peer takes ownership; deleting it there also takes it
            // off the server's list of children.
            while (QTcpSocket *s = server.nextPendingConnection())
                adopt(std::unique_ptr<QTcpSocket>(s), true);
        });
    }

    void step()
    {
        // The bounds are running sums of percentages: 8 listen, 14 connect, 16 peer connect, 17
        // send and so on, so a pick of 40 sends. Some steps do nothing when there is no row or no
        // connected peer to act on.
        const int pick = int(rng.bounded(100));
        if (pick < 8)
            listen();
        else if (pick < 22)
            connectOut();
        else if (pick < 38)
            peerConnect();
        else if (pick < 55)
            send();
        else if (pick < 65)
            closeRows();
        else if (pick < 78)
            peerWrite();
        else if (pick < 86)
            peerClose(false);
        else if (pick < 94)
            peerClose(true);
        else if (pick < 97)
            refusedConnect();
        else
            w.cmdClear_Click(int(rng.bounded(3)));
    }

    // Runs what is pending now, queued deletions included.
    void drain(int rounds = 4)
    {
        // Handling one event can post another, so a single pass would leave work behind. Each pass
        // is held to about 5 ms to keep the steps coming.
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // No exec() is running here, and processEvents() alone would leave objects handed to
            // deleteLater() alive. Their sockets would then show up as extra objects or
            // descriptors in the checks.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Comes last, so that peers whose close or failure has just been handled are gone before
        // the next step picks one.
        dropDeadPeers();
    }

    bool check(const char *after)
    {
        ++checks;
        const QStringList bad = robustness::lineViolations(w, true);
        if (bad.isEmpty())
            return true;
        std::fprintf(stderr, "soak: invariant broken after %s: %s\n", after,
                     qPrintable(bad.join(QStringLiteral("; "))));
        return false;
    }

    // Closes everything, then waits for descriptors to come back. Returns false on a leak.
    bool checkpoint(int baseline, qint64 &rssKb, int &fds)
    {
        // Selects every row so that one Close click covers all of them, the way a user would do
        // it.
        for (int r = 0; r < w.ListView1->topLevelItemCount(); ++r)
            w.ListView1->topLevelItem(r)->setSelected(true);
        w.cmdClose_Click();
        peers.clear();
        // Line 0 may keep the socket a peer close or an error left it, as designed.
        const auto expected = [&] {
            return baseline + (w.Winsock[0]->state() == SocketLine::Closed ? 0 : 1);
        };
        const bool back = QTest::qWaitFor(
            [&] {
                // Connections still queued at the server can be adopted during the wait, after the
                // list was cleared. They hold descriptors until they are found dead and dropped
                // here.
                dropDeadPeers();
                return robustness::leftBehind(w).isEmpty() &&
                       robustness::openDescriptors() <= expected();
            },
            15000);
        ++checks;
        // Filled in before the result is looked at, so the caller can print the figures of a
        // failed checkpoint too.
        fds = robustness::openDescriptors();
        rssKb = procStatusKb("VmRSS");
        if (!back) {
            std::fprintf(stderr, "soak: checkpoint: %d descriptors (expected %d); %s\n", fds,
                         expected(), qPrintable(robustness::leftBehind(w).join("; ")));
            return false;
        }
        return true;
    }

    frmMain w;
    QTcpServer server;
    // Must stay below server. Members are destroyed in reverse order, so the peers delete their
    // sockets first; the other way round the server would delete its children and the peers would
    // delete them again.
    std::vector<Peer> peers;
    std::map<std::string, int> did;
    qint64 checks = 0;
    qint64 bytesToWindow = 0;
    qint64 bytesFromWindow = 0;
    int boxes = 0;
    int maxLines = 0;

    void countLines()
    {
        int inUse = 0;
        // Adds up the flags themselves, which counts lines only as long as a line in use is marked
        // with 1.
        for (int n = 0; n < frmMain::LineCount; ++n)
            inUse += w.mLineInUse[n];
        maxLines = std::max(maxLines, inUse);
    }

private:
    void adopt(std::unique_ptr<QTcpSocket> socket, bool ours)
    {
        // The handler needs an address that survives the move into the list. The socket object
        // stays put when the vector grows; only the pointer to it moves. Reading at once also
        // keeps the window's sends from stalling on a full buffer.
        QTcpSocket *raw = socket.get();
        QObject::connect(raw, &QTcpSocket::readyRead, raw,
                         [this, raw] { bytesFromWindow += raw->readAll().size(); });
        peers.push_back({std::move(socket), ours});
    }

    void dropDeadPeers()
    {
        std::erase_if(peers, [](const Peer &p) {
            // Covers orderly closes, resets and failed connects alike. Sockets still connecting or
            // closing are in other states and stay.
            return p.socket->state() == QAbstractSocket::UnconnectedState;
        });
    }

    QList<quint16> listeningPorts() const
    {
        QList<quint16> ports;
        for (int n = 0; n < frmMain::LineCount; ++n) {
            const Line *line = w.Winsock[n];
            // The lines listen on ports the system picked, so the real number has to be asked of
            // each line.
            if (line && line->state() == SocketLine::Listening)
                ports.append(quint16(line->localPort()));
        }
        return ports;
    }

    // The pointer leads into the vector and is good only until a peer is added or dropped. If the
    // peer drawn is not connected the answer is null, with no second draw, and the step passes
    // without effect.
    Peer *randomPeer()
    {
        if (peers.empty())
            return nullptr;
        Peer &p = peers[rng.bounded(quint32(peers.size()))];
        return p.socket->state() == QAbstractSocket::ConnectedState ? &p : nullptr;
    }

    void listen()
    {
        ++did["listen"];
        w.List1->setCurrentRow(-1);
        w.txtIP->setText(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system choose a free port, so repeated listens do not collide.
        w.txtPort->setText(QStringLiteral("0"));
        w.cmdListen_Click();
    }

    void connectOut()
    {
        ++did["connect"];
        w.List1->setCurrentRow(-1);
        w.txtIPConnect->setText(QStringLiteral("127.0.0.1"));
        // The target is this object's own server, whose handler adopts the far end once events
        // run.
        w.txtCRemotePort->setText(QString::number(server.serverPort()));
        w.txtCPort->setText(QStringLiteral("0"));
        w.cmdConnect_Click();
    }

    void refusedConnect()
    {
        ++did["connect refused"];
        quint16 port = 0;
        {
            // The probe server finds a free port and gives it up at the end of the block, so
            // nothing should be listening there when the window connects.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        w.List1->setCurrentRow(-1);
        w.txtIPConnect->setText(QStringLiteral("127.0.0.1"));
        w.txtCRemotePort->setText(QString::number(port));
        w.txtCPort->setText(QStringLiteral("0"));
        w.cmdConnect_Click();
    }

    void peerConnect()
    {
        const QList<quint16> ports = listeningPorts();
        // With nobody to connect to, or with more than 150 peers, the step listens instead and is
        // counted as a listen.
        if (ports.isEmpty() || peers.size() > 150)
            return listen();
        ++did["peer connect"];
        auto socket = std::make_unique<QTcpSocket>();
        // Only starts the connection; it completes or fails while drain() runs events.
        socket->connectToHost(QHostAddress::LocalHost, ports[rng.bounded(ports.size())]);
        adopt(std::move(socket), false);
    }

    void send()
    {
        const int rows = w.ListView1->topLevelItemCount();
        if (rows == 0)
            return;
        ++did["send"];
        w.ListView1->clearSelection();
        // One to three draws, and the same row may come up twice, so fewer rows can end up
        // selected.
        const int picks = 1 + int(rng.bounded(3));
        for (int i = 0; i < picks; ++i)
            w.ListView1->topLevelItem(int(rng.bounded(rows)))->setSelected(true);
        // From 0 to 65535 bytes, so an empty send is among the cases. fromLatin1() below turns
        // each byte into one character, keeping values above 0x7F.
        QByteArray bytes(int(rng.bounded(64 * 1024)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        w.DoSend(QString::fromLatin1(bytes));
    }

    void closeRows()
    {
        const int rows = w.ListView1->topLevelItemCount();
        if (rows == 0)
            return;
        ++did["close"];
        w.ListView1->clearSelection();
        w.ListView1->topLevelItem(int(rng.bounded(rows)))->setSelected(true);
        w.cmdClose_Click();
    }

    void peerWrite()
    {
        Peer *p = randomPeer();
        if (!p)
            return;
        ++did["peer write"];
        QByteArray bytes(int(rng.bounded(32 * 1024)), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        // Counts what the socket took into its buffer, which can be more than the window gets if
        // the connection ends first.
        bytesToWindow += p->socket->write(bytes);
    }

    void peerClose(bool reset)
    {
        Peer *p = randomPeer();
        if (!p)
            return;
        ++did[reset ? "peer reset" : "peer close"];
        // The two branches differ for pending data: disconnectFromHost() first writes out what is
        // buffered, while a reset drops the connection at once.
        if (reset)
            robustness::resetConnection(p->socket.get());
        else
            p->socket->disconnectFromHost();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before QApplication is made, as the platform is chosen there. A value from
    // outside is respected, so the run can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    int seconds = 300;
    quint32 seed = QRandomGenerator::system()->generate();
    const QStringList args = app.arguments();
    // The bound guarantees that an option has a value after it; a lone last option is ignored.
    // Text that is not a number gives 0, and 0 seconds means no steps, just the final checkpoint.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toUInt();
    }
    rng.seed(seed);
    std::printf("peerlane-soak: %d s, seed %u\n", seconds, seed);

    QTemporaryDir dir;
    // Only reported at the end. The leak test compares with the later count, which includes the
    // window and the server.
    const int baselineFds = robustness::openDescriptors();
    auto soak = std::make_unique<Soak>(dir.path());
    // The test's own server holds one descriptor for the whole run.
    const int baseline = robustness::openDescriptors();

    QElapsedTimer clock;
    clock.start();
    qint64 steps = 0;
    int checkpoints = 0;
    qint64 firstRss = -1;
    qint64 maxRss = 0;
    qint64 lastRss = 0;
    int maxFds = 0;
    bool ok = true;
    // A checkpoint every 10 s: everything closed, descriptors and memory compared.
    qint64 nextCheckpoint = 10000;

    while (ok && clock.elapsed() < qint64(seconds) * 1000) {
        soak->step();
        ++steps;
        soak->drain();
        soak->countLines();
        maxFds = std::max(maxFds, robustness::openDescriptors());
        ok = soak->check("a step");
        if (ok && clock.elapsed() >= nextCheckpoint) {
            // Moves on from the planned time, not from now. If the checkpoint due at 10 s ends at
            // 22 s, the one for 20 s follows right after the next step.
            nextCheckpoint += 10000;
            qint64 rss = 0;
            int fds = 0;
            ok = soak->checkpoint(baseline, rss, fds);
            ++checkpoints;
            // The first checkpoint is the reference for memory, because by then the caches and
            // buffers of a working window have been filled once.
            if (firstRss < 0)
                firstRss = rss;
            maxRss = std::max(maxRss, rss);
            lastRss = rss;
            std::printf(
                "  checkpoint %d: %lld steps, %.0f s, descriptors %d (start %d, line 0 in state "
                "%d), VmRSS %lld kB\n",
                checkpoints, steps, clock.elapsed() / 1000.0, fds, baseline,
                soak->w.Winsock[0]->state(), rss);
            std::fflush(stdout);
            // Memory is flat when later checkpoints stay near the first one.
            if (ok && rss - firstRss > 32 * 1024) {
                std::fprintf(stderr, "soak: VmRSS grew from %lld kB to %lld kB\n", firstRss, rss);
                ok = false;
            }
        }
    }
    // Skipped after a failure, so that the first broken state is the last thing reported.
    if (ok) {
        qint64 rss = 0;
        int fds = 0;
        ok = soak->checkpoint(baseline, rss, fds);
        ++checkpoints;
        lastRss = rss;
        maxRss = std::max(maxRss, rss);
        std::printf("  final checkpoint: descriptors %d (start %d), VmRSS %lld kB\n", fds, baseline,
                    rss);
    }

    std::printf("steps: %lld in %.0f s\n", steps, clock.elapsed() / 1000.0);
    for (const auto &[what, count] : soak->did)
        std::printf("  %-16s %d\n", what.c_str(), count);
    std::printf("invariant checks: %lld (after every step: mLineInUse, mSending, Winsock[] and "
                "ListView1 rows agree, one socket per line, one row per line, no send flag on a "
                "free line; at %d checkpoints: nothing left open, descriptors back, VmRSS flat)\n",
                soak->checks, checkpoints);
    std::printf("most lines in use at once: %d\n", soak->maxLines);
    std::printf("bytes: %lld written by peers, %lld read by peers\n", soak->bytesToWindow,
                soak->bytesFromWindow);
    std::printf("descriptors: %d before the window, %d at start, at most %d during the run\n",
                baselineFds, baseline, maxFds);
    std::printf("VmRSS: first checkpoint %lld kB, last %lld kB, highest %lld kB\n", firstRss,
                lastRss, maxRss);
    std::printf("information boxes: %d\n", soak->boxes);
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    soak.reset();
    return ok ? 0 : 1;
}
