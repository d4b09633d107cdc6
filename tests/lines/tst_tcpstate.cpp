/*
 * Drives a TcpState by hand, with no socket and no event loop. The table lists sequences of
 * events; the test feeds each one in order to a fresh TcpState, then compares its text and its
 * canWrite answer. The text gives the phase and the in, out and tls parts together, so a row also
 * pins down the parts its events must leave alone.
 */
#include "lines/tcpstate.h"

#include <QTest>

#include <vector>

using E = TcpState::Event;
// QTest stores column values through Qt's metatype system, so the vector is declared to it for
// addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<TcpState::Event>)

// The endpoint's table: each row a life of one connection, and where it ends up.
class TcpStateTest : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<std::vector<TcpState::Event>>("events");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("canWrite");

        const E open[] = {E::Connect, E::Established};
        // Puts Connect and Established in front of the row's own events. Rows about a listener or
        // about the time before Established spell out their whole vector instead.
        auto from = [&](std::initializer_list<E> more) {
            std::vector<E> events(std::begin(open), std::end(open));
            events.insert(events.end(), more);
            return events;
        };
        QTest::newRow("connected") << from({}) << "open in:open out:open tls:none" << true;
        QTest::newRow("listener") << std::vector<E>{E::Bind, E::Listen}
                                  << "listening in:open out:open tls:none" << false;
        QTest::newRow("peer's FIN leaves our way open")
            << from({E::PeerFin}) << "open in:fin out:open tls:none" << true;
        QTest::newRow("peer's reset fails it")
            << from({E::PeerReset}) << "failed in:reset out:open tls:none" << false;
        QTest::newRow("reset after the peer's FIN")
            << from({E::PeerFin, E::PeerReset}) << "failed in:reset out:open tls:none" << false;
        // Same two events as the row before, swapped: there the reset replaces the FIN, here the
        // FIN must not replace the reset.
        QTest::newRow("FIN after a reset is none")
            << from({E::PeerReset, E::PeerFin}) << "failed in:reset out:open tls:none" << false;
        // Writing ends when the half-close is asked for, not when it is sent; only the out part
        // tells the two moments apart.
        QTest::newRow("our half-close waits for the sends")
            << from({E::ShutdownAsked}) << "open in:open out:shut-asked tls:none" << false;
        QTest::newRow("our half-close sent") << from({E::ShutdownAsked, E::ShutdownSent})
                                             << "open in:open out:shut tls:none" << false;
        QTest::newRow("both ways closed") << from({E::ShutdownAsked, E::ShutdownSent, E::PeerFin})
                                          << "open in:fin out:shut tls:none" << false;
        // EndBothWays makes the out part closed, and the ShutdownSent that comes later must not
        // turn it back into shut.
        QTest::newRow("TLS before 1.3 ends both ways")
            << from({E::TlsHandshake, E::TlsEncrypted, E::ShutdownAsked, E::CloseNotifySent,
                     E::EndBothWays, E::PeerFin, E::ShutdownSent})
            << "open in:fin out:closed tls:notify-sent" << false;
        QTest::newRow("TLS 1.3 half-close: close_notify sent, the peer's answer still read")
            << from({E::TlsHandshake, E::TlsEncrypted, E::ShutdownAsked, E::CloseNotifySent,
                     E::ShutdownSent})
            << "open in:open out:shut tls:notify-sent" << false;
        QTest::newRow("reset after our FIN")
            << from({E::ShutdownAsked, E::ShutdownSent, E::PeerReset})
            << "failed in:reset out:shut tls:none" << false;
        QTest::newRow("our error")
            << from({E::Fail}) << "failed in:open out:open tls:none" << false;
        QTest::newRow("refused connect")
            << std::vector<E>{E::Connect, E::Fail} << "failed in:open out:open tls:none" << false;
        // Close puts the in part back from fin to open, so nothing of the old connection shows in
        // the idle state.
        QTest::newRow("closed") << from({E::PeerFin, E::Close}) << "idle in:open out:open tls:none"
                                << false;
        // TlsAwait comes before Established and must survive it; canWrite is already true while
        // tls is only awaiting.
        QTest::newRow("connect with TLS awaits the connection")
            << std::vector<E>{E::Connect, E::TlsAwait, E::Established}
            << "open in:open out:open tls:awaiting" << true;
        QTest::newRow("TLS open") << from({E::TlsHandshake, E::TlsEncrypted})
                                  << "open in:open out:open tls:open" << true;
        // A plain connection may still write after the peer's FIN, but with TLS open the same FIN
        // stops writing although out stays open.
        QTest::newRow("TLS cut: FIN without close_notify")
            << from({E::TlsHandshake, E::TlsEncrypted, E::PeerFin})
            << "open in:fin out:open tls:truncated" << false;
        QTest::newRow("TLS ended by the peer")
            << from({E::TlsHandshake, E::TlsEncrypted, E::CloseNotifyReceived, E::PeerFin})
            << "open in:fin out:open tls:notify-received" << false;
        // Our own close_notify is enough to keep the peer's bare FIN from counting as truncated.
        QTest::newRow("TLS ended by us, then the peer just closes")
            << from({E::TlsHandshake, E::TlsEncrypted, E::CloseNotifySent, E::PeerFin})
            << "open in:fin out:open tls:notify-sent" << false;
        // The tls part holds one word, so the later event shows. Writing stays allowed because
        // neither a FIN nor a shutdown has come.
        QTest::newRow("close_notify each way")
            << from({E::TlsHandshake, E::TlsEncrypted, E::CloseNotifySent, E::CloseNotifyReceived})
            << "open in:open out:open tls:notify-received" << true;
        QTest::newRow("FIN during the handshake is no truncation")
            << from({E::TlsHandshake, E::PeerFin}) << "open in:fin out:open tls:handshaking"
            << false;
        QTest::newRow("encrypted before any handshake is ignored")
            << from({E::TlsEncrypted}) << "open in:open out:open tls:none" << true;
        QTest::newRow("a FIN before the connection stands is ignored")
            << std::vector<E>{E::Connect, E::PeerFin} << "connecting in:open out:open tls:none"
            << false;
    }

    void table()
    {
        QFETCH(std::vector<TcpState::Event>, events);
        QFETCH(QString, state);
        QFETCH(bool, canWrite);
        TcpState s;
        // One object takes the whole sequence, so each event meets the state its predecessors
        // left.
        for (const E event : events)
            s.on(event);
        // The text goes first: QCOMPARE leaves the function on a mismatch, and the text tells more
        // than the flag.
        QCOMPARE(s.text(), state);
        QCOMPARE(s.canWrite(), canWrite);
    }
};

QTEST_APPLESS_MAIN(TcpStateTest)
#include "tst_tcpstate.moc"
