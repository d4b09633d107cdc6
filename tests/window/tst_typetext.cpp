/*
 * Checks the words typeText() gives for a RowType, comparing whole strings so that spacing, commas
 * and brackets count too. The data slot fills a table of rows, each pairing a RowType with its
 * expected text, and Qt Test runs the test slot once per row. Two helpers build the relay
 * listeners and the paired rows, whose fields would otherwise be repeated in each case.
 */
#include "window/connectionstable.h"

#include <QTest>

// The Type cell's words for every kind of row the table holds.
class tst_TypeText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this by name: it must stay the test slot's name plus "_data".
    void textOfEachKindOfRow_data();
    void textOfEachKindOfRow();
};

namespace {
// The port is fixed at 8080. tlsClients ends up as "TLS" after "Listen", tlsTarget as "(TLS)"
// after the address.
RowType relayListener(const QString &host, bool tlsClients, bool tlsTarget)
{
    return {.kind = RowKind::Listen,
            .tls = tlsClients,
            .relays = true,
            .relayHost = host,
            .relayPort = 8080,
            .relayTls = tlsTarget};
}

// partner is the other row's line, counted from 0; -1 means it is gone and reads "closed".
RowType pairRow(RowKind kind, bool tls, int partner)
{
    return {.kind = kind, .tls = tls, .relayed = true, .partner = partner};
}
} // namespace

void tst_TypeText::textOfEachKindOfRow_data()
{
    // Column names and types must match the QFETCH calls in the test slot.
    QTest::addColumn<RowType>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("listen") << RowType{.kind = RowKind::Listen} << "Listen";
    QTest::newRow("listen with TLS")
        << RowType{.kind = RowKind::Listen, .tls = true} << "Listen TLS";
    QTest::newRow("in") << RowType{.kind = RowKind::In} << "In";
    QTest::newRow("in with TLS") << RowType{.kind = RowKind::In, .tls = true} << "In TLS";
    QTest::newRow("out") << RowType{.kind = RowKind::Out} << "Out";
    QTest::newRow("out with TLS") << RowType{.kind = RowKind::Out, .tls = true} << "Out TLS";

    // A bound UDP row has kind Listen, yet its text drops that word; a connected one keeps "Out".
    QTest::newRow("UDP bound") << RowType{.kind = RowKind::Listen, .udp = true} << "UDP";
    QTest::newRow("UDP bound, Send To")
        << RowType{.kind = RowKind::Listen, .udp = true, .destination = "127.0.0.1:53"}
        << "UDP to 127.0.0.1:53";
    // destination already carries its brackets, whereas relayHost below is a bare "::1" that
    // typeText() must bracket before adding the port.
    QTest::newRow("UDP bound, Send To IPv6")
        << RowType{.kind = RowKind::Listen, .udp = true, .destination = "[::1]:53"}
        << "UDP to [::1]:53";
    QTest::newRow("UDP connected") << RowType{.kind = RowKind::Out, .udp = true} << "Out UDP";

    QTest::newRow("relay") << relayListener("127.0.0.1", false, false)
                           << "Listen, relay to 127.0.0.1:8080";
    QTest::newRow("relay, TLS towards clients")
        << relayListener("127.0.0.1", true, false) << "Listen TLS, relay to 127.0.0.1:8080";
    QTest::newRow("relay, TLS towards the target")
        << relayListener("127.0.0.1", false, true) << "Listen, relay to 127.0.0.1:8080 (TLS)";
    QTest::newRow("relay, TLS both ways")
        << relayListener("127.0.0.1", true, true) << "Listen TLS, relay to 127.0.0.1:8080 (TLS)";
    QTest::newRow("relay to IPv6")
        << relayListener("::1", false, false) << "Listen, relay to [::1]:8080";
    QTest::newRow("relay to IPv6 with TLS both ways")
        << relayListener("::1", true, true) << "Listen TLS, relay to [::1]:8080 (TLS)";
    QTest::newRow("relay to a name")
        << relayListener("localhost", false, false) << "Listen, relay to localhost:8080";

    QTest::newRow("client side") << pairRow(RowKind::In, false, 2) << "In \u2194 2";
    QTest::newRow("target side") << pairRow(RowKind::Out, false, 1) << "Out \u2194 1";
    QTest::newRow("client side with TLS") << pairRow(RowKind::In, true, 2) << "In TLS \u2194 2";
    QTest::newRow("target side with TLS") << pairRow(RowKind::Out, true, 1) << "Out TLS \u2194 1";
    QTest::newRow("partner on line 0") << pairRow(RowKind::Out, false, 0) << "Out \u2194 0";
    QTest::newRow("partner on the last line")
        << pairRow(RowKind::In, false, 100) << "In \u2194 100";
    QTest::newRow("partner gone") << pairRow(RowKind::Out, false, -1) << "Out \u2194 closed";
    QTest::newRow("partner gone, TLS") << pairRow(RowKind::In, true, -1) << "In TLS \u2194 closed";
}

void tst_TypeText::textOfEachKindOfRow()
{
    QFETCH(RowType, type);
    QFETCH(QString, text);
    QCOMPARE(typeText(type), text);
}

// No application object is created, so typeText() has to work without one.
QTEST_APPLESS_MAIN(tst_TypeText)
#include "tst_typetext.moc"
