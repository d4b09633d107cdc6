#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

struct xcb_connection_t;

// Another program's clipboard text, read as its UTF-8 bytes straight from the X server:
// Qt's own conversion of UTF8_STRING drops a trailing NUL. The window never waits on
// the other program: the request goes out, and its answer comes as an X event.
// Where this cannot be done (the owner refuses UTF8_STRING, or does not answer in time),
// the text is Qt's own reading of the clipboard.
class X11Clipboard final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Null unless the program runs on X11.
    static X11Clipboard *instance();

    // When source is the clipboard (or the selection) and another program owns it, starts
    // reading it and returns true; done gets the text later, unless context is gone by
    // then. False when source can be read as it is.
    bool read(const QMimeData *source, QObject *context, std::function<void(const QString &)> done);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Waiter
    {
        QClipboard::Mode mode;
        QPointer<QObject> context;
        std::function<void(const QString &)> done;
    };
    enum class State { Idle, Converting, Incremental };

    explicit X11Clipboard(xcb_connection_t *connection);
    void start();
    void receive();
    // Nothing (the owner did not answer in time) pastes nothing.
    void finish(const std::optional<QString> &text);
    static std::optional<QString> qtText(QClipboard::Mode mode);

    xcb_connection_t *mConnection;
    quint32 mRoot = 0;
    quint32 mClipboardAtom = 0;
    quint32 mUtf8Atom = 0;
    quint32 mIncrAtom = 0;
    quint32 mPropertyAtom = 0;
    quint32 mWindow = 0; // a window of its own per transfer, so a late answer to an
                         // abandoned one is never taken for the next
    State mState = State::Idle;
    QByteArray mData;
    QList<Waiter> mWaiters; // in order; the first one's mode is being read
    QTimer mTimeout;
};
