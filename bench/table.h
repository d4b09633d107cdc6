#pragma once

// What the parent process shares with every group of rows: running a scenario in a
// child, medians of its figures, and the rows of the printed table.

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace bench {

// key=value lines a child printed.
using Figures = QMap<QString, double>;

struct Row
{
    QString id, what, ours, plain, ratio, target;
    bool holds;
};

// Runs the scenario called name in a child process of this program.
Figures runChildProcess(const QString &name);
// Process start to first painted frame (the child prints "painted"), as first_frame_ms.
Figures runStartupProcess(const QString &name);

double median(QList<double> values);
// Median of each key; flags (intact, delivered, released) must hold in every run.
Figures medianOf(const QList<Figures> &runs);
double value(const Figures &f, const char *key);
QString num(double v, int decimals = 1);
void progress(const char *what);

// A group of rows: runs its own children (alternated with their references, reps times)
// and appends its rows and any lines for below the table. main.cpp lists the groups;
// PEERLANE_BENCH_ONLY=name,name runs only those.
struct Group
{
    const char *name;
    std::function<void(int reps, QList<Row> &rows, QStringList &notes)> run;
};

// A scenario a child process runs: its name on the command line, and what runs it (the
// child's exit code).
struct Child
{
    const char *name;
    std::function<int()> run;
};
using Children = QList<Child>;

} // namespace bench
