/*
 * Checks that a callback runs when a watched value really differs from the last one seen, both
 * through a Qt signal and by updating the hook directly.
 */
#include "ui/ValueChange.h"

#include <QObject>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

// Announces each set, even with an equal value, so the filtering has to happen in the code under
// test.
class Source : public QObject {
    Q_OBJECT

public:
    int value() const { return m_value; }
    void set(int value) {
        m_value = value;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    int m_value = 1;
};

TEST(ValueChange, RunsAfterEachChangeButNotForTheFirstValue) {
    Source source;
    int calls = 0;
    {
        // Lives in the inner block so that its destruction ends the watching while the source is
        // still alive.
        QObject context;
        onValueChange(&context, &source, &Source::changed, [&] { return source.value(); }, [&] { ++calls; });
        EXPECT_EQ(calls, 0);
        source.set(1);  // announced, but equal to the first value
        EXPECT_EQ(calls, 0);
        source.set(2);
        source.set(2);
        source.set(3);
        source.set(1);
        // The changes to 2, 3 and back to 1 count; the repeated 2 does not.
        EXPECT_EQ(calls, 3);
    }
    // Gone with its context.
    source.set(4);
    EXPECT_EQ(calls, 3);
}

TEST(ValueChange, HookComparesByEquality) {
    int calls = 0;
    ValueChangeHook<QString> hook(QStringLiteral("a"), [&] { ++calls; });
    for (const char* value : {"a", "b", "b", "a", "a"}) hook.update(QString::fromLatin1(value));
    // Starting at a, the first a is no change, b is one, the second b none, a is the second, the
    // last a none.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hook.value(), QStringLiteral("a"));
}

}  // namespace
}  // namespace tessiv

#include "ValueChangeTest.moc"
