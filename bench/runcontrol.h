#pragma once

// How long and how big every scenario runs, and the one way they wait.

#include "peers.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace bench {

inline bool quick()
{
    return qEnvironmentVariableIntValue("PEERLANE_BENCH_QUICK") != 0;
}

inline qint64 floodBytes()
{
    return qint64(quick() ? 64 : 512) << 20;
}

// A scenario that has not finished by then reports what it did so far.
inline int capMs()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("PEERLANE_BENCH_CAP_S", &ok);
    return (ok && s > 0 ? s : 60) * 1000;
}

// Runs the event loop until done() holds or timeoutMs passes; false on timeout.
// (QTest::qWaitFor would sleep between turns and slow what is measured.)
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

struct FloodSpan
{
    qint64 startNs = 0;
    qint64 endNs = 0;
    bool capped = false;
};

// Floods port with total bytes of pattern and runs loop until the receiving side quits
// it, having set endNs when it saw the close, or until the cap passes.
inline FloodSpan floodUntilClosed(quint16 port, const QByteArray &pattern, qint64 total,
                                  QEventLoop &loop, const qint64 &endNs)
{
    Flooder flood(port, pattern, total);
    QTimer::singleShot(capMs(), &loop, &QEventLoop::quit);
    loop.exec();
    FloodSpan span{0, endNs, endNs == 0};
    if (span.capped) {
        span.endNs = nowNs();
        flood.abort();
    }
    span.startNs = flood.startNs;
    return span;
}

} // namespace bench
