/*
 * Measures TLS through the window and compares it with socat and openssl doing the same work. In
 * the parent, tlsRows() makes a key pair and a file in a temporary folder, names that folder in
 * the environment, runs the scenarios as child processes and turns the medians of their figures
 * into rows. Within a child, a TLS load comes from a thread of its own or from a spawned
 * Reference, so that a window under test keeps its event loop to itself. The threads hand back
 * times and counts through atomics, where an end time of zero means that the work has not ended.
 */
#include "tlsscenarios.h"

#include "benchwindow.h"
#include "peers.h"
#include "probes.h"
#include "runcontrol.h"

#include "lines/socketline.h"
#include "settings/tlspreferences.h"
#include "window/frmmain.h"
#include "window/textpane.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Reference passes it on, so a spawned program gets
// the environment of the bench.
extern char **environ;

namespace bench {

namespace {

// The parent's folder for one run: cert.pem and key.pem for both servers, send.bin to send.
constexpr const char *TlsDirVariable = "PEERLANE_BENCH_TLS_DIR";
// Also given to s_server as the number of connections after which it ends, and compared with the
// completed counts before row T4 may hold.
constexpr int Handshakes = 500;
// What both clients ask for, so both servers settle on the same suite.
constexpr const char *Suite = "TLS_AES_256_GCM_SHA384";

// A whole number of MiB, 67108864 or 268435456 bytes. Parent and child each work it out for
// themselves, so quick() has to answer alike in both: the parent sizes the file with it, the
// children their floods.
qint64 tlsBytes()
{
    return qint64(quick() ? 64 : 256) << 20;
}

QString tlsFile(const char *name)
{
    return QDir(qEnvironmentVariable(TlsDirVariable)).filePath(QLatin1String(name));
}

// Random bytes of every value, from a fixed seed.
QByteArray noise(qsizetype size)
{
    // fillRange() counts in 32-bit words, so size should be a multiple of 4, or the last bytes
    // stay uninitialized. The callers ask for 1 << 20 bytes, which is 262144 words.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(13);
    rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// ---- A blocking OpenSSL client on a thread of its own, the same for either server.

SSL_CTX *clientContext()
{
    // Built by the first caller and kept for the life of the process. C++ runs the initializer of
    // a local static once even when threads meet here, so client threads can share the context
    // without a lock of their own.
    static SSL_CTX *context = [] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(ctx, Suite);
        // socat's listener takes P-256 only: a first offer of another group would cost it
        // a retried hello, a round trip the window does not pay.
        SSL_CTX_set1_groups_list(ctx, "P-256");
        // The certificate is made for the run and signed by its own key, so there is no authority
        // to check it against.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // Each connection is new: no resumption.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        return ctx;
    }();
    return context;
}

// One connection, with its handshake done inside the constructor, which blocks the calling thread.
// If the connect or the handshake fails, ok stays false and suite empty, and the caller has to
// look at ok before it writes. The object owns the descriptor: SSL_set_fd() does not make
// SSL_free() close it, so the destructor does that itself.
struct TlsClient
{
    explicit TlsClient(quint16 port) : fd(connectLoopback(port))
    {
        if (fd < 0)
            return;
        // The close_notify after the client's Finished must not wait for a delayed ACK.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssl = SSL_new(clientContext());
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            ok = true;
            suite = SSL_get_cipher_name(ssl);
        }
    }
    ~TlsClient()
    {
        if (ssl)
            SSL_free(ssl);
        closeFd(fd);
        // OpenSSL keeps its error queue per thread, and Handshaker opens many clients on one
        // thread. Emptying it stops the errors of one connection from lingering into the next.
        ERR_clear_error();
    }
    // Says the session ends (close_notify, then FIN) and reads until the server closes too.
    void finish()
    {
        // Called once, this sends close_notify without waiting for the peer's. The raw reads below
        // then take in whatever the server still sends, undecrypted, since the content does not
        // matter. Closing with unread bytes in the socket would make the kernel send a reset,
        // which could cost the server data it has not read yet.
        if (ok)
            SSL_shutdown(ssl);
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    int fd;
    SSL *ssl = nullptr;
    bool ok = false;
    std::string suite;
};

// Connects, writes total bytes cycling through pattern over TLS, says close_notify, closes.
class TlsFlooder
{
public:
    TlsFlooder(quint16 port, QByteArray pattern, qint64 total) : mPattern(std::move(pattern))
    {
        // The thread uses the other members, so mThread is declared last: they are all initialized
        // before it starts.
        mThread = std::thread([this, port, total] {
            // Taken before the connect, so the flood's rate includes the connection and the
            // handshake.
            startNs = nowNs();
            TlsClient client(port);
            mFd = client.fd;
            suite = client.suite;
            qint64 sent = 0;
            qsizetype offset = 0;
            while (client.ok && sent < total) {
                // A write ends at the end of the pattern or of the total, whichever comes first.
                // With a 1 MiB pattern and 64 MiB to send, that makes 64 writes of 1048576 bytes,
                // with offset back at 0 after each.
                const int n = int(std::min<qint64>(total - sent, mPattern.size() - offset));
                if (SSL_write(client.ssl, mPattern.constData() + offset, n) != n)
                    break;
                sent += n;
                offset = (offset + n) % mPattern.size();
                written = sent;
            }
            client.finish();
            // Cleared before client goes out of scope and closes the descriptor. From here on
            // abort() finds -1, not a number that the system may have given to another file or
            // socket.
            mFd = -1;
        });
    }
    ~TlsFlooder()
    {
        abort();
        if (mThread.joinable())
            mThread.join();
    }
    void abort()
    {
        // Shutting down both directions makes a write or read blocked in the thread return, so
        // that the join in the destructor or in startAt() can end. The descriptor itself stays
        // open, as closing it is the business of the client in the thread.
        const int fd = mFd;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Read after the thread has ended.
    qint64 startAt()
    {
        // suite is a plain string written by the thread, so it may be read only after this join,
        // which also settles written. The scenarios therefore call startAt() before they look at
        // either.
        if (mThread.joinable())
            mThread.join();
        return startNs;
    }

    std::atomic<qint64> startNs{0};
    std::atomic<qint64> written{0};
    std::string suite;

private:
    QByteArray mPattern;
    std::atomic<int> mFd{-1};
    std::thread mThread;
};

// count connections one after another: connect, handshake, close both ways, next.
class Handshaker
{
public:
    Handshaker(quint16 port, int count)
    {
        mThread = std::thread([this, port, count] {
            startNs = nowNs();
            for (int i = 0; i < count && !stop; ++i) {
                TlsClient client(port);
                // A failed handshake adds nothing and does not end the loop, so completed can fall
                // short of count. finish() then waits for the server's close, which makes the time
                // of each connection run from connect to both ends closed.
                completed += client.ok;
                client.finish();
            }
            // Set last, as the sign that all connections are through: the waiting side polls it
            // for a value other than zero.
            endNs = nowNs();
        });
    }
    ~Handshaker()
    {
        // Looked at between connections, so the join still waits for the one under way.
        stop = true;
        mThread.join();
    }

    std::atomic<qint64> startNs{0};
    std::atomic<qint64> endNs{0};
    std::atomic<int> completed{0};
    std::atomic<bool> stop{false};

private:
    std::thread mThread;
};

// ---- socat as the reference, spawned directly so that a thread sees it end at once.

bool listening(quint16 port)
{
    // Looks in the kernel's table instead of trying to connect, because a trial connection would
    // use up the single session that a socat listener without fork accepts, or one of those
    // s_server counts.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

// Runs an outside program with up to two threads beside it: one waits for its exit and stamps the
// time, the other counts what it writes. The end time is thus taken as the program ends, however
// rarely or late the owner looks. If the spawn fails, mPid is -1, no waiting thread starts and
// exitNs stays 0.
class Reference
{
public:
    // What socat writes is counted when countOutput is set, else it goes to /dev/null.
    explicit Reference(const QStringList &arguments, bool countOutput = false,
                       const char *program = "socat")
    {
        mProgram = program;
        std::vector<std::string> args{program};
        for (const QString &a : arguments)
            args.push_back(a.toStdString());
        // argv points into the strings of args, so args must not change from here until the spawn.
        // The list has to end with a null pointer.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Both ends close themselves in the spawned program, while the copy that dup2 makes as its
        // standard output stays open. The pipe is then enlarged to 1 MiB, as large as the reader's
        // buffer, so the program is held up less by waiting for the reader.
        if (countOutput && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
            ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (posix_spawnp(&mPid, program, &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go, or the reader would never see the end of
        // the output after the program has exited.
        if (pipeFds[1] >= 0)
            ::close(pipeFds[1]);
        if (pipeFds[0] >= 0) {
            mReader = std::thread([this, fd = pipeFds[0]] {
                std::vector<char> buffer(1 << 20);
                ssize_t r;
                // An interrupted read returns -1 and is tried again; max() keeps that -1 out of
                // the count.
                while ((r = ::read(fd, buffer.data(), buffer.size())) > 0 ||
                       (r < 0 && errno == EINTR))
                    output += std::max<ssize_t>(r, 0);
                ::close(fd);
            });
        }
        if (mPid > 0) {
            mWaiter = std::thread([this] {
                int status = 0;
                while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
                }
                exitNs = nowNs();
                // An end by signal becomes 128 plus its number, 143 for SIGTERM, so it cannot pass
                // for exit code 0.
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            });
        }
    }
    ~Reference()
    {
        // A listener that forks does not end by itself, so it is told to. The waiting thread is
        // joined first; the end of the program then closes the pipe and lets the reader finish.
        if (mPid > 0 && exitNs == 0)
            ::kill(mPid, SIGTERM);
        if (mWaiter.joinable())
            mWaiter.join();
        if (mReader.joinable())
            mReader.join();
    }
    bool waitListening(quint16 port)
    {
        // Up to 5000 looks with 2 ms between them, so about ten seconds at least. It gives up at
        // once if the program could not be started or has already ended.
        for (int i = 0; i < 5000 && mPid > 0 && exitNs == 0; ++i) {
            if (listening(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::fprintf(stderr, "bench: %s is not listening on %d\n", mProgram, port);
        return false;
    }
    // Blocks; for a child that has no window to keep running.
    bool waitExit(int timeoutMs)
    {
        // Only the wait is as coarse as the 1 ms sleep. Callers take the end time from exitNs, so
        // the rate does not suffer from it.
        const qint64 until = nowNs() + qint64(timeoutMs) * 1000000;
        while (exitNs == 0 && nowNs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return exitNs != 0;
    }
    // Whatever socat still writes has been counted once it has ended.
    qint64 outputBytes()
    {
        // While the program runs, this must not join, as the reader would block until the output
        // ends. In that case, as after a timeout, the count so far is returned.
        if (exitNs != 0 && mReader.joinable())
            mReader.join();
        return output;
    }

    std::atomic<qint64> exitNs{0};
    std::atomic<int> exitCode{-1};
    std::atomic<qint64> output{0};

private:
    const char *mProgram;
    pid_t mPid = -1;
    std::thread mWaiter, mReader;
};

// socat's TLS listener with the bench's pair, on 127.0.0.1 only.
QString socatListener(quint16 port, const QString &options = QString())
{
    // options is appended as it stands and so has to bring its own comma, as ",fork" does. Without
    // fork the listener takes one connection and ends with it, which the flood and send scenarios
    // use as their end of timing. The last three places are filled in one call, so a percent sign
    // in a path is not taken for a place.
    return QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,cert=%2,key=%3,verify=0%4")
        .arg(port)
        .arg(tlsFile("cert.pem"), tlsFile("key.pem"), options);
}

// ---- The window, with the bench's pair chosen in its TLS preferences.

struct TlsWindow : Window
{
    TlsWindow()
        : Window([](frmMain &w) {
              TlsPreferences tls;
              tls.certificateFile = tlsFile("cert.pem");
              tls.keyFile = tlsFile("key.pem");
              tls.versions = TlsPreferences::Versions::Tls13;
              tls.save(*w.preferences());
          })
    {}

    // Listen with TLS on line 0 at 127.0.0.1, a port the system picks.
    quint16 listenWithTls()
    {
        w->txtIP->setText(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system choose, so the real port is read back from the line. A result of
        // 0 means that there is no listening line.
        w->txtPort->setText(QStringLiteral("0"));
        trigger("actListenTls");
        return w->Winsock[0] ? quint16(w->Winsock[0]->localPort()) : 0;
    }

    // Whether a handshake was logged with TLS 1.3 and the suite asked for.
    bool loggedSuite() const
    {
        return w->txtLog->text().contains(QStringLiteral("TLS 1.3, ") + QLatin1String(Suite));
    }
};

// ---- Row 1: a flood into a TLS listener.

int tlsFloodWindow()
{
    TlsWindow win;
    const quint16 port = win.listenWithTls();
    const qint64 total = tlsBytes();
    qint64 received = 0;
    int arrivals = 0;
    bool suiteOk = false;
    qint64 endNs = 0;
    QEventLoop loop;
    // Declared after the variables that its slots capture and so destroyed before them, which cuts
    // the connections while those variables still exist.
    QObject context;
    // After the window's own handlers: the accepted line is line 1.
    QObject::connect(win.w->Winsock[0], &SocketLine::connectionRequest, &context, [&] {
        Line *line = win.w->Winsock[1];
        if (!line)
            return;
        QObject::connect(line, &SocketLine::encrypted, &context,
                         [&](int, const QSslConfiguration &session) {
                             suiteOk = session.sessionProtocol() == QSsl::TlsV1_3 &&
                                       session.sessionCipher().name() == QLatin1String(Suite);
                         });
        QObject::connect(line, &SocketLine::dataArrival, &context, [&] {
            received += win.lastRecv();
            ++arrivals;
        });
        QObject::connect(line, &SocketLine::peerClosed, &context, [&] {
            endNs = nowNs();
            loop.quit();
        });
    });
    LatenessProbe probe;
    probe.start();
    // Started after the slots are connected and the probe is running, so that neither the first
    // bytes nor the handshake go unobserved.
    TlsFlooder flood(port, noise(1 << 20), total);
    QTimer::singleShot(capMs(), &loop, &QEventLoop::quit);
    loop.exec();
    // The loop ends through peerClosed or through the timer, and only peerClosed sets endNs.
    const bool capped = endNs == 0;
    if (capped) {
        endNs = nowNs();
        // With the event loop over, nothing reads the line any more and the flooding thread could
        // stay blocked in a write. The join inside startAt() needs it to be cut loose first.
        flood.abort();
    }
    const qint64 startNs = flood.startAt();
    // Bytes over seconds, in units of a million: 268435456 bytes in half a second give 536.9 MB/s.
    report("rate", received / ((endNs - startNs) / 1e9) / 1e6);
    report("late", probe.worstMs());
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    report("arrivals", arrivals);
    report("capped", capped);
    // Besides the byte counts on both sides, client and window must each have seen the requested
    // suite, so that a flood over another cipher does not count as a comparison.
    report("intact", !capped && received == total && flood.written == total &&
                         flood.suite == Suite && suiteOk);
    return 0;
}

int tlsFloodSocat()
{
    const quint16 port = freePort();
    // -u carries data one way, from the listener to the file. The process ends with its one
    // session, and its exit is the end of the measurement.
    Reference sink({QStringLiteral("-u"), socatListener(port), QStringLiteral("OPEN:/dev/null")});
    if (!sink.waitListening(port))
        return 1;
    const qint64 total = tlsBytes();
    TlsFlooder flood(port, noise(1 << 20), total);
    const bool done = sink.waitExit(capMs());
    const qint64 endNs = done ? qint64(sink.exitNs) : nowNs();
    if (!done)
        flood.abort();
    const qint64 startNs = flood.startAt();
    // socat reports no byte count here, so the rate rests on what the client wrote. Its exit code
    // of 0 is what stands for having received it.
    report("rate", flood.written / ((endNs - startNs) / 1e9) / 1e6);
    report("intact", done && sink.exitCode == 0 && flood.written == total && flood.suite == Suite);
    return 0;
}

// ---- Row 2: Send File to socat's TLS listener, which writes what it gets to a counter.

int tlsSendWindow()
{
    const QString path = tlsFile("send.bin");
    const qint64 size = QFile(path).size();
    const quint16 port = freePort();
    Reference sink({QStringLiteral("-u"), socatListener(port), QStringLiteral("STDOUT")}, true);
    if (!sink.waitListening(port))
        return 1;
    TlsWindow win;
    // Answers the file dialog with the path, as nobody is there to choose one.
    win.w->fileDialogHook = [&](const QString &, bool) { return path; };
    win.w->txtIPConnect->setText(QStringLiteral("127.0.0.1"));
    win.w->txtCRemotePort->setText(QString::number(port));
    win.trigger("actConnectTls");
    // The new connection is taken to be the last row of the list. An empty list gives -1, and the
    // scenario ends with exit code 1 as it does when encryption is not reached within ten seconds.
    const int rows = win.w->ListView1->topLevelItemCount();
    const int n = rows > 0 ? win.w->rowLine(rows - 1) : -1;
    if (n < 0 ||
        !waitUntil([&] { return win.w->Winsock[n] && win.w->Winsock[n]->isEncrypted(); }, 10000))
        return 1;
    const bool suiteOk = win.loggedSuite();
    QTreeWidgetItem *row = win.w->ListView1->topLevelItem(win.w->findRow(n));
    row->setSelected(true);
    QObject context;
    // Close as a user would on Send Complete; the listener ends when the session does.
    QObject::connect(win.w->Winsock[n], &SocketLine::sendComplete, &context, [&] {
        // Runs from the event loop, after every handler of sendComplete has returned, so the line
        // is not closed in the middle of its own signal. The row is looked up again by line number
        // instead of through the earlier pointer.
        QTimer::singleShot(0, &context, [&] {
            win.w->ListView1->clearSelection();
            win.w->ListView1->topLevelItem(win.w->findRow(n))->setSelected(true);
            win.w->cmdClose_Click();
        });
    });
    // The connection is already encrypted, so this rate leaves out the handshake.
    const qint64 startNs = nowNs();
    win.trigger("actSendFile");
    // Not sink.waitExit(), which would block the thread that the window needs for sending.
    const bool done = waitUntil([&] { return sink.exitNs != 0; }, capMs());
    const qint64 endNs = done ? qint64(sink.exitNs) : nowNs();
    // Once the listener has ended, this joins its reader, so the count is complete when it is
    // compared with the file size.
    const qint64 got = sink.outputBytes();
    report("rate", got / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && got == size && suiteOk);
    report("hwm", procStatusKb("VmHWM") / 1024.0);
    return 0;
}

int tlsSendSocat()
{
    const QString path = tlsFile("send.bin");
    const qint64 size = QFile(path).size();
    const quint16 port = freePort();
    Reference sink({QStringLiteral("-u"), socatListener(port), QStringLiteral("STDOUT")}, true);
    if (!sink.waitListening(port))
        return 1;
    // Taken before the sender is spawned, so unlike in tlsSendWindow() the time also covers the
    // start of a process, the connect and the handshake.
    const qint64 startNs = nowNs();
    Reference sender({QStringLiteral("-u"), QStringLiteral("FILE:") + path,
                      QStringLiteral("OPENSSL:127.0.0.1:%1,verify=0").arg(port)});
    const bool done = sink.waitExit(capMs());
    const qint64 endNs = done ? qint64(sink.exitNs) : nowNs();
    const qint64 got = sink.outputBytes();
    report("rate", got / ((endNs - startNs) / 1e9) / 1e6);
    report("delivered", done && got == size && sink.exitCode == 0);
    return 0;
}

// ---- Row 3: a plaintext flood into a plain reader whose sockets are QSslSockets or not.

class ReaderServer final : public QTcpServer
{
public:
    explicit ReaderServer(bool sslSockets) : mSsl(sslSockets) {}

protected:
    // Replaces the server's own creation of a QTcpSocket. A QSslSocket on which no encryption is
    // started passes plain data, so both kinds read the same flood. addPendingConnection() is
    // needed for nextPendingConnection() to find the socket, and the server as parent deletes it.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = mSsl ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }

private:
    bool mSsl;
};

int floodReader(bool sslSockets)
{
    ReaderServer server(sslSockets);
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
            // Takes what is still buffered when the connection ends, so that the total can be
            // compared exactly with the bytes sent.
            received += socket->readAll().size();
            endNs = nowNs();
            loop.quit();
        });
    });
    const FloodSpan span =
        floodUntilClosed(server.serverPort(), noise(1 << 20), total, loop, endNs);
    report("rate", received / ((span.endNs - span.startNs) / 1e9) / 1e6);
    report("intact", !span.capped && received == total);
    return 0;
}

// ---- Row 4: handshakes one after another.

int handshakesWindow()
{
    TlsWindow win;
    const quint16 port = win.listenWithTls();
    int encrypted = 0;
    // The slot scans all lines at each request, so this set keeps a line from being connected
    // twice, which would count one handshake twice. A deleted line has to leave the set, because a
    // later one may be allocated at the same address and would then be passed over.
    QSet<Line *> watched;
    QObject context;
    QObject::connect(win.w->Winsock[0], &SocketLine::connectionRequest, &context, [&] {
        for (int n = 1; n < frmMain::LineCount; ++n) {
            Line *line = win.w->Winsock[n];
            if (!line || watched.contains(line))
                continue;
            watched.insert(line);
            QObject::connect(line, &SocketLine::encrypted, &context, [&] { ++encrypted; });
            QObject::connect(line, &QObject::destroyed, &context,
                             [&, line] { watched.remove(line); });
        }
    });
    // Counted with the listener already open and before the first client, so that the number
    // afterwards must match it exactly. The client's sockets belong to this process too and count
    // as well.
    const int fdBefore = openDescriptors();
    Handshaker client(port, Handshakes);
    waitUntil([&] { return client.endNs != 0; }, capMs());
    const bool finished = client.endNs != 0;
    const qint64 endNs = finished ? qint64(client.endNs) : nowNs();
    // The window may still be closing its last lines when the client is through, so it gets up to
    // ten seconds to free each line and return to the earlier number of descriptors.
    const bool released = waitUntil(
        [&] {
            for (int n = 1; n < frmMain::LineCount; ++n) {
                if (win.w->mLineInUse[n])
                    return false;
            }
            return openDescriptors() == fdBefore;
        },
        10000);
    // The time for one handshake: 500 completed in 1500 ms give 3. With none completed the divisor
    // is 1, not zero.
    report("per_ms", (endNs - client.startNs) / 1e6 / std::max(1, int(client.completed)));
    report("completed", client.completed);
    report("encrypted", encrypted);
    report("fd_before", fdBefore);
    report("fd_after", openDescriptors());
    report("released", released && finished);
    return 0;
}

// socat forks for each connection; openssl s_server answers one after another in one process.
int handshakesReference(bool openssl)
{
    const quint16 port = freePort();
    const QStringList socat{QStringLiteral("-u"), socatListener(port, QStringLiteral(",fork")),
                            QStringLiteral("OPEN:/dev/null")};
    // Standard input of a Reference is /dev/null and ends at once; -ign_eof keeps s_server from
    // taking that as a wish to stop.
    const QStringList sServer{QStringLiteral("s_server"),
                              QStringLiteral("-accept"),
                              QStringLiteral("127.0.0.1:%1").arg(port),
                              QStringLiteral("-cert"),
                              tlsFile("cert.pem"),
                              QStringLiteral("-key"),
                              tlsFile("key.pem"),
                              QStringLiteral("-quiet"),
                              QStringLiteral("-ign_eof"),
                              QStringLiteral("-naccept"),
                              QString::number(Handshakes)};
    Reference server(openssl ? sServer : socat, false, openssl ? "openssl" : "socat");
    if (!server.waitListening(port))
        return 1;
    // Declared after the server and so destroyed before it: the connection under way can still
    // finish against a running server.
    Handshaker client(port, Handshakes);
    const qint64 until = nowNs() + qint64(capMs()) * 1000000;
    while (client.endNs == 0 && nowNs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const qint64 endNs = client.endNs != 0 ? qint64(client.endNs) : nowNs();
    report("per_ms", (endNs - client.startNs) / 1e6 / std::max(1, int(client.completed)));
    report("completed", client.completed);
    return 0;
}

// ---- The parent's part.

bool makePair(const QString &dir)
{
    // -nodes leaves the key without a passphrase, which no server in an unattended run could be
    // given.
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"), dir + QStringLiteral("/cert.pem"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // The order matters: exit status and code mean something only once the process has finished.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

bool makeTlsSendFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk = noise(1 << 20);
    // tlsBytes() is a multiple of the 1 MiB chunk, so the file gets exactly that size, in 64 or
    // 256 writes.
    for (qint64 written = 0; written < tlsBytes(); written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

} // namespace

void tlsRows(int reps, QList<Row> &rows, QStringList &notes)
{
    // Deleted with its files on return. By then no child needs it, as runChildProcess() waits for
    // each one to end.
    QTemporaryDir dir;
    if (!makePair(dir.path()) || !makeTlsSendFile(dir.filePath(QStringLiteral("send.bin")))) {
        std::fprintf(stderr, "bench: cannot make the TLS files in %s\n", qPrintable(dir.path()));
        return;
    }
    // Has to come before the first child, which inherits the environment as it is at its start and
    // finds its files through tlsFile().
    qputenv(TlsDirVariable, QFile::encodeName(dir.path()));
    QList<Figures> fs, fw, ss, sw, pt, ps, pw, hs, ho, hw;
    // Reference and window take turns within each round, so a slow spell of the machine tends to
    // fall on both and not on one side of a ratio.
    for (int r = 0; r < reps; ++r) {
        progress("TLS flood");
        fs.append(runChildProcess(QStringLiteral("tls-flood-socat")));
        fw.append(runChildProcess(QStringLiteral("tls-flood-window")));
        progress("TLS Send File");
        ss.append(runChildProcess(QStringLiteral("tls-send-socat")));
        sw.append(runChildProcess(QStringLiteral("tls-send-window")));
        progress("plaintext flood, QTcpSocket and QSslSocket readers");
        pt.append(runChildProcess(QStringLiteral("tls-plain-reader-tcp")));
        ps.append(runChildProcess(QStringLiteral("tls-plain-reader-ssl")));
        pw.append(runChildProcess(QStringLiteral("flood-window-random")));
        progress("TLS handshakes");
        hs.append(runChildProcess(QStringLiteral("tls-handshakes-socat")));
        hw.append(runChildProcess(QStringLiteral("tls-handshakes-window")));
        ho.append(runChildProcess(QStringLiteral("tls-handshakes-openssl")));
    }
    const Figures FS = medianOf(fs), FW = medianOf(fw), SS = medianOf(ss), SW = medianOf(sw),
                  PT = medianOf(pt), PS = medianOf(ps), PW = medianOf(pw), HS = medianOf(hs),
                  HO = medianOf(ho), HW = medianOf(hw);
    const auto v = value;
    const QString mib = QStringLiteral("%1 MiB").arg(tlsBytes() >> 20);
    const auto mbs = [](double rate) { return num(rate) + QStringLiteral(" MB/s"); };

    {
        // If both sides failed, their rates would be -1 each and the ratio 1, which passes the
        // target. The test of the flags with "> 0" is what keeps such a row from holding.
        const double ratio = v(FW, "rate") / v(FS, "rate");
        const bool intact = v(FW, "intact") > 0 && v(FS, "intact") > 0;
        rows.append({QStringLiteral("T1a"),
                     QStringLiteral("flood of %1 into a Listen-with-TLS line (TLS 1.3, %2)")
                         .arg(mib, QLatin1String(Suite)),
                     mbs(v(FW, "rate")) + (intact ? QString() : QStringLiteral(" (CHECK FAILED)")),
                     mbs(v(FS, "rate")) + QStringLiteral(" (socat TLS listener)"), num(ratio, 2),
                     QStringLiteral("≥ 0.7"), ratio >= 0.7 && intact});
        rows.append({QStringLiteral("T1b"),
                     QStringLiteral("worst lateness of a 10 ms timer during T1a"),
                     num(v(FW, "late")) + QStringLiteral(" ms"), QString(), QString(),
                     QStringLiteral("≤ 50 ms"), v(FW, "late") <= 50});
        rows.append({QStringLiteral("T1c"), QStringLiteral("peak resident memory during T1a"),
                     num(v(FW, "hwm")) + QStringLiteral(" MB"), QString(), QString(),
                     QStringLiteral("≤ 150 MB"), v(FW, "hwm") <= 150});
    }
    {
        const double ratio = v(SW, "rate") / v(SS, "rate");
        const bool delivered = v(SW, "delivered") > 0 && v(SS, "delivered") > 0;
        rows.append(
            {QStringLiteral("T2"),
             QStringLiteral("Send File of %1 on a Connect-with-TLS line to socat's TLS listener")
                 .arg(mib),
             mbs(v(SW, "rate")) + (delivered ? QString() : QStringLiteral(" (NOT DELIVERED)")),
             mbs(v(SS, "rate")) + QStringLiteral(" (socat sending the file)"), num(ratio, 2),
             QStringLiteral("≥ 0.7"), ratio >= 0.7 && delivered});
    }
    {
        const QString flood = QStringLiteral("%1 MiB").arg(floodBytes() >> 20);
        const bool intact = v(PW, "intact") > 0 && v(PT, "intact") > 0 && v(PS, "intact") > 0;
        const double tcp = v(PW, "rate") / v(PT, "rate");
        const double ssl = v(PW, "rate") / v(PS, "rate");
        // Compares the two plain readers with each other, without the window, to show how much of
        // the gap between T3a and T3b is due to the socket class.
        const double sockets = v(PS, "rate") / v(PT, "rate");
        rows.append({QStringLiteral("T3a"),
                     QStringLiteral("plaintext flood of %1, random bytes, into a Listen line, "
                                    "against a QTcpSocket reader")
                         .arg(flood),
                     mbs(v(PW, "rate")) + (intact ? QString() : QStringLiteral(" (CHECK FAILED)")),
                     mbs(v(PT, "rate")) + QStringLiteral(" (QTcpSocket)"), num(tcp, 2),
                     QStringLiteral("≥ 0.5"), tcp >= 0.5 && intact});
        rows.append({QStringLiteral("T3b"),
                     QStringLiteral("the same flood against a QSslSocket reader that never "
                                    "encrypts"),
                     mbs(v(PW, "rate")), mbs(v(PS, "rate")) + QStringLiteral(" (QSslSocket)"),
                     num(ssl, 2), QStringLiteral("≥ 0.5"), ssl >= 0.5 && intact});
        rows.append({QStringLiteral("T3c"),
                     QStringLiteral("what a plain QSslSocket costs a reader: QSslSocket reader "
                                    "against QTcpSocket reader"),
                     mbs(v(PS, "rate")), mbs(v(PT, "rate")), num(sockets, 2),
                     QStringLiteral("none"), true});
    }
    {
        const double ratio = v(HW, "per_ms") / v(HS, "per_ms");
        // A fast window alone is not enough for T4. Both sides must have completed all 500
        // connections, and the window must have logged as many as encrypted and given back every
        // descriptor and line.
        const bool clean = v(HW, "completed") == Handshakes && v(HW, "encrypted") == Handshakes &&
                           v(HS, "completed") == Handshakes &&
                           v(HW, "fd_after") == v(HW, "fd_before") && v(HW, "released") > 0;
        rows.append({QStringLiteral("T4"),
                     QStringLiteral("%1 TLS handshakes in a row against a Listen-with-TLS line "
                                    "(%2 done), descriptors %3 → %4")
                         .arg(Handshakes)
                         .arg(v(HW, "encrypted"))
                         .arg(v(HW, "fd_before"))
                         .arg(v(HW, "fd_after")),
                     num(v(HW, "per_ms"), 2) + QStringLiteral(" ms per handshake"),
                     num(v(HS, "per_ms"), 2) + QStringLiteral(" ms (socat TLS listener, fork)"),
                     num(ratio, 2), QStringLiteral("≤ 1.5, clean"), ratio <= 1.5 && clean});
        // Not a target: how the window stands against a server that neither forks nor shows.
        const double lean = v(HW, "per_ms") / v(HO, "per_ms");
        rows.append({QStringLiteral("T4b"),
                     QStringLiteral("the same handshakes against openssl s_server (%1 done)")
                         .arg(v(HO, "completed")),
                     num(v(HW, "per_ms"), 2) + QStringLiteral(" ms per handshake"),
                     num(v(HO, "per_ms"), 2) + QStringLiteral(" ms (openssl s_server)"),
                     num(lean, 2), QStringLiteral("none"), true});
    }
    notes.append(QStringLiteral("TLS: arrivals per flood %1; peak memory during T2 %2 MB")
                     .arg(num(v(FW, "arrivals"), 0), num(v(SW, "hwm"), 0)));
}

// The names have to match those that tlsRows() passes to runChildProcess(). A scenario that
// returns 1 has printed no figures, so its values reach the rows as -1.
Children tlsChildren()
{
    return {
        {"tls-flood-window", [] { return tlsFloodWindow(); }},
        {"tls-flood-socat", [] { return tlsFloodSocat(); }},
        {"tls-send-window", [] { return tlsSendWindow(); }},
        {"tls-send-socat", [] { return tlsSendSocat(); }},
        {"tls-plain-reader-tcp", [] { return floodReader(false); }},
        {"tls-plain-reader-ssl", [] { return floodReader(true); }},
        {"tls-handshakes-window", [] { return handshakesWindow(); }},
        {"tls-handshakes-socat", [] { return handshakesReference(false); }},
        {"tls-handshakes-openssl", [] { return handshakesReference(true); }},
    };
}

} // namespace bench
