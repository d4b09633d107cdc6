#include "filescenarios.h"

#include "peers.h"
#include "probes.h"
#include "runcontrol.h"
#include "scenarios.h"

#include "lines/socketline.h"
#include "window/frmmain.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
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

namespace {

// Random bytes of every value, for the file Send File sends.
QByteArray randomBytes(qsizetype size)
{
    // The buffer starts uninitialized because the loop below overwrites every byte. The fixed seed
    // makes each call with the same size return the same bytes, so runs stay comparable.
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(11);
    for (char &c : bytes)
        c = char(rng() & 0xff);
    return bytes;
}

// Compares the length and the last bytes, not the whole content, so the check stays cheap on a
// large recording. A file of the right length with a damaged middle would still pass.
bool fileEndsWith(const QString &path, qint64 size, const QByteArray &tail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size || !file.seek(size - tail.size()))
        return false;
    return file.read(tail.size()) == tail;
}

// The window works in dir, so the caller's QTemporaryDir has to outlive it; callers declare the
// folder first and so destroy it last. A window that is not exposed is reported on stderr and the
// run goes on.
std::unique_ptr<frmMain> shownWindow(const QString &dir)
{
    auto w = std::make_unique<frmMain>(dir);
    w->informationHook = [](const QString &) {};
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        std::fprintf(stderr, "bench: window not exposed\n");
    return w;
}

quint16 listen(frmMain &w)
{
    w.txtIP->setText(QStringLiteral("127.0.0.1"));
    w.txtPort->setText(QStringLiteral("0"));
    w.cmdListen_Click();
    return quint16(w.Winsock[0]->localPort());
}

// The action is looked up by object name below ListView1, not below the whole window, and it has
// to exist there because the result is used directly.
void trigger(frmMain &w, const char *action)
{
    w.ListView1->findChild<QAction *>(QLatin1String(action))->trigger();
}

// Starts action on line 1 as it is accepted, after the window's own handlers have made its
// In row; the peer's close of line 1 ends the loop. Calls started with the line.
void startOnAccept(frmMain &w, const char *action, QObject &context, QEventLoop &loop,
                   qint64 &endNs, const std::function<void(Line *)> &started = {})
{
    QObject::connect(w.Winsock[0], &SocketLine::connectionRequest, &context, [&, action, started] {
        Line *line = w.Winsock[1];
        if (!line || w.findRow(1) < 0)
            return;
        w.ListView1->clearSelection();
        w.ListView1->topLevelItem(w.findRow(1))->setSelected(true);
        trigger(w, action);
        if (started)
            started(line);
        // The time is taken before quit(), so the unwinding of the loop is not counted.
        QObject::connect(line, &Line::peerClosed, &context, [&] {
            endNs = nowNs();
            loop.quit();
        });
    });
}

// kept is in bytes and the span in nanoseconds: 500 000 000 bytes over 2 000 000 000 ns give 250
// MB/s. A capped flood is reported as not intact whatever the file holds, since it was cut short.
void reportFileFlood(qint64 kept, const FloodSpan &span, const LatenessProbe &probe, bool intact)
{
    report("rate", kept / ((span.endNs - span.startNs) / 1e9) / 1e6);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    report("capped", span.capped);
    report("intact", !span.capped && intact);
}

// The dialog hook answers with the file's path, so the record action needs no user. context is
// declared last and so destroyed first, which drops the signal connections before the loop and
// endNs they refer to.
int recordWindow()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.bin"));
    auto w = shownWindow(dir.path());
    w->fileDialogHook = [&](const QString &, bool) { return file; };
    const quint16 port = listen(*w);
    const QByteArray pattern = randomPattern();
    const qint64 total = floodBytes();
    qint64 endNs = 0;
    QEventLoop loop;
    QObject context;
    startOnAccept(*w, "actRecordToFile", context, loop, endNs);
    LatenessProbe probe;
    probe.start();
    const FloodSpan span = floodUntilClosed(port, pattern, total, loop, endNs);
    reportFileFlood(QFile(file).size(), span, probe,
                    fileEndsWith(file, total, floodTail(pattern, total)));
    return 0;
}

// The same flood captured as pcapng: the rate counts the flood's bytes, not the headers
// around them, and the capture must have taken every one.
int captureWindow()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("capture.pcapng"));
    auto w = shownWindow(dir.path());
    w->fileDialogHook = [&](const QString &, bool) { return file; };
    const quint16 port = listen(*w);
    const QByteArray pattern = randomPattern();
    const qint64 total = floodBytes();
    qint64 endNs = 0;
    // Stays -1 if captureEnded does not arrive, which cannot equal total, so such a run is
    // reported as not intact.
    qint64 captured = -1;
    QString error;
    QEventLoop loop;
    QObject context;
    startOnAccept(*w, "actCaptureToFile", context, loop, endNs, [&](Line *line) {
        QObject::connect(line, &Line::captureEnded, &context,
                         [&](int, const QString &, qint64, qint64 bytes, const QString &why) {
                             captured = bytes;
                             error = why;
                         });
    });
    LatenessProbe probe;
    probe.start();
    const FloodSpan span = floodUntilClosed(port, pattern, total, loop, endNs);
    if (!error.isEmpty())
        std::fprintf(stderr, "bench: capture failed: %s\n", qPrintable(error));
    // This size includes the pcapng headers, so it is printed for information and kept out of the
    // rate.
    std::fprintf(stderr, "bench: capture file of %lld bytes\n", qlonglong(QFile(file).size()));
    reportFileFlood(captured, span, probe, captured == total && error.isEmpty());
    return 0;
}

// The reference for recordWindow(): one socket, one file, and no window. It reports no intact
// figure.
int recordPlain()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("recording.bin")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const QByteArray pattern = randomPattern();
    const qint64 total = floodBytes();
    qint64 endNs = 0;
    QEventLoop loop;
    QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [&, socket] { file.write(socket->readAll()); });
        // Bytes may still be buffered in the socket when it disconnects, so they are written
        // before the end is stamped.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket] {
            file.write(socket->readAll());
            endNs = nowNs();
            loop.quit();
        });
    });
    LatenessProbe probe;
    probe.start();
    const FloodSpan span = floodUntilClosed(server.serverPort(), pattern, total, loop, endNs);
    report("rate", file.size() / ((span.endNs - span.startNs) / 1e9) / 1e6);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    return 0;
}

// For 11, as information: socat writing the same flood to a file in the same kind of folder.
int recordSocat()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("recording.bin"));
    Socat socat(QFile::encodeName(file));
    const QByteArray pattern = randomPattern();
    const qint64 total = floodBytes();
    Flooder flood(socat.port, pattern, total);
    // waitExit() gives 0 when the cap is reached first; the rate is then taken up to the present
    // moment instead.
    const qint64 endNs = socat.waitExit(capMs());
    const bool capped = endNs == 0;
    const qint64 recorded = QFile(file).size();
    report("rate", recorded / (((capped ? nowNs() : endNs) - flood.startNs) / 1e9) / 1e6);
    report("capped", capped);
    report("intact",
           !capped && socat.exitedCleanly && fileEndsWith(file, total, floodTail(pattern, total)));
    return 0;
}

// The parent sets this variable before it starts the children, which inherit it.
QString sendFilePath()
{
    return qEnvironmentVariable(SendFileVariable);
}

// The clock stops at the later of two events: the sink has everything, and the line has signalled
// sendComplete. Growth is the process's peak minus its resident size just before the send, so a
// higher peak reached during start-up also counts and the figure can err high.
int sendFileWindow()
{
    const QString path = sendFilePath();
    const qint64 size = QFile(path).size();
    QTemporaryDir dir;
    auto w = shownWindow(dir.path());
    w->fileDialogHook = [&](const QString &, bool) { return path; };
    const quint16 port = listen(*w);
    Sink sink(port, size);
    if (!waitUntil([&] { return w->findRow(1) >= 0; }, 10000))
        return 1;
    w->ListView1->topLevelItem(w->findRow(1))->setSelected(true);
    qint64 completeNs = 0;
    QObject context;
    QObject::connect(w->Winsock[1], &SocketLine::sendComplete, &context,
                     [&] { completeNs = nowNs(); });
    const double rssBefore = procStatusKb("VmRSS") / 1024.0;
    const qint64 startNs = nowNs();
    trigger(*w, "actSendFile");
    const bool done = waitUntil([&] { return sink.endNs != 0 && completeNs != 0; }, capMs());
    const qint64 endNs = done ? std::max<qint64>(sink.endNs, completeNs) : nowNs();
    report("rate", sink.received / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && sink.received == size);
    report("growth", procStatusKb("VmHWM") / 1024.0 - rssBefore);
    return 0;
}

int sendFilePlain()
{
    QFile file(sendFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const qint64 size = file.size();
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    Sink sink(server.serverPort(), size);
    if (!waitUntil([&] { return server.hasPendingConnections(); }, 10000))
        return 1;
    QTcpSocket *socket = server.nextPendingConnection();
    // Tops the socket's queue up in 1 MiB pieces while it holds less than 4 MiB, so it stays below
    // 5 MiB however large the file is. bytesWritten calls it again as the queue drains, but the
    // first call must be made by hand, since nothing has been written yet.
    const auto pump = [&] {
        while (!file.atEnd() && socket->bytesToWrite() < (4 << 20))
            socket->write(file.read(1 << 20));
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    const qint64 startNs = nowNs();
    pump();
    const bool done = waitUntil([&] { return sink.endNs != 0; }, capMs());
    const qint64 endNs = done ? qint64(sink.endNs) : nowNs();
    report("rate", sink.received / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && sink.received == size);
    return 0;
}

} // namespace

qint64 sendFileBytes()
{
    return qint64(quick() ? 128 : 1024) << 20;
}

// Repeats one random 1 MiB block, so making the file needs little memory: 128 writes in a quick
// run, 1024 in a full one. A short write, as on a full disk, gives false and leaves the partial
// file behind.
bool makeSendFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = randomBytes(1 << 20);
    for (qint64 written = 0; written < sendFileBytes(); written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// The names must match those the parent passes to runChildProcess().
Children fileChildren()
{
    return {
        {"record-window", [] { return recordWindow(); }},
        {"record-plain", [] { return recordPlain(); }},
        {"record-socat", [] { return recordSocat(); }},
        {"capture-window", [] { return captureWindow(); }},
        {"sendfile-window", [] { return sendFileWindow(); }},
        {"sendfile-plain", [] { return sendFilePlain(); }},
    };
}

} // namespace bench
