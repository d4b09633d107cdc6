// Runs every scenario in a child process of its own (so each has its own peak
// memory), the window and its plain Qt baseline taking turns, and prints one table.

#include "filescenarios.h"
#include "probes.h"
#include "relayscenarios.h"
#include "scenarios.h"
#include "standinscenarios.h"
#include "table.h"
#include "tlsscenarios.h"
#include "typingscenarios.h"
#include "udpscenarios.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

using namespace bench;

// Unset, non-numeric, zero and negative values all fall back to 5; "3" gives 3 and "0" gives 5.
int reps()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("PEERLANE_BENCH_REPS", &ok);
    return ok && n > 0 ? n : 5;
}

// Takes the text after the colon of the first "model name" line. Machines whose cpuinfo has no
// such line, or that have no such file, give "unknown".
QString cpuModel()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QStringLiteral("unknown");
}

// Other work on the machine moves every figure; the table says how much there was.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The line holds more than the averages: "0.52 0.58 0.59 1/467 1234" becomes "0.52 0.58 0.59".
    // It is read when the table's heading is printed, after the groups have run, so the
    // benchmark's own load is part of it.
    const QList<QByteArray> fields = file.readAll().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

// Rows 1-14: the window against plain Qt loops, and the floods also against socat.
void coreRows(int n, QList<Row> &rows, QStringList &notes)
{
    // In this function the switch affects just the size named in the row texts; the children see
    // the same environment and choose their own sizes.
    const bool quick = qEnvironmentVariableIntValue("PEERLANE_BENCH_QUICK") != 0;
    QList<Figures> fwl, fpl, fwr, fpr, fwh, sw, sp, cw, cp, suw, sub, logs, waits;
    QList<Figures> recw, recp, capw, sfw, sfp, typw, type, socat, socatFile;
    // One file for every Send File run, deleted at the end.
    QTemporaryDir sendFileDir;
    const QString sendFile = sendFileDir.filePath(QStringLiteral("send-file.bin"));
    // A failure is reported but does not stop the other scenarios, which do not need this file.
    if (!bench::makeSendFile(sendFile))
        std::fprintf(stderr, "bench: cannot make %s\n", qPrintable(sendFile));
    // Has to be set before the first child starts, because a child gets a copy of the environment
    // as it is at that moment.
    qputenv(bench::SendFileVariable, QFile::encodeName(sendFile));
    // A round runs each of these scenarios once, so a slow change in the machine's load falls on a
    // window and its reference alike. With n = 5 each of these lists ends up with five sets of
    // figures.
    for (int r = 0; r < n; ++r) {
        progress("flood, 80-character lines");
        fpl.append(runChildProcess(QStringLiteral("flood-plain-lines")));
        fwl.append(runChildProcess(QStringLiteral("flood-window-lines")));
        // socat, the text view, the Hex view and recording in turn, each beside its reference.
        progress("flood, random bytes: socat, plain reader, text view, Hex view");
        socat.append(runChildProcess(QStringLiteral("flood-socat")));
        fpr.append(runChildProcess(QStringLiteral("flood-plain-random")));
        fwr.append(runChildProcess(QStringLiteral("flood-window-random")));
        fwh.append(runChildProcess(QStringLiteral("flood-window-hex")));
        progress("flood into a recording line: socat to a file, plain reader, window");
        socatFile.append(runChildProcess(QStringLiteral("record-socat")));
        recp.append(runChildProcess(QStringLiteral("record-plain")));
        recw.append(runChildProcess(QStringLiteral("record-window")));
        progress("flood into a capturing line");
        capw.append(runChildProcess(QStringLiteral("capture-window")));
        progress("send of 64 MiB");
        sp.append(runChildProcess(QStringLiteral("send-plain")));
        sw.append(runChildProcess(QStringLiteral("send-window")));
        progress("2 000 connects");
        cp.append(runChildProcess(QStringLiteral("connects-plain")));
        cw.append(runChildProcess(QStringLiteral("connects-window")));
        progress("AddLog");
        logs.append(runChildProcess(QStringLiteral("addlog")));
        progress("Send File");
        sfp.append(runChildProcess(QStringLiteral("sendfile-plain")));
        sfw.append(runChildProcess(QStringLiteral("sendfile-window")));
        progress("typing into a send pane holding a large paste");
        type.append(runChildProcess(QStringLiteral("typing-empty")));
        typw.append(runChildProcess(QStringLiteral("typing-window")));
    }
    // Up to 1 GiB in size and no longer needed, so it goes before the remaining runs instead of
    // waiting for the folder's destructor.
    QFile::remove(sendFile);
    progress("send waiting behind a peer that reads nothing");
    // Run once whatever n is; the median of a single run is that run.
    waits.append(runChildProcess(QStringLiteral("sendwait")));
    progress("start-up");
    // At least five pairs even when fewer repetitions are asked for: n = 1 still gives five, n = 8
    // gives eight.
    for (int r = 0; r < std::max(n, 5); ++r) {
        sub.append(runStartupProcess(QStringLiteral("startup-button")));
        suw.append(runStartupProcess(QStringLiteral("startup-window")));
    }
    const Figures FWL = medianOf(fwl), FPL = medianOf(fpl), FWR = medianOf(fwr),
                  FPR = medianOf(fpr), SW = medianOf(sw), SP = medianOf(sp), CW = medianOf(cw),
                  CP = medianOf(cp), SUW = medianOf(suw), SUB = medianOf(sub), LOG = medianOf(logs),
                  WAIT = medianOf(waits), FWH = medianOf(fwh);
    const auto v = value;

    const QString mib = quick ? QStringLiteral("64 MiB") : QStringLiteral("512 MiB");
    // Adds one throughput row. It holds when three things are true: the window reaches target
    // times the reference's rate, the window's data arrived intact, and the reference itself is
    // complete. At 900 MB/s against 1500 MB/s the ratio is 0.60, which meets a target of 0.5 but
    // not one of 0.85.
    const auto flood = [&](const char *id, const QString &what, const Figures &w, const Figures &p,
                           double target = 0.5, const QString &reference = QString()) {
        const double ratio = v(w, "rate") / v(p, "rate");
        QString note;
        // The cap is tested first because a capped run may also count as not intact, and the time
        // cap is the more useful explanation.
        if (v(w, "capped") > 0)
            note = QStringLiteral(" (stopped at the time cap)");
        else if (v(w, "intact") < 1)
            note = QStringLiteral(" (DATA CHECK FAILED)");
        // A reference that did not get everything is no reference.
        const bool fair = v(p, "intact") != 0 && v(p, "capped") <= 0;
        rows.append({QLatin1String(id), what, num(v(w, "rate")) + QStringLiteral(" MB/s") + note,
                     num(v(p, "rate")) + QStringLiteral(" MB/s") + reference +
                         (fair ? QString() : QStringLiteral(" (REFERENCE INCOMPLETE)")),
                     num(ratio, 2), QStringLiteral("≥ ") + QString::number(target),
                     ratio >= target && v(w, "intact") > 0 && fair});
    };
    const Figures SOCAT = medianOf(socat), SOCATFILE = medianOf(socatFile);
    flood("1", QStringLiteral("flood of %1, 80-character lines, into an In line").arg(mib), FWL,
          FPL);
    flood("2", QStringLiteral("flood of %1, random bytes with NULs, no line ends").arg(mib), FWR,
          FPR);
    // Reuses the runs of row 2 with another reference, so no further children are started. The
    // target is higher because socat replaces the plain Qt reader here.
    flood("2s", QStringLiteral("the flood of 2 against socat into /dev/null"), FWR, SOCAT, 0.85,
          QStringLiteral(" (socat)"));
    // The window's figure alone decides this row, against a fixed 50 ms; the reference is shown
    // for comparison and no ratio is formed.
    const auto late = [&](const char *id, const QString &what, const Figures &w, const Figures &p) {
        rows.append({QLatin1String(id), what, num(v(w, "late")) + QStringLiteral(" ms"),
                     num(v(p, "late")) + QStringLiteral(" ms"), QString(),
                     QStringLiteral("≤ 50 ms"), v(w, "late") <= 50});
    };
    late("3a", QStringLiteral("worst lateness of a 10 ms timer during 1"), FWL, FPL);
    late("3b", QStringLiteral("worst lateness of a 10 ms timer during 2"), FWR, FPR);
    // Judged like lateness, by a fixed limit on the window alone. A peak covers a process's whole
    // life, which is why a scenario needs a process to itself.
    const auto hwm = [&](const char *id, const QString &what, const Figures &w, const Figures &p) {
        rows.append({QLatin1String(id), what, num(v(w, "hwm")) + QStringLiteral(" MB"),
                     num(v(p, "hwm")) + QStringLiteral(" MB"), QString(),
                     QStringLiteral("≤ 150 MB"), v(w, "hwm") <= 150});
    };
    hwm("4a", QStringLiteral("peak resident memory during 1"), FWL, FPL);
    hwm("4b", QStringLiteral("peak resident memory during 2"), FWR, FPR);
    {
        // A cost that does not depend on the log's length gives a ratio near 1. First calls at 2.0
        // µs and last calls at 2.6 µs give 1.3, which holds; 3.2 µs would give 1.6 and fail.
        const double growth = v(LOG, "last_us") / v(LOG, "first_us");
        rows.append({QStringLiteral("5a"),
                     QStringLiteral("100 000 AddLog: per call, last tenth against first tenth"),
                     num(v(LOG, "last_us"), 2) + QStringLiteral(" µs"),
                     num(v(LOG, "first_us"), 2) + QStringLiteral(" µs (first tenth)"),
                     num(growth, 2), QStringLiteral("≤ 1.5"), growth <= 1.5});
        // Here the slower way is the numerator, so larger is better: 200 µs for a replacement
        // against 4 µs for a call is 50 times faster.
        const double speedup = v(LOG, "replace_us") / v(LOG, "call_us");
        rows.append({QStringLiteral("5b"),
                     QStringLiteral("AddLog per call against replacing the whole text"),
                     num(v(LOG, "call_us"), 2) + QStringLiteral(" µs"),
                     num(v(LOG, "replace_us"), 1) + QStringLiteral(" µs (setPlainText)"),
                     num(speedup, 0) + QStringLiteral("× faster"), QStringLiteral("≥ 20×"),
                     speedup >= 20});
    }
    // Low CPU use alone is not enough, because a send that is given up would also use little. The
    // row therefore needs the delivery too.
    rows.append({QStringLiteral("6"),
                 QStringLiteral("CPU while a send waits 3 s behind a peer that reads nothing"),
                 num(v(WAIT, "cpu_pct"), 2) + QStringLiteral(" % of a core") +
                     (v(WAIT, "delivered") > 0 ? QString() : QStringLiteral(" (NOT DELIVERED)")),
                 QString(), QString(), QStringLiteral("≤ 2 %"),
                 v(WAIT, "cpu_pct") <= 2 && v(WAIT, "delivered") > 0});
    {
        // An incomplete send does not hold however high its rate, since the rate alone does not
        // show that the text got through.
        const double ratio = v(SW, "rate") / v(SP, "rate");
        rows.append({QStringLiteral("7"), QStringLiteral("Send of a 64 MiB text to a reading peer"),
                     num(v(SW, "rate")) + QStringLiteral(" MB/s") +
                         (v(SW, "delivered") > 0 ? QString() : QStringLiteral(" (NOT DELIVERED)")),
                     num(v(SP, "rate")) + QStringLiteral(" MB/s (write loop)"), num(ratio, 2),
                     QStringLiteral("≥ 0.5"), ratio >= 0.5 && v(SW, "delivered") > 0});
    }
    {
        // A time per connection, so unlike the throughput rows a smaller ratio is better, and up
        // to three times the plain server's time is accepted.
        const double ratio = v(CW, "per_accept_ms") / v(CP, "per_accept_ms");
        // The counts must match exactly: 100 accepted and 1900 refused make up the 2 000 connects,
        // and each refusal must be both logged and seen as a reset. Equal descriptor counts before
        // and after show that the connections left none open.
        const bool clean = v(CW, "accepted") == 100 && v(CW, "refused_logged") == 1900 &&
                           v(CW, "reset") == 1900 && v(CW, "fd_after") == v(CW, "fd_before") &&
                           v(CW, "released") > 0;
        rows.append({QStringLiteral("8"),
                     QStringLiteral("2 000 connects: %1 accepted, %2 refused and logged "
                                    "(%3 reset), descriptors %4 → %5")
                         .arg(v(CW, "accepted"))
                         .arg(v(CW, "refused_logged"))
                         .arg(v(CW, "reset"))
                         .arg(v(CW, "fd_before"))
                         .arg(v(CW, "fd_after")),
                     num(v(CW, "per_accept_ms"), 2) + QStringLiteral(" ms per accepted"),
                     num(v(CP, "per_accept_ms"), 2) + QStringLiteral(" ms (QTcpServer)"),
                     num(ratio, 2), QStringLiteral("≤ 3, clean"), ratio <= 3 && clean});
    }
    {
        // Both start-up figures are set against a window with one button, so the cost of Qt itself
        // is in both sides of the ratio. A first frame at 120 ms against 100 ms gives 1.2 and
        // holds.
        const double ratio = v(SUW, "first_frame_ms") / v(SUB, "first_frame_ms");
        rows.append({QStringLiteral("9a"), QStringLiteral("start-up to the first painted frame"),
                     num(v(SUW, "first_frame_ms")) + QStringLiteral(" ms"),
                     num(v(SUB, "first_frame_ms")) + QStringLiteral(" ms (one button)"),
                     num(ratio, 2), QStringLiteral("≤ 1.5"), ratio <= 1.5});
        const double rss = v(SUW, "rss") / v(SUB, "rss");
        rows.append({QStringLiteral("9b"), QStringLiteral("resident memory at rest"),
                     num(v(SUW, "rss")) + QStringLiteral(" MB"),
                     num(v(SUB, "rss")) + QStringLiteral(" MB (one button)"), num(rss, 2),
                     QStringLiteral("≤ 1.5"), rss <= 1.5});
    }
    // Same peer and same plain reader as 2; only the data pane's view differs.
    flood("10a",
          QStringLiteral("flood of %1, random bytes, into a line whose data pane is in Hex view")
              .arg(mib),
          FWH, FPR);
    // The Hex view runs serve three comparisons: a plain reader, socat, and the text view. The
    // last one shows what the view alone costs, as the rest of the window is the same.
    flood("10s", QStringLiteral("the flood of 10a against socat into /dev/null"), FWH, SOCAT, 0.8,
          QStringLiteral(" (socat)"));
    flood("10t", QStringLiteral("the flood of 10a against the text view of 2"), FWH, FWR, 0.9,
          QStringLiteral(" (text view)"));
    late("10b", QStringLiteral("worst lateness of a 10 ms timer during 10a"), FWH, FPR);
    hwm("10c", QStringLiteral("peak resident memory during 10a"), FWH, FPR);

    {
        const Figures RW = medianOf(recw), RP = medianOf(recp), FW = medianOf(sfw),
                      FP = medianOf(sfp);
        // Recording adds its writes to the text view's work on the same thread, so it is
        // held to the text view of the same flood (2), not to a reader that only writes.
        flood("11",
              QStringLiteral("the flood of 2 into a line recording to a file, against the text "
                             "view of 2 without recording"),
              RW, FWR, 0.6, QStringLiteral(" (text view)"));
        {
            // This row and the next hold whatever their ratios are, because they have no target.
            // They show how much of the recording's speed is lost to the window and not to the
            // file.
            const double ratio = v(RW, "rate") / v(RP, "rate");
            rows.append({QStringLiteral("11p"),
                         QStringLiteral("the flood of 11 against a plain reader writing it to a "
                                        "file, for information"),
                         num(v(RW, "rate")) + QStringLiteral(" MB/s"),
                         num(v(RP, "rate")) + QStringLiteral(" MB/s (read, write to file)"),
                         num(ratio, 2), QStringLiteral("none"), true});
            const double socatRatio = v(RW, "rate") / v(SOCATFILE, "rate");
            // An incomplete socat recording is marked in the reference column but, unlike in the
            // flood rows, does not change the verdict.
            const bool fair = v(SOCATFILE, "intact") != 0 && v(SOCATFILE, "capped") <= 0;
            rows.append({QStringLiteral("11s"),
                         QStringLiteral("the flood of 11 against socat writing it to a file, "
                                        "for information"),
                         num(v(RW, "rate")) + QStringLiteral(" MB/s"),
                         num(v(SOCATFILE, "rate")) + QStringLiteral(" MB/s (socat to a file)") +
                             (fair ? QString() : QStringLiteral(" (REFERENCE INCOMPLETE)")),
                         num(socatRatio, 2), QStringLiteral("none"), true});
        }
        late("11b", QStringLiteral("worst lateness of a 10 ms timer during 11"), RW, RP);
        hwm("11c", QStringLiteral("peak resident memory during 11"), RW, RP);
        // Shifting by 20 turns bytes into MiB: 1 073 741 824 bytes become 1024. Taking it from
        // sendFileBytes() keeps the text in step with the file that was made.
        const QString size = QStringLiteral("%1 MiB").arg(bench::sendFileBytes() >> 20);
        const double sendRatio = v(FW, "rate") / v(FP, "rate");
        rows.append({QStringLiteral("12a"),
                     QStringLiteral("Send File of %1 to a reading peer").arg(size),
                     num(v(FW, "rate")) + QStringLiteral(" MB/s") +
                         (v(FW, "delivered") > 0 ? QString() : QStringLiteral(" (NOT DELIVERED)")),
                     num(v(FP, "rate")) + QStringLiteral(" MB/s (write loop from the file)"),
                     num(sendRatio, 2), QStringLiteral("≥ 0.5"),
                     sendRatio >= 0.5 && v(FW, "delivered") > 0});
        // Growth has no reference. The limit is well below the file's size, so a send that held
        // the whole file in memory would exceed it, even with the 128 MiB file of a quick run.
        rows.append({QStringLiteral("12b"), QStringLiteral("resident memory growth during 12a"),
                     num(v(FW, "growth")) + QStringLiteral(" MB"), QString(), QString(),
                     QStringLiteral("≤ 64 MB"), v(FW, "growth") <= 64});
    }

    const Figures TYW = medianOf(typw), TYE = medianOf(type);
    {
        // The ratio is shown but not judged. A key at 4 ms against 0.5 ms in an empty pane gives
        // 8.0 and still holds, since the limits are 20 ms and unchanged text.
        const double ratio = v(TYW, "key_ms") / v(TYE, "key_ms");
        rows.append(
            {QStringLiteral("13"),
             QStringLiteral("a key typed amid a send pane holding %1 MiB of lines, "
                            "window time (median of 15 keys)")
                 .arg(bench::TypingPasteChars >> 20),
             num(v(TYW, "key_ms"), 2) + QStringLiteral(" ms") +
                 (v(TYW, "intact") > 0 ? QString() : QStringLiteral(" (TEXT CHECK FAILED)")),
             num(v(TYE, "key_ms"), 2) + QStringLiteral(" ms (empty pane)"), num(ratio, 1),
             QStringLiteral("≤ 20 ms"), v(TYW, "key_ms") <= 20 && v(TYW, "intact") > 0});
    }

    // A capture writes every read on the window thread too, as recording does (11), with
    // packet headers around it: held to the text view of the same flood as 11 is.
    const Figures CAPW = medianOf(capw);
    // The intact figure behind this row compares the byte count the capture reported with the
    // flood's size and needs an empty error text; it does not read the file back.
    flood("14",
          QStringLiteral("the flood of 2 into a line capturing to a pcapng file, against the "
                         "text view of 2 without capture"),
          CAPW, FWR, 0.6, QStringLiteral(" (text view)"));
    // There is no plain capturing reader, so the text view's figures stand in the reference column
    // of this row and the next.
    late("14b", QStringLiteral("worst lateness of a 10 ms timer during 14"), CAPW, FWR);
    hwm("14c", QStringLiteral("peak resident memory during 14"), CAPW, FWR);

    // The first arg() call fills %1 to %8 in one pass, which is why the frame counts come last in
    // it although they appear early in the text. The second call fills the two markers left, %9
    // and %10. A new figure has to keep this numbering.
    notes.append(
        QStringLiteral("Arrivals per flood (frames painted): %1 (lines, %7), %2 (random, %8), "
                       "%9 (Hex view, %10); the waiting send of 6 "
                       "waited %3 ms; peak memory during 7: %4 MB; the paste before 13 took "
                       "%5 ms, its slowest key %6 ms")
            .arg(num(v(FWL, "arrivals"), 0), num(v(FWR, "arrivals"), 0),
                 num(v(WAIT, "waited_ms"), 0), num(v(SW, "hwm"), 0), num(v(TYW, "paste_ms"), 0),
                 num(v(TYW, "worst_key_ms")), num(v(FWL, "frames"), 0), num(v(FWR, "frames"), 0))
            .arg(num(v(FWH, "arrivals"), 0), num(v(FWH, "frames"), 0)));
}

// The names are what PEERLANE_BENCH_ONLY is matched against, and the order here is the order of
// both the runs and the rows.
QList<Group> allGroups()
{
    return {
        {"core", coreRows}, {"standin", standinRows}, {"utf8", utf8Rows},
        {"tls", tlsRows},   {"udp", udpRows},         {"relay", relayRows},
    };
}

// Collects all rows before printing, so the table comes out in one piece after the last child. The
// exit code is 0 even when rows do not hold; that outcome is in the last column.
int runAll()
{
    const bool quick = qEnvironmentVariableIntValue("PEERLANE_BENCH_QUICK") != 0;
    const QString mib = quick ? QStringLiteral("64 MiB") : QStringLiteral("512 MiB");
    const int n = reps();
    // A comma-separated list: "tls,udp" runs two groups, and an unset or empty value runs them
    // all. Names are not trimmed, so "tls, udp" selects just tls, and an unknown name selects
    // nothing.
    const QStringList only =
        qEnvironmentVariable("PEERLANE_BENCH_ONLY").split(u',', Qt::SkipEmptyParts);
    QList<Row> rows;
    QStringList notes;
    for (const Group &group : allGroups()) {
        if (only.isEmpty() || only.contains(QLatin1String(group.name)))
            group.run(n, rows, notes);
    }

    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        platform =
            qEnvironmentVariableIsSet("DISPLAY") ? QStringLiteral("xcb") : QStringLiteral("?");
    std::printf("\nMachine: %d cores, %s; Qt %s; platform %s; %s floods; median of %d runs; "
                "load average %s\n\n",
                QThread::idealThreadCount(), qPrintable(cpuModel()), qVersion(),
                qPrintable(platform), qPrintable(mib), n, qPrintable(loadAverage()));
    // The output is a Markdown table, so the text of a cell must not contain a vertical bar.
    std::printf("| # | what | Peerlane | reference | ratio | target | holds |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(row.id),
                    qPrintable(row.what), qPrintable(row.ours), qPrintable(row.plain),
                    qPrintable(row.ratio), qPrintable(row.target), row.holds ? "yes" : "**no**");
    for (const QString &note : notes)
        std::printf("\n%s\n", qPrintable(note));
    return 0;
}

} // namespace

// One program plays three parts: the UDP sender, a child running a single scenario, and the parent
// that starts the children and prints. The platform is set before the branches because Qt reads it
// when the QApplication is built, and because the children inherit it from the parent.
int main(int argc, char *argv[])
{
    // Offscreen unless told otherwise (scripts/bench.sh runs it on Xvfb too).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The UDP flood's sender needs no Qt at all.
    if (argc >= 2 && qstrcmp(argv[1], "--udp-send") == 0)
        return bench::udpSend(argc, argv);
    // A child needs QApplication for its widgets, while the parent below shows none and makes do
    // with QCoreApplication. "--child" without a scenario name does not match here and starts a
    // full run.
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        return bench::runChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    // Children would each warn about a missing runtime directory.
    QTemporaryDir runtimeDir;
    // The folder belongs to main(), so it stays until runAll() has returned and the children are
    // done with it. A runtime directory that is already set is kept.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    return runAll();
}
