// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "ImageAdapterHelpers.h"
#include "ProviderError.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

#include <functional>

using namespace tessary;
using namespace tessary::ImageAdapterHelpers;
using namespace Qt::StringLiterals;

namespace {

using Edit = std::function<void(ImageGenerationRequest &, ModelDescriptor &)>;

// The descriptor that validRequest() fits; tests change one thing in it at a time. Its single size
// makes 512x512 a size not offered, and its maximum of 2 makes a count of 3 too many.
// supportsSteps keeps its default, under which the step limits apply, as the rows for 0 and 151
// steps show.
ModelDescriptor imageModel()
{
    ModelDescriptor model;
    model.id = ModelID(ProviderID::openAI, u"painter"_s);
    model.displayName = u"Painter"_s;
    model.capabilities = {ModelCapability::images};
    ImageModelOptions options;
    options.supportedSizes = {u"1024x1024"_s};
    options.supportsGuidance = true;
    options.supportsReferenceImages = true;
    options.maximumImageCount = 2;
    model.imageOptions = options;
    return model;
}

// Passes validation together with imageModel(): the model name matches the descriptor's id and the
// size is the one it offers. Change the two together, or the rows expected to pass will be
// refused.
ImageGenerationRequest validRequest()
{
    ImageGenerationRequest request;
    request.model = u"painter"_s;
    request.prompt = u"a fox"_s;
    request.steps = 20;
    request.size = u"1024x1024"_s;
    return request;
}

// The bytes are filler, not a real image. Rows with such references still pass, so validation goes
// by number, length and type and not by what the bytes hold.
ImageReference reference(qsizetype bytes, const QString &type = u"image/png"_s)
{
    return {QByteArray(bytes, 'x'), type};
}

// True only for a ProviderError with the expected case that also names openAI. A ProviderError
// with another case or provider gives false, just as a call that returns normally does; an
// exception of another type passes through to the caller.
bool refused(const std::function<void()> &call, ProviderError::Case expected = ProviderError::Case::invalidRequest)
{
    try {
        call();
    } catch (const ProviderError &error) {
        return error.errorCase() == expected && error.provider() == ProviderID::openAI;
    }
    return false;
}

// What a stream gave until it ended; error stays null when it ended without throwing.
struct Collected {
    QList<ImageGenerationEvent::Kind> kinds;
    std::exception_ptr error;
};

// The stream is taken by value, so the coroutine owns it until the last event is read. An empty
// optional from next() ends the loop. An exception is stored instead of passed on, so that a test
// can check the kinds that came before it too.
QCoro::Task<Collected> collect(AsyncStream<ImageGenerationEvent> stream)
{
    Collected collected;
    try {
        while (const std::optional<ImageGenerationEvent> event = co_await stream.next())
            collected.kinds.append(event->kind());
    } catch (...) {
        collected.error = std::current_exception();
    }
    co_return collected;
}

} // namespace

// Makes the type known to Qt's meta-type system, through which test data is stored. The macro
// specialises a global template, so it has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class tst_ImageAdapterHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row starts from a valid request and model and applies one edit, so the result can be
    // put down to that edit. Limits are mostly tested in pairs, with the last value allowed and
    // the first one refused.
    void validation_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("passes");
        const auto row = [](const char *name, Edit edit, bool passes) { QTest::newRow(name) << edit << passes; };
        row(
            "valid", [](auto &, auto &) {}, true);
        // White space alone does not count as a prompt.
        row(
            "blank prompt", [](auto &r, auto &) { r.prompt = u" \n\t"_s; }, false);
        // The limit is 32 KiB. The filler is ASCII, so here the number of characters equals the
        // number of UTF-8 bytes.
        row(
            "prompt of 32768 bytes", [](auto &r, auto &) { r.prompt = QString(32'768, u'a'); }, true);
        row(
            "prompt of 32769 bytes", [](auto &r, auto &) { r.prompt = QString(32'769, u'a'); }, false);
        // Unlike the prompt, a negative prompt may be empty; it shares the prompt's upper limit.
        row(
            "empty negative", [](auto &r, auto &) { r.negative = QString(); }, true);
        row(
            "negative of 32769 bytes", [](auto &r, auto &) { r.negative = QString(32'769, u'a'); }, false);
        row(
            "steps 0", [](auto &r, auto &) { r.steps = 0; }, false);
        row(
            "steps 150", [](auto &r, auto &) { r.steps = 150; }, true);
        row(
            "steps 151", [](auto &r, auto &) { r.steps = 151; }, false);
        // For a model without steps the value is not checked, so the 0 refused above passes here.
        row(
            "steps 0 without steps",
            [](auto &r, auto &m) {
                r.steps = 0;
                m.imageOptions->supportsSteps = false;
            },
            true);
        row(
            "seed -1", [](auto &r, auto &) { r.seed = -1; }, false);
        // The largest seed is the largest unsigned 32-bit number; one more is refused, and so is a
        // negative seed.
        row(
            "seed 2^32-1", [](auto &r, auto &) { r.seed = 4'294'967'295; }, true);
        row(
            "seed 2^32", [](auto &r, auto &) { r.seed = 4'294'967'296; }, false);
        row(
            "size not offered", [](auto &r, auto &) { r.size = u"512x512"_s; }, false);
        row(
            "count 0", [](auto &r, auto &) { r.count = 0; }, false);
        row(
            "count over the maximum", [](auto &r, auto &) { r.count = 3; }, false);
        // The request is untouched here: a descriptor that allows no image at all is refused by
        // itself.
        row(
            "maximum below 1", [](auto &, auto &m) { m.imageOptions->maximumImageCount = 0; }, false);
        // 8 << 20 is 8,388,608 bytes, so the four come to 32 MiB. QByteArray shares its data
        // between copies, so the list holds that buffer once.
        row(
            "four of 8 MiB", [](auto &r, auto &) { r.referenceImages = QList<ImageReference>(4, reference(8 << 20)); },
            true);
        // These are 10 bytes each, so it is their number that is refused: four is the most.
        row(
            "five references", [](auto &r, auto &) { r.referenceImages = QList<ImageReference>(5, reference(10)); },
            false);
        row(
            "empty reference", [](auto &r, auto &) { r.referenceImages = {reference(0)}; }, false);
        // 10 MiB is 10,485,760 bytes, and this is one more.
        row(
            "reference of 10 MiB + 1", [](auto &r, auto &) { r.referenceImages = {reference(10'485'761)}; }, false);
        row(
            "gif reference", [](auto &r, auto &) { r.referenceImages = {reference(10, u"image/gif"_s)}; }, false);
        row(
            "PNG in capitals", [](auto &r, auto &) { r.referenceImages = {reference(10, u"IMAGE/PNG"_s)}; }, true);
        row(
            "references unsupported",
            [](auto &r, auto &m) {
                // The reference itself would pass, so the refusal comes from the model's switch
                // alone.
                r.referenceImages = {reference(10)};
                m.imageOptions->supportsReferenceImages = false;
            },
            false);
        row(
            "guidance 30", [](auto &r, auto &) { r.guidance = 30; }, true);
        row(
            "guidance 30.5", [](auto &r, auto &) { r.guidance = 30.5; }, false);
        // Comparisons such as NaN < 0 and NaN > 30 are both false, so a check that looks only for
        // values outside the range would let NaN through.
        row(
            "guidance NaN", [](auto &r, auto &) { r.guidance = std::nan(""); }, false);
        row(
            "guidance unsupported",
            [](auto &r, auto &m) {
                r.guidance = 5;
                m.imageOptions->supportsGuidance = false;
            },
            false);
        row(
            "other model name", [](auto &r, auto &) { r.model = u"other"_s; }, false);
        row(
            "other provider", [](auto &, auto &m) { m.id = ModelID(ProviderID::xAI, u"painter"_s); }, false);
        row(
            "no image options", [](auto &, auto &m) { m.imageOptions.reset(); }, false);
        // The image options are still set here; without the capability they are not enough.
        row(
            "no image capability", [](auto &, auto &m) { m.capabilities = {ModelCapability::chat}; }, false);
    }

    void validation()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, passes);
        // Built anew for each row, because the edit changes both objects in place.
        ImageGenerationRequest request = validRequest();
        ModelDescriptor model = imageModel();
        edit(request, model);
        QCOMPARE(!refused([&] { validateImageRequest(request, model, ProviderID::openAI); }), passes);
    }

    void sizes_data()
    {
        // A width of 0 in a row means that the text must be refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("plain") << u"1024x768"_s << 1024 << 768;
        QTest::newRow("capital X") << u"1024X768"_s << 1024 << 768;
        // The empty part between the two separators is ignored, which leaves 1024 and 768.
        QTest::newRow("doubled x") << u"1024xx768"_s << 1024 << 768;
        // Both bounds, 128 and 4096, are themselves allowed.
        QTest::newRow("bounds") << u"128x4096"_s << 128 << 4096;
        QTest::newRow("three numbers") << u"1x2x3"_s << 0 << 0;
        QTest::newRow("below 128") << u"127x512"_s << 0 << 0;
        QTest::newRow("above 4096") << u"512x4097"_s << 0 << 0;
        // The text is not trimmed first.
        QTest::newRow("spaces") << u" 512x512"_s << 0 << 0;
        QTest::newRow("no width") << u"x512"_s << 0 << 0;
        // A leading plus sign is accepted as part of the number and has no effect on it.
        QTest::newRow("plus sign") << u"+512x512"_s << 512 << 512;
    }

    void sizes()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, height);
        if (width == 0) {
            QVERIFY(refused([&] { parseImageSize(text, ProviderID::openAI); }));
            return;
        }
        QCOMPARE(parseImageSize(text, ProviderID::openAI), (ImageSize{width, height}));
    }

    void resultURLs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << u"https://cdn.example.com/a.png"_s << true;
        // The scheme is compared without regard to case.
        QTest::newRow("capital scheme") << u"HTTPS://cdn.example.com/a.png"_s << true;
        QTest::newRow("http") << u"http://cdn.example.com/a.png"_s << false;
        // A user name is enough for a refusal, even without a password.
        QTest::newRow("user") << u"https://me@cdn.example.com/a.png"_s << false;
        QTest::newRow("password") << u"https://me:pw@cdn.example.com/a.png"_s << false;
        QTest::newRow("no host") << u"https:///a.png"_s << false;
        const QString prefix = u"https://cdn.example.com/"_s;
        // The limit covers the whole URL. The prefix has 24 characters, so 8,168 letters bring it
        // to exactly 8,192, and the next row has one more.
        QTest::newRow("8192 bytes") << prefix + QString(8'192 - prefix.size(), u'a') << true;
        QTest::newRow("8193 bytes") << prefix + QString(8'193 - prefix.size(), u'a') << false;
    }

    void resultURLs()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // The URL comes from a provider's reply and not from the caller, so a bad one is expected
        // as malformedResponse instead of invalidRequest.
        if (accepted)
            QVERIFY(generatedImageFromRemoteURL(text, ProviderID::openAI).url.has_value());
        else
            QVERIFY(refused([&] { generatedImageFromRemoteURL(text, ProviderID::openAI); },
                            ProviderError::Case::malformedResponse));
    }

    void bodies()
    {
        // The keys come out sorted, whatever order they were put in, and without white space.
        QCOMPARE(encodeJSONObjectBody(QJsonObject{{u"b"_s, 1}, {u"a"_s, u"x"_s}}, ProviderID::openAI),
                 QByteArray(R"({"a":"x","b":1})"));
        // JSON has no infinity and Qt would write null for it, so the body is refused instead of
        // being sent with a changed value.
        QVERIFY(refused([] {
            encodeJSONObjectBody(QJsonObject{{u"a"_s, std::numeric_limits<double>::infinity()}}, ProviderID::openAI);
        }));
        // The string alone takes 48 MiB, or 50,331,648 bytes. The braces, quotes, key and colon
        // add 8 more, and a body of that size is refused.
        QVERIFY(refused([] {
            encodeJSONObjectBody(QJsonObject{{u"a"_s, QString(50'331'648, u'a')}}, ProviderID::openAI);
        }));
    }

    void catalogueResolution()
    {
        const ModelDescriptor chosen = imageModel();
        ModelDescriptor other = chosen;
        other.imageOptions->maximumImageCount = 4;
        // Both entries have the same id but allow 4 and 2 images. The request is refused even
        // though the second entry equals the chosen model.
        QVERIFY(refused([&] {
            resolveImageModelDescriptor(chosen, validRequest(), ProviderID::openAI, QList{other, chosen});
        }));
        // A different display name does not stop the match, and the result is the catalogue's
        // entry, not the descriptor passed in.
        ModelDescriptor copy = chosen;
        copy.displayName = u"Catalogue name"_s;
        QCOMPARE(resolveImageModelDescriptor(chosen, validRequest(), ProviderID::openAI, QList{copy}).displayName,
                 u"Catalogue name"_s);
        // A model that the catalogue does not list is refused, however valid the descriptor is.
        QVERIFY(refused([&] {
            resolveImageModelDescriptor(chosen, validRequest(), ProviderID::openAI, QList<ModelDescriptor>{});
        }));
    }

    void streamEndsOnce_data()
    {
        // The word tells the operation in the test below when to cancel or what to throw.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<ImageGenerationEvent::Kind>>("kinds");
        QTest::addColumn<bool>("fails");
        using K = ImageGenerationEvent::Kind;
        QTest::newRow("completed") << u"complete"_s << QList{K::queued, K::progress, K::completed} << false;
        // A token cancelled beforehand gives neither queued nor progress. Cancellation is an
        // ordinary last event here, so the stream does not throw.
        QTest::newRow("token before") << u"token before"_s << QList{K::cancelled} << false;
        QTest::newRow("token during") << u"token during"_s << QList{K::queued, K::cancelled} << false;
        QTest::newRow("own cancellation") << u"own cancellation"_s << QList{K::queued, K::cancelled} << false;
        // Only a cancellation that names the stream's own provider ends it quietly. One from
        // another provider is a failure, thrown to the reader after the events already sent.
        QTest::newRow("another's cancellation") << u"foreign cancellation"_s << QList{K::queued} << true;
        QTest::newRow("failure") << u"fail"_s << QList{K::queued} << true;
    }

    void streamEndsOnce()
    {
        QFETCH(QString, how);
        QFETCH(QList<ImageGenerationEvent::Kind>, kinds);
        QFETCH(bool, fails);
        auto token = std::make_shared<ImageGenerationCancellation>();
        if (how == u"token before")
            token->cancel();
        int runs = 0;
        bool ranToEnd = false;
        // Starts as true in the rows that do not test this, so the wait for it below is over at
        // once.
        bool tokenReached = how != u"token during";
        auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
        // The operation uses the test's local variables by reference, and after a cancellation it
        // can outlast the stream. The waits at the end of the test keep those variables alive
        // until it is done with them.
        imageGenerationStream(
            out, token,
            [&, token](CancellationToken cancellation) -> QCoro::Task<QList<GeneratedImage>> {
                ++runs;
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                if (how == u"token during") {
                    // The caller's token is cancelled from inside the running operation. The short
                    // sleep gives that time to reach the separate token the operation was handed,
                    // which is then read.
                    token->cancel();
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                    tokenReached = cancellation.isCancelled();
                }
                if (how == u"own cancellation")
                    throw ProviderError::cancellation(ProviderID::openAI);
                if (how == u"foreign cancellation")
                    throw ProviderError::cancellation(ProviderID::xAI);
                if (how == u"fail")
                    throw ProviderError::unavailable(ProviderID::openAI);
                // Reached only in the rows "complete" and "token during"; the other operations
                // throw first or never start.
                ranToEnd = true;
                co_return QList<GeneratedImage>{GeneratedImage{}};
            },
            ProviderID::openAI);
        const Collected collected = test::await(collect(std::move(stream)));
        QCOMPARE(collected.kinds, kinds);
        QCOMPARE(bool(collected.error), fails);
        // With a token cancelled beforehand the operation must not be started at all.
        QCOMPARE(runs, how == u"token before" ? 0 : 1);
        QTRY_VERIFY(tokenReached);
        // Cancelling does not tear the operation down. In "token during" the reader has already
        // seen the cancelled event while the operation still runs to its end, so this has to wait.
        QTRY_COMPARE(ranToEnd, how == u"complete" || how == u"token during");
    }

    void droppedConsumerCancelsTheOperation()
    {
        auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
        // Shared with the operation by value, so that the flag lives as long as whichever of the
        // two needs it last.
        auto sawCancel = std::make_shared<bool>(false);
        // No caller's token is passed, so the cancellation seen by the operation has to come from
        // dropping the stream.
        imageGenerationStream(
            out, nullptr,
            [sawCancel](CancellationToken cancellation) -> QCoro::Task<QList<GeneratedImage>> {
                // Goes on until it is cancelled. If dropping the stream did not cancel it, the
                // flag would stay false and the wait below would run out.
                while (!cancellation.isCancelled())
                    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                *sawCancel = true;
                throw CancelledError();
            },
            ProviderID::openAI);
        {
            // Moving the stream into this block destroys it at the closing brace, while the
            // operation is still unfinished.
            AsyncStream<ImageGenerationEvent> dropped = std::move(stream);
        }
        QTRY_VERIFY(*sawCancel);
    }

    // The reply rules every adapter shares for one inline image: standard base64 only, the
    // length refused before decoding, 1 byte to 32 MiB, three image types in any case.
    void inlineImages_data()
    {
        QTest::addColumn<QString>("base64");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("expected"); // null: malformedResponse
        QTest::addColumn<QString>("expectedType");
        QTest::newRow("png") << u"iVBORw=="_s << u"image/png"_s << QByteArray("\x89PNG", 4) << u"image/png"_s;
        // The type is accepted in capitals but handed back in small letters.
        QTest::newRow("type in capitals")
            << u"/9j/"_s << u"IMAGE/JPEG"_s << QByteArray("\xff\xd8\xff") << u"image/jpeg"_s;
        QTest::newRow("webp") << u"UklGRg=="_s << u"image/webp"_s << QByteArray("RIFF") << u"image/webp"_s;
        QTest::newRow("gif refused") << u"R0lGOA=="_s << u"image/gif"_s << QByteArray() << QString();
        // Qt's base64 decoding skips characters it does not know unless told otherwise, so a line
        // break has to be refused explicitly.
        QTest::newRow("line break") << u"iVBO\nRw=="_s << u"image/png"_s << QByteArray() << QString();
        QTest::newRow("url-safe alphabet") << u"__8_"_s << u"image/png"_s << QByteArray() << QString();
        // The same text as the first row without its two padding signs: padding is required.
        QTest::newRow("no padding") << u"iVBORw"_s << u"image/png"_s << QByteArray() << QString();
        QTest::newRow("empty") << QString() << u"image/png"_s << QByteArray() << QString();
        QTest::newRow("outside ASCII") << u"iVBORé=="_s << u"image/png"_s << QByteArray() << QString();
    }

    void inlineImages()
    {
        QFETCH(QString, base64);
        QFETCH(QString, type);
        QFETCH(QByteArray, expected);
        QFETCH(QString, expectedType);
        // Tests for null and not for empty, since a null array is what marks a refused row.
        if (expected.isNull()) {
            QVERIFY(refused([&] { inlineImage(base64, type, ProviderID::openAI); },
                            ProviderError::Case::malformedResponse));
            return;
        }
        const GeneratedImage image = inlineImage(base64, type, ProviderID::openAI);
        QCOMPARE(image.data, expected);
        QCOMPARE(image.mimeType, expectedType);
        // An inline image carries its bytes and no URL.
        QVERIFY(!image.url);
    }

    void imageSizeLimits()
    {
        // The first whole base64 length past the text limit is refused although it is valid.
        const QString tooLong(maximumBase64ImageBytes + 2, u'A');
        QVERIFY(
            refused([&] { decodeBase64Image(tooLong, ProviderID::openAI); }, ProviderError::Case::malformedResponse));
        const QByteArray largest(maximumImageBytes, '\x7f');
        QCOMPARE(decodeBase64Image(QString::fromLatin1(largest.toBase64()), ProviderID::openAI).size(),
                 maximumImageBytes);
        // With 32 MiB as the limit, this and the largest allowed image both encode to 44,739,244
        // characters: the extra byte merely replaces a padding sign. The text's length cannot tell
        // them apart, so the decoded size has to be checked as well.
        const QByteArray over(maximumImageBytes + 1, '\x7f');
        QVERIFY(refused([&] { decodeBase64Image(QString::fromLatin1(over.toBase64()), ProviderID::openAI); },
                        ProviderError::Case::malformedResponse));
    }

    // A reply's parse runs on the thread pool: the event loop keeps turning while a 40 MB reply
    // is parsed. The parse waits for the loop's next turn before it starts, so a parse on the
    // main thread would never start.
    void largeRepliesAreParsedOffTheMainThread()
    {
        // 30,000,000 bytes become 40,000,000 characters of base64, and the JSON around them takes
        // the body past the size checked below.
        const QByteArray image(30'000'000, '\x42');
        const QByteArray body = "{\"data\":[{\"b64_json\":\"" + image.toBase64() + "\"}]}";
        QVERIFY(body.size() > 40'000'000);
        QThread *const mainThread = QThread::currentThread();
        // The semaphore and the thread pointer are shared with the parse by value, as it runs on
        // another thread.
        auto turned = std::make_shared<QSemaphore>();
        auto parsedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
        int turns = 0;
        QTimer ticker;
        // An interval of 0 fires on each turn of the event loop, and each turn releases the
        // semaphore once.
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++turns;
            turned->release();
        });
        ticker.start();
        const QList<GeneratedImage> images = test::await(parseOffMainThread([body, turned, parsedOn] {
            parsedOn->store(QThread::currentThread());
            // The time limit turns a parse that blocks the event loop into an empty list, which
            // fails the size check below instead of hanging the test.
            if (!turned->tryAcquire(1, 60'000))
                return QList<GeneratedImage>{};
            const QJsonObject reply = replyObject(body, ProviderID::openAI);
            const QJsonObject entry = reply.value("data"_L1).toArray().first().toObject();
            return QList<GeneratedImage>{
                inlineImage(entry.value("b64_json"_L1).toString(), u"image/png"_s, ProviderID::openAI)};
        }));
        ticker.stop();
        QVERIFY(parsedOn->load() != mainThread);
        // The counter is a plain int because only the main thread touches it; the parse learns of
        // a turn through the semaphore.
        QVERIFY(turns > 0);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images.first().data->size(), image.size());
    }

    // An exception thrown on the pool's thread has to arrive where the task is awaited with its
    // type, case and provider intact, since refused() looks at all three.
    void parseErrorsReachTheAwaiter()
    {
        QVERIFY(refused(
            [] {
                // The return type is written out because the body only throws, and a lambda
                // without a return statement would be taken to return void.
                test::await(parseOffMainThread(
                    []() -> QList<GeneratedImage> { throw ProviderError::malformedResponse(ProviderID::openAI); }));
            },
            ProviderError::Case::malformedResponse));
    }
};

QTEST_GUILESS_MAIN(tst_ImageAdapterHelpers)
#include "tst_ImageAdapterHelpers.moc"
