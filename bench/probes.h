#pragma once

// What a scenario measures about its own process.

#include "support/procstatus.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace bench {

inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// User plus system CPU time of the whole process, in nanoseconds.
inline qint64 cpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &t) {
        return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// One result line for the parent: "key=value".
inline void report(const char *key, double value)
{
    std::printf("%s=%.6g\n", key, value);
    std::fflush(stdout);
}

// A 10 ms timer on the window thread; how late its worst tick came.
class LatenessProbe final : public QObject
{
public:
    LatenessProbe()
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        mTimer.setInterval(10);
        connect(&mTimer, &QTimer::timeout, this, [this] {
            const qint64 now = mClock.nsecsElapsed();
            mWorstNs = std::max(mWorstNs, now - mLast - 10000000);
            mLast = now;
        });
    }
    void start()
    {
        mClock.start();
        mLast = 0;
        mWorstNs = 0;
        mTimer.start();
    }
    double worstMs() const { return mWorstNs / 1e6; }

private:
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLast = 0;
    qint64 mWorstNs = 0;
};

} // namespace bench
