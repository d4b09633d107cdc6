#pragma once

// tshark reading capture files back: its verdict on a file, and the bytes it follows.

#include <QByteArrayList>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <array>

namespace CaptureTest {

struct Tshark
{
    int exitCode = -1;
    QByteArray output;
};

// Found once, and run by that path, so the check for it and each run agree.
inline QString tsharkProgram()
{
    static const QString program = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    return program;
}

inline Tshark tshark(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(tsharkProgram(), arguments);
    process.closeWriteChannel();
    // the read-back of a big file takes a few seconds
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput()};
}

// The dissection of every packet with every checksum checked, as text.
inline Tshark tsharkVerbose(const QString &file)
{
    return tshark({QStringLiteral("-r"), file, QStringLiteral("-V"), QStringLiteral("-o"),
                   QStringLiteral("tcp.check_checksum:TRUE"), QStringLiteral("-o"),
                   QStringLiteral("udp.check_checksum:TRUE"), QStringLiteral("-o"),
                   QStringLiteral("ip.check_checksum:TRUE")});
}

// What tshark finds wrong in a dissection; a reset is always worth a warning, so it is not
// counted when the caller asked for one.
inline QStringList tsharkComplaints(QString text)
{
    text.remove(QStringLiteral("Expert Info (Warning/Sequence): Connection reset"));
    QStringList found;
    for (const char *bad : {"malformed", "bogus", "Expert Info (Error", "Expert Info (Warning",
                            "[incorrect", "Bad checksum"}) {
        if (text.contains(QLatin1String(bad), Qt::CaseInsensitive))
            found.append(QLatin1String(bad));
    }
    return found;
}

// The bytes tshark's raw follow gives for node 0 (the first sender of bytes) and node 1,
// for each stream named as "tcp.stream eq 0", all read in one pass.
inline QHash<QByteArray, std::array<QByteArray, 2>> followed(const QString &file,
                                                             const QByteArrayList &streams)
{
    QStringList arguments{QStringLiteral("-r"), file, QStringLiteral("-q")};
    for (const QByteArray &stream : streams) {
        const QByteArrayList words = stream.split(' '); // protocol.stream eq N
        arguments << QStringLiteral("-z")
                  << QStringLiteral("follow,%1,raw,%2")
                         .arg(QString::fromLatin1(words.first().split('.').first()),
                              QString::fromLatin1(words.last()));
    }
    QHash<QByteArray, std::array<QByteArray, 2>> bytes;
    QByteArray stream;
    bool inData = false;
    for (const QByteArray &line : tshark(arguments).output.split('\n')) {
        if (line.startsWith("Filter: ")) {
            stream = line.sliced(8).trimmed();
        } else if (line.startsWith("Node 1:")) {
            inData = true;
        } else if (line.startsWith("=====")) {
            inData = false;
        } else if (inData && !line.isEmpty()) {
            const bool second = line.startsWith('\t');
            bytes[stream][second ? 1 : 0] += QByteArray::fromHex(line.trimmed());
        }
    }
    return bytes;
}

} // namespace CaptureTest
