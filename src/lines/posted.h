#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

// Calls a line posts to the event loop for the socket it has now. invalidate() when that
// socket goes: what was posted for it is then dropped, and never reaches a later socket.
// A call is dropped as well when its owner is destroyed.
class Posted final
{
public:
    explicit Posted(QObject *owner) : mOwner(owner) {}
    Posted(const Posted &) = delete;
    Posted &operator=(const Posted &) = delete;

    template <typename F> void post(F &&f)
    {
        QMetaObject::invokeMethod(
            mOwner,
            [this, generation = mGeneration, f = std::decay_t<F>(std::forward<F>(f))]() mutable {
                if (generation == mGeneration)
                    f();
            },
            Qt::QueuedConnection);
    }

    void invalidate() { ++mGeneration; }
    // For a call that emits more than once: whether the socket is still the one it ran for.
    quint64 generation() const { return mGeneration; }
    bool isCurrent(quint64 generation) const { return generation == mGeneration; }

private:
    QObject *mOwner;
    quint64 mGeneration = 0;
};
