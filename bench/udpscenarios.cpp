/*
 * Measures how UDP receivers cope with a flood from a second process, and what fast repeated
 * sending costs the window in timer lateness and memory. In the parent, udpRows runs scenarios by
 * the names udpChildren lists, takes medians of their figures and builds the table rows from them.
 * In a child, a flood scenario binds its receiver first, then starts a Sender, which runs this
 * same executable with the arguments udpSend reads. The run ends when the sender has exited, the
 * kernel's queue is empty and the count stands still. What was received plus what the kernel
 * dropped must equal what was offered.
 */
#include "udpscenarios.h"

#include "benchwindow.h"
#include "peers.h"
#include "probes.h"
#include "runcontrol.h"

#include "connection/repeatcommands.h"
#include "connection/sendjobs.h"
#include "lines/datagramline.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSocketNotifier>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Both spawns below pass it on, so the children
// inherit this process's environment.
extern char **environ;

namespace bench {

namespace {

// At 1200 bytes each, the full flood carries 1.2 GB of payload and the quick one 240 MB.
constexpr int FloodDatagrams = 1000000;
constexpr int QuickDatagrams = 200000;
constexpr int DatagramSize = 1200;
// What every receiver asks of the system, the line included (it asks this itself).
constexpr int ReceiveBuffer = DatagramLine::ReceiveBuffer;
// The texts of the U4 rows and of the progress lines spell out 10 lines, 1 ms and 10 s, so a
// change to these three values needs a change there too.
constexpr int RepeatLines = 10;
constexpr int RepeatIntervalMs = 1;
constexpr int RepeatRunMs = 10000;

// The sender's argument, the balance check in reportFlood, socat's derived count and the row text
// all rest on this number, so quick() must answer alike in parent and child.
int floodCount()
{
    return quick() ? QuickDatagrams : FloodDatagrams;
}

// A non-blocking UDP socket bound to 127.0.0.1 at a port the system picks; -1 on failure.
int boundUdpSocket(quint16 &port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The zeroed sin_port is what asks the kernel for a free port. getsockname later overwrites
    // the struct with the one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        closeFd(fd);
        return -1;
    }
    // Written only on success: a caller that starts with port at 0 can read failure from it, as
    // floodSocat does.
    port = ntohs(address.sin_port);
    return fd;
}

// The system's view of the UDP socket on a local port: what waits in it and what it dropped.
struct UdpSocketState
{
    bool found = false;
    // Bytes still to be read, whereas drops counts datagrams since the socket was created.
    qint64 queued = 0;
    qint64 drops = 0;
};

// Matches on the local port alone and adds up the sockets that share it. Both tables are read
// because an IPv6 socket that also takes IPv4 traffic is listed only in udp6. A table that cannot
// be opened is skipped, and with no match found stays false.
UdpSocketState udpSocketState(quint16 port)
{
    UdpSocketState state;
    // The tables write ports as four upper-case hex digits: 8080 becomes ":1F90", and 80 becomes
    // ":0050", which is why the padding is needed.
    const QByteArray hexPort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *path : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // simplified() folds the column padding into single spaces, so the field indexes below
            // hold. The heading line drops out because its second field does not end in a port.
            const QList<QByteArray> f = line.simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
            if (f.size() < 13 || !f.at(1).endsWith(hexPort))
                continue;
            state.found = true;
            // The field holds both queues in hex, send before receive: "00000000:00000340" gives
            // 0x340, or 832 bytes waiting.
            state.queued += f.at(4).mid(f.at(4).indexOf(':') + 1).toLongLong(nullptr, 16);
            state.drops += f.at(12).toLongLong();
        }
    }
    return state;
}

// The sender process, started from the receiver's side once that is bound.
class Sender
{
public:
    // The arguments follow the order udpSend reads: port, count, size. The byte arrays are named
    // locals because argv only points into them until the spawn returns. If the spawn fails, mPid
    // stays -1, finished() is true at once and sentAll stays false, so the run is reported as not
    // intact.
    explicit Sender(quint16 port)
    {
        const QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray portText = QByteArray::number(port);
        const QByteArray count = QByteArray::number(floodCount());
        const QByteArray size = QByteArray::number(DatagramSize);
        char *argv[] = {
            const_cast<char *>(exe.constData()),      const_cast<char *>("--udp-send"),
            const_cast<char *>(portText.constData()), const_cast<char *>(count.constData()),
            const_cast<char *>(size.constData()),     nullptr};
        // Taken before the spawn, so send_ms and drain_ms include the start of the process.
        startNs = nowNs();
        pid_t pid = -1;
        if (::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, environ) == 0)
            mPid = pid;
    }
    // Matters when the wait gave up at its time cap and the sender still runs: it is stopped, then
    // reaped so that no zombie stays behind.
    ~Sender()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    // True once it has ended; sentAll says whether it sent every datagram.
    bool finished()
    {
        if (mPid <= 0)
            return true;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the event loop is not
        // held up.
        if (::waitpid(mPid, &status, WNOHANG) != mPid)
            return false;
        // The pid has been reaped and the system may give it to another process. Clearing it keeps
        // the destructor from killing a stranger and makes later calls return true without waiting
        // again.
        mPid = -1;
        // The moment the end was noticed, so send_ms is only as fine as the polling in
        // waitForDrain.
        endNs = nowNs();
        sentAll = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return true;
    }

    qint64 startNs = 0;
    qint64 endNs = 0;
    bool sentAll = false;

private:
    pid_t mPid = -1;
};

// Runs the loop until the sender has ended and the receiver has taken all the system held
// for it, and count has not moved for a while (an arrival may still be on its way).
void waitForDrain(Sender &sender, quint16 port, const std::function<qint64()> &count)
{
    // No count is negative, so the first look at a drained socket always differs from this and
    // starts the quiet period, even if nothing was received.
    qint64 last = -1;
    qint64 stillSince = 0;
    waitUntil(
        [&] {
            // The sender is asked first: while it runs, the || skips reading /proc, which would
            // otherwise take time from the receiver under test.
            if (!sender.finished() || udpSocketState(port).queued > 0) {
                stillSince = 0;
                return false;
            }
            const qint64 now = nowNs();
            if (count() != last) {
                last = count();
                stillSince = now;
                return false;
            }
            // 300 ms in nanoseconds.
            return now - stillSince > 300000000;
        },
        capMs());
}

// The names given to report here are the keys udpRows looks up. An intact run balances: 940000
// received and 60000 dropped make up 1000000 offered.
void reportFlood(Sender &sender, qint64 received, qint64 drops, qint64 endNs)
{
    report("received", double(received));
    report("drops", double(drops));
    report("send_ms", (sender.endNs - sender.startNs) / 1e6);
    report("drain_ms", (endNs - sender.startNs) / 1e6);
    // Every datagram offered was either taken by the receiver or dropped by the system.
    report("intact", sender.sentAll && received + drops == floodCount());
}

// Offers the flood to a receiver in this process and reports what it took.
void receiveFlood(quint16 port, const std::function<qint64()> &received)
{
    // Started before the sender, so the first burst is measured too. The caller must have bound
    // its receiver already.
    LatenessProbe probe;
    probe.start();
    Sender sender(port);
    waitForDrain(sender, port, received);
    const qint64 endNs = nowNs();
    // The drop count lives in the socket's /proc entry and goes when the socket closes, so callers
    // keep the receiver open until this returns.
    reportFlood(sender, received(), udpSocketState(port).drops, endNs);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
}

// A Listen on UDP line in the window, made through the line pool as the Listen command
// makes one.
int floodWindow()
{
    Window win;
    const int n = win.w->AllocateLine();
    // AllocateLine supplies the number. The line it made is removed so that a DatagramLine can
    // stand under the same number.
    win.w->destroyLine(n);
    auto *line = new DatagramLine(n, win.w.get());
    win.w->wireLine(line);
    line->bind(0, QStringLiteral("127.0.0.1"));
    win.w->addRow(frmMain::RowKind::Listen, n);
    const quint16 port = quint16(line->localPort());
    qint64 received = 0;
    // Declared after received and win, so it is destroyed before them. That breaks the connection,
    // and the lambda cannot touch a dead counter while the window is torn down.
    QObject context;
    // After the window's own handler, so it counts what the window has taken.
    QObject::connect(line, &Line::dataArrival, &context, [&] { ++received; });
    receiveFlood(port, [&] { return received; });
    return 0;
}

// The line alone, taking each datagram as it is announced and dropping it: what the line
// costs without the window's work for each arrival.
int floodLine()
{
    DatagramLine line(1);
    line.bind(0, QStringLiteral("127.0.0.1"));
    qint64 received = 0;
    // One signal counts as one datagram. The balance check in reportFlood would show it if the
    // line announced several at once.
    QObject::connect(&line, &Line::dataArrival, &line, [&] {
        line.takeData();
        ++received;
    });
    receiveFlood(quint16(line.localPort()), [&] { return received; });
    return 0;
}

// The plain reference: a socket notifier and recvmmsg in batches, counting and dropping.
int floodPlain()
{
    quint16 port = 0;
    const int fd = boundUdpSocket(port);
    if (fd < 0)
        return 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    constexpr int Batch = 64;
    // 4 MiB in all. A slot of 65536 bytes is larger than the biggest UDP payload, so no datagram
    // is cut short.
    std::vector<char> buffers(size_t(Batch) * 65536);
    std::vector<iovec> iov(Batch);
    std::vector<mmsghdr> messages(Batch);
    for (int i = 0; i < Batch; ++i) {
        // recvmmsg fills up to 64 messages in one call, so each needs its own slice. The headers
        // point into iov and iov into buffers: none of the three vectors may be resized from here
        // on.
        iov[i] = {buffers.data() + size_t(i) * 65536, 65536};
        messages[i].msg_hdr = {};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    qint64 received = 0;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
        // Reads until the socket is empty. With 130 datagrams waiting, the calls return 64, 64 and
        // 2, then -1, which ends the loop until the notifier fires again.
        for (;;) {
            const int got = ::recvmmsg(fd, messages.data(), Batch, MSG_DONTWAIT, nullptr);
            if (got <= 0)
                break;
            received += got;
        }
    });
    receiveFlood(port, [&] { return received; });
    closeFd(fd);
    return 0;
}

// socat into /dev/null: what the system does not drop, socat has read.
int floodSocat()
{
    quint16 port = 0;
    // Opened only to learn a free port number, then closed so that socat can bind it.
    closeFd(boundUdpSocket(port));
    const QByteArray recv = "UDP4-RECV:" + QByteArray::number(port) +
                            ",bind=127.0.0.1,rcvbuf=" + QByteArray::number(ReceiveBuffer);
    char *argv[] = {const_cast<char *>("socat"), const_cast<char *>("-u"),
                    const_cast<char *>(recv.constData()), const_cast<char *>("/dev/null"), nullptr};
    pid_t pid = -1;
    if (port == 0 || ::posix_spawnp(&pid, "socat", nullptr, nullptr, argv, environ) != 0)
        return 1;
    // The sender must not start before socat's socket exists: datagrams sent earlier would be in
    // neither the received nor the dropped count. If it does not appear within 10 s, socat is
    // killed and reaped, and the scenario fails.
    if (!waitUntil([&] { return udpSocketState(port).found; }, 10000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return 1;
    }
    Sender sender(port);
    // socat's count is what reached its socket and was not dropped, read once it is empty.
    waitForDrain(sender, port, [] { return qint64(0); });
    const qint64 endNs = nowNs();
    // Read while socat still lives, since its socket and the drop count vanish with it.
    const UdpSocketState state = udpSocketState(port);
    report("hwm", childPeakKb(pid) / 1024.0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Received is derived from the drops, so the sum holds by construction and intact here tells
    // only whether the sender sent everything.
    reportFlood(sender, floodCount() - state.drops, state.drops, endNs);
    return 0;
}

// Repeat Send every 1 ms to 10 connected UDP lines, their peer one socket that reads (or not).
int repeatWindow(bool peerReads)
{
    Window win;
    quint16 port = 0;
    const int peer = boundUdpSocket(port);
    if (peer < 0)
        return 1;
    // Shared between the reader thread and this one, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<qint64> received{0};
    std::thread reader([&] {
        char buffer[2048];
        while (!stop) {
            // The stalled peer keeps its socket bound but never reads, so the queue fills up and
            // the system discards what follows.
            if (!peerReads) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // The timeout lets the thread look at stop about every 50 ms even when nothing
            // arrives, so join() below does not hang.
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
                    ++received;
        }
    });
    QList<int> numbers;
    for (int i = 0; i < RepeatLines; ++i) {
        const int n = win.w->AllocateLine();
        numbers.append(n);
        win.w->destroyLine(n);
        auto *line = new DatagramLine(n, win.w.get());
        win.w->wireLine(line);
        line->connectTo(QStringLiteral("127.0.0.1"), port, 0);
        win.w->addRow(frmMain::RowKind::Out, n);
    }
    // The condition is never true, so this just runs the event loop for 300 ms and lets the new
    // lines and rows settle before memory is first measured.
    waitUntil([] { return false; }, 300);
    QList<SelectedLine> lines;
    for (int n : std::as_const(numbers))
        lines.append(win.w->sendJobs()->line(n));
    // The baseline comes after the window and its ten lines exist, so growth shows what the
    // repeating itself adds.
    const double before = procStatusKb("VmRSS") / 1024.0;
    LatenessProbe probe;
    probe.start();
    const QByteArray request(64, 'r');
    win.w->repeatCommands()->start(lines, QString::fromLatin1(request), RepeatIntervalMs, 0);
    waitUntil([] { return false; }, RepeatRunMs);
    // Lateness and memory are read while the repeat still runs, so the cost of stopping it stays
    // out of both.
    const double late = probe.worstMs();
    const double after = procStatusKb("VmRSS") / 1024.0;
    // Selects just the ten lines and stops them through the list's own action instead of calling
    // repeatCommands() directly.
    win.w->ListView1->clearSelection();
    for (int n : std::as_const(numbers))
        win.w->ListView1->topLevelItem(win.w->findRow(n))->setSelected(true);
    win.w->ListView1->findChild<QAction *>(QStringLiteral("actStopRepeating"))->trigger();
    // The order matters: the thread must have ended before peer is closed, or it could poll a
    // descriptor number that now belongs to something else.
    stop = true;
    reader.join();
    closeFd(peer);
    report("growth", after - before);
    report("hwm_growth", procStatusKb("VmHWM") / 1024.0 - before);
    report("late", late);
    report("received", double(received));
    // A stalled peer counts nothing by design, so only the reading run has to show arrivals.
    report("delivered", !peerReads || received > 0);
    return 0;
}

} // namespace

// The sending end of Sender. Returns 0 only when the system has accepted all count datagrams,
// which becomes sentAll; 1 means a socket error and 2 too few arguments.
int udpSend(int argc, char *argv[])
{
    if (argc < 5)
        return 2;
    const quint16 port = quint16(std::atoi(argv[2]));
    const int count = std::atoi(argv[3]);
    const int size = std::atoi(argv[4]);
    // Blocking, unlike the receivers' socket: a full send buffer makes sendmmsg wait instead of
    // fail.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting fixes the destination, so the messages need no address of their own. It also lets
    // the kernel report a closed port as ECONNREFUSED.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return 1;
    constexpr int Batch = 64;
    std::vector<char> payload(size_t(size), 'u');
    iovec iov{payload.data(), payload.size()};
    std::vector<mmsghdr> messages(Batch);
    // Sending only reads the payload, so all 64 messages can share one buffer, unlike the
    // receiving side.
    for (mmsghdr &m : messages) {
        m.msg_hdr = {};
        m.msg_hdr.msg_iov = &iov;
        m.msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    while (sent < count) {
        // The last batch is trimmed to what is left: a count of 100 goes out as 64 and then 36.
        const int n = ::sendmmsg(fd, messages.data(), unsigned(std::min(Batch, count - sent)), 0);
        // A refusal is the receiver's answer to an earlier datagram; this batch goes again.
        if (n < 0 && (errno == EINTR || errno == ECONNREFUSED || errno == ENOBUFS))
            continue;
        if (n < 0)
            return 1;
        // sendmmsg may accept fewer than asked, so progress is counted by its result. It returns
        // -1 only when the first message fails, so a batch that is repeated has not been partly
        // counted.
        sent += n;
    }
    ::close(fd);
    return 0;
}

// The names must match those udpRows passes to runChildProcess.
Children udpChildren()
{
    return {
        {"udp-flood-window", [] { return floodWindow(); }},
        {"udp-flood-plain", [] { return floodPlain(); }},
        {"udp-flood-line", [] { return floodLine(); }},
        {"udp-flood-socat", [] { return floodSocat(); }},
        {"udp-repeat-window", [] { return repeatWindow(true); }},
        {"udp-repeat-window-stalled", [] { return repeatWindow(false); }},
    };
}

// Each round runs every flood receiver once, so a slow spell of the machine tends to touch all of
// them and not just one. The stalled repeat runs a single time, so its median is that run.
void udpRows(int n, QList<Row> &rows, QStringList &notes)
{
    QList<Figures> fw, fp, fs, fl, rw, rs;
    for (int r = 0; r < n; ++r) {
        progress("UDP flood: socat, plain recvmmsg reader, the line alone, the window");
        fs.append(runChildProcess(QStringLiteral("udp-flood-socat")));
        fp.append(runChildProcess(QStringLiteral("udp-flood-plain")));
        fl.append(runChildProcess(QStringLiteral("udp-flood-line")));
        fw.append(runChildProcess(QStringLiteral("udp-flood-window")));
        progress("Repeat Send at 1 ms to 10 UDP lines");
        rw.append(runChildProcess(QStringLiteral("udp-repeat-window")));
    }
    progress("Repeat Send at 1 ms to 10 UDP lines whose peer reads nothing");
    rs.append(runChildProcess(QStringLiteral("udp-repeat-window-stalled")));
    const Figures W = medianOf(fw), P = medianOf(fp), S = medianOf(fs), L = medianOf(fl),
                  RW = medianOf(rw), RS = medianOf(rs);
    const auto v = value;
    const QString count = QLocale(QLocale::English).toString(floodCount());
    const auto got = [&](const Figures &f) {
        return num(v(f, "received"), 0) +
               QStringLiteral(" (dropped %1)").arg(num(v(f, "drops"), 0)) +
               (v(f, "intact") > 0 ? QString() : QStringLiteral(" (COUNT CHECK FAILED)"));
    };
    // Compared with socat and not with the number offered: 900000 against 1000000 gives 0.90 and
    // passes, 700000 gives 0.70 and fails.
    const double ratio = v(W, "received") / v(S, "received");
    rows.append({QStringLiteral("U1"),
                 QStringLiteral("%1 datagrams of %2 bytes offered by sendmmsg to a Listen on UDP "
                                "line (text view): datagrams received")
                     .arg(count)
                     .arg(DatagramSize),
                 got(W), got(S) + QStringLiteral(" (socat)"), num(ratio, 2),
                 QStringLiteral("≥ 0.8"), ratio >= 0.8 && v(W, "intact") > 0});
    // This row and U1l have no limit and are passed as true, so they cannot fail the table.
    rows.append({QStringLiteral("U1p"),
                 QStringLiteral("the flood of U1 against a plain recvmmsg reader, for information"),
                 got(W), got(P) + QStringLiteral(" (recvmmsg)"),
                 num(v(W, "received") / v(P, "received"), 2), QStringLiteral("none"), true});
    rows.append({QStringLiteral("U1l"),
                 QStringLiteral("the flood of U1 into a UDP line alone, without the window "
                                "(each datagram taken and dropped), against the recvmmsg reader, "
                                "for information"),
                 got(L), got(P) + QStringLiteral(" (recvmmsg)"),
                 num(v(L, "received") / v(P, "received"), 2), QStringLiteral("none"), true});
    // The recvmmsg reader is the reference here because socat runs as a separate process, and its
    // scenario reports no lateness.
    rows.append({QStringLiteral("U2"), QStringLiteral("worst lateness of a 10 ms timer during U1"),
                 num(v(W, "late")) + QStringLiteral(" ms"),
                 num(v(P, "late")) + QStringLiteral(" ms (recvmmsg)"), QString(),
                 QStringLiteral("≤ 50 ms"), v(W, "late") <= 50});
    rows.append({QStringLiteral("U3"), QStringLiteral("peak resident memory during U1"),
                 num(v(W, "hwm")) + QStringLiteral(" MB"),
                 num(v(S, "hwm")) + QStringLiteral(" MB (socat)"), QString(),
                 QStringLiteral("≤ 150 MB"), v(W, "hwm") <= 150});
    // The check on delivered keeps a run that sent nothing from passing on its low lateness.
    rows.append({QStringLiteral("U4a"),
                 QStringLiteral("Repeat Send every 1 ms to 10 connected UDP lines for 10 s: worst "
                                "lateness of a 10 ms timer"),
                 num(v(RW, "late")) + QStringLiteral(" ms"), QString(), QString(),
                 QStringLiteral("≤ 50 ms"), v(RW, "late") <= 50 && v(RW, "delivered") > 0});
    rows.append({QStringLiteral("U4b"), QStringLiteral("resident memory growth during U4a"),
                 num(v(RW, "growth")) + QStringLiteral(" MB"), QString(), QString(),
                 QStringLiteral("≤ 10 MB"), v(RW, "growth") <= 10});
    rows.append({QStringLiteral("U4c"),
                 QStringLiteral("resident memory growth, the same to a peer that reads nothing "
                                "(one run)"),
                 num(v(RS, "growth")) + QStringLiteral(" MB"), QString(), QString(),
                 QStringLiteral("≤ 10 MB"), v(RS, "growth") <= 10});
    // The call with six arguments fills %1 to %6 in one pass, and the last arg() fills the
    // remaining %7. Markers are matched by number, not by their place in the text.
    notes.append(QStringLiteral("UDP flood (medians): the sender took %1 ms to offer them all; "
                                "the window had taken its last datagram %2 ms after the first was "
                                "sent, socat %3 ms, the recvmmsg reader %4 ms. Worst lateness of "
                                "the line alone %7 ms. Repeat Send to UDP "
                                "lines: the peer read %5 datagrams in 10 s; worst lateness with a "
                                "peer that reads nothing %6 ms")
                     .arg(num(v(W, "send_ms"), 0), num(v(W, "drain_ms"), 0),
                          num(v(S, "drain_ms"), 0), num(v(P, "drain_ms"), 0),
                          num(v(RW, "received"), 0), num(v(RS, "late")))
                     .arg(num(v(L, "late"))));
}

} // namespace bench
