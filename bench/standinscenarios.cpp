/*
 * Measures automatic replies, repeated sends and UTF-8 display in the window, each against a
 * plainer way of doing the same, and turns the figures into table rows. standinChildren() lists
 * the scenarios that run in a child process; standinRows() and utf8Rows() start those children by
 * name, take medians and judge them against limits. Inside a child, the window or plain server
 * works in the main thread's event loop while RoundTripper or Readers plays the peer. Parent and
 * child share roundTrips() and standinFloodBytes(), so quick() has to answer alike in both for the
 * row texts to be true.
 */
#include "standinscenarios.h"

#include "benchwindow.h"
#include "peers.h"
#include "probes.h"
#include "runcontrol.h"
#include "scenarios.h"

#include "base/replyrules.h"
#include "connection/autoreplycommands.h"
#include "connection/repeatcommands.h"
#include "connection/sendjobs.h"
#include "lines/socketline.h"
#include "window/frmmain.h"
#include "window/textpane.h"
#include "window/utf8view.h"

#include <QAction>
#include <QEventLoop>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace bench {

namespace {

constexpr int RoundTripsFull = 20000;
constexpr int RepeatLines = 10;
constexpr int RepeatIntervalMs = 1;
// 10 lines at 1 ms for 10 s come to 100000 ticks at most, shared between sends and skipped ticks.
constexpr int RepeatRunMs = 10000;

int roundTrips()
{
    return quick() ? 5000 : RoundTripsFull;
}

qint64 standinFloodBytes()
{
    // 64 or 256 whole MiB. A flood of the 1 MiB UTF-8 pattern therefore consists of complete
    // copies and ends on a complete character.
    return qint64(quick() ? 64 : 256) << 20;
}

// 64 bytes each way: what a small request-reply protocol exchanges.
QByteArray padded(const char *head)
{
    QByteArray bytes(head);
    // Fills up to 62 bytes so that CR LF makes 64. After a head of 5 bytes the filling starts with
    // 'f', as the letter follows from the position. A head longer than 62 would not be cut.
    while (bytes.size() < 62)
        bytes.append(char('a' + bytes.size() % 26));
    return bytes + "\r\n";
}

const QByteArray Request = padded("PING ");
const QByteArray Reply = padded("PONG ");

// A client that sends a request and waits for the whole reply, count times, on one connection.
class RoundTripper
{
public:
    RoundTripper(quint16 port, int count)
    {
        // The client blocks in its own thread, which leaves the main thread's event loop free to
        // answer it. What both threads touch is atomic.
        mThread = std::thread([this, port, count] {
            const int fd = connectLoopback(port);
            mFd = fd;
            // Without this, Nagle's algorithm could hold back a small request, and the wait would
            // be counted against the side that answers.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // A reply that does not come makes recv() fail after 10 s, which ends the round trips
            // instead of blocking for good.
            timeval wait{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            startNs = nowNs();
            QByteArray answer(Reply.size(), Qt::Uninitialized);
            for (int i = 0; fd >= 0 && i < count; ++i) {
                if (::send(fd, Request.constData(), size_t(Request.size()), MSG_NOSIGNAL) !=
                    Request.size())
                    break;
                qsizetype got = 0;
                // TCP keeps no message boundaries, so a reply may arrive in parts, and the loop
                // collects exactly 64 bytes before comparing.
                while (got < answer.size()) {
                    const ssize_t r =
                        ::recv(fd, answer.data() + got, size_t(answer.size() - got), 0);
                    if (r <= 0 && errno == EINTR)
                        continue;
                    if (r <= 0)
                        break;
                    got += r;
                }
                if (got < answer.size() || answer != Reply)
                    break;
                // Raised only after a complete and correct reply, so a broken run shows how far it
                // got.
                done = i + 1;
            }
            // The end time is stored before finished, so whoever sees finished set also finds a
            // valid end time.
            endNs = nowNs();
            finished = true;
            // Cleared before the close, so a destructor that looks after this point does not shut
            // down a number that may already belong to another socket.
            mFd = -1;
            closeFd(fd);
        });
    }
    ~RoundTripper()
    {
        // Wakes a thread that is blocked in recv(). Without it the join could last until the 10 s
        // timeout.
        if (const int fd = mFd; fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        mThread.join();
    }

    std::atomic<qint64> startNs{0}, endNs{0};
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};

private:
    std::atomic<int> mFd{-1};
    std::thread mThread;
};

void reportRoundTrips(const RoundTripper &client, bool finished, const LatenessProbe &probe)
{
    // A run cut off by the cap has no end time yet, so the current time stands in and the rate
    // covers the trips done so far: 20000 trips in 2 s report 10000.
    const qint64 endNs = finished ? qint64(client.endNs) : nowNs();
    report("rate", client.done / ((endNs - client.startNs) / 1e9));
    report("late", probe.worstMs());
    report("delivered", finished && client.done == roundTrips());
}

int autoReplyWindow()
{
    Window win;
    const quint16 port = win.listen();
    ReplyRule rule;
    rule.name = QStringLiteral("ping");
    rule.match = QStringLiteral("PING");
    rule.reply = QString::fromLatin1(Reply);
    // The rule must be in place before the client connects, since its first request goes out at
    // once.
    win.w->autoReplyCommands()->setRules({rule});
    // On for the listening line: each connection it accepts answers from its first byte.
    win.w->autoReplyCommands()->setOn(0, true);
    LatenessProbe probe;
    probe.start();
    // Declared after the window, so it is destroyed first: its thread has ended before the
    // listening side goes away.
    RoundTripper client(port, roundTrips());
    const bool finished = waitUntil([&] { return bool(client.finished); }, capMs());
    reportRoundTrips(client, finished, probe);
    return 0;
}

int autoReplyPlain()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            // A plain search is enough because the client sends its next request only after a
            // whole reply, so a read never holds two.
            if (socket->readAll().contains("PING"))
                socket->write(Reply);
        });
    });
    LatenessProbe probe;
    probe.start();
    RoundTripper client(server.serverPort(), roundTrips());
    const bool finished = waitUntil([&] { return bool(client.finished); }, capMs());
    reportRoundTrips(client, finished, probe);
    return 0;
}

// count connections to port; one thread reads all of them, or none reads at all.
class Readers
{
public:
    Readers(quint16 port, int count, bool read)
    {
        // A peer that reads nothing soon has a full window.
        for (int i = 0; i < count; ++i)
            mFds.push_back(connectLoopback(port, read ? 0 : 4096));
        // Without a thread the connections just stay open and unread until the destructor closes
        // them, which is the stalled case.
        if (!read)
            return;
        mThread = std::thread([this] {
            std::vector<pollfd> polls;
            // The list of descriptors is complete before the thread starts and does not change
            // until it has been joined, so it needs no lock.
            for (int fd : mFds)
                polls.push_back({fd, POLLIN, 0});
            QByteArray buffer(1 << 16, Qt::Uninitialized);
            while (!mStop) {
                // The 50 ms limit is there for mStop: with no traffic at all the thread still
                // looks at the flag about 20 times a second.
                if (::poll(polls.data(), polls.size(), 50) <= 0)
                    continue;
                for (pollfd &p : polls) {
                    if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t r = ::recv(p.fd, buffer.data(), size_t(buffer.size()), 0);
                    if (r > 0)
                        received += r;
                    else if (r == 0 || errno != EINTR)
                        p.fd = -1;
                }
            }
        });
    }
    ~Readers()
    {
        // The order matters: the thread must have ended before the descriptors are closed, or it
        // could poll numbers that are no longer its own.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        for (int fd : mFds)
            closeFd(fd);
    }

    std::atomic<qint64> received{0};

private:
    std::vector<int> mFds;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// "... ended: 9 812 sends, 188 ticks skipped": the two counts, grouped as the log groups them.
void addEndCounts(const QString &log, qint64 &sends, qint64 &skipped)
{
    // Tied to the wording of the log: a changed message would match nothing and leave both counts
    // at 0. Spaces, commas and dots are allowed between digits because grouping depends on the
    // locale.
    static const QRegularExpression end(
        QStringLiteral("Repeat Send to line #[ 0-9]+ ended: ([0-9 ,.]+) sends, ([0-9 ,.]+) ticks "
                       "skipped"));
    const auto count = [](QString digits) {
        // toLongLong() would give 0 for "9 812", so everything but digits goes first, leaving
        // 9812.
        digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        return digits.toLongLong();
    };
    for (auto it = end.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Adds to what the caller passed in, one log line for each repeated line, so the counts
        // must start at 0.
        sends += count(m.captured(1));
        skipped += count(m.captured(2));
    }
}

void reportRepeat(double before, double after, double late, qint64 sends, qint64 skipped)
{
    report("growth", after - before);
    // Peak minus starting value. It shows memory that was taken and given back during the run,
    // which the plain growth misses: 120 MB before, 150 at the peak and 122 after give 30 here and
    // 2 there.
    report("hwm_growth", procStatusKb("VmHWM") / 1024.0 - before);
    report("late", late);
    report("sends", double(sends));
    report("skipped", double(skipped));
}

int repeatWindow(bool peersRead)
{
    Window win;
    const quint16 port = win.listen();
    Readers readers(port, RepeatLines, peersRead);
    const bool accepted = waitUntil(
        [&] {
            for (int n = 1; n <= RepeatLines; ++n) {
                if (win.w->findRow(n) < 0)
                    return false;
            }
            return true;
        },
        10000);
    if (!accepted)
        return 1;
    QList<SelectedLine> lines;
    for (int n = 1; n <= RepeatLines; ++n)
        lines.append(win.w->sendJobs()->line(n));
    // Let the window settle after the accepts before taking the first figure.
    waitUntil([] { return false; }, 300);
    const double before = procStatusKb("VmRSS") / 1024.0;
    LatenessProbe probe;
    probe.start();
    win.w->repeatCommands()->start(lines, QString::fromLatin1(Request), RepeatIntervalMs, 0);
    waitUntil([] { return false; }, RepeatRunMs);
    // Both figures are taken before repeating is stopped, so the stop and the log lines it writes
    // are not part of them.
    const double late = probe.worstMs();
    const double after = procStatusKb("VmRSS") / 1024.0;
    // Stop Repeating on every line, as the user would: the log gives the counts.
    win.w->ListView1->clearSelection();
    for (int n = 1; n <= RepeatLines; ++n)
        win.w->ListView1->topLevelItem(win.w->findRow(n))->setSelected(true);
    win.w->ListView1->findChild<QAction *>(QStringLiteral("actStopRepeating"))->trigger();
    qint64 sends = 0, skipped = 0;
    // Read straight after the action, so the counts have to be in the log by the time trigger()
    // returns.
    addEndCounts(win.w->txtLog->text(), sends, skipped);
    reportRepeat(before, after, late, sends, skipped);
    // Peers that read nothing cannot confirm anything, so for them it is enough that the window
    // counted sends.
    report("delivered", sends > 0 && (!peersRead || readers.received > 0));
    return 0;
}

// A timer per connection that writes the same request, and skips a tick while the last
// one is still waiting to go out.
int repeatPlain()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    std::vector<QTcpSocket *> sockets;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (server.hasPendingConnections())
            sockets.push_back(server.nextPendingConnection());
    });
    Readers readers(server.serverPort(), RepeatLines, true);
    // The event loop has to run for the server to accept, so the timers can be set up only after
    // this wait.
    if (!waitUntil([&] { return int(sockets.size()) == RepeatLines; }, 10000))
        return 1;
    waitUntil([] { return false; }, 300);
    const double before = procStatusKb("VmRSS") / 1024.0;
    qint64 sends = 0, skipped = 0;
    std::vector<std::unique_ptr<QTimer>> timers;
    LatenessProbe probe;
    probe.start();
    for (QTcpSocket *socket : sockets) {
        auto timer = std::make_unique<QTimer>();
        // Qt's default timer type may shift ticks to save wake-ups, which would blur a 1 ms
        // interval.
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(RepeatIntervalMs);
        QObject::connect(timer.get(), &QTimer::timeout, socket, [&, socket] {
            // Bytes still waiting mean that the socket has not kept up. Skipping the tick bounds
            // the queue to one request per connection, so memory cannot grow with the length of
            // the run.
            if (socket->bytesToWrite() > 0) {
                ++skipped;
                return;
            }
            socket->write(Request);
            ++sends;
        });
        timer->start();
        timers.push_back(std::move(timer));
    }
    waitUntil([] { return false; }, RepeatRunMs);
    const double late = probe.worstMs();
    const double after = procStatusKb("VmRSS") / 1024.0;
    // Destroying the timers stops the writes, so the two counts are final when they are reported.
    timers.clear();
    reportRepeat(before, after, late, sends, skipped);
    return 0;
}

// Literal rules a stand-in for several protocols might hold (text and hex), none of which
// comes in a flood of lower-case lines.
QList<ReplyRule> neverMatchingRules()
{
    // 17 text rules and 3 hex rules, 20 in all. Each has at least one byte that linesPattern()
    // never produces, such as a capital, a '+' or a control byte other than CR and LF. A new rule
    // must keep to that, or replies would spoil the flood.
    const char *const text[] = {
        "QUIT\r\n", "USER ",     "PASS ",   "EHLO ",  "MAIL FROM:", "RCPT TO:",
        "GET /",    "POST /",    "HEAD /",  "PING :", "NICK ",      "JOIN #",
        "<?xml",    "{\"cmd\":", "AT+CGMR", "+++",    "SSH-2.0-"};
    const char *const hex[] = {"10 0C 00 04 4D 51 54 54", "C0 00", "16 03 01"};
    QList<ReplyRule> rules;
    const auto add = [&](ReplyRule::Match kind, const char *match) {
        ReplyRule rule;
        rule.name = QStringLiteral("rule %1").arg(rules.size());
        rule.matchKind = kind;
        rule.match = QString::fromLatin1(match);
        rule.reply = QStringLiteral("never\r\n");
        rules.append(rule);
    };
    for (const char *match : text)
        add(ReplyRule::Match::Text, match);
    for (const char *match : hex)
        add(ReplyRule::Match::Hex, match);
    return rules;
}

// Lines of 1- to 4-byte sequences, 1 MiB in all and ending on a whole line, so a flood of
// whole copies ends on a whole character while reads cut characters everywhere else.
QByteArray utf8Pattern()
{
    const QByteArray block =
        QByteArray("ASCII: The quick brown fox jumps over the lazy dog 0123456789\r\n"
                   "Latin: Größe, façade, naïve, señor, Ærøskøbing, Łódź, œuvre\r\n"
                   "Greek: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία\r\n"
                   "Cyrillic: Съешь же ещё этих мягких французских булок\r\n"
                   "CJK: 敏捷的棕色狐狸跳过了懒狗。いろはにほへと、다람쥐 헌 쳇바퀴\r\n"
                   "Emoji: 🚀🌍🎉😀 👍🏽 🧪🔧 𝄞 𐍈 🇩🇪\r\n");
    constexpr qsizetype Size = 1 << 20;
    QByteArray pattern;
    pattern.reserve(Size);
    // Stops while one block and a line end still fit, so the filling below is never negative and
    // is shorter than a block. If a block had 400 bytes, the loop would end at 1048000 and 174
    // dots would follow: 1048000 + 174 + 2 + 400 = 1048576.
    while (pattern.size() + 2 * block.size() + 2 <= Size)
        pattern.append(block);
    // Filled up with one line of dots before the last block.
    pattern.append(QByteArray(Size - 2 - block.size() - pattern.size(), '.')).append("\r\n");
    return pattern.append(block);
}

// Text is the reference; each of the other two switches on one feature, so the difference in rate
// is the cost of that feature.
enum class FloodView { Text, AutoReplyOn, Utf8 };

int floodInto(const QByteArray &pattern, FloodView mode)
{
    Window win;
    const quint16 port = win.listen();
    if (mode == FloodView::AutoReplyOn) {
        // Set on the listening line before the flood, as the connection takes its setting over
        // when it is accepted; the check in the handler below confirms that.
        win.w->autoReplyCommands()->setRules(neverMatchingRules());
        win.w->autoReplyCommands()->setOn(0, true);
    }
    Utf8View *utf8 = win.w->txtIn->findChild<Utf8View *>();
    if (mode == FloodView::Utf8)
        win.w->txtIn->findChild<QAction *>(QStringLiteral("actDataUtf8View"))->trigger();
    const qint64 total = standinFloodBytes();
    qint64 received = 0;
    int arrivals = 0;
    int cut = 0; // arrivals that ended amid a character
    // False only for the Auto Reply run, until the accepted line is seen to have it on. Otherwise
    // a run in which no rule was ever tried would pass as a fast one.
    bool replying = mode != FloodView::AutoReplyOn;
    qint64 endNs = 0;
    QEventLoop loop;
    QObject context;
    // After the window's own handlers, so these see what it has done.
    QObject::connect(win.w->Winsock[0], &SocketLine::connectionRequest, &context, [&] {
        Line *line = win.w->Winsock[1];
        if (!line)
            return;
        if (mode == FloodView::AutoReplyOn)
            replying = win.w->autoReplyCommands()->isOn(1);
        QObject::connect(line, &SocketLine::dataArrival, &context, [&] {
            received += win.lastRecv();
            ++arrivals;
            // Looks at the next byte still to come. In "é", bytes C3 A9, an arrival that ends
            // after C3 finds A9 next, and A9 & C0 is 80, the mark of a continuation byte. After
            // the last byte the index wraps to 0, where the pattern starts with a letter.
            if ((pattern.at(received % pattern.size()) & 0xc0) == 0x80)
                ++cut;
        });
        QObject::connect(line, &SocketLine::peerClosed, &context, [&] {
            endNs = nowNs();
            loop.quit();
        });
    });
    LatenessProbe probe;
    probe.start();
    const qint64 cpuBefore = cpuNs();
    const FloodSpan span = floodUntilClosed(port, pattern, total, loop, endNs);
    // What the flood cost the whole process, peer included, whatever else the machine ran.
    const double cpuMsPerMiB = (cpuNs() - cpuBefore) / 1e6 / (double(received) / (1 << 20));
    const QByteArray tail = floodTail(pattern, total);
    win.w->txtIn->syncView();
    bool intact = !span.capped && received == total && replying &&
                  win.w->txtIn->text().right(32).toLatin1() == tail;
    if (mode == FloodView::AutoReplyOn)
        intact = intact && !win.w->txtLog->text().contains(QLatin1String("Auto reply on line"));
    if (mode == FloodView::Utf8) {
        // The view must end with the last bytes sent, decoded. Only those are sure to be
        // in the pane: the 65000 rule may have emptied it between the halves of a
        // character, and a half whose start is gone shows as U+FFFD.
        qsizetype start = 0;
        // The 32 bytes may begin inside a character. Its leftover bytes, three at most, are
        // skipped, so that decoding starts on a first byte.
        while (start < tail.size() && (tail.at(start) & 0xc0) == 0x80)
            ++start;
        // Brings the view up to date before its text is compared, as it may lag behind the pane.
        utf8->syncView();
        intact = intact && utf8->isVisible() &&
                 utf8->text().endsWith(QString::fromUtf8(tail.mid(start)));
    }
    report("rate", received / ((span.endNs - span.startNs) / 1e9) / 1e6);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    report("cpu_ms_per_mib", cpuMsPerMiB);
    report("arrivals", arrivals);
    report("cut", cut);
    report("capped", span.capped);
    report("intact", intact);
    return 0;
}

QString mib()
{
    return QStringLiteral("%1 MiB").arg(standinFloodBytes() >> 20);
}

QString flagged(const Figures &f, const QString &text, const char *flag, const char *failure)
{
    // The time cap is named first, because a flood that was cut short fails the data check as well
    // and the cap is the real reason.
    if (value(f, "capped") > 0)
        return text + QStringLiteral(" (stopped at the time cap)");
    return value(f, flag) > 0 ? text : text + QLatin1String(failure);
}

} // namespace

Children standinChildren()
{
    // The names are the link to runChildProcess() below; a name changed here must be changed there
    // too.
    return {
        {"autoreply-window", [] { return autoReplyWindow(); }},
        {"autoreply-plain", [] { return autoReplyPlain(); }},
        {"repeat-window", [] { return repeatWindow(true); }},
        {"repeat-window-stalled", [] { return repeatWindow(false); }},
        {"repeat-plain", [] { return repeatPlain(); }},
        {"matchcost-off", [] { return floodInto(linesPattern(), FloodView::Text); }},
        {"matchcost-on", [] { return floodInto(linesPattern(), FloodView::AutoReplyOn); }},
        {"utf8-text", [] { return floodInto(utf8Pattern(), FloodView::Text); }},
        {"utf8-view", [] { return floodInto(utf8Pattern(), FloodView::Utf8); }},
    };
}

void standinRows(int n, QList<Row> &rows, QStringList &notes)
{
    QList<Figures> arw, arp, rpw, rpp, mon, moff, stalled;
    // Each round runs the reference and the window one after the other, so a slow spell of the
    // machine tends to hit both sides and not just one.
    for (int r = 0; r < n; ++r) {
        progress("auto-reply round trips");
        arp.append(runChildProcess(QStringLiteral("autoreply-plain")));
        arw.append(runChildProcess(QStringLiteral("autoreply-window")));
        progress("Repeat Send at 1 ms to 10 lines");
        rpp.append(runChildProcess(QStringLiteral("repeat-plain")));
        rpw.append(runChildProcess(QStringLiteral("repeat-window")));
        progress("flood into a line with Auto Reply off, then on");
        moff.append(runChildProcess(QStringLiteral("matchcost-off")));
        mon.append(runChildProcess(QStringLiteral("matchcost-on")));
    }
    progress("Repeat Send at 1 ms to 10 lines whose peers read nothing");
    // Run once however large n is, so its median is simply that run.
    stalled.append(runChildProcess(QStringLiteral("repeat-window-stalled")));
    const Figures ARW = medianOf(arw), ARP = medianOf(arp), RPW = medianOf(rpw),
                  RPP = medianOf(rpp), MON = medianOf(mon), MOFF = medianOf(moff),
                  STALL = medianOf(stalled);
    const auto v = value;
    {
        // Window over plain: 6000 against 10000 round trips per second is 0.6 and passes the limit
        // of 0.5, provided that every request was answered.
        const double ratio = v(ARW, "rate") / v(ARP, "rate");
        rows.append(
            {QStringLiteral("20"),
             QStringLiteral("%1 auto-reply round trips of 64 bytes on one line").arg(roundTrips()),
             flagged(ARW, num(v(ARW, "rate"), 0) + QStringLiteral(" per s"), "delivered",
                     " (NOT ALL ANSWERED)"),
             num(v(ARP, "rate"), 0) + QStringLiteral(" per s (QTcpServer readyRead)"),
             num(ratio, 2), QStringLiteral("≥ 0.5"), ratio >= 0.5 && v(ARW, "delivered") > 0});
    }
    // The limit applies to the window alone. The plain timers' figure is there to show what the
    // machine itself can do.
    rows.append({QStringLiteral("21a"),
                 QStringLiteral("Repeat Send every 1 ms to 10 reading peers for 10 s: worst "
                                "lateness of a 10 ms timer"),
                 num(v(RPW, "late")) + QStringLiteral(" ms"),
                 num(v(RPP, "late")) + QStringLiteral(" ms (QTimer per socket)"), QString(),
                 QStringLiteral("≤ 50 ms"), v(RPW, "late") <= 50});
    rows.append({QStringLiteral("21b"), QStringLiteral("resident memory growth during 21a"),
                 num(v(RPW, "growth")) + QStringLiteral(" MB"),
                 num(v(RPP, "growth")) + QStringLiteral(" MB"), QString(),
                 QStringLiteral("≤ 10 MB"), v(RPW, "growth") <= 10});
    rows.append({QStringLiteral("21c"),
                 QStringLiteral("resident memory growth, the same to 10 peers that read nothing "
                                "(one run)"),
                 num(v(STALL, "growth")) + QStringLiteral(" MB"), QString(), QString(),
                 QStringLiteral("≤ 10 MB"), v(STALL, "growth") <= 10});
    {
        // Both runs flood the same lines into the same window, so the ratio isolates rule
        // matching: 350 MB/s against 500 is 0.7 and just passes.
        const double ratio = v(MON, "rate") / v(MOFF, "rate");
        rows.append({QStringLiteral("22"),
                     QStringLiteral("flood of %1, 80-character lines, into a line with Auto Reply "
                                    "on and %2 literal rules that never match")
                         .arg(mib())
                         .arg(neverMatchingRules().size()),
                     flagged(MON, num(v(MON, "rate")) + QStringLiteral(" MB/s"), "intact",
                             " (DATA CHECK FAILED)"),
                     num(v(MOFF, "rate")) + QStringLiteral(" MB/s (Auto Reply off)"), num(ratio, 2),
                     QStringLiteral("≥ 0.7"), ratio >= 0.7 && v(MON, "intact") > 0});
    }
    notes.append(
        QStringLiteral(
            "Repeat Send, 10 s at 1 ms to 10 lines (medians): %1 sends and %2 ticks skipped "
            "(plain timers: %3 writes, %4 skipped); peak memory growth %5 MB. Peers that read "
            "nothing: %6 sends, %7 ticks skipped, worst lateness %13 ms. During 22 the worst timer "
            "lateness was %8 ms "
            "with Auto Reply on, %9 ms off; peak memory %10 MB and %11 MB. During 20 the worst "
            "timer lateness was %12 ms")
            .arg(num(v(RPW, "sends"), 0), num(v(RPW, "skipped"), 0), num(v(RPP, "sends"), 0),
                 num(v(RPP, "skipped"), 0), num(v(RPW, "hwm_growth")), num(v(STALL, "sends"), 0),
                 num(v(STALL, "skipped"), 0), num(v(MON, "late")), num(v(MOFF, "late")))
            .arg(num(v(MON, "hwm")), num(v(MOFF, "hwm")), num(v(ARW, "late")),
                 num(v(STALL, "late"))));
    notes.append(
        QStringLiteral("CPU time of the process per MiB flooded during 22: %1 ms with Auto "
                       "Reply on, %2 ms off (%3 times)")
            .arg(num(v(MON, "cpu_ms_per_mib"), 3), num(v(MOFF, "cpu_ms_per_mib"), 3),
                 num(v(MON, "cpu_ms_per_mib") / v(MOFF, "cpu_ms_per_mib"), 2)));
}

void utf8Rows(int n, QList<Row> &rows, QStringList &notes)
{
    QList<Figures> text, view;
    for (int r = 0; r < n; ++r) {
        progress("flood of UTF-8 text, text view, then UTF-8 View");
        text.append(runChildProcess(QStringLiteral("utf8-text")));
        view.append(runChildProcess(QStringLiteral("utf8-view")));
    }
    const Figures T = medianOf(text), U = medianOf(view);
    const auto v = value;
    // The same bytes go to both runs, so what differs is the decoding and drawing of the UTF-8
    // View.
    const double ratio = v(U, "rate") / v(T, "rate");
    rows.append(
        {QStringLiteral("23a"),
         QStringLiteral("flood of %1 of UTF-8 text (1- to 4-byte characters) into a "
                        "line whose data pane is in UTF-8 View")
             .arg(mib()),
         flagged(U, num(v(U, "rate")) + QStringLiteral(" MB/s"), "intact", " (DATA CHECK FAILED)"),
         num(v(T, "rate")) + QStringLiteral(" MB/s (text view)"), num(ratio, 2),
         QStringLiteral("≥ 0.7"), ratio >= 0.7 && v(U, "intact") > 0});
    rows.append({QStringLiteral("23b"),
                 QStringLiteral("worst lateness of a 10 ms timer during 23a"),
                 num(v(U, "late")) + QStringLiteral(" ms"),
                 num(v(T, "late")) + QStringLiteral(" ms (text view)"), QString(),
                 QStringLiteral("≤ 50 ms"), v(U, "late") <= 50});
    // An absolute limit on the peak of the whole child process, which includes the 1 MiB pattern
    // and the sender as well as the window.
    rows.append({QStringLiteral("23c"), QStringLiteral("peak resident memory during 23a"),
                 num(v(U, "hwm")) + QStringLiteral(" MB"),
                 num(v(T, "hwm")) + QStringLiteral(" MB (text view)"), QString(),
                 QStringLiteral("≤ 150 MB"), v(U, "hwm") <= 150});
    // The count of cut characters shows that the view really had to join characters split between
    // two reads; with 0 the run would say little about that case.
    notes.append(QStringLiteral("UTF-8 floods: %1 arrivals, %2 of them ending amid a character "
                                "(UTF-8 View, median)")
                     .arg(num(v(U, "arrivals"), 0), num(v(U, "cut"), 0)));
    notes.append(QStringLiteral("CPU time of the process per MiB flooded during 23a: %1 ms in "
                                "UTF-8 View, %2 ms in the text view (%3 times)")
                     .arg(num(v(U, "cpu_ms_per_mib"), 3), num(v(T, "cpu_ms_per_mib"), 3),
                          num(v(U, "cpu_ms_per_mib") / v(T, "cpu_ms_per_mib"), 2)));
}

} // namespace bench
