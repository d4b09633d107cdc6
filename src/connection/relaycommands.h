#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

class Line;
class RelayDialog;
class RelayPair;
struct RelayPreferences;
class frmMain;

// Relay To... in the Listen button's menu: a listening line whose every connection is
// relayed to a target on a line of its own, the two lines coupled by a RelayPair. The
// lines stay ordinary lines of the window: shown, sent to, recorded and closed as any.
class RelayCommands final : public QObject
{
    Q_OBJECT

public:
    explicit RelayCommands(frmMain *window);

    // The box of Relay To...; a second command brings it forward.
    RelayDialog *openDialog();
    // Listens on the Server Connection's address and port as Listen does (with TLS towards
    // clients as Listen with TLS does) and relays each connection to host and port. The
    // listening line, or -1 when none was made (the log says why).
    int relay(const RelayPreferences &choice, quint16 port);

    // A connection was accepted on line accepted from line listener: relayed when the
    // listener relays.
    void accepted(int listener, int accepted);
    // Before line n closes by the user's hand: the pair it is in is uncoupled, and its
    // partner's line, which must close with it, is returned; -1 when there is none.
    int uncouple(int n);
    // Line n is being released: its partner's row stops naming it.
    void lineReleased(int n);
    // Which way what line n reads goes ("client to target", "target to client"), for the
    // headers and titles of its arrivals; empty for a line that relays nothing.
    QString direction(int n) const;

private:
    struct Listener
    {
        int index;
        quint64 connection;
        QString host;
        quint16 port;
        bool tlsTowardsTarget;
        QSslConfiguration targetTls;
    };

    RelayPair *pairOf(int n) const;
    // The line number of n's partner while that line is still the window's, else -1.
    int partnerIndex(int n) const;
    // The Type cell of a paired row: its kind and its partner's number.
    void showPair(int n);
    void onPartnerLost(RelayPair *pair, int survivor, int failed, bool reset, const QString &why);
    void onFinished(RelayPair *pair);
    void forget(RelayPair *pair);

    frmMain *const mWindow;
    QPointer<RelayDialog> mDialog;
    QList<Listener> mListeners;
    QList<QPointer<RelayPair>> mPairs;
};
