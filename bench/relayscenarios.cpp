/*
 * Measures the window's Relay To... under a flood, with a slow target and with many short
 * connections, and turns the results into table rows. Each scenario builds its own window, or a
 * relaying socat as the reference, puts a client before it and a target behind it, and prints its
 * figures with report(). Clients and targets work on other threads or in other processes, because
 * the relay needs this thread's event loop; waitUntil() and floodUntilClosed() keep that loop
 * turning. relayChildren() lists the scenarios by name, and relayRows() runs them by the same
 * names, takes medians and judges them against limits.
 */
#include "relayscenarios.h"

#include "benchwindow.h"
#include "peers.h"
#include "probes.h"
#include "runcontrol.h"
#include "scenarios.h"

#include "window/frmmain.h"
#include "window/textpane.h"

#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. floodSocat() hands environ to posix_spawnp(), so
// the relaying socat gets this process's environment.
extern char **environ;

namespace bench {

namespace {

constexpr qint64 SlowTargetRate = 1000000; // bytes a second
// At SlowTargetRate this allows 1000000 * 10000 / 1000 = 10000000 bytes, and slowTarget() reports
// delivery above half of that, 5000000. The product before the division is 10^10, which fits
// because SlowTargetRate is a qint64. Keep this above 1000, as slowTarget() splits off the first
// second.
constexpr int SlowTargetMs = 10000;
// The progress text in relayRows() spells out 200, so change the two together.
constexpr int Connections = 200;
const QByteArray Greeting = "relayed connection\n";

qint64 relayFloodBytes()
{
    // 64 MiB is 67108864 bytes and 256 MiB is 268435456. relayRows() shifts the same value back by
    // 20 for its label.
    return qint64(quick() ? 64 : 256) << 20;
}

// A descriptor that becomes readable when the process ends; -1 when the system has none.
int exitDescriptor(int pid)
{
    // The descriptor turns readable at the exit itself, before anyone reaps the child, so it can
    // be watched by an event loop or poll(). The caller must close it. The guard covers
    // Socat::pid() being -1 after a failed spawn.
    return pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// Relay To... as a user answers it: the Server Connection at 127.0.0.1 on a port the system
// picks, the target 127.0.0.1:targetPort, plain both ways. The relay's listening line, or -1.
int relayTo(Window &win, quint16 targetPort)
{
    win.w->txtIP->setText(QStringLiteral("127.0.0.1"));
    win.w->txtPort->setText(QStringLiteral("0"));
    win.trigger("actRelayTo");
    auto *dialog = win.w->findChild<QDialog *>(QStringLiteral("dlgRelayTo"));
    // The dialog is looked up as soon as trigger() returns, so this relies on the action opening
    // it without blocking.
    if (!dialog)
        return -1;
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayHost"))
        ->setText(QStringLiteral("127.0.0.1"));
    dialog->findChild<QLineEdit *>(QStringLiteral("txtRelayPort"))
        ->setText(QString::number(targetPort));
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsClients"))->setChecked(false);
    dialog->findChild<QCheckBox *>(QStringLiteral("chkRelayTlsTarget"))->setChecked(false);
    dialog->accept();
    // Takes the first listening line as the relay's, which holds while the window has no other
    // listener; each scenario starts from a fresh Window.
    for (int n = 0; n < frmMain::LineCount; ++n) {
        if (win.w->Winsock[n] && win.w->Winsock[n]->isListener())
            return n;
    }
    return -1;
}

// The port was entered as 0, so the real one must be asked of the socket. listener must be an
// index that relayTo() returned, not -1.
quint16 relayPort(Window &win, int listener)
{
    return quint16(win.w->Winsock[listener]->localPort());
}

// A blocking TCP listener on 127.0.0.1 at a port the system picks; -1 on failure.
int listenLoopback(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        // The socket itself may have failed, which closeFd() tolerates. port is left untouched on
        // failure.
        closeFd(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits up to 50 ms at a time for fd to be readable, until stop; false when stopped.
bool readable(int fd, const std::atomic<bool> &stop)
{
    // The short timeout bounds how long a stop goes unnoticed. A hang-up or socket error also
    // makes poll() return above 0, so the caller finds it in its next accept or recv.
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            return true;
    }
    return false;
}

// A target on a thread of its own: with perSecond > 0 it takes one connection and reads
// at most that fast; else it takes connections one after another, reads each to its end
// and closes it.
class Target
{
public:
    explicit Target(qint64 perSecond = 0)
    {
        // The listener and port are set before the thread starts, so the thread and the creator
        // can both read them without a lock. On failure mListen is -1 and the thread ends at once.
        mListen = listenLoopback(port);
        mThread = std::thread([this, perSecond] {
            std::vector<char> buffer(64 * 1024);
            while (mListen >= 0 && readable(mListen, mStop)) {
                const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                if (perSecond > 0) {
                    // Comes back when the destructor sets mStop, even if the client closed
                    // earlier.
                    readSlowly(fd, perSecond, buffer);
                    closeFd(fd);
                    return;
                }
                qint64 got = 0;
                while (readable(fd, mStop)) {
                    const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (r <= 0)
                        break;
                    got += r;
                }
                closeFd(fd);
                // Added before ended is raised, so whoever sees a connection counted in ended also
                // finds its bytes in received; connects() compares the two.
                received += got;
                ++ended;
            }
        });
    }
    // The thread polls mListen, so the descriptor is closed after the join.
    ~Target()
    {
        mStop = true;
        mThread.join();
        closeFd(mListen);
    }

    quint16 port = 0;
    std::atomic<qint64> received{0};
    std::atomic<int> ended{0};

private:
    void readSlowly(int fd, qint64 perSecond, std::vector<char> &buffer)
    {
        const qint64 start = nowNs();
        while (!mStop) {
            // The allowance runs from the start, so a late wake-up is made up for: at 1000000
            // bytes a second, after 250 ms with 200000 received, due is 250000 - 200000 = 50000.
            // The product stays within qint64 for over two hours at that rate.
            qint64 due = perSecond * (nowNs() - start) / 1000000000 - received;
            while (due > 0) {
                const ssize_t r =
                    ::recv(fd, buffer.data(), size_t(std::min<qint64>(due, qint64(buffer.size()))),
                           MSG_DONTWAIT);
                // Nothing is waiting, or the stream has ended. recv() must not block here, or the
                // loop could miss mStop.
                if (r <= 0)
                    break;
                received += r;
                due -= r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int mListen = -1;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Call it after target.waitExit(), which fills in wrote and exitedCleanly. The rate is in millions
// of bytes a second: 268435456 bytes in 0.5 s give 536.871. A capped run reports intact as 0.
void reportRelayFlood(const Socat &target, qint64 total, const FloodSpan &span)
{
    report("rate", target.wrote / ((span.endNs - span.startNs) / 1e9) / 1e6);
    report("capped", span.capped);
    report("intact", !span.capped && target.exitedCleanly && target.wrote == total);
}

// R1: the sender floods the relay's listening line; the target, socat into /dev/null, has
// every byte when it ends, which the relay's passing on of the sender's close makes it do.
int floodWindow()
{
    Window win;
    Socat target("/dev/null");
    if (!waitUntil([&] { return listening(target.port); }, 10000))
        return 1;
    const int listener = relayTo(win, target.port);
    const int exited = exitDescriptor(target.pid());
    if (listener < 0 || exited < 0)
        return 1;
    const QByteArray pattern = randomPattern();
    const qint64 total = relayFloodBytes();
    // 0 stands for not ended yet: floodUntilClosed() reads this by reference after the loop and
    // takes 0 as having hit the cap.
    qint64 endNs = 0;
    QEventLoop loop;
    QSocketNotifier ending(exited, QSocketNotifier::Read);
    QObject::connect(&ending, &QSocketNotifier::activated, &loop, [&] {
        // The descriptor stays readable after the exit, so the notifier would fire again on every
        // later turn of an event loop.
        ending.setEnabled(false);
        endNs = nowNs();
        loop.quit();
    });
    LatenessProbe probe;
    probe.start();
    // The span runs from the sender's connect to the exit of the target, so what the relay still
    // holds when the sender finishes counts in the time.
    const FloodSpan span = floodUntilClosed(relayPort(win, listener), pattern, total, loop, endNs);
    // Read before waitExit(), which may block this thread and hold the probe's timer back.
    const double late = probe.worstMs();
    target.waitExit(5000);
    closeFd(exited);
    // The client's line shows what it read, in the text view, to the last byte.
    win.w->txtIn->syncView();
    report("shown", win.w->txtIn->text().right(32).toLatin1() == floodTail(pattern, total));
    reportRelayFlood(target, total, span);
    report("late", late);
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    return 0;
}

// The reference of R1: `socat TCP-LISTEN:... TCP:...` between the same sender and target.
int floodSocat()
{
    Socat target("/dev/null");
    const quint16 port = freePort();
    const QByteArray listen =
        "TCP-LISTEN:" + QByteArray::number(port) + ",reuseaddr,bind=127.0.0.1";
    const QByteArray connect = "TCP:127.0.0.1:" + QByteArray::number(target.port);
    char *argv[] = {const_cast<char *>("socat"),
                    const_cast<char *>("-b"),
                    const_cast<char *>("262144"),
                    const_cast<char *>(listen.constData()),
                    const_cast<char *>(connect.constData()),
                    nullptr};
    pid_t relay = -1;
    // The order of the tests matters: the relay is spawned last, so this return leaves no relay
    // running. The next early return comes after the spawn and must kill and reap it.
    if (!waitUntil([&] { return listening(target.port); }, 10000) || port == 0 ||
        ::posix_spawnp(&relay, "socat", nullptr, nullptr, argv, environ) != 0)
        return 1;
    const int exited = exitDescriptor(target.pid());
    if (exited < 0 || !waitUntil([&] { return listening(port); }, 10000)) {
        ::kill(relay, SIGKILL);
        ::waitpid(relay, nullptr, 0);
        return 1;
    }
    const qint64 total = relayFloodBytes();
    FloodSpan span;
    qint64 peakKb = -1;
    {
        Flooder flood(port, randomPattern(), total);
        // Widened to qint64 first, since 60000 ms * 1000000 is beyond an int.
        const qint64 deadline = nowNs() + qint64(capMs()) * 1000000;
        // The relaying socat's peak is read while it runs: it ends right after the target.
        for (pollfd p{exited, POLLIN, 0}; ::poll(&p, 1, 10) <= 0;) {
            // childPeakKb() gives -1 once the relay has gone; the maximum keeps the last real
            // reading.
            peakKb = std::max(peakKb, childPeakKb(relay));
            if (nowNs() > deadline) {
                span.capped = true;
                break;
            }
        }
        span.endNs = nowNs();
        if (span.capped)
            flood.abort();
        // Copied inside the block, as the Flooder is destroyed at its end.
        span.startNs = flood.startNs;
    }
    report("hwm", peakKb / 1024.0);
    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
    // In a capped run the target may still be reading. Killing the relay closes its connection to
    // the target, which lets the target end so that it can be reaped.
    target.waitExit(5000);
    closeFd(exited);
    reportRelayFlood(target, total, span);
    return 0;
}

// R2: the client floods while the target reads 1 MB a second.
int slowTarget()
{
    Window win;
    Target target(SlowTargetRate);
    const int listener = relayTo(win, target.port);
    if (listener < 0)
        return 1;
    // A condition that never holds makes this a plain wait that keeps the event loop turning, so
    // the window settles before the first memory reading.
    waitUntil([] { return false; }, 300);
    const double before = procStatusKb("VmRSS") / 1024.0;
    LatenessProbe probe;
    probe.start();
    // 2^40 bytes are far more than ten seconds can carry, so the client does not run dry. The
    // Flooder is destroyed first at the end, and its destructor breaks off the blocked write.
    Flooder flood(relayPort(win, listener), randomPattern(), qint64(1) << 40);
    waitUntil([] { return false; }, 1000);
    // After the first second the views and buffers have what a flood makes them take.
    const double settled = procStatusKb("VmRSS") / 1024.0;
    waitUntil([] { return false; }, SlowTargetMs - 1000);
    const double after = procStatusKb("VmRSS") / 1024.0;
    report("growth", after - before);
    report("growth_settled", after - settled);
    // VmHWM is the peak since the process began, so a peak during start-up counts as well.
    report("hwm_growth", procStatusKb("VmHWM") / 1024.0 - before);
    report("late", probe.worstMs());
    report("target_read", double(target.received));
    report("client_wrote", double(flood.written));
    // The relay went on carrying while the client flooded.
    report("delivered", target.received > SlowTargetRate * SlowTargetMs / 1000 / 2);
    return 0;
}

// R3: connections opened one after another, each sending a line and closing; the next
// opens once the target has seen the last one end. Descriptors and lines must come back.
int connects()
{
    Window win;
    Target target;
    const int listener = relayTo(win, target.port);
    if (listener < 0)
        return 1;
    const quint16 port = relayPort(win, listener);
    waitUntil([] { return false; }, 300);
    // Counted with the relay and the target already listening, so their descriptors are in both
    // readings and a difference comes from the connections.
    const int fdBefore = openDescriptors();
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    const qint64 startNs = nowNs();
    // The clients need a thread of their own: the relay runs on this thread's event loop, and a
    // blocking wait here would stop it from carrying anything.
    std::thread clients([&] {
        for (int i = 0; i < Connections; ++i) {
            const int fd = connectLoopback(port);
            if (fd < 0 || ::send(fd, Greeting.constData(), size_t(Greeting.size()), MSG_NOSIGNAL) !=
                              Greeting.size()) {
                ++failed;
                closeFd(fd);
                continue;
            }
            closeFd(fd);
            const qint64 deadline = nowNs() + 5000000000;
            // Failed connections do not reach the target's count and are taken off: after the
            // fifth try (i = 4) with one failure, this waits for 4 ended. After 5 s it goes on
            // regardless, so one lost connection does not hang the run.
            while (target.ended < i + 1 - failed && nowNs() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        done = true;
    });
    waitUntil([&] { return done.load(); }, capMs());
    const qint64 endNs = nowNs();
    // The listening line stays in use as long as the relay does, so it is left out.
    const auto linesInUse = [&] {
        int n = 0;
        for (int k = 0; k < frmMain::LineCount; ++k)
            n += k != listener && win.w->mLineInUse[k] != 0;
        return n;
    };
    // done is tested first, because while the clients run their own sockets are among this
    // process's descriptors. Lines and descriptors may come back a little after the last close,
    // hence a wait and not a single look.
    const bool released = waitUntil(
        [&] { return done && linesInUse() == 0 && openDescriptors() == fdBefore; }, 10000);
    // The thread uses locals of this function by reference, so it must end before they do.
    clients.join();
    report("per_connection_ms", (endNs - startNs) / 1e6 / Connections);
    report("completed", target.ended);
    report("failed", failed);
    // With all 200 connections whole this is 200 * 19 = 3800 bytes.
    report("bytes_ok", target.received == qint64(target.ended) * Greeting.size());
    report("lines_left", linesInUse());
    report("fd_before", fdBefore);
    report("fd_after", openDescriptors());
    report("released", released);
    return 0;
}

} // namespace

// The names must match the strings that relayRows() passes to runChildProcess().
Children relayChildren()
{
    return {
        {"relay-flood-window", [] { return floodWindow(); }},
        {"relay-flood-socat", [] { return floodSocat(); }},
        {"relay-slow-target", [] { return slowTarget(); }},
        {"relay-connects", [] { return connects(); }},
    };
}

void relayRows(int n, QList<Row> &rows, QStringList &notes)
{
    QList<Figures> fw, fs, sl, cs;
    for (int r = 0; r < n; ++r) {
        // Each round runs every scenario once, so a slow spell of the machine can fall on the
        // window and on its reference alike.
        progress("relay flood: socat relaying, then Relay To...");
        fs.append(runChildProcess(QStringLiteral("relay-flood-socat")));
        fw.append(runChildProcess(QStringLiteral("relay-flood-window")));
        progress("relay to a target reading 1 MB/s");
        sl.append(runChildProcess(QStringLiteral("relay-slow-target")));
        progress("200 relayed connections in a row");
        cs.append(runChildProcess(QStringLiteral("relay-connects")));
    }
    const Figures W = medianOf(fw), S = medianOf(fs), SL = medianOf(sl), C = medianOf(cs);
    const auto v = value;
    const QString mib = QStringLiteral("%1 MiB").arg(relayFloodBytes() >> 20);
    {
        const double ratio = v(W, "rate") / v(S, "rate");
        QString note;
        // Tested before the data check, because a capped run also reports intact as 0 and would
        // otherwise be shown as damaged data.
        if (v(W, "capped") > 0)
            note = QStringLiteral(" (stopped at the time cap)");
        else if (v(W, "intact") < 1 || v(W, "shown") < 1)
            note = QStringLiteral(" (DATA CHECK FAILED)");
        // A reference that was capped or lost bytes has no usable rate, so the row then fails
        // whatever the ratio. Otherwise 300 MB/s against 500 MB/s gives 0.6 and meets the limit of
        // 0.5.
        const bool fair = v(S, "intact") != 0 && v(S, "capped") <= 0;
        rows.append({QStringLiteral("R1"),
                     QStringLiteral("flood of %1, random bytes, through Relay To... (plain) into "
                                    "socat writing to /dev/null, client line in the text view")
                         .arg(mib),
                     num(v(W, "rate")) + QStringLiteral(" MB/s") + note,
                     num(v(S, "rate")) + QStringLiteral(" MB/s (socat relaying)") +
                         (fair ? QString() : QStringLiteral(" (REFERENCE INCOMPLETE)")),
                     num(ratio, 2), QStringLiteral("≥ 0.5"),
                     ratio >= 0.5 && v(W, "intact") > 0 && v(W, "shown") > 0 && fair});
    }
    rows.append({QStringLiteral("R1b"), QStringLiteral("worst lateness of a 10 ms timer during R1"),
                 num(v(W, "late")) + QStringLiteral(" ms"), QString(), QString(),
                 QStringLiteral("≤ 50 ms"), v(W, "late") <= 50});
    rows.append({QStringLiteral("R1c"), QStringLiteral("peak resident memory during R1"),
                 num(v(W, "hwm")) + QStringLiteral(" MB"),
                 num(v(S, "hwm")) + QStringLiteral(" MB (the relaying socat)"), QString(),
                 QStringLiteral("≤ 150 MB"), v(W, "hwm") <= 150});
    // Judged on growth from before the flood; growth_settled goes into the note below. Low growth
    // alone does not pass, since a relay that stopped carrying would show that too.
    rows.append({QStringLiteral("R2"),
                 QStringLiteral("resident memory growth in 10 s of a client flooding a relay "
                                "whose target reads 1 MB/s"),
                 num(v(SL, "growth")) + QStringLiteral(" MB") +
                     (v(SL, "delivered") > 0 ? QString() : QStringLiteral(" (NOT DELIVERED)")),
                 QString(), QString(), QStringLiteral("≤ 10 MB"),
                 v(SL, "growth") <= 10 && v(SL, "delivered") > 0});
    {
        // fd_after is compared for equality, so a count that fell fails as well as one that rose.
        const bool clean = v(C, "completed") == Connections && v(C, "bytes_ok") > 0 &&
                           v(C, "released") > 0 && v(C, "fd_after") == v(C, "fd_before");
        rows.append({QStringLiteral("R3"),
                     QStringLiteral("%1 relayed connections opened, sent a line and closed in a "
                                    "row: %2 reached the target whole, lines left %3, "
                                    "descriptors %4 → %5")
                         .arg(Connections)
                         .arg(v(C, "completed"))
                         .arg(v(C, "lines_left"))
                         .arg(v(C, "fd_before"))
                         .arg(v(C, "fd_after")),
                     num(v(C, "per_connection_ms"), 2) + QStringLiteral(" ms per connection"),
                     QString(), QString(), QStringLiteral("clean"), clean});
    }
    // The text uses %5 before %3, and the arguments follow the numbers, not the order of the
    // sentence. The two byte counts are divided by 1e6 here, while the memory figures were already
    // scaled by the scenario.
    notes.append(QStringLiteral("Relay (medians): during R2 the target read %1 MB and the client "
                                "wrote %2 MB; resident memory grew %5 MB from the end of the "
                                "first second to the end, its peak %3 MB over the start; worst "
                                "lateness %4 ms")
                     .arg(num(v(SL, "target_read") / 1e6), num(v(SL, "client_wrote") / 1e6),
                          num(v(SL, "hwm_growth")), num(v(SL, "late")),
                          num(v(SL, "growth_settled"))));
}

} // namespace bench
