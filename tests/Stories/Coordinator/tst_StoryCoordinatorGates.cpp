// The gates of the workspace protocol, one table per gate family, over stories whose checks
// answer from markers.
#include "StoryCoordinatorTestSupport.h"
#include "StoryTransferError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Checks which actions a coordinator offers for a story in a given state, and which text explains
// a refusal. The helpers turn extension members into a story, the harness loads it, and a probe
// forces states such as running work or an unconfirmed stop before the gates are read. Some tests
// have no table and step through changes of state instead, so there the order of calls matters.
// Optional texts travel through the tables as the "-" set here, which lets a column be a plain
// QString and still tell a missing text from an empty one.
const QString noText = u"-"_s;

QString textOr(const std::optional<QString> &text)
{
    return text.value_or(noText);
}

// Builds the expected report through the same type the coordinator's texts are compared with, so
// the tables follow the wording of summary() instead of repeating it. An empty list gives the
// summary of a report without findings.
StoryCompatibilityReport reportWith(const QStringList &reasons)
{
    StoryCompatibilityReport report;
    for (const QString &reason : reasons)
        report.add({u"unsupported"_s, QString(), std::nullopt, reason});
    return report;
}

JSONValue::Array texts(const QStringList &list)
{
    JSONValue::Array array;
    for (const QString &text : list)
        array.append(JSONValue(text));
    return array;
}

// Puts the coordinator in one of the busy states the later steps write.
void makeBusy(StoryCoordinatorProbe probe, const QString &kind)
{
    // The kinds are the texts of the busyStates table. A kind that matches no branch changes
    // nothing, and busyStates() then fails at its isIdle() check, so a misspelt row does not pass
    // unnoticed.
    if (kind == u"generating")
        probe.setGenerating(true);
    else if (kind == u"generating image")
        probe.setGeneratingImage(true);
    else if (kind == u"transferring")
        probe.setTransferring(true);
    else if (kind == u"text stop")
        probe.setTextStopID(QUuid::createUuid());
    else if (kind == u"image stop")
        probe.setImageStopID(QUuid::createUuid());
    else if (kind == u"pending text stop")
        probe.setPendingTextStop();
    else if (kind == u"pending image stop")
        probe.setPendingImageStop();
    else if (kind == u"writer stop")
        probe.addWriterStop();
}

// A transfer policy of the current form, which marks no read-only source by itself.
JSONValue::Object modernPolicy(JSONValue::Object members)
{
    // Both members are set here so that a row states only what it tests. With sourceReadOnly
    // false, a read-only result in a row comes from its own readOnly member.
    members.insert(u"version"_s, 2);
    members.insert(u"sourceReadOnly"_s, false);
    return JSONValue::Object{{u"transferPolicy"_s, JSONValue(std::move(members))}};
}

// An ending is made on the last scene, the one the story would continue from: it is flagged and
// loses its choices, as an ending offers none.
StoryDocument gateStory(const JSONValue::Object &extensions, bool ending)
{
    StoryDocument story = markedStory(u"abc"_s, extensions);
    if (ending) {
        story.scenes.last().isEnding = true;
        story.scenes.last().choices.clear();
    }
    return story;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of the _data slot of the
// same name. Each test makes its own CoordinatorHarness, so no forced state reaches the next test
// or row.
class tst_StoryCoordinatorGates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storyGates_data()
    {
        QTest::addColumn<JSONValue::Object>("extensions");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<bool>("canContinue");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("canBranch");
        QTest::addColumn<QString>("blockReason");
        QTest::addColumn<QString>("notice");

        // The notice of a story without findings is the summary of an empty report and not a
        // missing text, so most rows expect this and not "-".
        const QString fine = StoryCompatibilityReport().summary();
        // The trailing space belongs to the expected text: the reasons follow it directly, and it
        // stays when there are none to add.
        const QString paused = u"Continuation paused by an earlier compatibility check. Recheck with this version. "_s;
        const auto policy = [](JSONValue::Object members) { return modernPolicy(std::move(members)); };
        // After the extensions, the booleans of each row are ending, canContinue, canEdit and
        // canBranch, in that order. This row is the baseline with every gate open; the others
        // close some of them.
        QTest::newRow("plain") << JSONValue::Object{} << false << true << true << true << noText << fine;
        QTest::newRow("ending") << JSONValue::Object{} << true << false << true << true << noText << fine;
        // Only continuing is closed here; editing and branching stay open. The block reason and
        // the notice share their beginning but end differently, so they are checked as two texts.
        QTest::newRow("pending receipt")
            << JSONValue::Object{{pendingReceiptMarker, true}} << false << false << true << true
            << u"This frontier has no acknowledged turn receipt. Undo it before continuing; export preserves the "
               "recorded copy."_s
            << u"This frontier has no acknowledged turn receipt. Undo it before continuing. Reading and export "
               "remain available."_s;
        // Continuing can be closed without a block reason: this row and the next expect
        // canContinue false, no reason and the ordinary notice.
        QTest::newRow("special status not ok")
            << JSONValue::Object{{statusNotOkMarker, true}} << false << false << true << true << noText << fine;
        QTest::newRow("replay fails") << JSONValue::Object{{replayFailsMarker, true}} << false << false << true << true
                                      << noText << fine;
        // A compatibility finding closes all the gates, branching included, and the same summary
        // serves as block reason and as notice.
        QTest::newRow("incompatible") << JSONValue::Object{{reasonsMarker, texts({u"Unknown rule."_s})}} << false
                                      << false << false << false << reportWith({u"Unknown rule."_s}).summary()
                                      << reportWith({u"Unknown rule."_s}).summary();
        // Branching stays open for a paused copy while continuing and editing are closed. The
        // reasons are joined by a space and entries that are not texts are skipped: "a", 4, "b"
        // gives "a b" after the prefix.
        QTest::newRow("read-only policy with reasons")
            << policy({{u"readOnly"_s, true},
                       {u"reasons"_s, JSONValue::Array{JSONValue(u"a"_s), JSONValue(4), JSONValue(u"b"_s)}}})
            << false << false << false << true << paused + u"a b"_s << fine;
        // Here reasons is a text and not a list, so it adds nothing and the prefix stands alone.
        QTest::newRow("read-only policy, reasons not a list") << policy({{u"readOnly"_s, true}, {u"reasons"_s, u"a"_s}})
                                                              << false << false << false << true << paused << fine;
        // Reasons alone do not pause a story; with readOnly false they are not shown and all gates
        // stay open.
        QTest::newRow("policy not read-only") << policy({{u"readOnly"_s, false}, {u"reasons"_s, texts({u"a"_s})}})
                                              << false << true << true << true << noText << fine;
        // Unlike a paused copy, a recorded copy closes branching too. The block reason names the
        // copy, while the notice remains the ordinary one.
        QTest::newRow("recorded copy")
            << JSONValue::Object{{u"standalone"_s, JSONValue::Object{{u"generation"_s, false}}}} << false << false
            << false << false
            << u"Recorded copy. Reading and export are available; a supported branch is a separate copy."_s << fine;
        // The finding decides even though a policy is present that pauses nothing. The lambda is
        // there because the row needs the policy and the marker in one object.
        QTest::newRow("incompatible, with a policy") <<
            [] {
                JSONValue::Object extensions = modernPolicy({{u"readOnly"_s, false}});
                extensions.insert(reasonsMarker, texts({u"Old rule."_s}));
                return extensions;
            }() << false << false << false << false << reportWith({u"Old rule."_s}).summary()
                                                     << reportWith({u"Old rule."_s}).summary();
    }
    void storyGates()
    {
        QFETCH(JSONValue::Object, extensions);
        QFETCH(bool, ending);
        QFETCH(bool, canContinue);
        QFETCH(bool, canEdit);
        QFETCH(bool, canBranch);
        QFETCH(QString, blockReason);
        QFETCH(QString, notice);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({gateStory(extensions, ending)});
        QCOMPARE(coordinator.canContinue(), canContinue);
        QCOMPARE(coordinator.canEditSelectedStory(), canEdit);
        // One column serves both edit gates, since these rows expect them to agree.
        // characterEdits() covers the case where they part.
        QCOMPARE(coordinator.canEditCharacters(), canEdit);
        QCOMPARE(coordinator.canBranch(), canBranch);
        QCOMPARE(textOr(coordinator.continuationBlockReason()), blockReason);
        QCOMPARE(textOr(coordinator.compatibilityNotice()), notice);
    }

    // Nothing selected: every gate closed, no texts.
    void noSelection()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({});
        // The workspace is idle here, so the closed gates below come from the missing selection
        // and not from running work.
        QVERIFY(coordinator.isIdle());
        QVERIFY(!coordinator.canContinue());
        QVERIFY(!coordinator.canEditSelectedStory());
        QVERIFY(!coordinator.canEditCharacters());
        QVERIFY(!coordinator.canBranch());
        QVERIFY(!coordinator.canRecheckCompatibility());
        QVERIFY(!coordinator.continuationBlockReason());
        QVERIFY(!coordinator.compatibilityNotice());
    }

    // Work in flight and unconfirmed stops keep the workspace busy; the edit gates follow, while
    // continuing looks only at transfers.
    void busyStates_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("canContinue");
        QTest::addColumn<bool>("canRetry");
        // The two columns differ on purpose. Continuing is closed by a transfer alone, while
        // retrying is closed by a transfer, by text generation and by both kinds of text stop;
        // image work and writer stops leave it open.
        QTest::newRow("generating") << u"generating"_s << true << false;
        QTest::newRow("generating image") << u"generating image"_s << true << true;
        QTest::newRow("transferring") << u"transferring"_s << false << false;
        QTest::newRow("text stop") << u"text stop"_s << true << false;
        QTest::newRow("image stop") << u"image stop"_s << true << true;
        QTest::newRow("pending local text stop") << u"pending text stop"_s << true << false;
        QTest::newRow("pending image stop") << u"pending image stop"_s << true << true;
        QTest::newRow("writer stop") << u"writer stop"_s << true << true;
    }
    void busyStates()
    {
        QFETCH(QString, kind);
        QFETCH(bool, canContinue);
        QFETCH(bool, canRetry);
        CoordinatorHarness harness;
        StoryDocument story = markedStory(u"abc"_s);
        // An older profile makes a recheck possible, and the retry set below makes a retry
        // possible. Both are verified before the story turns busy, since otherwise the closed
        // gates afterwards could have been closed from the start.
        story.extensions.insert(u"transferPolicy"_s, JSONValue::Object{{u"profile"_s, u"older"_s}});
        StoryCoordinator &coordinator = harness.loaded({story});
        harness.probe().setRetry(u"Climb"_s, u"abc"_s);
        QVERIFY(coordinator.canRetry());
        QVERIFY(coordinator.canRecheckCompatibility());
        makeBusy(harness.probe(), kind);
        QVERIFY(!coordinator.isIdle());
        QCOMPARE(coordinator.canContinue(), canContinue);
        QCOMPARE(coordinator.canRetry(), canRetry);
        QVERIFY(!coordinator.canEditSelectedStory());
        QVERIFY(!coordinator.canEditCharacters());
        QVERIFY(!coordinator.canBranch());
        QVERIFY(!coordinator.canRecheckCompatibility());
        // The title is valid and the revision is the current one, so the refusal can come only
        // from the busy state.
        QVERIFY_THROWS_EXCEPTION(StoryTransferError,
                                 test::await(coordinator.renameStory(u"Other"_s, coordinator.workspaceRevision())));
    }

    void canRetry_data()
    {
        QTest::addColumn<QString>("action");     // "-": none
        QTest::addColumn<QString>("retryStory"); // "-": none
        QTest::addColumn<bool>("canRetry");
        // A retry needs an action and a story id, and the id must be that of the selected story.
        // Each of the other rows breaks one of these conditions.
        QTest::newRow("the selected story's action") << u"Climb"_s << u"abc"_s << true;
        QTest::newRow("another story's action") << u"Climb"_s << u"other"_s << false;
        QTest::newRow("no action") << noText << u"abc"_s << false;
        QTest::newRow("no story named") << u"Climb"_s << noText << false;
    }
    void canRetry()
    {
        QFETCH(QString, action);
        QFETCH(QString, retryStory);
        QFETCH(bool, canRetry);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"abc"_s)});
        const auto optional = [](const QString &text) {
            // The second arm names its type because nullopt and a QString have no common type for
            // the conditional operator.
            return text == noText ? std::nullopt : std::optional<QString>(text);
        };
        harness.probe().setRetry(optional(action), optional(retryStory));
        QCOMPARE(coordinator.canRetry(), canRetry);
    }

    void canRecheck_data()
    {
        QTest::addColumn<JSONValue::Object>("extensions");
        QTest::addColumn<bool>("canRecheck");
        const auto policy = [](JSONValue::Object members) { return modernPolicy(std::move(members)); };
        // The profile that counts as up to date. recheckStampsThePolicy() expects a recheck to
        // write this same text.
        const QString current = u"native-shared-contracts-v3"_s;
        QTest::newRow("no policy") << JSONValue::Object{} << false;
        QTest::newRow("policy not an object") << JSONValue::Object{{u"transferPolicy"_s, JSONValue(true)}} << false;
        QTest::newRow("current profile") << policy({{u"profile"_s, current}}) << false;
        // A read-only mark makes a recheck worthwhile even under the current profile. It must be a
        // boolean: the next row has the text "true" and is not taken as read-only.
        QTest::newRow("current profile, read-only") << policy({{u"profile"_s, current}, {u"readOnly"_s, true}}) << true;
        QTest::newRow("current profile, read-only as text")
            << policy({{u"profile"_s, current}, {u"readOnly"_s, u"true"_s}}) << false;
        QTest::newRow("older profile") << policy({{u"profile"_s, u"native-shared-contracts-v2"_s}}) << true;
        // A profile that is not a text, or is absent as in the next row, counts as outdated, so
        // the recheck is offered.
        QTest::newRow("profile not a text") << policy({{u"profile"_s, 3}}) << true;
        QTest::newRow("no profile") << policy({}) << true;
        // The older profile alone would allow a recheck; the standalone mark of a recorded copy
        // overrules it.
        JSONValue::Object recorded = policy({{u"profile"_s, u"older"_s}});
        recorded.insert(u"standalone"_s, JSONValue::Object{{u"generation"_s, false}});
        QTest::newRow("recorded copy") << recorded << false;
    }
    void canRecheck()
    {
        QFETCH(JSONValue::Object, extensions);
        QFETCH(bool, canRecheck);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"abc"_s, extensions)});
        QCOMPARE(coordinator.canRecheckCompatibility(), canRecheck);
        if (!canRecheck) {
            try {
                // The revision is current, so the error must come from the gate. The message is
                // compared to tell it from the error for a stale revision.
                coordinator.recheckCompatibility(coordinator.workspaceRevision());
                QFAIL("a recheck that the gate refuses went through");
            } catch (const StoryTransferError &error) {
                QCOMPARE(error.message(), u"This source is a recorded or restricted copy."_s);
            }
        }
    }

    // A recheck stamps a fresh policy and saves it; a stale revision is refused first.
    void recheckStampsThePolicy()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator =
            harness.loaded({markedStory(u"abc"_s, modernPolicy({{u"readOnly"_s, true}, {u"profile"_s, u"v1"_s}}))});
        // A random id stands for a stale revision. The story itself could be rechecked, as the
        // call below with the right revision shows.
        QVERIFY_THROWS_EXCEPTION(StoryTransferError, coordinator.recheckCompatibility(QUuid::createUuid()));
        const QUuid revision = coordinator.workspaceRevision();
        coordinator.recheckCompatibility(revision);
        QVERIFY(writesLanded(coordinator));
        QVERIFY(coordinator.workspaceRevision() != revision);
        // Kept in a local because the policy pointer below is taken from its extensions and is
        // used in the later checks.
        const StoryDocument stamped = *coordinator.selectedStory();
        const JSONValue::Object *policy = jsonObjectMember(stamped.extensions, u"transferPolicy"_s);
        QVERIFY(policy);
        QCOMPARE(*jsonMember(*policy, u"profile"_s)->stringValue(), u"native-shared-contracts-v3"_s);
        // The story was loaded with readOnly true, so this shows that the recheck lifted the pause
        // as well as renewing the profile.
        QVERIFY(!StoryCoordinator::isReadOnlyStory(stamped));
    }

    // Character edits of an older story that records its changes per scene wait for an edit
    // history; a story without scenes has no current scene to edit from.
    void characterEdits_data()
    {
        QTest::addColumn<JSONValue>("changes");
        QTest::addColumn<bool>("canEditCharacters");
        // Only a list with at least one entry closes the character gate; an empty list or a value
        // of another type counts as no recorded changes.
        QTest::newRow("recorded changes") << JSONValue(JSONValue::Array{JSONValue(1)}) << false;
        QTest::newRow("empty changes") << JSONValue(JSONValue::Array{}) << true;
        QTest::newRow("changes not a list") << JSONValue(u"x"_s) << true;
    }
    void characterEdits()
    {
        QFETCH(JSONValue, changes);
        QFETCH(bool, canEditCharacters);
        CoordinatorHarness harness;
        StoryDocument story = markedStory(u"abc"_s);
        story.scenes.last().extensions.insert(u"canonicalChanges"_s, changes);
        StoryCoordinator &coordinator = harness.loaded({story});
        // The story gate stays open in every row, so a closed character gate is due to the
        // recorded changes and not to a read-only or busy story.
        QVERIFY(coordinator.canEditSelectedStory());
        QCOMPARE(coordinator.canEditCharacters(), canEditCharacters);
    }

    void illustrationGates_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("illustrationError");
        QTest::addColumn<bool>("isIllustrationError");
        // Both texts must be present and equal. Two missing texts are equal as well, but do not
        // count as an illustration error.
        QTest::newRow("neither") << noText << noText << false;
        QTest::newRow("the illustration's message shown") << u"No picture."_s << u"No picture."_s << true;
        QTest::newRow("another message shown") << u"Saved."_s << u"No picture."_s << false;
        QTest::newRow("illustration message cleared") << noText << u"No picture."_s << false;
    }
    void illustrationGates()
    {
        QFETCH(QString, error);
        QFETCH(QString, illustrationError);
        QFETCH(bool, isIllustrationError);
        CoordinatorHarness harness;
        // No library is loaded, as the answer depends only on the two messages set through the
        // probe.
        StoryCoordinator &coordinator = harness.make();
        const auto optional = [](const QString &text) {
            return text == noText ? std::nullopt : std::optional<QString>(text);
        };
        harness.probe().setErrors(optional(error), optional(illustrationError));
        QCOMPARE(coordinator.isIllustrationError(), isIllustrationError);
    }

    void illustrationStops()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.make();
        // A scene id without running image work is not reported; the same id is reported once the
        // work runs.
        harness.probe().setGeneratingImage(false, u"abc-1"_s);
        QVERIFY(!coordinator.illustratingSceneID());
        harness.probe().setGeneratingImage(true, u"abc-1"_s);
        QCOMPARE(coordinator.illustratingSceneID(), u"abc-1"_s);
        QVERIFY(!coordinator.canRetryIllustrationStop());
        // A pending stop is not enough to offer a retry. The gate stays closed while the probe's
        // flag is true and opens when the stop is set again with false.
        harness.probe().setPendingImageStop(true);
        QVERIFY(!coordinator.canRetryIllustrationStop());
        harness.probe().setPendingImageStop(false);
        QVERIFY(coordinator.canRetryIllustrationStop());
        // The image stop that is still pending must not open the writer's gate: the two kinds of
        // stop are tracked separately.
        QVERIFY(!coordinator.canRetryWriterStop());
        harness.probe().addWriterStop();
        QVERIFY(coordinator.canRetryWriterStop());
        coordinator.retryWriterStop();
        // The stop need not be settled when retryWriterStop() returns, so the check is repeated
        // while the event loop runs.
        QTRY_VERIFY(!coordinator.canRetryWriterStop());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file;
// without it the class would lack its meta-object, through which Qt Test finds the slots.
QTEST_MAIN(tst_StoryCoordinatorGates)
#include "tst_StoryCoordinatorGates.moc"
