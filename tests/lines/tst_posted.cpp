#include "lines/posted.h"

#include <QStringList>
#include <QTest>

#include <memory>

// Calls a line posts for its socket: run later from the event loop, in order, and dropped
// once the socket they were for is gone or the line itself is.
class tst_Posted : public QObject
{
    Q_OBJECT

private slots:
    void callsRunLaterInOrder();
    void callsForAnOldSocketAreDropped();
    void callsDieWithTheirOwner();
};

namespace {

struct Owner : QObject
{
    Posted posted{this};
    QStringList ran;
};

} // namespace

void tst_Posted::callsRunLaterInOrder()
{
    Owner owner;
    owner.posted.post([&] { owner.ran.append(QStringLiteral("first")); });
    owner.posted.post([&] {
        owner.ran.append(QStringLiteral("second"));
        // posted from inside a call: after everything already waiting
        owner.posted.post([&] { owner.ran.append(QStringLiteral("fourth")); });
    });
    owner.posted.post([&] { owner.ran.append(QStringLiteral("third")); });
    QVERIFY(owner.ran.isEmpty());
    QTRY_COMPARE(owner.ran, (QStringList{"first", "second", "third", "fourth"}));
}

void tst_Posted::callsForAnOldSocketAreDropped()
{
    Owner owner;
    const quint64 before = owner.posted.generation();
    owner.posted.post([&] { owner.ran.append(QStringLiteral("old socket")); });
    owner.posted.invalidate();
    QVERIFY(!owner.posted.isCurrent(before));
    owner.posted.post([&] { owner.ran.append(QStringLiteral("new socket")); });
    QTRY_COMPARE(owner.ran, QStringList{"new socket"});
    QCoreApplication::processEvents();
    QCOMPARE(owner.ran, QStringList{"new socket"});

    // Invalidated from inside a call: what was posted before it is dropped.
    owner.ran.clear();
    owner.posted.post([&] {
        owner.ran.append(QStringLiteral("closes"));
        owner.posted.invalidate();
    });
    owner.posted.post([&] { owner.ran.append(QStringLiteral("after the close")); });
    QTRY_COMPARE(owner.ran, QStringList{"closes"});
    QCoreApplication::processEvents();
    QCOMPARE(owner.ran, QStringList{"closes"});
}

void tst_Posted::callsDieWithTheirOwner()
{
    bool ran = false;
    auto owner = std::make_unique<Owner>();
    owner->posted.post([&ran] { ran = true; });
    owner.reset();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

QTEST_MAIN(tst_Posted)
#include "tst_posted.moc"
