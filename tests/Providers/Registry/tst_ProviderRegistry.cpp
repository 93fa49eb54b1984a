/*
 * Tests how the registry lists, refreshes, resolves and caches models, and how overlapping
 * refreshes share a discovery. Tests build a Fixture, which puts FakeAdapters behind a real
 * ProviderRegistry that reads its settings from a Settings the test can change. A test first
 * scripts the adapter's answer, failure or hold, then makes its calls and compares results,
 * discovery counts and what a later availableModels() shows. Calls that must overlap are started
 * with record() and followed through their done flags while the event loop turns, whereas calls
 * that need no helping hand go through run().
 */
#include "RegistryTestSupport.h"

#include "CuratedModelCatalog.h"

using namespace tessary;
using namespace tessary::test;
using C = ModelCapability;

namespace {
// Compared word for word with the error text in usability(), so a change to the registry's wording
// has to be made here as well.
const QString notUsable = QStringLiteral("Provider is disabled, unavailable, or missing a credential");

// An error type of the tests' own. Its text coming back from refreshModels() shows that the
// registry hands on the adapter's error and does not replace it with one of its own.
class DiscoveryFailed : public TessaryError {
public:
    QString message() const override { return QStringLiteral("discovery failed"); }
};
} // namespace

class tst_ProviderRegistry : public QObject {
    Q_OBJECT

private:
    // A registry over adapters for the given providers.
    struct Fixture {
        // settings.provider() captures the address of this member, so a Fixture has to stay where
        // it was built. Members are destroyed in reverse order, so with this one declared first
        // the registry goes before the settings it reads.
        Settings settings;
        QHash<ProviderID, std::shared_ptr<FakeAdapter>> adapters;
        std::unique_ptr<ProviderRegistry> registry;

        explicit Fixture(QList<ProviderID> providers)
        {
            // The registry and the map share the same adapters: the registry sees them as
            // ProviderAdapter, the map keeps the concrete type so that tests can script and count.
            QList<std::shared_ptr<ProviderAdapter>> list;
            for (ProviderID p : providers) {
                adapters.insert(p, std::make_shared<FakeAdapter>(p));
                list.append(adapters.value(p));
            }
            registry = std::make_unique<ProviderRegistry>(list, settings.provider());
        }
        // Only for providers named in the constructor, because value() gives a null pointer for
        // others. The reference stays good after the temporary pointer is gone, since the map
        // still owns the adapter.
        FakeAdapter &operator[](ProviderID p) { return *adapters.value(p); }
    };

private Q_SLOTS:
    void concurrentRefreshesShareOneDiscovery()
    {
        Fixture f({ProviderID::openAI});
        // Has to be set before the first refresh. An adapter that answered at once could be
        // finished before the second caller arrives, and the two calls would not overlap.
        f[ProviderID::openAI].held = true;
        f[ProviderID::openAI].discovered = {
            model(ProviderID::openAI, QStringLiteral("gpt-x"), QStringLiteral("GPT X"))};

        Outcome<QList<ModelDescriptor>> first, second;
        bool firstDone = false, secondDone = false;
        auto a = record(f.registry->refreshModels(ProviderID::openAI), &first, &firstDone);
        auto b = record(f.registry->refreshModels(ProviderID::openAI), &second, &secondDone);
        QTRY_COMPARE(f[ProviderID::openAI].discoverCalls, 1);
        // The count is already 1 here, so checking it again at once would prove little. The short
        // wait gives the second caller time to start a discovery of its own if it were not sharing
        // the first.
        QTest::qWait(10);
        QCOMPARE(f[ProviderID::openAI].discoverCalls, 1);

        f[ProviderID::openAI].releaseDiscoveries();
        QTRY_VERIFY(firstDone && secondDone);
        QCOMPARE(ids(*first.value), QStringList{QStringLiteral("openAI:gpt-x")});
        QCOMPARE(*second.value, *first.value);
        QCOMPARE(f[ProviderID::openAI].discoverCalls, 1);
    }

    // A waiter that leaves gets a cancellation at once, while the shared discovery goes on for
    // whoever remains. The adapter is therefore given a token other than the caller's: leaving's
    // token is cancelled here and lastCancellation is not.
    void cancellingOneWaiterKeepsTheDiscoveryForTheOther()
    {
        Fixture f({ProviderID::openAI});
        auto &adapter = f[ProviderID::openAI];
        adapter.held = true;
        adapter.discovered = {model(ProviderID::openAI, QStringLiteral("gpt-x"), QStringLiteral("GPT X"))};

        CancellationSource leaving;
        Outcome<QList<ModelDescriptor>> left, stayed;
        bool leftDone = false, stayedDone = false;
        auto a = record(f.registry->refreshModels(ProviderID::openAI, leaving.token()), &left, &leftDone);
        auto b = record(f.registry->refreshModels(ProviderID::openAI), &stayed, &stayedDone);
        QTRY_COMPARE(adapter.discoverCalls, 1);

        leaving.cancel();
        QTRY_VERIFY(leftDone);
        QVERIFY(left.cancelled());
        QVERIFY(!stayedDone);
        QVERIFY(!adapter.lastCancellation.isCancelled()); // the other waiter still wants it

        adapter.releaseDiscoveries();
        QTRY_VERIFY(stayedDone);
        QCOMPARE(ids(*stayed.value), QStringList{QStringLiteral("openAI:gpt-x")});
        QCOMPARE(adapter.discoverCalls, 1);
        // The result was cached: listing shows it instead of the built-in list.
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("openAI:gpt-x")});
    }

    // The counterpart of the test above: once the last waiter leaves, the cancellation does reach
    // the adapter. The fake ignores it and still answers later, which lets the test check that an
    // abandoned answer neither reaches the next caller nor lands in the cache.
    void cancellingTheOnlyWaiterAbandonsTheDiscovery()
    {
        Fixture f({ProviderID::openAI});
        auto &adapter = f[ProviderID::openAI];
        adapter.held = true;
        // FakeAdapter copies this list when a discovery starts. The first call will therefore
        // still answer "stale" after the list is changed to "fresh" further down, and the two
        // answers can be told apart.
        adapter.discovered = {model(ProviderID::openAI, QStringLiteral("stale"), QStringLiteral("Stale"))};

        CancellationSource leaving;
        Outcome<QList<ModelDescriptor>> left;
        bool leftDone = false;
        auto a = record(f.registry->refreshModels(ProviderID::openAI, leaving.token()), &left, &leftDone);
        QTRY_COMPARE(adapter.discoverCalls, 1);
        leaving.cancel();
        QTRY_VERIFY(leftDone);
        QVERIFY(left.cancelled());
        QVERIFY(adapter.lastCancellation.isCancelled()); // the adapter's request is stopped too

        // The flight is gone: the next refresh starts a discovery of its own.
        adapter.discovered = {model(ProviderID::openAI, QStringLiteral("fresh"), QStringLiteral("Fresh"))};
        Outcome<QList<ModelDescriptor>> next;
        bool nextDone = false;
        auto b = record(f.registry->refreshModels(ProviderID::openAI), &next, &nextDone);
        QTRY_COMPARE(adapter.discoverCalls, 2);
        // Both discoveries wait on the same gate, because nothing has released it since the first
        // one began, so a single release ends them both.
        adapter.releaseDiscoveries(); // both finish; the abandoned one's answer goes nowhere
        QTRY_VERIFY(nextDone);
        QTRY_COMPARE(adapter.finishedCalls, 2);
        QCOMPARE(ids(*next.value), QStringList{QStringLiteral("openAI:fresh")});
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("openAI:fresh")});
    }

    // Invalidating while a discovery runs cancels its waiters straight away, without waiting for
    // the adapter. The answer that arrives afterwards belongs to a catalogue that has been dropped
    // and must not fill the cache again.
    void invalidateDropsTheLateResult()
    {
        Fixture f({ProviderID::openAI});
        auto &adapter = f[ProviderID::openAI];
        adapter.held = true;
        adapter.discovered = {model(ProviderID::openAI, QStringLiteral("late"), QStringLiteral("Late"))};
        // Gives the listing at the end a single known entry: "builtin" means the cache stayed
        // empty, "late" would mean the dropped answer was stored.
        adapter.fallback =
            QList<ModelDescriptor>{model(ProviderID::openAI, QStringLiteral("builtin"), QStringLiteral("Builtin"))};

        Outcome<QList<ModelDescriptor>> first, second;
        bool firstDone = false, secondDone = false;
        auto a = record(f.registry->refreshModels(ProviderID::openAI), &first, &firstDone);
        auto b = record(f.registry->refreshModels(ProviderID::openAI), &second, &secondDone);
        QTRY_COMPARE(adapter.discoverCalls, 1);

        f.registry->invalidate(ProviderID::openAI);
        QTRY_VERIFY(firstDone && secondDone);
        QVERIFY(first.cancelled());
        QVERIFY(second.cancelled());

        adapter.releaseDiscoveries();
        QTRY_COMPARE(adapter.finishedCalls, 1);
        // finishedCalls goes up just before the adapter returns its answer. Another turn of the
        // event loop lets the registry's side run, so that a late write to the cache would show in
        // the listing below.
        QCoreApplication::processEvents();
        // Never refreshed as far as the cache knows: listed from the built-in list.
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("openAI:builtin")});
    }

    // Both waiters of a custom server's empty answer get that empty answer, not a false
    // cancellation, and the catalogue it had before stays.
    void emptyCustomServerAnswerReachesEveryWaiter()
    {
        Fixture f({ProviderID::openAICompatible});
        auto &adapter = f[ProviderID::openAICompatible];
        adapter.discovered = {model(ProviderID::openAICompatible, QStringLiteral("qwen"), QStringLiteral("Qwen"))};
        // Fills the cache with "qwen" while the adapter is not held. This is discovery number 1,
        // which is why the count below waits for 2.
        QCOMPARE(ids(run(f.registry->refreshModels(ProviderID::openAICompatible)).value.value()),
                 QStringList{QStringLiteral("openAICompatible:qwen")});

        adapter.held = true;
        // Nothing usable: another provider's model and an empty identifier.
        adapter.discovered = {model(ProviderID::openAI, QStringLiteral("gpt"), QStringLiteral("GPT")),
                              model(ProviderID::openAICompatible, QString(), QStringLiteral("Empty"))};
        Outcome<QList<ModelDescriptor>> first, second;
        bool firstDone = false, secondDone = false;
        auto a = record(f.registry->refreshModels(ProviderID::openAICompatible), &first, &firstDone);
        auto b = record(f.registry->refreshModels(ProviderID::openAICompatible), &second, &secondDone);
        QTRY_COMPARE(adapter.discoverCalls, 2);
        adapter.releaseDiscoveries();
        QTRY_VERIFY(firstDone && secondDone);
        QVERIFY2(first.value, qPrintable(first.errorText()));
        QVERIFY2(second.value, qPrintable(second.errorText()));
        QVERIFY(first.value->isEmpty());
        QVERIFY(second.value->isEmpty());
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("openAICompatible:qwen")});
    }

    // A failed refresh reports its error to the caller but leaves the earlier models in place. The
    // last listing also starts no new discovery: the count is 1 after the first listing, 2 after
    // the failed refresh, and still 2 at the end.
    void discoveryFailureKeepsTheCatalogue()
    {
        Fixture f({ProviderID::localKelvo});
        auto &adapter = f[ProviderID::localKelvo];
        adapter.discovered = {model(ProviderID::localKelvo, QStringLiteral("llama3:8b"), QStringLiteral("Llama 3")),
                              model(ProviderID::localKelvo, QStringLiteral("llama3:8b"), QStringLiteral("Duplicate"))};
        // Discovered on first listing; duplicates keep their first entry.
        const auto listed = run(f.registry->availableModels(C::chat)).value.value();
        QCOMPARE(adapter.discoverCalls, 1);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().displayName, QStringLiteral("Llama 3"));

        adapter.failure = std::make_exception_ptr(DiscoveryFailed());
        const auto failed = run(f.registry->refreshModels(ProviderID::localKelvo));
        QCOMPARE(failed.errorText(), QStringLiteral("discovery failed"));
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("localKelvo:llama3:8b")});
        QCOMPARE(adapter.discoverCalls, 2);
    }

    // Qt Test pairs this with usability() through the _data suffix, so the two must be renamed
    // together. Rows start from settings where everything is usable and take away one thing, so
    // that a failing row points at a single condition.
    void usability_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<ProviderSettingsSnapshot>("settings");
        QTest::addColumn<bool>("usable");

        const ProviderSettingsSnapshot all = everythingUsable();
        QTest::newRow("usable cloud provider") << ProviderID::anthropic << all << true;
        auto disabled = all;
        disabled.enabledProviders.remove(ProviderID::anthropic);
        QTest::newRow("disabled") << ProviderID::anthropic << disabled << false;
        auto noConsent = all;
        noConsent.dataSharingAuthorizedProviders.remove(ProviderID::anthropic);
        QTest::newRow("no consent") << ProviderID::anthropic << noConsent << false;
        auto noKey = all;
        noKey.credentialProviders.remove(ProviderID::anthropic);
        QTest::newRow("enabled, consented, no key") << ProviderID::anthropic << noKey << false;
        // Consent and keys are cleared for all providers here, not just for localKelvo, yet it
        // stays usable because the model runs on the device.
        auto onDevice = all;
        onDevice.dataSharingAuthorizedProviders.clear();
        onDevice.credentialProviders.clear();
        QTest::newRow("on-device needs neither consent nor key") << ProviderID::localKelvo << onDevice << true;
        QTest::newRow("custom server") << ProviderID::openAICompatible << all << true;
        auto noURL = all;
        noURL.openAICompatibleBaseURL.reset();
        QTest::newRow("custom server without URL") << ProviderID::openAICompatible << noURL << false;
        auto badURL = all;
        badURL.openAICompatibleBaseURL = QStringLiteral("ftp://example.test");
        QTest::newRow("custom server with invalid URL") << ProviderID::openAICompatible << badURL << false;
        // No runtime on this system: no adapter is registered for it.
        QTest::newRow("no adapter") << ProviderID::appleIntelligence << all << false;
    }

    void usability()
    {
        QFETCH(ProviderID, provider);
        QFETCH(ProviderSettingsSnapshot, settings);
        QFETCH(bool, usable);
        Fixture f({ProviderID::localKelvo, ProviderID::anthropic, ProviderID::openAICompatible});
        // Works although the registry already exists, because the settings provider reads the
        // snapshot anew whenever it is called.
        f.settings.snapshot = settings;
        for (auto &adapter : f.adapters)
            adapter->discovered = {model(adapter->descriptor().id, QStringLiteral("m"), QStringLiteral("M"))};

        const auto listed = run(f.registry->availableModels(C::chat)).value.value();
        // Looks at the provider and not at the model "m": a cloud provider such as anthropic is
        // listed from its fallback list without a discovery, so "m" need not appear.
        const bool listedAny = std::any_of(listed.begin(), listed.end(),
                                           [&](const ModelDescriptor &m) { return m.id.providerID() == provider; });
        QCOMPARE(listedAny, usable);

        const auto refreshed = run(f.registry->refreshModels(provider));
        if (usable) {
            QVERIFY2(refreshed.value, qPrintable(refreshed.errorText()));
        } else {
            try {
                std::rethrow_exception(refreshed.error);
            } catch (const ProviderError &e) {
                QCOMPARE(e.errorCase(), ProviderError::Case::invalidRequest);
                QCOMPARE(e.provider(), provider);
                QCOMPARE(e.providerText()->description(), notUsable);
            }
            // Unlike a refresh, resolving against an unusable provider is no error. It ends with
            // an empty optional, and value() would throw here if it had failed instead.
            QCOMPARE(run(f.registry->resolve(ModelID(provider, QStringLiteral("m")), C::chat)).value.value(),
                     std::nullopt);
        }
    }

    void listingOrderAndFilters()
    {
        Fixture f({ProviderID::gemini, ProviderID::anthropic, ProviderID::localKelvo, ProviderID::openAICompatible,
                   ProviderID::openAI});
        auto chat = [](ProviderID p, const char *id, const char *name) {
            return model(p, QLatin1String(id), QLatin1String(name));
        };
        // Given in the reverse of the expected order, so "g1" (Alpha) can only come before "g2"
        // (beta) if the registry sorts by name. Sorting by provider puts openAI ahead of
        // openAICompatible, as the shorter of two texts with the same start.
        f[ProviderID::gemini].fallback =
            QList<ModelDescriptor>{chat(ProviderID::gemini, "g2", "beta"), chat(ProviderID::gemini, "g1", "Alpha")};
        f[ProviderID::anthropic].fallback = QList<ModelDescriptor>{chat(ProviderID::anthropic, "c", "Zed")};
        f[ProviderID::openAI].fallback = QList<ModelDescriptor>{chat(ProviderID::openAI, "o", "Omni")};
        // Chat support unknown: not listed for chat.
        const ModelDescriptor unknownChat =
            model(ProviderID::localKelvo, QStringLiteral("embed"), QStringLiteral("Embed"), {C::tools});
        f[ProviderID::localKelvo].discovered = {chat(ProviderID::localKelvo, "k", "Kay"), unknownChat};
        f[ProviderID::openAICompatible].discovered = {chat(ProviderID::openAICompatible, "x", "Ex")};

        const auto listed = run(f.registry->availableModels(C::chat)).value.value();
        // Provider raw values in plain text order, then names ignoring case.
        QCOMPARE(ids(listed), (QStringList{QStringLiteral("anthropic:c"), QStringLiteral("gemini:g1"),
                                           QStringLiteral("gemini:g2"), QStringLiteral("localKelvo:k"),
                                           QStringLiteral("openAI:o"), QStringLiteral("openAICompatible:x")}));
        // Cloud providers were listed without any network call; the local ones were discovered.
        QCOMPARE(f[ProviderID::gemini].discoverCalls, 0);
        QCOMPARE(f[ProviderID::anthropic].discoverCalls, 0);
        QCOMPARE(f[ProviderID::openAI].discoverCalls, 0);
        QCOMPARE(f[ProviderID::localKelvo].discoverCalls, 1);
        QCOMPARE(f[ProviderID::openAICompatible].discoverCalls, 1);

        // Only providers whose descriptor offers the capability are asked: the custom server
        // offers chat alone.
        QCOMPARE(ids(run(f.registry->availableModels(C::tools)).value.value()),
                 QStringList{QStringLiteral("localKelvo:embed")});
    }

    // A listing whose token is already cancelled still succeeds. It answers with what the cache
    // holds and skips localKelvo, which has nothing cached and would need a discovery.
    void cancelledListingGivesOnlyCachedModels()
    {
        Fixture f({ProviderID::localKelvo, ProviderID::openAI});
        f[ProviderID::openAI].discovered = {
            model(ProviderID::openAI, QStringLiteral("cached"), QStringLiteral("Cached"))};
        run(f.registry->refreshModels(ProviderID::openAI));
        // Nothing releases this hold, so a discovery started by mistake would not get to answer.
        f[ProviderID::localKelvo].held = true;

        CancellationSource cancelled;
        cancelled.cancel();
        const auto listed = run(f.registry->availableModels(C::chat, cancelled.token())).value.value();
        QCOMPARE(ids(listed), QStringList{QStringLiteral("openAI:cached")});
        QCOMPARE(f[ProviderID::localKelvo].discoverCalls, 0);
    }

    void resolve()
    {
        Fixture f({ProviderID::anthropic, ProviderID::runware});
        auto &adapter = f[ProviderID::anthropic];
        adapter.fallback =
            QList<ModelDescriptor>{model(ProviderID::anthropic, QStringLiteral("known"), QStringLiteral("Known"))};
        adapter.discovered = {model(ProviderID::anthropic, QStringLiteral("new"), QStringLiteral("New"))};

        // The second value() throws if resolve() ended in an error, so an empty optional from this
        // helper means a normal "not found" and not a hidden failure.
        auto resolved = [&](const char *id, C capability) {
            return run(f.registry->resolve(ModelID(QString::fromLatin1(id)), capability)).value.value();
        };
        QCOMPARE(resolved("anthropic:known", C::chat)->displayName, QStringLiteral("Known"));
        QCOMPARE(adapter.discoverCalls, 0);
        // Not known yet: discovered.
        QCOMPARE(resolved("anthropic:new", C::chat)->displayName, QStringLiteral("New"));
        QCOMPARE(adapter.discoverCalls, 1);
        // The provider makes no images.
        QCOMPARE(resolved("anthropic:new", C::images), std::nullopt);
        // The model exists but does not do tools.
        QCOMPARE(resolved("anthropic:new", C::tools), std::nullopt);
        // "missing" is not cached, so resolving it tries a discovery, which now fails. The failure
        // is swallowed and the answer is simply no model.
        adapter.failure = std::make_exception_ptr(DiscoveryFailed());
        QCOMPARE(resolved("anthropic:missing", C::chat), std::nullopt);
    }

    void replaceImageModels()
    {
        Fixture f({ProviderID::huggingFace});
        auto &adapter = f[ProviderID::huggingFace];
        const auto chat = model(ProviderID::huggingFace, QStringLiteral("chat"), QStringLiteral("Chat"));
        const auto oldImage = model(ProviderID::huggingFace, QStringLiteral("old"), QStringLiteral("Old"), {C::images});
        // Nothing cached yet: nothing happens.
        f.registry->replaceImageModels(
            {model(ProviderID::huggingFace, QStringLiteral("new"), QStringLiteral("New"), {C::images})},
            ProviderID::huggingFace);
        // An empty list, not an unset one: unset would bring back the base class's fallback
        // models. A size of 0 then proves that the call above stored nothing.
        adapter.fallback = QList<ModelDescriptor>{};
        QCOMPARE(run(f.registry->availableModels(C::images)).value.value().size(), 0);

        adapter.discovered = {chat, oldImage};
        run(f.registry->refreshModels(ProviderID::huggingFace));
        // Its ID, huggingFace:chat, is already taken by a cached chat model, which has to win. Of
        // the three models passed below only "new" gets in: "foreign" belongs to openAI and this
        // one clashes, while "old" is removed as a former image model.
        auto sameIDAsChat =
            model(ProviderID::huggingFace, QStringLiteral("chat"), QStringLiteral("Chat as image"), {C::images});
        f.registry->replaceImageModels(
            {model(ProviderID::huggingFace, QStringLiteral("new"), QStringLiteral("New"), {C::images}),
             model(ProviderID::openAI, QStringLiteral("foreign"), QStringLiteral("Foreign"), {C::images}),
             sameIDAsChat},
            ProviderID::huggingFace);
        QCOMPARE(ids(run(f.registry->availableModels(C::images)).value.value()),
                 QStringList{QStringLiteral("huggingFace:new")});
        QCOMPARE(ids(run(f.registry->availableModels(C::chat)).value.value()),
                 QStringList{QStringLiteral("huggingFace:chat")});
    }
};

// Creates a QCoreApplication without a display, which gives the event loop that QTRY_COMPARE and
// the coroutines need. The .moc include has to follow because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(tst_ProviderRegistry)
#include "tst_ProviderRegistry.moc"
