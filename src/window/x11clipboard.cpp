/*
 * Reads another program's clipboard or selection over XCB, driven by events. read() queues a
 * waiter, and start() asks the owner to put the text into a property of a fresh window. The answer
 * arrives in nativeEventFilter(), receive() collects the bytes, and finish() hands out the text
 * and starts the next transfer. One transfer runs at a time, so the window, the state and the
 * bytes gathered belong to the first waiter in the queue, which stays there until finish().
 */
#include "window/x11clipboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {
// As long as Qt itself waits for a clipboard owner; past it, Qt too would paste nothing.
constexpr int TimeoutMs = 5000;

// XCB replies are allocated with malloc() and owned by the caller, so they need free() and not
// delete.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;
} // namespace

X11Clipboard *X11Clipboard::instance()
{
    // The object is a child of the application and is destroyed with it; the QPointer then reads
    // null instead of dangling.
    static QPointer<X11Clipboard> self;
    if (!self) {
        auto *x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        self = new X11Clipboard(x11->connection());
    }
    return self;
}

X11Clipboard::X11Clipboard(xcb_connection_t *connection)
    : QObject(QCoreApplication::instance()), mConnection(connection)
{
    mRoot = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The X server answers these itself, at once.
    const char *names[] = {"CLIPBOARD", "UTF8_STRING", "INCR", "PEERLANE_PASTE"};
    // Must stay in the order of the names above: the nth name's atom is stored through the nth
    // pointer.
    quint32 *atoms[] = {&mClipboardAtom, &mUtf8Atom, &mIncrAtom, &mPropertyAtom};
    xcb_intern_atom_cookie_t cookies[4];
    // All four requests go out before the first reply is awaited, which costs one round trip
    // instead of four. A failed one leaves XCB_ATOM_NONE, and read() then returns false.
    for (int n = 0; n < 4; ++n)
        cookies[n] = xcb_intern_atom(connection, 0, uint16_t(qstrlen(names[n])), names[n]);
    for (int n = 0; n < 4; ++n) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[n], nullptr));
        *atoms[n] = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    }
    mTimeout.setSingleShot(true);
    mTimeout.setInterval(TimeoutMs);
    connect(&mTimeout, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool X11Clipboard::read(const QMimeData *source, QObject *context,
                        std::function<void(const QString &)> done)
{
    if (!source || !mUtf8Atom || !mPropertyAtom || !mClipboardAtom || !mIncrAtom)
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    QClipboard::Mode mode = QClipboard::Clipboard;
    // The source is recognised by its address, so any other QMimeData, such as that of a drop,
    // returns false.
    if (source == clipboard->mimeData(QClipboard::Clipboard))
        mode = QClipboard::Clipboard;
    else if (clipboard->supportsSelection() && source == clipboard->mimeData(QClipboard::Selection))
        mode = QClipboard::Selection;
    else
        return false;
    // Our own text Qt hands back whole.
    if (mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection())
        return false;
    // If a transfer is running, start() does nothing and the waiter stays queued. When its mode is
    // the one being read, it shares that transfer's answer.
    mWaiters.append({mode, context, std::move(done)});
    start();
    return true;
}

void X11Clipboard::start()
{
    if (mState != State::Idle)
        return;
    // Waiters whose context has gone cause no request. One whose context goes during the transfer
    // is passed over in finish().
    while (!mWaiters.isEmpty() && !mWaiters.first().context)
        mWaiters.removeFirst();
    if (mWaiters.isEmpty())
        return;
    mWindow = xcb_generate_id(mConnection);
    // Without this mask the pieces of a large text would go unnoticed, since they are announced
    // only by property changes.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(mConnection, 0, mWindow, mRoot, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const quint32 selection =
        mWaiters.first().mode == QClipboard::Selection ? quint32(XCB_ATOM_PRIMARY) : mClipboardAtom;
    xcb_convert_selection(mConnection, mWindow, selection, mUtf8Atom, mPropertyAtom,
                          XCB_CURRENT_TIME);
    xcb_flush(mConnection);
    mState = State::Converting;
    mData.clear();
    mTimeout.start();
}

bool X11Clipboard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (mState == State::Idle || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client, as a clipboard owner's SelectionNotify
    // is, so it is masked off before comparing.
    switch (event->response_type & ~0x80) {
    case XCB_SELECTION_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (notify->requestor != mWindow || mState != State::Converting)
            return false;
        // No property means that the owner refused the conversion.
        if (notify->property == XCB_ATOM_NONE)
            finish(qtText(mWaiters.first().mode));
        else
            receive();
        return true;
    }
    case XCB_PROPERTY_NOTIFY: {
        // Each piece of a large text is a new value of the property, which we delete to ask
        // for the next one.
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->window != mWindow || notify->atom != mPropertyAtom)
            return false;
        // The first value is announced by SelectionNotify, so property changes are ignored while
        // converting. Our own deletions also raise this event, in another state than a new value.
        if (mState == State::Incremental && notify->state == XCB_PROPERTY_NEW_VALUE)
            receive();
        return true;
    }
    default:
        return false;
    }
}

void X11Clipboard::receive()
{
    // The X server answers this itself, whatever the owner does.
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        mConnection, 1, mWindow, mPropertyAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(mConnection, cookie, nullptr));
    xcb_flush(mConnection);
    if (!reply) {
        finish(qtText(mWaiters.first().mode));
        return;
    }
    // This value only announces that pieces will follow. Reading it has deleted it, which tells
    // the owner to send the first one.
    if (mState == State::Converting && reply->type == mIncrAtom) {
        mState = State::Incremental;
        mTimeout.start();
        return;
    }
    if (reply->type != mUtf8Atom || reply->format != 8) {
        finish(qtText(mWaiters.first().mode));
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    mData.append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
    // An empty piece ends the text: pieces of 3, 2 and 0 bytes finish on the third with 5 bytes.
    // The timer restarts with each piece, so it limits the gap between them, not the whole
    // transfer. Decoding waits for the end because a character may be split across two pieces.
    if (mState == State::Incremental && length > 0) {
        mTimeout.start();
        return;
    }
    finish(QString::fromUtf8(mData));
}

std::optional<QString> X11Clipboard::qtText(QClipboard::Mode mode)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void X11Clipboard::finish(const std::optional<QString> &text)
{
    mTimeout.stop();
    xcb_destroy_window(mConnection, mWindow);
    xcb_flush(mConnection);
    mWindow = 0;
    mState = State::Idle;
    mData.clear();
    // Everyone who asked for this clipboard gets this one answer, in the order they asked.
    const QClipboard::Mode mode = mWaiters.first().mode;
    // The waiters are moved out and the state is already idle before a callback runs, since done
    // may call read() and so change the queue or start a transfer.
    QList<Waiter> ready;
    for (auto it = mWaiters.begin(); it != mWaiters.end();) {
        if (it->mode == mode) {
            ready.append(std::move(*it));
            it = mWaiters.erase(it);
        } else {
            ++it;
        }
    }
    // Without a text done is never called, so read() returning true does not promise a call.
    if (text) {
        for (const Waiter &waiter : ready) {
            if (waiter.context)
                waiter.done(*text);
        }
    }
    // Serves waiters of the other mode; does nothing if a callback has already started a transfer.
    start();
}
