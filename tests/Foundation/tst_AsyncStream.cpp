#include "AsyncStream.h"
#include "DetachedTask.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;

namespace {

struct Collected {
    QList<int> values;
    QString error;
    bool ended = false;
};

QCoro::Task<Collected> collect(AsyncStream<int> stream, CancellationToken token = {})
{
    Collected result;
    try {
        while (auto value = co_await stream.next(token))
            result.values.append(*value);
        result.ended = true;
    } catch (const TessaryError &e) {
        result.error = e.message();
    }
    co_return result;
}

class TestError : public TessaryError {
public:
    QString message() const override { return QStringLiteral("producer failed"); }
};

} // namespace

class tst_AsyncStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void manyEventsBeforeTheConsumerReadsArriveInOrder()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        constexpr int count = 100'000;
        for (int i = 0; i < count; ++i)
            QVERIFY(producer.yield(i));
        producer.finish();

        const Collected result = QCoro::waitFor(collect(std::move(stream)));
        QVERIFY(result.ended);
        QCOMPARE(result.values.size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(result.values[i], i);
    }

    void endsNormallyOrWithAnErrorAndDeliversNothingAfter_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("finished") << false;
        QTest::newRow("failed") << true;
    }

    void endsNormallyOrWithAnErrorAndDeliversNothingAfter()
    {
        QFETCH(bool, fails);
        auto [stream, producer] = AsyncStream<int>::make();
        QList<StreamTermination> terminations;
        producer.setOnTermination([&](StreamTermination how) { terminations.append(how); });

        QVERIFY(producer.yield(1));
        QVERIFY(producer.yield(2));
        if (fails)
            producer.fail(TestError());
        else
            producer.finish();
        // After the end nothing more gets in, and the end is not reported twice.
        QVERIFY(!producer.yield(3));
        producer.finish();
        producer.fail(TestError());

        const Collected result = QCoro::waitFor(collect(std::move(stream)));
        QCOMPARE(result.values, (QList<int>{1, 2}));
        QCOMPARE(result.ended, !fails);
        QCOMPARE(result.error, fails ? QStringLiteral("producer failed") : QString());
        QCOMPARE(terminations,
                 (QList<StreamTermination>{fails ? StreamTermination::failed : StreamTermination::finished}));
    }

    void consumerResumesOnlyThroughTheEventLoop()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        bool received = false;
        auto consumer = [](AsyncStream<int> s, bool &flag) -> QCoro::Task<> {
            co_await s.next();
            flag = true;
        }(std::move(stream), received);

        producer.yield(7);
        // Not inside yield(): the consumer runs once the event loop turns.
        QVERIFY(!received);
        QTRY_VERIFY(received);
    }

    void droppingTheStreamTerminatesOnceAndCancelsTheProducer()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        int terminations = 0;
        StreamTermination how = StreamTermination::finished;
        producer.setOnTermination([&](StreamTermination t) {
            ++terminations;
            how = t;
        });
        const CancellationToken producerToken = producer.token();
        producer.yield(1);
        {
            auto dropped = std::move(stream);
            dropped.cancel();
        } // destructor cancels again: still one termination

        QCOMPARE(terminations, 1);
        QCOMPARE(how, StreamTermination::cancelled);
        QVERIFY(producerToken.isCancelled());
        QVERIFY(!producer.yield(2));
        producer.finish();
        QCOMPARE(terminations, 1);
    }

    void cancellingAWaitingConsumerWakesItAtOnce()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        CancellationSource source;
        int terminations = 0;
        producer.setOnTermination([&](StreamTermination) { ++terminations; });

        auto task = collect(std::move(stream), source.token());
        QCoreApplication::processEvents();
        source.cancel(); // the producer never yields nor finishes
        const Collected result = QCoro::waitFor(task);

        QCOMPARE(result.error, CancelledError().message());
        QCOMPARE(terminations, 1);
        QVERIFY(producer.token().isCancelled());
    }

    void consumerCancellingInsideItsOwnHandlerIsSafe()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        int terminations = 0;
        // The producer reacts to termination by yielding and finishing again, as a careless
        // network callback might.
        producer.setOnTermination([&, p = producer](StreamTermination) {
            ++terminations;
            p.yield(99);
            p.finish();
        });
        for (int i = 0; i < 10; ++i)
            producer.yield(i);

        auto consumer = [](AsyncStream<int> s) -> QCoro::Task<QList<int>> {
            QList<int> seen;
            while (auto v = co_await s.next()) {
                seen.append(*v);
                if (*v == 3)
                    s.cancel();
            }
            co_return seen;
        }(std::move(stream));

        QCOMPARE(QCoro::waitFor(consumer), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(terminations, 1);
    }

    // The producer's wait for the consumer ends only once the consumer has taken the last
    // buffered event and finished what it did with it; with nothing buffered it does not wait.
    void drainedWaitsUntilTheConsumerHasHandledEveryEvent()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        QList<int> handled;
        auto consumer = [](AsyncStream<int> s, QList<int> &seen) -> QCoro::Task<> {
            while (auto v = co_await s.next())
                seen.append(*v);
        }(std::move(stream), handled);
        for (int i = 0; i < 5; ++i)
            producer.yield(i);

        QList<int> seenWhenDrained;
        bool drained = false;
        auto waiting = [](AsyncStream<int>::Continuation p, QList<int> &seen, QList<int> &at,
                          bool &done) -> QCoro::Task<> {
            co_await p.drained();
            at = seen;
            done = true;
        }(producer, handled, seenWhenDrained, drained);
        QVERIFY(!drained);
        QTRY_VERIFY(drained);
        QCOMPARE(seenWhenDrained, (QList<int>{0, 1, 2, 3, 4}));

        // Nothing buffered: no wait at all.
        bool again = false;
        auto atOnce = [](AsyncStream<int>::Continuation p, bool &done) -> QCoro::Task<> {
            co_await p.drained();
            done = true;
        }(producer, again);
        QVERIFY(again);
        producer.finish();
        QCoro::waitFor(consumer);
    }

    void drainedEndsWhenTheConsumerGoesOrTheWaitIsCancelled_data()
    {
        QTest::addColumn<bool>("consumerGoes");
        QTest::newRow("the consumer stops listening") << true;
        QTest::newRow("the wait is cancelled") << false;
    }
    void drainedEndsWhenTheConsumerGoesOrTheWaitIsCancelled()
    {
        QFETCH(bool, consumerGoes);
        auto [stream, producer] = AsyncStream<int>::make();
        producer.yield(1); // never taken
        CancellationSource source;
        QString outcome;
        auto waiting = [](AsyncStream<int>::Continuation p, CancellationToken token, QString &result) -> QCoro::Task<> {
            try {
                co_await p.drained(token);
                result = QStringLiteral("drained");
            } catch (const CancelledError &) {
                result = QStringLiteral("cancelled");
            }
        }(producer, source.token(), outcome);
        QCoreApplication::processEvents();
        QVERIFY(outcome.isEmpty());
        if (consumerGoes)
            stream.cancel();
        else
            source.cancel();
        QTRY_COMPARE(outcome, consumerGoes ? QStringLiteral("drained") : QStringLiteral("cancelled"));
    }

    void tokenCancelledBeforeWaitingThrowsWithoutSuspending()
    {
        auto [stream, producer] = AsyncStream<int>::make();
        producer.yield(1);
        CancellationSource source;
        source.cancel();
        const Collected result = QCoro::waitFor(collect(std::move(stream), source.token()));
        QVERIFY(result.values.isEmpty());
        QCOMPARE(result.error, CancelledError().message());
    }
};

QTEST_GUILESS_MAIN(tst_AsyncStream)
#include "tst_AsyncStream.moc"
