#include "scenarios.h"

#include "benchwindow.h"
#include "filescenarios.h"
#include "peers.h"
#include "probes.h"
#include "relayscenarios.h"
#include "runcontrol.h"
#include "standinscenarios.h"
#include "tlsscenarios.h"
#include "typingscenarios.h"
#include "udpscenarios.h"

#include "base/hexdump.h"
#include "lines/socketline.h"
#include "window/frmmain.h"
#include "window/hexview.h"
#include "window/textpane.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace bench {

QByteArray linesPattern()
{
    // The total is 13107 * 80 = 1048560 bytes, 16 short of 1 MiB, so the pattern holds whole lines
    // only and can be repeated without a break in the line structure.
    QByteArray pattern;
    pattern.reserve(13107 * 80);
    for (int i = 0; i < 13107; ++i) {
        QByteArray line = QByteArray::number(i).rightJustified(8, '0') + ' ';
        while (line.size() < 78)
            line.append(char('a' + (line.size() + i) % 26));
        pattern.append(line).append("\r\n");
    }
    return pattern;
}

namespace {

constexpr qint64 SendBytes = qint64(64) << 20;
constexpr int Connects = 2000;

void reportFlood(qint64 received, qint64 startNs, qint64 endNs, const LatenessProbe &probe)
{
    // Nanoseconds become seconds and bytes become millions of bytes: 64000000 bytes in half a
    // second report a rate of 128. The peak memory is that of the whole process, so the pattern
    // and whatever else the scenario holds count too.
    const double seconds = (endNs - startNs) / 1e9;
    report("rate", received / seconds / 1e6);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    report("received", double(received));
}

// Counts the frames a widget painted.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::Paint;
        // Returning false passes the event on. With true the widget would never paint, and the
        // flood would look cheaper than it is.
        return false;
    }
    int count = 0;
};

int floodWindow(const QByteArray &pattern, bool hexView = false)
{
    Window win;
    HexView *hex = win.w->txtIn->findChild<HexView *>();
    if (hexView)
        win.w->txtIn->findChild<QAction *>(QStringLiteral("actDataHexView"))->trigger();
    const quint16 port = win.listen();
    const qint64 total = floodBytes();
    qint64 received = 0;
    int arrivals = 0;
    qint64 endNs = 0;
    QEventLoop loop;
    // Owns the connections below. It is declared after the window and the locals the handlers
    // write to, so it is destroyed before them and no handler can run on a dead variable during
    // teardown.
    QObject context;
    // Connected after the window's own handlers, so these run once the window has done its part.
    QObject::connect(win.w->Winsock[0], &SocketLine::connectionRequest, &context, [&] {
        Line *line = win.w->Winsock[1];
        if (!line)
            return;
        QObject::connect(line, &SocketLine::dataArrival, &context, [&] {
            received += win.lastRecv();
            ++arrivals;
        });
        QObject::connect(line, &SocketLine::peerClosed, &context, [&] {
            // The clock stops when the window has handled the close, not when the sender wrote its
            // last byte, so the rate covers the window's own work on the data.
            endNs = nowNs();
            loop.quit();
        });
    });
    PaintCounter frames(hexView ? hex->viewport() : win.w->txtIn->viewport());
    LatenessProbe probe;
    probe.start();
    const FloodSpan span = floodUntilClosed(port, pattern, total, loop, endNs);
    // Read before syncView() below, so that a frame forced by the check is not counted as one the
    // flood caused.
    const int painted = frames.count;
    const bool capped = span.capped;
    // The pane must end with the last bytes sent.
    const QByteArray tail = floodTail(pattern, total);
    win.w->txtIn->syncView();
    bool intact = !capped && received == total &&
                  win.w->txtIn->text().right(32).toLatin1() == tail &&
                  win.w->txtIn->length() <= 65000 + 300000;
    // The dump must end with the row of the last bytes.
    if (hexView) {
        hex->syncView();
        const QList<PaneMarks::Range> &ranges = win.w->txtIn->marks().ranges();
        const PaneMarks::Range last = ranges.isEmpty() ? PaneMarks::Range{} : ranges.last();
        const qsizetype perRow = hex->bytesPerRow();
        // The number of bytes in the last, perhaps partial, row. With 16 per row a range of 40
        // bytes gives 39 % 16 + 1 = 8, and one of 32 gives 31 % 16 + 1 = 16, where a plain
        // remainder would give 0.
        const qsizetype count = (last.length - 1) % perRow + 1;
        const QByteArray bytes =
            win.w->txtIn->text().mid(last.start + last.length - count).toLatin1();
        // The expected row is built anew from the pane's text. Its offset is last.length - count,
        // 32 for the range of 40 bytes, so offsets are taken to start at 0 with each range.
        intact =
            intact && hex->isVisible() && last.length > 0 &&
            hex->rowText(hex->rowCount() - 1) == HexDump::row(bytes, last.length - count, perRow);
    }
    reportFlood(received, span.startNs, span.endNs, probe);
    report("arrivals", arrivals);
    report("frames", painted);
    report("capped", capped);
    report("intact", intact);
    return 0;
}

// The yardstick for floodWindow(): the same sender and the same clock, but a bare socket that
// reads the bytes and throws them away.
int floodPlain(const QByteArray &pattern)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const qint64 total = floodBytes();
    qint64 received = 0;
    qint64 endNs = 0;
    QEventLoop loop;
    QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [&, socket] { received += socket->readAll().size(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket] {
            // Bytes can still sit in the socket's buffer when it disconnects, so they are read
            // before the end time is taken; otherwise the total could fall short.
            received += socket->readAll().size();
            endNs = nowNs();
            loop.quit();
        });
    });
    LatenessProbe probe;
    probe.start();
    const FloodSpan span = floodUntilClosed(server.serverPort(), pattern, total, loop, endNs);
    reportFlood(received, span.startNs, span.endNs, probe);
    return 0;
}

// The reference of 2 and 10: socat draining the same flood from the same sender into /dev/null.
int floodSocat(const QByteArray &pattern)
{
    Socat socat("/dev/null");
    const qint64 total = floodBytes();
    Flooder flood(socat.port, pattern, total);
    const qint64 endNs = socat.waitExit(capMs());
    // waitExit() gives 0 when the time cap passes first, and the current time then serves as the
    // end. The rate rests on the bytes the sender wrote, as nothing here sees what socat read.
    const bool capped = endNs == 0;
    report("rate", flood.written / (((capped ? nowNs() : endNs) - flood.startNs) / 1e9) / 1e6);
    report("capped", capped);
    report("intact", !capped && socat.exitedCleanly && flood.written == total);
    return 0;
}

int addLog()
{
    Window win;
    // The texts are made before the clock starts, so the cost of formatting them stays out of the
    // figures.
    QStringList messages;
    for (int i = 0; i < 100; ++i)
        messages.append(QStringLiteral(" 1 - 127.0.0.1 - Recv=%1 bytes").arg(1000 + i * 37));

    // CPU time, not wall time: other work on the machine must not look like growth.
    constexpr int Calls = 100000;
    constexpr int Tenth = Calls / 10;
    qint64 tenthNs[10] = {};
    const qint64 start = cpuNs();
    qint64 mark = start;
    for (int i = 0; i < Calls; ++i) {
        win.w->AddLog(messages.at(i % 100));
        // A frame every 100 calls, far more often than the pane's own frame timer would.
        if (i % 100 == 99) {
            win.w->txtLog->syncView();
            QCoreApplication::processEvents();
        }
        // Closes a tenth at calls 9999, 19999 and so on, and i / Tenth is its index. If first_us
        // and last_us are close, a call costs the same however much has been logged before.
        if (i % Tenth == Tenth - 1) {
            const qint64 now = cpuNs();
            tenthNs[i / Tenth] = now - mark;
            mark = now;
        }
    }
    win.w->txtLog->syncView();
    const double perCallNs = double(cpuNs() - start) / Calls;

    // The same calls, replacing the whole text of a plain text box each time.
    QWidget holder;
    holder.setFixedSize(win.w->size());
    auto *edit = new QPlainTextEdit(&holder);
    edit->setGeometry(win.w->txtLog->geometry());
    edit->setUndoRedoEnabled(false);
    holder.show();
    if (!QTest::qWaitForWindowExposed(&holder))
        std::fprintf(stderr, "bench: baseline window not exposed\n");
    // A message is 32 characters plus CR LF, so the text passes 65000 after 1912 calls (65008) and
    // is cleared on the next. Even the quick run of 2000 calls thus goes through every length of
    // the text once.
    const int baselineCalls = quick() ? 2000 : 4000;
    QString text;
    const qint64 baselineStart = cpuNs();
    for (int i = 0; i < baselineCalls; ++i) {
        if (text.size() > 65000)
            text.clear();
        text += messages.at(i % 100) + QStringLiteral("\r\n");
        edit->setPlainText(text);
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    const double baselinePerCallNs = double(cpuNs() - baselineStart) / baselineCalls;

    // Nanoseconds per tenth become microseconds per call: 50 ms of CPU time in a tenth is 5e7 /
    // 1e3 / 10000 = 5.
    report("first_us", tenthNs[0] / 1e3 / Tenth);
    report("last_us", tenthNs[9] / 1e3 / Tenth);
    report("call_us", perCallNs / 1e3);
    report("replace_us", baselinePerCallNs / 1e3);
    return 0;
}

int sendWait()
{
    Window win;
    const quint16 port = win.listen();
    // 16 copies make 16776960 characters, meant to be more than the socket buffers take while the
    // sink is not yet released.
    const QString big = QString::fromLatin1(linesPattern()).repeated(16);
    const QString second = QStringLiteral("after the wait\r\n");
    Sink sink(port, big.size() + second.size(), true);
    if (!win.selectLineOne())
        return 1;
    win.w->DoSend(big);
    // Let the first send fill every buffer between us and the peer.
    waitUntil([] { return false; }, 500);

    qint64 cpu0 = 0, wall0 = 0, cpu1 = 0, wall1 = 0;
    // Both clocks are read before the sink is released, so cpu_pct covers only the time in which
    // the second send has to wait. 30 ms of CPU time in 3 s would report 1.
    QTimer::singleShot(3000, [&] {
        cpu1 = cpuNs();
        wall1 = nowNs();
        sink.release();
    });
    // The second send is queued behind the first and goes out when that one completes.
    qint64 firstDoneNs = 0;
    QObject context;
    QObject::connect(win.w->Winsock[1], &SocketLine::sendComplete, &context, [&] {
        // Only the first completion counts. It belongs to the big send, so the time since wall0 is
        // how long the second one waited; -1 is reported if none came.
        if (firstDoneNs == 0)
            firstDoneNs = nowNs();
    });
    cpu0 = cpuNs();
    wall0 = nowNs();
    win.w->DoSend(second);
    const bool done = waitUntil(
        [&] { return sink.received == big.size() + second.size() && win.w->mSending[1] == 0; },
        30000);
    report("cpu_pct", 100.0 * (cpu1 - cpu0) / double(wall1 - wall0));
    report("waited_ms", firstDoneNs == 0 ? -1.0 : (firstDoneNs - wall0) / 1e6);
    report("delivered", done);
    return 0;
}

int sendWindow()
{
    Window win;
    const quint16 port = win.listen();
    // Made in place, so the peak memory is what the send itself adds to the text.
    const QString pattern = QString::fromLatin1(linesPattern());
    QString msg;
    // Reserved in full, because growing by reallocation would hold two copies for a moment and
    // raise the peak that hwm reports. At two bytes a character the text alone takes 128 MiB.
    msg.reserve(SendBytes);
    while (msg.size() < SendBytes)
        msg.append(QStringView(pattern).left(SendBytes - msg.size()));
    Sink sink(port, SendBytes);
    if (!win.selectLineOne())
        return 1;
    qint64 completeNs = 0;
    QObject context;
    QObject::connect(win.w->Winsock[1], &SocketLine::sendComplete, &context,
                     [&] { completeNs = nowNs(); });
    const qint64 startNs = nowNs();
    win.w->DoSend(msg);
    // Both ends must agree: the sink has all the bytes and the window has reported the send
    // complete. The later of the two times ends the measurement.
    const bool done = waitUntil([&] { return sink.endNs != 0 && completeNs != 0; }, capMs());
    const qint64 endNs = done ? std::max<qint64>(sink.endNs, completeNs) : nowNs();
    report("rate", sink.received / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && sink.received == SendBytes);
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    return 0;
}

int sendPlain()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const QByteArray pattern = linesPattern();
    QByteArray bytes;
    bytes.reserve(SendBytes);
    while (bytes.size() < SendBytes)
        bytes.append(pattern.left(SendBytes - bytes.size()));
    Sink sink(server.serverPort(), SendBytes);
    if (!waitUntil([&] { return server.hasPendingConnections(); }, 10000))
        return 1;
    QTcpSocket *socket = server.nextPendingConnection();
    qint64 offset = 0;
    const auto pump = [&] {
        // Tops the socket up in 1 MiB pieces while less than 4 MiB wait, so just under 5 MiB can
        // be queued at most. bytesWritten calls it again as the queue drains; offset outlives the
        // calls and marks what has been handed over.
        while (offset < bytes.size() && socket->bytesToWrite() < (4 << 20)) {
            const qint64 n = std::min<qint64>(1 << 20, bytes.size() - offset);
            socket->write(bytes.constData() + offset, n);
            offset += n;
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    const qint64 startNs = nowNs();
    pump();
    const bool done = waitUntil([&] { return sink.endNs != 0; }, capMs());
    const qint64 endNs = done ? qint64(sink.endNs) : nowNs();
    report("rate", sink.received / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && sink.received == SendBytes);
    return 0;
}

int connectsWindow()
{
    Window win;
    const quint16 port = win.listen();
    std::atomic<int> handled{0};
    int refusedLogged = 0;
    qint64 endNs = 0;
    QObject context;
    QObject::connect(win.w->Winsock[0], &SocketLine::connectionRequest, &context, [&] {
        const int n = handled + 1;
        // The first 100 connections are expected to get a line, so the refusal message is looked
        // for from the 101st on. handled is raised only after that look at the log.
        if (n > 100 && win.logEndsWith(QStringLiteral("No free lines to answer connection.")))
            ++refusedLogged;
        handled = n;
        if (n == Connects)
            endNs = nowNs();
    });
    // Taken once the window listens and before a client exists, so the listening socket is part of
    // the figure that must be reached again at the end.
    const int fdBefore = openDescriptors();
    const qint64 startNs = nowNs();
    Connector connector(port, Connects, 32, handled);
    waitUntil([&] { return endNs != 0; }, capMs());
    int accepted = 0;
    for (int n = 1; n < frmMain::LineCount; ++n)
        accepted += win.w->mLineInUse[n] != 0;
    int alive = 0, reset = 0;
    // Waits until every client knows its fate and the resets match the refusals: with 100 lines
    // taken, 1900 of the 2000 must have been reset.
    waitUntil(
        [&] {
            connector.check(alive, reset);
            return alive + reset == Connects && reset == Connects - accepted;
        },
        10000);
    connector.closeAll();
    const bool released = waitUntil(
        [&] {
            for (int n = 1; n < frmMain::LineCount; ++n) {
                if (win.w->mLineInUse[n])
                    return false;
            }
            return openDescriptors() == fdBefore;
        },
        10000);
    // The time for all 2000 connections is spread over the 100 accepted ones, so refusals weigh
    // in: 500 ms in all reports 5. A run that hit the cap reports -1.
    report("per_accept_ms", endNs ? (endNs - startNs) / 1e6 / 100 : -1);
    report("accepted", accepted);
    report("refused_logged", refusedLogged);
    report("reset", reset);
    report("fd_before", fdBefore);
    report("fd_after", openDescriptors());
    report("released", released);
    return 0;
}

int connectsPlain()
{
    QTcpServer server;
    // Qt stops accepting when its list of pending connections is full, and the small default would
    // then be part of what is measured.
    server.setMaxPendingConnections(std::numeric_limits<int>::max());
    server.listen(QHostAddress::LocalHost, 0);
    std::atomic<int> handled{0};
    std::vector<QTcpSocket *> kept;
    qint64 endNs = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (server.hasPendingConnections()) {
            QTcpSocket *socket = server.nextPendingConnection();
            // Keeps 100 and aborts the rest, the same split the window scenario expects, so the
            // two times can be compared.
            if (kept.size() < 100) {
                kept.push_back(socket);
            } else {
                socket->abort();
                socket->deleteLater();
            }
            if (++handled == Connects)
                endNs = nowNs();
        }
    });
    const qint64 startNs = nowNs();
    Connector connector(server.serverPort(), Connects, 32, handled);
    waitUntil([&] { return endNs != 0; }, capMs());
    report("per_accept_ms", endNs ? (endNs - startNs) / 1e6 / 100 : -1);
    return 0;
}

// Says "painted" once the first frame of the top-level window is on screen.
class FirstFrame final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, the filter sees events of every object, so the type is
        // checked before the cast, and child widgets are passed over.
        if (!mSeen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            mSeen = true;
            // The rest of the frame is painted and flushed before this runs.
            QTimer::singleShot(0, this, [] {
                std::printf("painted\n");
                // Output into a pipe is buffered in full, so without the flush a waiting parent
                // would see the word only at exit.
                std::fflush(stdout);
                QTimer::singleShot(1000, qApp, [] {
                    report("rss", procStatusKb("VmRSS") / 1024.0);
                    QCoreApplication::quit();
                });
            });
        }
        return false;
    }

private:
    bool mSeen = false;
};

int startup(bool peerlane)
{
    FirstFrame watcher;
    // Must come before show(), or the first paint could be missed; then nothing would call quit()
    // and exec() would not return.
    qApp->installEventFilter(&watcher);
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
    if (peerlane) {
        window = std::make_unique<frmMain>(dir.path());
    } else {
        window = std::make_unique<QWidget>();
        window->setFixedSize(687, 532);
        auto *button = new QPushButton(QStringLiteral("Button"), window.get());
        button->move(20, 20);
    }
    window->show();
    return QCoreApplication::exec();
}

} // namespace

QByteArray randomPattern()
{
    QByteArray pattern(1 << 20, Qt::Uninitialized);
    // A fixed seed gives every run the same bytes, which makes separate processes comparable.
    std::mt19937 rng(7);
    for (char &c : pattern) {
        const int b = int(rng() & 0xff);
        // CR and LF become NUL, so NUL comes up about three times as often as any other byte.
        c = char(b == '\r' || b == '\n' ? 0 : b);
    }
    return pattern;
}

QByteArray floodTail(const QByteArray &pattern, qint64 total)
{
    QByteArray tail;
    // The flood repeats the pattern, so position k holds byte k % size. For 64 MiB of
    // linesPattern() the remainder is 1024, and the tail is bytes 992 to 1023 of the pattern. The
    // total must be at least 32.
    for (qint64 k = total - 32; k < total; ++k)
        tail.append(pattern.at(k % pattern.size()));
    return tail;
}

int runChild(const QString &name)
{
    // The patterns are built inside the lambdas, so only the scenario that runs pays for its
    // pattern in time and memory.
    Children children{
        {"flood-window-lines", [] { return floodWindow(linesPattern()); }},
        {"flood-window-random", [] { return floodWindow(randomPattern()); }},
        {"flood-window-hex", [] { return floodWindow(randomPattern(), true); }},
        {"flood-plain-lines", [] { return floodPlain(linesPattern()); }},
        {"flood-plain-random", [] { return floodPlain(randomPattern()); }},
        {"flood-socat", [] { return floodSocat(randomPattern()); }},
        {"addlog", [] { return addLog(); }},
        {"sendwait", [] { return sendWait(); }},
        {"send-window", [] { return sendWindow(); }},
        {"send-plain", [] { return sendPlain(); }},
        {"connects-window", [] { return connectsWindow(); }},
        {"connects-plain", [] { return connectsPlain(); }},
        {"startup-window", [] { return startup(true); }},
        {"startup-button", [] { return startup(false); }},
    };
    children << fileChildren() << typingChildren() << standinChildren() << tlsChildren()
             << udpChildren() << relayChildren();
    for (const Child &child : std::as_const(children)) {
        if (name == QLatin1String(child.name))
            return child.run();
    }
    std::fprintf(stderr, "bench: no scenario %s\n", qPrintable(name));
    // 2 marks an unknown name, apart from the 1 that scenarios return when their setup fails.
    return 2;
}

} // namespace bench
