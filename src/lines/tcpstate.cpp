/*
 * Moves a TCP endpoint's state from event to event and prints it. Bind, Connect and Close replace
 * the whole state, while the other events change it only where their guard allows, so a late or
 * repeated event is mostly without effect. The connection, its two ways and its TLS are separate
 * fields, and one event may touch several of them.
 */
#include "lines/tcpstate.h"

#include <QStringList>

void TcpState::on(Event event)
{
    switch (event) {
    case Event::Bind:
        *this = TcpState{Conn::Bound};
        break;
    case Event::Listen:
        if (conn == Conn::Bound)
            conn = Conn::Listening;
        break;
    // Both ways start afresh but tls is carried over, so an Awaiting set before the connect
    // survives it.
    case Event::Connect:
        *this = TcpState{Conn::Connecting, In::Open, Out::Open, tls};
        break;
    case Event::Established:
        conn = Conn::Open;
        in = In::Open;
        out = Out::Open;
        break;
    // An idle endpoint has nothing that could fail and stays idle.
    case Event::Fail:
        if (conn != Conn::Idle)
            conn = Conn::Failed;
        break;
    // Only the first FIN of an open connection counts. After CloseNotifyReceived the tls field
    // stays as it is, since the stream ended properly.
    case Event::PeerFin:
        if (conn != Conn::Open || in != In::Open)
            break;
        in = In::Fin;
        // Ended without close_notify: the stream may have been cut where TLS cannot tell.
        // After ours, a peer that just closes is common and cuts nothing we asked for.
        if (tls == Tls::Open)
            tls = Tls::Truncated;
        break;
    // Unlike a FIN, a reset also counts while connecting, where it is a refusal, and it replaces
    // an earlier Fin.
    case Event::PeerReset:
        if (conn != Conn::Open && conn != Conn::Connecting)
            break;
        in = In::Reset;
        conn = Conn::Failed;
        break;
    // canWrite() turns false here already, so nothing new joins the queue while it drains towards
    // the half-close.
    case Event::ShutdownAsked:
        if (conn == Conn::Open && out == Out::Open)
            out = Out::ShutAsked;
        break;
    // Takes Open as well as ShutAsked, so a half-close need not have been asked for first; Closed
    // is final and is not turned back into Shut.
    case Event::ShutdownSent:
        if (conn == Conn::Open && out != Out::Closed)
            out = Out::Shut;
        break;
    case Event::EndBothWays:
        if (conn == Conn::Open)
            out = Out::Closed;
        break;
    case Event::TlsAwait:
        if (tls == Tls::None)
            tls = Tls::Awaiting;
        break;
    case Event::TlsHandshake:
        if (tls == Tls::None || tls == Tls::Awaiting)
            tls = Tls::Handshaking;
        break;
    case Event::TlsEncrypted:
        if (tls == Tls::Handshaking)
            tls = Tls::Open;
        break;
    case Event::CloseNotifySent:
        if (tls == Tls::Open)
            tls = Tls::CloseNotifySent;
        break;
    case Event::CloseNotifyReceived:
        if (tls == Tls::Open || tls == Tls::CloseNotifySent)
            tls = Tls::CloseNotifyReceived;
        break;
    case Event::Close:
        *this = TcpState{};
        break;
    }
}

QString TcpState::text() const
{
    // The words are indexed by the enumerators' values: a new enumerator needs its word at the
    // same position, or the lookup reads the wrong entry or past the end.
    static const char *const conns[] = {"idle",       "bound", "listening",
                                        "connecting", "open",  "failed"};
    static const char *const ins[] = {"open", "fin", "reset"};
    static const char *const outs[] = {"open", "shut-asked", "shut", "closed"};
    static const char *const tlss[] = {"none",        "awaiting",        "handshaking", "open",
                                       "notify-sent", "notify-received", "truncated"};
    // A fresh state reads "idle in:open out:open tls:none".
    return QStringList{QString::fromLatin1(conns[int(conn)]),
                       QStringLiteral("in:") + QLatin1String(ins[int(in)]),
                       QStringLiteral("out:") + QLatin1String(outs[int(out)]),
                       QStringLiteral("tls:") + QLatin1String(tlss[int(tls)])}
        .join(u' ');
}
