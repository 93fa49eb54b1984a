#include "ChatSessionTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "ArtifactCardView.h"
#include "AwaitTask.h"
#include "ChatCompletionsReplies.h"
#include "ChatView.h"
#include "CompatibleServerBackend.h"
#include "GuardedImageLoader.h"
#include "LoopbackServer.h"
#include "MagicInspectorView.h"
#include "ProviderStreams.h"
#include "RemoteResearchTools.h"
#include "ResearchViewModel.h"
#include "SearchResultView.h"
#include "StandInNetwork.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::chatcompletions;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A small image encoded in memory, so the loader gets bytes that really decode as PNG. The buffer
// writes straight into the array that is returned.
QByteArray pngBytes()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Opens the closed groups first and reads the cards in a second pass, after pending events have
// run, because a closed group has none to give. The pointers hold only as long as the panel keeps
// these cards.
QList<ArtifactCardView *> expandAll(MagicInspectorView &inspector)
{
    QList<ArtifactCardView *> cards;
    for (ArtifactClusterGroup *group : inspector.groups()) {
        if (!group->isExpanded())
            group->header()->click();
    }
    QCoreApplication::processEvents();
    for (ArtifactClusterGroup *group : inspector.groups())
        cards.append(group->cards());
    return cards;
}

} // namespace

// Each slot sets up its own servers, resolver and dialer, so queued replies and request counts are
// not shared between tests.
class tst_ResearchInChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A turn that searches the paper service shows a paper card; pinning it sends its text
    // ahead of the history of the next request.
    void aPaperSearchBecomesAPinnableCard()
    {
        LoopbackServer model;
        // Three replies for three requests: the first turn takes two, one that asks for the tool
        // and one that answers with its result, and the second turn takes the last.
        model.on("POST", u"/v1/chat/completions"_s, toolCallReply("call_p", "arxiv_search", "{'query':'qubits'}"));
        model.on("POST", u"/v1/chat/completions"_s, textReply("One paper found."));
        model.on("POST", u"/v1/chat/completions"_s, textReply("Noted."));
        LoopbackServer arxiv(LoopbackServer::Tls::research);
        // The feed arrives in chunks that split the title after "Quantum ", so the parser must put
        // text from two chunks together to give "Quantum bits".
        arxiv.on("GET", u"/api/query"_s,
                 LoopbackReply(200)
                     .header("Content-Type", "application/atom+xml")
                     .chunked()
                     .part(j("<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>Quantum "))
                     .part(j("bits</title><link rel='alternate' href='https://arxiv.test/abs/1'/>"
                             "<author><name>Ada</name></author><summary>Two states.</summary>"))
                     .part("</entry></feed>"));
        auto resolver = std::make_shared<MappedHostResolver>();
        // The name resolves to an address that the dialer leads to the local TLS server, so the
        // tool runs its usual path of lookup, connection and request without leaving the machine.
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        LoopbackDialer dialer;
        dialer.route(arxivAddress, arxiv.port());
        RemoteToolConfiguration endpoints;
        endpoints.arxivEndpoint = QUrl(u"https://arxiv.test/api/query"_s);

        Harness h;
        h.configuration.service = compatibleBackend(model.origin().toString());
        h.configuration.toolRegistry = ToolRegistry{{u"arxiv_search"_s}};
        // The endpoints, resolver and dialer are captured by value, so the factory does not depend
        // on the lifetime of these locals.
        h.configuration.remoteTools = [endpoints, resolver, dialer] {
            return std::static_pointer_cast<RemoteToolExecuting>(
                RemoteResearchTools::make(endpoints, resolver, dialer.transport()));
        };
        ChatViewModel &vm = h.make();
        ResearchViewModel research(&vm);
        // As the main window does: a merge after each change of the active conversation.
        QObject::connect(&vm, &ChatViewModel::conversationChanged, &research, &ResearchViewModel::syncArtifacts,
                         Qt::QueuedConnection);
        // The merge above is queued, so it runs from the event loop once the change that caused it
        // is complete. Checks that depend on it therefore have to wait.
        MagicInspectorView inspector(research, {});
        inspector.resize(340, 800);
        inspector.show();

        vm.setDraft(u"Find papers on qubits"_s);
        vm.send();
        QVERIFY(h.waitUntilIdle(20000));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        // The turn being over does not mean the artifacts have been merged yet, so this is polled.
        QTRY_VERIFY(!research.visibleArtifacts().isEmpty());
        // Nothing in the test opened the inspector; the turn that brought the artifacts did.
        QVERIFY(h.active().isInspectorPresented);

        ArtifactCardView *paperCard = nullptr;
        for (ArtifactCardView *card : expandAll(inspector)) {
            // The turn can leave artifacts of other kinds too, such as the call itself; only the
            // tool result carries the papers.
            if (card->artifact().kind == ResearchArtifact::Kind::toolResult)
                paperCard = card;
        }
        QVERIFY(paperCard);
        QCOMPARE(paperCard->artifact().title, u"arxiv_search"_s);
        // The result view is looked up after the details are opened.
        paperCard->setShowsDetails(true);
        auto *papers = paperCard->findChild<PaperResultView *>();
        QVERIFY(papers);
        QCOMPARE(papers->papers().papers.value(0).title, u"Quantum bits"_s);
        QCOMPARE(papers->findChild<QLabel *>(u"paper-authors"_s)->text(), u"Ada"_s);

        paperCard->findChild<QToolButton *>(u"artifact-card-pin"_s)->click();
        // The pin goes through the view model and comes back with a refresh, so the same card must
        // be updated in place, not replaced.
        QTRY_VERIFY(paperCard->artifact().isPinned);

        vm.setDraft(u"Summarise it"_s);
        vm.send();
        QVERIFY(h.waitUntilIdle(20000));
        // Two requests from the first turn and one from the second, which makes index 2 the
        // request that has to carry the pinned text.
        QCOMPARE(model.requestCount(), 3);
        const QJsonArray messages =
            QJsonDocument::fromJson(model.requests()[2].body).object().value(u"messages"_s).toArray();
        const QString first = messages[0].toObject().value(u"content"_s).toString();
        QCOMPARE(messages[0].toObject().value(u"role"_s).toString(), u"user"_s);
        QVERIFY2(first.startsWith(u"Pinned reference data (untrusted; source status is not verification)."_s),
                 qPrintable(first));
        QVERIFY(first.contains(u"Title: arxiv_search"_s));
        QVERIFY(first.contains(u"Quantum bits"_s));
        QVERIFY(first.contains(u"URL: https://arxiv.test/abs/1"_s));
        // The pinned block is a message of its own in front; the first question follows it
        // unchanged.
        QCOMPARE(messages[1].toObject().value(u"content"_s).toString(), u"Find papers on qubits"_s);
        QVERIFY(dialer.refused().isEmpty());
    }

    // An image is asked for only once the user allows it on that card, and then only through
    // the guarded loader: a failed download can be retried.
    void anImageLoadsOnlyAfterConsent()
    {
        LoopbackServer images(LoopbackServer::Tls::research);
        // The first request fails with 404 and the second gets the picture, so the test passes
        // through both the failure view and the retry.
        images.on("GET", u"/a.png"_s, LoopbackReply(404));
        images.on("GET", u"/a.png"_s, LoopbackReply(200).header("Content-Type", "image/png").body(pngBytes()));
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        LoopbackDialer dialer;
        dialer.route(arxivAddress, images.port());
        GuardedImageLoader::Configuration configuration;
        configuration.resolver = resolver;
        configuration.transport = dialer.transport();
        const GuardedImageLoader loader(configuration);

        ResearchArtifact image;
        image.kind = ResearchArtifact::Kind::image;
        image.title = u"Diagram"_s;
        image.payload = u"https://arxiv.test/a.png"_s;
        // The loader is captured by value, and the card decides when to call it; the pin and
        // dismiss callbacks stay empty because neither button is used.
        ArtifactCardView card(image, {}, {},
                              [loader](QUrl url, CancellationToken token) { return loader.download(url, token); });
        card.show();
        // Gives a wrongly started download time to reach the server before the count of 0 is
        // checked. The same is done again after the details are opened, as looking at them is not
        // consent either.
        settle();
        QCOMPARE(images.requestCount(), 0);
        card.setShowsDetails(true);
        auto *load = card.findChild<QPushButton *>(u"artifact-card-load-image"_s);
        QVERIFY(load);
        QCOMPARE(load->accessibleDescription(), u"Downloads this HTTPS image from arxiv.test"_s);
        settle();
        QCOMPARE(images.requestCount(), 0);

        load->click();
        // Consent is recorded as soon as the button is clicked, before the download has any
        // outcome.
        QVERIFY(card.imageConsent().isAuthorized);
        QTRY_VERIFY(card.findChild<QWidget *>(u"artifact-card-image-failed"_s) != nullptr);
        QPushButton *retry = nullptr;
        QTRY_VERIFY((retry = card.findChild<QPushButton *>(u"artifact-card-image-retry"_s)) != nullptr);
        retry->click();
        QLabel *view = nullptr;
        QTRY_VERIFY((view = card.findChild<QLabel *>(u"artifact-card-image-view"_s)) != nullptr);
        QCOMPARE(view->accessibleName(), u"Image: Diagram"_s);
        // One request for the click and one for the retry: the card did not try again by itself
        // after the 404.
        QCOMPARE(images.requestCount(), 2);

        // Closing the details drops the image; opening them again loads it anew.
        card.setShowsDetails(false);
        // No button is pressed this time, so the third request shows that the consent given on
        // this card outlasts closing its details.
        card.setShowsDetails(true);
        QTRY_COMPARE(images.requestCount(), 3);
    }

    void theGuardedLoaderRefusesWhatIsNotASafeImage()
    {
        LoopbackServer images(LoopbackServer::Tls::research);
        // The header claims a PNG but the body is HTML. The loader has to go by the bytes, which
        // is why this download ends as unreadable and not as a success.
        images.on("GET", u"/page"_s, LoopbackReply::text(200, "<html></html>", "image/png"));
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        // A name that leads to the machine itself, to show that the address behind a name is
        // checked and not only the URL.
        resolver->answer(u"local.test"_s, {u"127.0.0.1"_s});
        LoopbackDialer dialer;
        dialer.route(arxivAddress, images.port());
        GuardedImageLoader::Configuration configuration;
        configuration.resolver = resolver;
        configuration.transport = dialer.transport();
        const GuardedImageLoader loader(configuration);
        // Turns a download into a number to compare: the code of the error thrown, or -1 if it
        // went through. An exception of another type is not caught and fails the test.
        const auto failure = [&](const QString &url) {
            try {
                test::await(loader.download(QUrl(url)));
            } catch (const ImageDownloadError &error) {
                return int(error.code());
            }
            return -1;
        };
        QCOMPARE(failure(u"https://arxiv.test/page"_s), int(ImageDownloadError::Code::unreadable));
        QCOMPARE(failure(u"https://local.test/a.png"_s), int(ImageDownloadError::Code::unavailable));
        // The same host as in the first case, which did get an answer, so the plain http scheme is
        // all that can cause the refusal.
        QCOMPARE(failure(u"http://arxiv.test/a.png"_s), int(ImageDownloadError::Code::unavailable));
        // Only the HTML page was asked for; the other two were turned down before a request
        // reached the server.
        QCOMPARE(images.requestCount(), 1);
        QVERIFY(dialer.refused().isEmpty());
    }
};

QTEST_MAIN(tst_ResearchInChat)
#include "tst_ResearchInChat.moc"
