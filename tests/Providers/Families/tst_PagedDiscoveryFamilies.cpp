#include "AwaitTask.h"
#include "CohereStandIn.h"
#include "GeminiStandIn.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A provider whose models come in pages, as its stand-in serves them.
struct PagedService {
    std::shared_ptr<ChatStandIn> standIn;
    PagedModelListStandIn *pages = nullptr;
    ProviderID provider;

    TaskOutcome<QList<ModelDescriptor>> discover(int maximumPages = 8, qint64 maximumBytes = 2'097'152,
                                                 CancellationToken cancellation = {}) const
    {
        return waitForOutcome(pages->discover(maximumPages, maximumBytes, std::move(cancellation)));
    }
};

using MakeService = std::function<PagedService()>;

template <class StandIn>
MakeService make(ProviderID provider)
{
    return [provider] {
        auto standIn = std::make_shared<StandIn>();
        return PagedService{standIn, standIn.get(), provider};
    };
}

const QList<std::pair<const char *, MakeService>> &services()
{
    static const QList<std::pair<const char *, MakeService>> all{{"Cohere", make<CohereStandIn>(ProviderID::cohere)},
                                                                 {"Gemini", make<GeminiStandIn>(ProviderID::gemini)}};
    return all;
}

void addServiceColumn()
{
    QTest::addColumn<MakeService>("makeService");
    for (const auto &[name, makeService] : services())
        QTest::newRow(name) << makeService;
}

} // namespace

Q_DECLARE_METATYPE(MakeService)

class tst_PagedDiscoveryFamilies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A token must be free of surrounding white space, at most 4096 UTF-8 bytes and new, and a
    // token on the last allowed page fails rather than cut the list short.
    void pagingRules_data()
    {
        QTest::addColumn<MakeService>("makeService");
        QTest::addColumn<QStringList>("tokens"); // the token each page gives, "" for none
        QTest::addColumn<int>("maximumPages");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("requests");
        const QStringList seven{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s, u"t7"_s};
        const QList<std::tuple<const char *, QStringList, int, bool, int>> rules{
            {"a single page", {{}}, 8, true, 1},
            {"a token of 4096 bytes", {QString(4096, u'a'), {}}, 8, true, 2},
            {"a token of 4097 bytes", {QString(4097, u'a')}, 8, false, 1},
            // Multi-byte: 1366 × 3 bytes = 4098 bytes in 1366 characters.
            {"bytes, not characters", {QString(1366, QChar(0x20AC))}, 8, false, 1},
            {"a leading blank", {u" t"_s}, 8, false, 1},
            {"a trailing newline", {u"t\n"_s}, 8, false, 1},
            {"an empty token ends", {u"t1"_s, {}}, 8, true, 2},
            {"a repeated token", {u"t1"_s, u"t2"_s, u"t1"_s}, 8, false, 3},
            {"the seventh page's token leads to an eighth", seven + QStringList{{}}, 8, true, 8},
            {"a token on the eighth page", seven + QStringList{u"t8"_s}, 8, false, 8},
            {"one page allowed", {u"t1"_s}, 1, false, 1},
            {"no page allowed", {{}}, 0, false, 0},
        };
        for (const auto &[service, makeService] : services()) {
            for (const auto &[rule, tokens, maximumPages, succeeds, requests] : rules)
                QTest::addRow("%s, %s", service, rule) << makeService << tokens << maximumPages << succeeds << requests;
        }
    }

    void pagingRules()
    {
        QFETCH(MakeService, makeService);
        QFETCH(QStringList, tokens);
        QFETCH(int, maximumPages);
        QFETCH(bool, succeeds);
        QFETCH(int, requests);
        const PagedService service = makeService();
        QString asked;
        QSet<QString> served;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const std::optional<QString> next = tokens[i].isEmpty() ? std::nullopt : std::optional(tokens[i]);
            // A repeated token is asked for once; its page is the first one given.
            if (!served.contains(asked)) {
                served.insert(asked);
                service.pages->servePage(asked,
                                         LoopbackReply::json(200, service.pages->modelPage({u"m%1"_s.arg(i)}, next)));
            }
            asked = tokens[i];
        }
        const auto outcome = service.discover(maximumPages);
        QCOMPARE(service.standIn->server.requestCount(), requests);
        if (succeeds) {
            QVERIFY(outcome.value);
            QCOMPARE(outcome.value->size(), requests);
        } else {
            QVERIFY(!outcome.value);
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(service.provider));
        }
        QVERIFY(service.standIn->server.unexpectedRequests().isEmpty());
    }

    void pagesShareOneByteBudget_data() { addServiceColumn(); }

    // One budget for every page: each request may read only what the earlier pages left, and
    // a spent budget stops the listing before another request.
    void pagesShareOneByteBudget()
    {
        QFETCH(MakeService, makeService);
        const PagedService service = makeService();
        const QByteArray first = service.pages->modelPage({u"a"_s}, u"t1"_s);
        service.pages->servePage({}, LoopbackReply::json(200, first));
        // The second page fits the whole budget but not what the first page left of it.
        QStringList many;
        while (service.pages->modelPage(many, std::nullopt).size() < 1000 - first.size() + 1)
            many.append(u"b"_s);
        service.pages->servePage(u"t1"_s, LoopbackReply::json(200, service.pages->modelPage(many, std::nullopt)));
        QCOMPARE(service.discover(8, 1000).errorAs<ProviderError>(),
                 ProviderError::malformedResponse(service.provider));
        QCOMPARE(service.standIn->server.requestCount(), 2);

        // With room for both, the same pages pass.
        const auto enough = service.discover(8, 4000);
        QVERIFY(enough.value);
        QCOMPARE(modelIdentifiers(*enough.value), (QStringList{u"a"_s, u"b"_s}));

        // A budget the first page uses up exactly leaves nothing for a second.
        const PagedService exact = makeService();
        exact.pages->servePage({}, LoopbackReply::json(200, first));
        exact.pages->servePage(u"t1"_s, LoopbackReply::json(200, exact.pages->modelPage({}, std::nullopt)));
        QCOMPARE(exact.discover(8, first.size()).errorAs<ProviderError>(),
                 ProviderError::malformedResponse(service.provider));
        QCOMPARE(exact.standIn->server.requestCount(), 1);
        QCOMPARE(exact.discover(8, 0).errorAs<ProviderError>(), ProviderError::malformedResponse(service.provider));
        QCOMPARE(exact.standIn->server.requestCount(), 1);
    }

    void failures_data() { addServiceColumn(); }

    void failures()
    {
        QFETCH(MakeService, makeService);
        const PagedService service = makeService();
        // No key: nothing is sent.
        *service.standIn->storedKey = u"  \n"_s;
        QCOMPARE(service.discover().errorAs<ProviderError>(), ProviderError::authentication(service.provider));
        QCOMPARE(service.standIn->server.requestCount(), 0);

        // Cancelled before a page.
        *service.standIn->storedKey = service.standIn->key();
        CancellationSource stop;
        stop.cancel();
        QCOMPARE(service.discover(8, 2'097'152, stop.token()).errorAs<ProviderError>(),
                 ProviderError::cancellation(service.provider));
        QCOMPARE(service.standIn->server.requestCount(), 0);

        // A refused later page fails the whole listing, through the status mapping.
        service.pages->servePage({}, LoopbackReply::json(200, service.pages->modelPage({u"a"_s}, u"t1"_s)));
        service.pages->servePage(u"t1"_s, LoopbackReply::json(403, "{}"));
        QCOMPARE(service.discover().errorAs<ProviderError>(), ProviderError::permission(service.provider));
    }
};

QTEST_GUILESS_MAIN(tst_PagedDiscoveryFamilies)
#include "tst_PagedDiscoveryFamilies.moc"
