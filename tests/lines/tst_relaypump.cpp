#include "lines/relayend.h"
#include "lines/relaypair.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// The pair's forwarding logic driven by scripted ends: each end plays a connection whose
// events the test fires and records what the pair does to it, so every ordering of arrivals,
// half-closes, resets and failures can be tried without sockets or timing. A way out taken
// after the peer's FIN is one end of a local socket pair, read from the other end.

namespace {

class ScriptedEnd final : public RelayEnd
{
public:
    // ready: connected already, as a line accepted from a listener is.
    ScriptedEnd(int index, QChar name, bool ready, QStringList &log)
        : mIndex(index), mName(name), mLog(log), mReady(ready)
    {}
    ~ScriptedEnd() override
    {
        close();
        if (mWitness >= 0)
            ::close(mWitness);
        if (mPeer >= 0)
            ::close(mPeer);
    }

    // Like a TLS connection: no way out outlives the peer's close.
    bool tls = false;
    // What its peer got: bytes the system took, then what came through the way out.
    QByteArray delivered;

    int index() const override { return mIndex; }
    void couple(Coupling coupling) override
    {
        mCoupling = std::move(coupling);
        if (!mCoupling.read)
            mHeld = false;
        else if (!mReadEarly.isEmpty())
            mCoupling.read(std::exchange(mReadEarly, QByteArray()));
    }
    bool hadPeerClosed() const override { return mPeerFin && !mClosed; }
    void holdReading(bool hold) override
    {
        if (hold == mHeld)
            return;
        mHeld = hold;
        note(hold ? "hold" : "release");
        // What waited is read from the event loop, as a socket would.
        if (!hold)
            QMetaObject::invokeMethod(
                &mLoop,
                [this] {
                    if (!mHeld && !mInbox.isEmpty() && mCoupling.read)
                        mCoupling.read(std::exchange(mInbox, QByteArray()));
                },
                Qt::QueuedConnection);
    }
    void sendRelayed(const QByteArray &bytes) override
    {
        if (canSendRelayed())
            mUnsent.push_back(bytes);
    }
    bool canSendRelayed() const override
    {
        return mReady && !mPeerFin && !mFailed && !mClosed && !mShutAsked;
    }
    qint64 sendBacklog() const override
    {
        qint64 size = 0;
        for (const QByteArray &bytes : mUnsent)
            size += bytes.size();
        return mClosed ? 0 : size;
    }
    void shutdownWrite() override
    {
        if (!mReady || mPeerFin || mFailed || mClosed || mShutAsked)
            return;
        mShutAsked = true;
        shutWhenDrained();
    }
    bool isWriteShut() const override { return mShut; }
    void resetOnClose() override { mResetOnClose = true; }
    UniqueFd takeWayOut() override
    {
        // Until its own FIN has gone, bytes may still go to a peer that half-closed.
        if (!mPeerFin || mShut || mPeer >= 0)
            return UniqueFd();
        mShutAsked = true;
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return UniqueFd();
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        mPeer = fds[1];
        // Keeps the socket, so that its abort can be seen after the pair closed its copy;
        // only a shutdown then ends what the peer reads.
        mWitness = ::dup(fds[0]);
        return UniqueFd(fds[0]);
    }
    std::deque<QByteArray> takeUnsent() override { return std::exchange(mUnsent, {}); }
    void pairCapture(RelayEnd *, bool) override {}

    // Events of its connection.
    void ready()
    {
        mReady = true;
        if (mCoupling.ready)
            mCoupling.ready();
    }
    void read(const QByteArray &bytes)
    {
        if (mPeerFin || mFailed || mClosed)
            return;
        if (!mCoupling.read)
            mReadEarly += bytes;
        else if (mHeld)
            mInbox += bytes;
        else
            mCoupling.read(bytes);
    }
    // The system took everything handed to it.
    void drain()
    {
        for (const QByteArray &bytes : std::exchange(mUnsent, {}))
            delivered += bytes;
        shutWhenDrained();
        if (mCoupling.written)
            mCoupling.written();
    }
    void peerFin()
    {
        // All the peer sent is read before its close is told, held or not.
        if (!mInbox.isEmpty() && mCoupling.read)
            mCoupling.read(std::exchange(mInbox, QByteArray()));
        mPeerFin = true;
        if (tls)
            mShut = true;
        if (mCoupling.peerClosed)
            mCoupling.peerClosed();
    }
    void fail(bool reset, const QString &why)
    {
        mFailed = true;
        if (mCoupling.failed)
            mCoupling.failed(reset, why);
    }
    // The window lets the line go.
    void close()
    {
        if (mClosed)
            return;
        mClosed = true;
        const Coupling coupling = std::exchange(mCoupling, Coupling());
        if (coupling.closing)
            coupling.closing();
        note(mResetOnClose ? "closed reset" : "closed");
    }
    // What came through the way out since last looked.
    void collect()
    {
        if (mPeer < 0)
            return;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(mPeer, buffer, sizeof buffer)) > 0)
            delivered.append(buffer, n);
        if (n == 0 && !mTailFin) {
            mTailFin = true;
            note("tail fin");
        }
        linger how{};
        socklen_t size = sizeof how;
        if (!mTailReset && ::getsockopt(mWitness, SOL_SOCKET, SO_LINGER, &how, &size) == 0 &&
            how.l_onoff && how.l_linger == 0) {
            mTailReset = true;
            note("tail reset");
        }
    }

private:
    void shutWhenDrained()
    {
        if (mShutAsked && !mShut && mUnsent.empty() && !mPeerFin) {
            mShut = true;
            note("shut");
        }
    }
    void note(const char *what) { mLog << mName + u' ' + QLatin1String(what); }

    const int mIndex;
    const QChar mName;
    QStringList &mLog;
    bool mReady;
    QObject mLoop;
    Coupling mCoupling;
    QByteArray mReadEarly; // read before it was coupled
    QByteArray mInbox;     // waiting in the socket while reading is held
    std::deque<QByteArray> mUnsent;
    bool mHeld = false;
    bool mPeerFin = false;
    bool mFailed = false;
    bool mClosed = false;
    bool mShutAsked = false;
    bool mShut = false;
    bool mResetOnClose = false;
    int mPeer = -1;
    int mWitness = -1;
    bool mTailFin = false;
    bool mTailReset = false;
};

// A client end (1), connected, and a target end (2), connecting; the pair made by the step "pair",
// and the window's part: on partnerLost the survivor is closed, reset first when asked.
class Pump final : public QObject
{
public:
    Pump() : client(1, u'c', true, log), target(2, u't', false, log) {}
    ~Pump() override { delete pair; }

    ScriptedEnd &end(QChar name) { return name == u'c' ? client : target; }

    void makePair()
    {
        pair = new RelayPair(&client, &target);
        connect(pair, &RelayPair::partnerLost, this,
                [this](int survivor, int failed, bool reset, const QString &why) {
                    log << QStringLiteral("lost %1 by %2%3: %4")
                               .arg(survivor)
                               .arg(failed)
                               .arg(reset ? QStringLiteral(" reset") : QString(), why);
                    ScriptedEnd &end = survivor == 1 ? client : target;
                    if (reset)
                        pair->closeAsReset(&end);
                    end.close();
                });
        connect(pair, &RelayPair::finished, this, [this] { log << QStringLiteral("finished"); });
    }

    // One step: "pair", or an end ("c" or "t") and what happens to it; steps joined by " & "
    // happen in one turn of the event loop.
    void run(const QString &steps)
    {
        for (const QString &step : steps.split(QStringLiteral(" & "))) {
            const QStringList words = step.split(u' ');
            if (words[0] == QLatin1String("pair")) {
                makePair();
                continue;
            }
            ScriptedEnd &e = end(words[0][0]);
            const QString &what = words.value(1);
            if (what == QLatin1String("ready"))
                e.ready();
            else if (what == QLatin1String("read"))
                e.read(words.value(2).toLatin1());
            else if (what == QLatin1String("flood")) // more than the pair lets one side hold
                e.read(flood());
            else if (what == QLatin1String("drain"))
                e.drain();
            else if (what == QLatin1String("fin"))
                e.peerFin();
            else if (what == QLatin1String("reset"))
                e.fail(true, QStringLiteral("Connection reset by peer"));
            else if (what == QLatin1String("fail"))
                e.fail(false, QStringLiteral("Connection refused"));
            else if (what == QLatin1String("close"))
                e.close();
            else if (what == QLatin1String("tls"))
                e.tls = true;
            else
                QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
        settle();
    }

    // Until nothing the pair posted or its way out wrote is left.
    void settle()
    {
        for (int round = 0; round < 20; ++round) {
            client.collect();
            target.collect();
            QCoreApplication::processEvents();
        }
        client.collect();
        target.collect();
    }

    static QByteArray flood() { return QByteArray(RelayPair::Bound + 1, 'f'); }

    QStringList log;
    ScriptedEnd client, target;
    QPointer<RelayPair> pair;
};

} // namespace

class tst_RelayPump : public QObject
{
    Q_OBJECT

private slots:
    void eachOrderingOfEvents_data();
    void eachOrderingOfEvents();
    void heldBytesFollowTheBacklog();
};

void tst_RelayPump::eachOrderingOfEvents_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("toTarget");
    QTest::addColumn<QByteArray>("toClient");
    QTest::addColumn<QStringList>("effects");

    const QByteArray flood = Pump::flood();

    QTest::newRow("client data and FIN, then target data and FIN")
        << QStringList{"pair",    "t ready",    "c read ask", "t drain", "c fin",
                       "c close", "t read ans", "t read wer", "t fin",   "t close"}
        << QByteArray("ask") << QByteArray("answer")
        << QStringList{"t shut", "c closed", "c tail fin", "finished", "t closed"};
    QTest::newRow("target FIN first, the client goes on sending")
        << QStringList{"pair",  "t ready", "c read ask",  "t drain", "t read answer", "c drain",
                       "t fin", "t close", "c read more", "c fin",   "c close"}
        << QByteArray("askmore") << QByteArray("answer")
        << QStringList{"c shut", "t closed", "t tail fin", "finished", "c closed"};
    QTest::newRow("a FIN waits for the bytes before it")
        << QStringList{"pair", "t ready", "c read one", "c read two", "c fin", "t drain"}
        << QByteArray("onetwo") << QByteArray() << QStringList{"t shut"};
    QTest::newRow("bytes not taken when the peer closes go out the way out")
        << QStringList{"pair",  "t ready",     "c read ask", "t read answer",
                       "t fin", "c read more", "c drain",    "c fin"}
        << QByteArray("askmore") << QByteArray("answer")
        << QStringList{"c shut", "t tail fin", "finished"};
    QTest::newRow("a peer's FIN while our FIN waits for bytes: they go out the way out")
        << QStringList{"pair", "t ready", "c read ask", "t read answer", "t fin", "c fin"}
        << QByteArray("ask") << QByteArray("answer")
        << QStringList{"c tail fin", "t tail fin", "finished"};
    QTest::newRow("both FINs in one turn")
        << QStringList{"pair",          "t ready", "c read up", "t read down",
                       "c fin & t fin", "c close", "t close"}
        << QByteArray("up") << QByteArray("down")
        << QStringList{"c tail fin", "t tail fin", "finished", "c closed", "t closed"};
    QTest::newRow("FIN before the pair is made")
        << QStringList{"c read hello", "c fin", "pair",    "t ready", "t drain",
                       "t read late",  "t fin", "c close", "t close"}
        << QByteArray("hello") << QByteArray()
        << QStringList{"t shut", "finished", "c closed", "t closed"};
    QTest::newRow("bytes read before the pair go first")
        << QStringList{"c read early", "pair", "c read late", "t ready", "t drain"}
        << QByteArray("earlylate") << QByteArray() << QStringList();
    QTest::newRow("client reset while the target has bytes queued")
        << QStringList{"pair", "t ready", "c read data", "c reset", "c close"} << QByteArray()
        << QByteArray()
        << QStringList{"lost 2 by 1 reset: Connection reset by peer", "t closed reset", "finished",
                       "c closed"};
    QTest::newRow("target reset while the client has bytes queued")
        << QStringList{"pair", "t ready", "t read data", "t reset", "t close"} << QByteArray()
        << QByteArray()
        << QStringList{"lost 1 by 2 reset: Connection reset by peer", "c closed reset", "finished",
                       "t closed"};
    QTest::newRow("target fails before ready with client bytes held")
        << QStringList{"pair", "c read early", "t fail", "t close", "t ready"} << QByteArray()
        << QByteArray()
        << QStringList{"lost 1 by 2: Connection refused", "c closed", "finished", "t closed"};
    QTest::newRow("target fails with a flood held back")
        << QStringList{"pair", "c flood", "t fail", "t close"} << QByteArray() << QByteArray()
        << QStringList{"c hold",   "c release", "lost 1 by 2: Connection refused",
                       "c closed", "finished",  "t closed"};
    QTest::newRow("target reset after the client's FIN was passed on")
        << QStringList{"pair", "t ready", "c fin", "c close", "t read reply", "t reset", "t close"}
        << QByteArray() << QByteArray("reply")
        << QStringList{"t shut", "c closed", "c tail reset", "finished", "t closed"};
    QTest::newRow("client reset after the target's FIN was passed on")
        << QStringList{"pair", "t ready", "t fin", "t close", "c read late", "c reset", "c close"}
        << QByteArray("late") << QByteArray()
        << QStringList{"c shut", "t closed", "t tail reset", "finished", "c closed"};
    QTest::newRow("a failure after a FIN passed on closes the other side")
        << QStringList{"pair", "t ready", "c fin", "t fail"} << QByteArray() << QByteArray()
        << QStringList{"t shut", "lost 1 by 2: Connection refused", "c closed", "finished"};
    QTest::newRow("a TLS peer's close drops what was left for it")
        << QStringList{"t tls",       "pair",  "t ready", "c read lost", "t fin",
                       "c read late", "c fin", "t close", "c close"}
        << QByteArray() << QByteArray()
        << QStringList{"c shut", "finished", "t closed", "c closed"};
    QTest::newRow("a side closed by hand stops the flow to it")
        << QStringList{"pair", "t ready", "c close", "t read unseen", "c drain", "t fin"}
        << QByteArray() << QByteArray() << QStringList{"c closed"};
    QTest::newRow("a flood before the target stands is held and then sent")
        << QStringList{"pair", "c flood", "c read after", "t ready", "t drain", "t drain"}
        << flood + "after" << QByteArray() << QStringList{"c hold", "c release"};
}

void tst_RelayPump::eachOrderingOfEvents()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, toTarget);
    QFETCH(QByteArray, toClient);
    QFETCH(QStringList, effects);

    Pump pump;
    for (const QString &step : std::as_const(steps)) {
        pump.run(step);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(pump.log, effects);
    QCOMPARE(pump.target.delivered, toTarget);
    QCOMPARE(pump.client.delivered, toClient);
}

void tst_RelayPump::heldBytesFollowTheBacklog()
{
    // Reading stops once the other side holds more than the bound, and goes on when it drains;
    // what the peer sent meanwhile waits and follows in order.
    Pump pump;
    pump.run(QStringLiteral("pair"));
    pump.run(QStringLiteral("t ready"));
    pump.run(QStringLiteral("c read head"));
    QCOMPARE(pump.pair->heldBytes(), 4);
    QCOMPARE(pump.log, QStringList());
    pump.run(QStringLiteral("c flood"));
    QCOMPARE(pump.log, QStringList{"c hold"});
    QCOMPARE(pump.pair->heldBytes(), RelayPair::Bound + 5);
    pump.run(QStringLiteral("c read waits"));
    QCOMPARE(pump.pair->heldBytes(), RelayPair::Bound + 5);
    pump.run(QStringLiteral("t drain"));
    QCOMPARE(pump.log, (QStringList{"c hold", "c release"}));
    QCOMPARE(pump.pair->heldBytes(), 5);
    pump.run(QStringLiteral("t drain"));
    QCOMPARE(pump.target.delivered, QByteArray("head") + Pump::flood() + "waits");
    QCOMPARE(pump.pair->heldBytes(), 0);

    // Held again towards a half-closed target: its way out counts as what it holds.
    pump.run(QStringLiteral("t fin"));
    pump.run(QStringLiteral("c flood"));
    pump.run(QStringLiteral("c read end & c fin"));
    QCOMPARE(pump.target.delivered,
             QByteArray("head") + Pump::flood() + "waits" + Pump::flood() + "end");
    QCOMPARE(pump.log, (QStringList{"c hold", "c release", "c shut", "c hold", "c release",
                                    "t tail fin", "finished"}));
}

QTEST_MAIN(tst_RelayPump)
#include "tst_relaypump.moc"
