// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageBytes.h"
#include "ImageGenerationRequest.h"
#include "ImageGenerationStreamState.h"

#include <QThread>
#include <QtTest>

#include <atomic>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_ImageGenerationCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsCompareTokensByIdentity()
    {
        ImageGenerationRequest a;
        a.model = u"m"_s;
        ImageGenerationRequest b = a;
        QCOMPARE(a, b);
        a.cancellation = std::make_shared<ImageGenerationCancellation>();
        QVERIFY(a != b);
        b.cancellation = std::make_shared<ImageGenerationCancellation>();
        QVERIFY(a != b);
        b.cancellation = a.cancellation;
        QCOMPARE(a, b);

        const ImageGenerationRequest withID = a.withJobID(u"0123abcd"_s).withPrompt(u"a fox"_s);
        QCOMPARE(withID.jobID, u"0123abcd"_s);
        QCOMPARE(withID.prompt, u"a fox"_s);
        QCOMPARE(withID.cancellation, a.cancellation);
        QCOMPARE(withID.model, a.model);
    }

    void mimeTypes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::newRow("png signature alone") << QByteArray("\x89PNG\r\n\x1a\n", 8) << u"image/png"_s;
        QTest::newRow("jpeg marker alone") << QByteArray("\xff\xd8\xff", 3) << u"image/jpeg"_s;
        QTest::newRow("webp") << QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) << u"image/webp"_s;
        QTest::newRow("webp, exactly 12") << QByteArray("RIFF\x10\x00\x00\x00WEBP", 12) << u"image/webp"_s;
        QTest::newRow("riff of 11 bytes") << QByteArray("RIFF\x10\x00\x00\x00WEB", 11) << QString();
        QTest::newRow("riff, other kind") << QByteArray("RIFF\x10\x00\x00\x00WAVE", 12) << QString();
        QTest::newRow("png cut short") << QByteArray("\x89PNG\r\n\x1a", 7) << QString();
        QTest::newRow("gif") << QByteArray("GIF89a") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void mimeTypes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QCOMPARE(imageMIMEType(bytes).value_or(QString()), type);
    }

    void jobIDs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("eight") << u"0123abcd"_s << true;
        QTest::newRow("thirty-two") << u"0123456789abcdef0123456789abcdef"_s << true;
        QTest::newRow("seven") << u"0123abc"_s << false;
        QTest::newRow("thirty-three") << u"0123456789abcdef0123456789abcdef0"_s << false;
        QTest::newRow("upper case") << u"0123ABCD"_s << false;
        QTest::newRow("uuid with hyphens") << u"123e4567-e89b-12d3-a456-426614174000"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not hex") << u"0123abcg"_s << false;
        QTest::newRow("full-width digit") << u"0123abc\uFF10"_s << false;
    }

    void jobIDs()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidImageJobID(text), valid);
        QVERIFY(isValidImageJobID(newImageJobID()));
        QCOMPARE(newImageJobID().size(), 32);
    }

    void tokenRunsEachHandlerOnce()
    {
        ImageGenerationCancellation token;
        int first = 0;
        int removed = 0;
        QVERIFY(token.addHandler(QUuid::createUuid(), [&] { ++first; }));
        const QUuid gone = QUuid::createUuid();
        QVERIFY(token.addHandler(gone, [&] { ++removed; }));
        token.removeHandler(gone);
        token.cancel();
        token.cancel();
        QCOMPARE(first, 1);
        QCOMPARE(removed, 0);
        QVERIFY(token.isCancelled());

        int late = 0;
        QVERIFY(!token.addHandler(QUuid::createUuid(), [&] { ++late; }));
        QCOMPARE(late, 1);
        token.cancel();
        QCOMPARE(late, 1);
    }

    void tokenFiredFromAnotherThread()
    {
        auto token = std::make_shared<ImageGenerationCancellation>();
        std::atomic<Qt::HANDLE> ranOn{nullptr};
        token->addHandler(QUuid::createUuid(), [&] { ranOn = QThread::currentThreadId(); });
        QThread *thread = QThread::create([token] { token->cancel(); });
        thread->start();
        QVERIFY(thread->wait(10'000));
        delete thread;
        QVERIFY(ranOn.load() != nullptr);
        QVERIFY(ranOn.load() != QThread::currentThreadId());
    }

    void taskBoxKeepsACancellation()
    {
        ImageGenerationTaskBox early;
        early.cancel();
        const TaskHandle cancelledTask = TaskHandle::start([](CancellationToken) -> QCoro::Task<> { co_return; });
        early.attach(cancelledTask);
        QVERIFY(cancelledTask.isCancelled());

        ImageGenerationTaskBox finished;
        finished.finish();
        const TaskHandle ignored = TaskHandle::start([](CancellationToken) -> QCoro::Task<> { co_return; });
        finished.attach(ignored);
        finished.cancel();
        QVERIFY(!ignored.isCancelled());
    }

    void terminalIsSetOnceAndClosesTheStream()
    {
        auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
        ImageGenerationTerminalState state;
        QVERIFY(state.yieldIfOpen(out, {ImageGenerationEvent::queued()}));
        QVERIFY(state.record(ImageGenerationTerminal::consumerTerminated));
        QVERIFY(!state.record(ImageGenerationTerminal::completed));
        QVERIFY(!state.yieldIfOpen(out, {ImageGenerationEvent::progress(0.5)}));
        QCOMPARE(state.terminal(), ImageGenerationTerminal::consumerTerminated);
    }
};

QTEST_GUILESS_MAIN(tst_ImageGenerationCore)
#include "tst_ImageGenerationCore.moc"
