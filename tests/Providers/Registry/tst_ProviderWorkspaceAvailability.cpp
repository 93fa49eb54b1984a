/*
 * Exercises `ProviderWorkspaceAvailability::evaluate`, which turns a capability, a settings
 * snapshot, an optional model list and an ordered list of providers into rows of provider,
 * availability and explanation. Small helpers build those inputs, and the tests compare the
 * returned rows by value and by position, so row order is part of what is checked. No state is
 * shared between the tests; each makes its own calls.
 */
#include <QCoro/QCoroTask>
#include <QtTest>

#include "ProviderWorkspaceAvailability.h"

using namespace tessary;
using namespace Qt::StringLiterals;
using Availability = ProviderWorkspaceAvailability;
using P = ProviderID;

namespace {

// The provider a model belongs to is carried by the prefix of `id`, as in "openAI:gpt". The
// descriptor offers chat alone, so it suits only lists evaluated for chat.
ModelDescriptor modelOf(const QString &id)
{
    ModelDescriptor d;
    d.id = ModelID(id);
    d.displayName = id;
    d.capabilities = {ModelCapability::chat};
    return d;
}

// The two sets are independent, so a case can have a provider enabled without a key.
ProviderSettingsSnapshot settings(QSet<ProviderID> enabled, QSet<ProviderID> keys)
{
    ProviderSettingsSnapshot s;
    s.enabledProviders = std::move(enabled);
    s.credentialProviders = std::move(keys);
    return s;
}

// Keeps the order of `allCases`, on which the expected order of the image rows below depends.
QList<ProviderID> everyProvider()
{
    QList<ProviderID> all;
    for (ProviderID p : allCases<ProviderID>())
        all.append(p);
    return all;
}

} // namespace

class tst_ProviderWorkspaceAvailability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localBridgeIsAlwaysConsideredAndNeverDisabled()
    {
        // The bridge gets an available row although it was neither requested, enabled nor given a
        // key.
        QCOMPARE(Availability::evaluate(ModelCapability::chat, settings({}, {}), std::nullopt, {}),
                 (QList<Availability>{{P::localKelvo, true, std::nullopt}}));
        // A caller that placed it keeps its place.
        const auto rows = Availability::evaluate(ModelCapability::chat, settings({P::openAI}, {P::openAI}),
                                                 std::nullopt, {P::openAI, P::localKelvo});
        QCOMPARE(rows, (QList<Availability>{{P::openAI, true, std::nullopt}, {P::localKelvo, true, std::nullopt}}));
    }

    void firstReasonThatApplies_data()
    {
        QTest::addColumn<QSet<ProviderID>>("enabled");
        QTest::addColumn<QSet<ProviderID>>("keys");
        QTest::addColumn<bool>("withModels");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("explanation");
        // Both the switch and the key are missing here; the expected text shows that the switch is
        // judged first.
        QTest::newRow("switched off and without a key")
            << QSet<ProviderID>{} << QSet<ProviderID>{} << false << QStringList{} << false << u"Disabled in Settings"_s;
        // The listed model would satisfy the model check, so only the missing key can explain the
        // refusal.
        QTest::newRow("no key, models listed")
            << QSet{P::openAI} << QSet<ProviderID>{} << true << QStringList{u"openAI:gpt"_s} << false
            << u"API key required in Settings"_s;
        // No list at all leaves the provider available, unlike the empty list in the next case.
        QTest::newRow("key and no model list")
            << QSet{P::openAI} << QSet{P::openAI} << false << QStringList{} << true << QString();
        QTest::newRow("empty model list") << QSet{P::openAI} << QSet{P::openAI} << true << QStringList{} << false
                                          << u"No compatible models available"_s;
        QTest::newRow("only other providers' models")
            << QSet{P::openAI} << QSet{P::openAI} << true << QStringList{u"gemini:g"_s} << false
            << u"No compatible models available"_s;
        QTest::newRow("a model of its own") << QSet{P::openAI} << QSet{P::openAI} << true
                                            << QStringList{u"gemini:g"_s, u"openAI:gpt"_s} << true << QString();
    }

    void firstReasonThatApplies()
    {
        QFETCH(QSet<ProviderID>, enabled);
        QFETCH(QSet<ProviderID>, keys);
        QFETCH(bool, withModels);
        QFETCH(QStringList, models);
        QFETCH(bool, available);
        QFETCH(QString, explanation);
        std::optional<QList<ModelDescriptor>> list;
        // `emplace` makes the optional hold an empty list, which keeps "no models" distinct from
        // "no list" even when the loop appends nothing.
        if (withModels) {
            list.emplace();
            for (const QString &id : models)
                list->append(modelOf(id));
        }
        const auto rows = Availability::evaluate(ModelCapability::chat, settings(enabled, keys), list, {P::openAI});
        // Only openAI is requested, but the bridge is put in front, so openAI is at index 1. A
        // wrong size ends the test here, before the indexing.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].providerID, P::openAI);
        QCOMPARE(rows[1].isAvailable, available);
        // The table's empty text stands for an absent explanation.
        QCOMPARE(rows[1].explanation, explanation.isEmpty() ? std::nullopt : std::optional(explanation));
    }

    void unprefixedModelsBelongToTheLocalBridge()
    {
        // "llama3:8b" has a colon, but "llama3" names no provider, so the model counts for the
        // bridge. Otherwise this list would leave the bridge without a compatible model.
        const auto rows = Availability::evaluate(ModelCapability::chat, settings({}, {}),
                                                 QList<ModelDescriptor>{modelOf(u"llama3:8b"_s)}, {});
        QCOMPARE(rows, (QList<Availability>{{P::localKelvo, true, std::nullopt}}));
    }

    void providersWithoutTheCapabilityGetNoRow()
    {
        const auto chat =
            Availability::evaluate(ModelCapability::chat, settings({}, {}), std::nullopt, everyProvider());
        // Nothing is enabled, yet 14 rows come back: an unavailable provider keeps its row, while
        // one lacking the capability is dropped. A new chat provider changes this count.
        QCOMPARE(chat.size(), 14);
        QVERIFY(
            std::none_of(chat.begin(), chat.end(), [](const Availability &a) { return a.providerID == P::runware; }));

        const auto images =
            Availability::evaluate(ModelCapability::images, settings({}, {}), std::nullopt, everyProvider());
        QList<ProviderID> providers;
        for (const Availability &a : images)
            providers.append(a.providerID);
        QCOMPARE(providers, (QList<ProviderID>{P::localKelvo, P::openAI, P::gemini, P::runware, P::huggingFace, P::xAI,
                                               P::openRouter}));
    }

    // Enabling the on-device model or Managed MLX would not help on Linux, so Settings is not
    // suggested, whatever the settings and the lists say.
    void onDeviceProvidersThisPlatformLacks()
    {
        if (runsOnThisPlatform(P::appleIntelligence))
            QSKIP("This platform runs the on-device providers.");
        // Enabled, keyed and with a model each, so the platform is the only reason left to refuse
        // them.
        const QSet<ProviderID> all{P::localMLX, P::appleIntelligence};
        const auto rows =
            Availability::evaluate(ModelCapability::chat, settings(all, all),
                                   QList<ModelDescriptor>{modelOf(u"appleIntelligence:on-device"_s),
                                                          modelOf(u"localMLX:mlx-community/Qwen3-0.6B-4bit"_s)},
                                   {P::localMLX, P::appleIntelligence});
        // Both listed models carry another provider's prefix, which leaves the bridge with none.
        QCOMPARE(rows, (QList<Availability>{{P::localKelvo, false, u"No compatible models available"_s},
                                            {P::localMLX, false, u"Not available on this platform"_s},
                                            {P::appleIntelligence, false, u"Not available on this platform"_s}}));
    }

    void aProviderListedTwiceIsEvaluatedTwice()
    {
        const auto rows =
            Availability::evaluate(ModelCapability::chat, settings({}, {}), std::nullopt, {P::mistral, P::mistral});
        // Two requested entries plus the added bridge; duplicates are not merged.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1], rows[2]);
        // mistral is neither enabled nor keyed, so the key must not be the reason reported.
        QVERIFY(rows[1] != (Availability{P::mistral, false, u"API key required in Settings"_s}));
    }
};

// Runs on a core application, so no display is needed. The moc include must follow because the
// `Q_OBJECT` class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ProviderWorkspaceAvailability)
#include "tst_ProviderWorkspaceAvailability.moc"
