#pragma once

#include <QString>

// Where one TCP endpoint stands: the connection, each of its two ways, and its TLS. Every
// change goes through on(), whose switch in tcpstate.cpp is the whole table; the line reads
// these fields and never keeps a flag of its own about them.
struct TcpState
{
    enum class Conn : quint8 {
        Idle,       // no socket
        Bound,      // a listener not yet accepting
        Listening,  // accepting
        Connecting, // resolving or in the handshake of a connect
        Open,       // a connection stands
        Failed,     // an error ended it; the peer may have been reset
    };
    // What came from the peer.
    enum class In : quint8 { Open, Fin, Reset };
    // What we did to our way: asked for a half-close once the sends drain, sent it; or ended
    // both ways, where TLS before 1.3 cannot end only one.
    enum class Out : quint8 { Open, ShutAsked, Shut, Closed };
    enum class Tls : quint8 {
        None,
        Awaiting, // a client handshake once connected, or a server one on the hello
        Handshaking,
        Open,
        CloseNotifySent,
        CloseNotifyReceived,
        Truncated, // the peer closed without close_notify: what came last may be cut
    };

    enum class Event : quint8 {
        Bind,
        Listen,
        Connect,
        Established, // connected or accepted
        Fail,
        PeerFin,
        PeerReset,
        ShutdownAsked,
        ShutdownSent,
        EndBothWays,
        TlsAwait,
        TlsHandshake,
        TlsEncrypted,
        CloseNotifySent,
        CloseNotifyReceived,
        Close, // we let the connection go: back to nothing
    };

    Conn conn = Conn::Idle;
    In in = In::Open;
    Out out = Out::Open;
    Tls tls = Tls::None;

    void on(Event event);

    bool connected() const { return conn == Conn::Open; }
    // Bytes may still come from the peer.
    bool canRead() const { return conn == Conn::Open && in == In::Open; }
    // Bytes may still be queued towards the peer: TCP goes on writing after the peer's FIN,
    // a TLS session of ours does not outlive its socket.
    bool canWrite() const
    {
        return conn == Conn::Open && out == Out::Open &&
               (in == In::Open || (in == In::Fin && tls == Tls::None));
    }
    bool peerClosed() const { return in == In::Fin; }
    bool failed() const { return conn == Conn::Failed; }
    bool tlsStarted() const { return tls != Tls::None; }
    bool tlsEstablished() const { return tls >= Tls::Open; }

    // As "open in:fin out:shut tls:open", for tests and failure messages.
    QString text() const;
    friend bool operator==(const TcpState &, const TcpState &) = default;
};
