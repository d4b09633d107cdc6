/*
 * Runs a scenario by starting this same program again with --child and its name, and parses the
 * key=value lines it prints on standard output into Figures. medianOf() then folds the runs of one
 * scenario into a single set. A figure that is absent counts as -1: value() gives it for an
 * unknown key and medianOf() for a run without the key. A child's standard error goes straight to
 * the parent's, so it never mixes with the figures.
 */
#include "table.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

Figures parse(const QByteArray &output)
{
    Figures figures;
    for (const QByteArray &line : output.split('\n')) {
        // A line without '=', such as "painted", or with nothing before it, is no figure and is
        // skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            figures.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
    }
    return figures;
}

} // namespace

Figures runChildProcess(const QString &name)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), name});
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "bench: %s failed\n", qPrintable(name));
    return parse(child.readAllStandardOutput());
}

Figures runStartupProcess(const QString &name)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), name});
    QByteArray output;
    double paintedMs = -1;
    // Ends when the child closes its output or says nothing for 30 seconds.
    while (child.waitForReadyRead(30000)) {
        output += child.readAllStandardOutput();
        if (paintedMs < 0 && output.contains("painted\n"))
            paintedMs = clock.nsecsElapsed() / 1e6;
    }
    child.waitForFinished(-1);
    output += child.readAllStandardOutput();
    Figures figures = parse(output);
    figures.insert(QStringLiteral("first_frame_ms"), paintedMs);
    return figures;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    // Of three values m is 1, the middle one; of four it is 2, and values 1 and 2 are averaged.
    const qsizetype m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

Figures medianOf(const QList<Figures> &runs)
{
    Figures out;
    if (runs.isEmpty())
        return out;
    // The first run decides which keys exist. A flag absent from a later run becomes -1 and so
    // fails the callers' "> 0" tests.
    for (const QString &key : runs.first().keys()) {
        QList<double> values;
        for (const Figures &run : runs)
            values.append(run.value(key, -1));
        // A flag must hold in every run.
        if (key == u"intact" || key == u"delivered" || key == u"released")
            out.insert(key, *std::min_element(values.begin(), values.end()));
        else if (key == u"capped")
            out.insert(key, *std::max_element(values.begin(), values.end()));
        else
            out.insert(key, median(values));
    }
    return out;
}

double value(const Figures &f, const char *key)
{
    return f.value(QLatin1String(key), -1);
}

QString num(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

void progress(const char *what)
{
    std::fprintf(stderr, "bench: %s\n", what);
}

} // namespace bench
