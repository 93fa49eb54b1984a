/*
 * Checks how ResearchArtifact and ResearchPlanItem are read from JSON and written back, which
 * input the reader refuses, and what cancelRunningArtifacts changes. Documents start from one set
 * of required keys, which artifactWith() extends or overrides, while artifactIn() builds artifacts
 * directly for the tests that need no JSON. Refusals are table driven: the slot ending in _data
 * fills rows, and Qt Test runs the slot of the same name once for each of them. Writing is
 * compared byte for byte, so key order counts as well as the values.
 */
#include "ResearchArtifact.h"
#include "ResearchPlanItem.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

const QByteArray requiredArtifactKeys = j("'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','kind':'toolCall',"
                                          "'sourceMessageID':'0F8FAD5B-D9CB-469F-A165-70867728950E','createdAt':5");

// The required keys with `extra` members (", 'key':value ...") added or replacing them.
QByteArray artifactWith(const QByteArray &extra)
{
    // Merging two parsed objects, rather than joining text, keeps a replaced key from appearing
    // twice: ",'kind':'tool_call'" leaves one kind, the new one. Text that does not parse gives an
    // empty object, so a typo in `extra` silently yields the plain required document.
    QJsonObject object = QJsonDocument::fromJson("{" + requiredArtifactKeys + "}").object();
    const QJsonObject overrides =
        QJsonDocument::fromJson("{" + extra.mid(extra.startsWith(',') ? 1 : 0) + "}").object();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The id is left to the type's default and the source message is random, so two artifacts made
// with the same arguments still differ. Compare against a copy, not against a second call.
ResearchArtifact artifactIn(ArtifactStatus status, const QString &payload)
{
    return ResearchArtifact{.kind = ResearchArtifact::Kind::toolCall,
                            .sourceMessageID = QUuid::createUuid(),
                            .title = u"web_search"_s,
                            .payload = payload,
                            .status = status};
}

} // namespace

class tst_ResearchArtifact : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void artifactWithOnlyRequiredKeys()
    {
        // An empty `extra` becomes "{}", which overrides nothing, so the values checked below are
        // the reader's own defaults.
        const auto artifact = json::decode<ResearchArtifact>(artifactWith({}));
        QCOMPARE(artifact.kind, ResearchArtifact::Kind::toolCall);
        QVERIFY(!artifact.toolCategory);
        QVERIFY(artifact.title.isEmpty() && artifact.payload.isEmpty());
        QCOMPARE(artifact.status, ArtifactStatus::completed);
        QVERIFY(!artifact.isPinned && !artifact.isDismissed);
        QCOMPARE(artifact.provenance, ResearchArtifact::Provenance::custom);
        QCOMPARE(artifact.createdAt, Timestamp{5});

        // Defaults are written out in full, except that the unset toolCategory leaves no key at
        // all. The whole number 5 must come back as 5, without a decimal part.
        QCOMPARE(json::encode(artifact),
                 j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','kind':'toolCall',"
                   "'sourceMessageID':'0F8FAD5B-D9CB-469F-A165-70867728950E','title':'','payload':'',"
                   "'status':'completed','createdAt':5,'isPinned':false,'isDismissed':false,'provenance':'custom'}"));
    }

    // An explicit null must give the same artifact as a missing key. Comparing with the bare
    // document works because both carry the same fixed id, source message and createdAt.
    void nullsReadAsDefaults()
    {
        const auto artifact = json::decode<ResearchArtifact>(
            artifactWith(j(",'toolCategory':null,'title':null,'payload':null,'status':null,'isPinned':null,'"
                           "isDismissed':null,'provenance':null")));
        QCOMPARE(artifact, json::decode<ResearchArtifact>(artifactWith({})));
        QCOMPARE(artifact.provenance, ResearchArtifact::Provenance::custom);
    }

    void everyCaseRoundTrips()
    {
        // The cases come from allCases, so a newly listed one is round-tripped without touching
        // the loops. A failing QCOMPARE returns from the slot, so the first bad combination ends
        // the run.
        for (const auto kind : allCases<ResearchArtifact::Kind>()) {
            for (const auto status : allCases<ArtifactStatus>()) {
                for (const auto provenance : allCases<ResearchArtifact::Provenance>()) {
                    // Optional and flag fields are set away from their defaults, since a field
                    // lost in writing would otherwise read back as its default and go unnoticed.
                    // The time 1.5 also shows that fractions survive.
                    const ResearchArtifact artifact{.kind = kind,
                                                    .sourceMessageID = QUuid::createUuid(),
                                                    .toolCategory = u"web"_s,
                                                    .title = u"T"_s,
                                                    .payload = u"P/Q"_s,
                                                    .status = status,
                                                    .createdAt = Timestamp{1.5},
                                                    .isPinned = true,
                                                    .isDismissed = true,
                                                    .provenance = provenance};
                    QCOMPARE(json::decode<ResearchArtifact>(json::encode(artifact)), artifact);
                }
            }
        }
        // The loops would pass over an empty or shortened list too; these counts catch that, and
        // must be raised when a case is added.
        QCOMPARE(allCases<ResearchArtifact::Kind>().size(), 7);
        QCOMPARE(allCases<ArtifactStatus>().size(), 5);
    }

    void strictFailures_data()
    {
        using Kind = json::JsonCodingError::Kind;
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Kind>("kind");
        // Raw values match exactly: 'completed' is read, 'Completed' is refused. An unknown value
        // is an error and does not fall back to the default that a missing or null key gets.
        QTest::newRow("status in capitals")
            << artifactWith(j(",'status':'Completed'")) << u"status"_s << Kind::dataCorrupted;
        QTest::newRow("kind with underscore")
            << artifactWith(j(",'kind':'tool_call'")) << u"kind"_s << Kind::dataCorrupted;
        QTest::newRow("unknown provenance")
            << artifactWith(j(",'provenance':'imported'")) << u"provenance"_s << Kind::dataCorrupted;
        // The text 'true' is not converted to a boolean, so this is a mismatch of type rather than
        // a bad value.
        QTest::newRow("pinned as text") << artifactWith(j(",'isPinned':'true'")) << u"isPinned"_s << Kind::typeMismatch;
        // This row and the next spell out their documents because artifactWith() can add or
        // replace a required key but not remove one.
        QTest::newRow("no source message")
            << j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','kind':'link','createdAt':1}") << u"sourceMessageID"_s
            << Kind::keyNotFound;
        QTest::newRow("no createdAt") << j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','kind':'link','"
                                           "sourceMessageID':'0F8FAD5B-D9CB-469F-A165-70867728950E'}")
                                      << u"createdAt"_s << Kind::keyNotFound;
    }

    void strictFailures()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, path);
        QFETCH(json::JsonCodingError::Kind, kind);
        // QFAIL returns from the slot, so a document that decodes is reported there and never
        // reaches the checks in the handler.
        try {
            json::decode<ResearchArtifact>(document);
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.path(), path);
            QCOMPARE(error.kind(), kind);
        }
    }

    void artifactsDifferingOnlyInDismissalAreUnequal()
    {
        // The copy shares id and source message with the first artifact, which leaves the flag as
        // the only possible cause of inequality.
        const ResearchArtifact artifact = artifactIn(ArtifactStatus::completed, u"x"_s);
        ResearchArtifact dismissed = artifact;
        dismissed.isDismissed = true;
        QVERIFY(artifact != dismissed);
    }

    void cancellingTouchesOnlyRunningArtifacts()
    {
        // Running artifacts sit at indexes 1 and 3, one with a payload and one without, so both
        // the replacing and the filling of a payload are covered.
        QList<ResearchArtifact> artifacts{
            artifactIn(ArtifactStatus::pending, u"{\"q\":1}"_s),
            artifactIn(ArtifactStatus::running, u"{\"q\":2}"_s),
            artifactIn(ArtifactStatus::completed, u"result"_s),
            artifactIn(ArtifactStatus::running, QString()),
        };
        // Taken before the call, because the list is changed in place; QList detaches on write, so
        // this copy keeps the old values.
        const QList<ResearchArtifact> before = artifacts;
        QCOMPARE(cancelRunningArtifacts(artifacts), 2);

        QCOMPARE(artifacts[0], before[0]);
        QCOMPARE(artifacts[2], before[2]);
        // Cancelling replaces the payload, so the query {"q":2} is gone afterwards, while id and
        // title stay as they were.
        for (const int i : {1, 3}) {
            QCOMPARE(artifacts[i].status, ArtifactStatus::cancelled);
            QCOMPARE(artifacts[i].payload, u"Cancelled"_s);
            QCOMPARE(artifacts[i].id, before[i].id);
            QCOMPARE(artifacts[i].title, before[i].title);
        }
        // Cancelled artifacts no longer count as running, so a second call finds nothing to do.
        QCOMPARE(cancelRunningArtifacts(artifacts), 0);
    }

    void planItemReading()
    {
        // Both flags are missing here and read as false, yet they are written back explicitly.
        // 7.25 has an exact binary form, so the comparison involves no rounding.
        const auto item = json::decode<ResearchPlanItem>(
            j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','text':'Compare','createdAt':7.25}"));
        QCOMPARE(item.text, u"Compare"_s);
        QVERIFY(!item.isCompleted && !item.isPinned);
        QCOMPARE(item.createdAt, Timestamp{7.25});
        QCOMPARE(json::encode(item), j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','text':'Compare',"
                                       "'isCompleted':false,'isPinned':false,'createdAt':7.25}"));

        // Unlike the flags, text has no default: leaving it out fails with the key's own name as
        // the path.
        try {
            json::decode<ResearchPlanItem>(j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','createdAt':1}"));
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::keyNotFound);
            QCOMPARE(error.path(), u"text"_s);
        }
    }

    void newPlanItem()
    {
        // Read before the item is built, so its default createdAt cannot be earlier. The check
        // uses >= because both readings may fall on the same clock value.
        const Timestamp before = Timestamp::now();
        const ResearchPlanItem item{.text = u"Step"_s};
        QVERIFY(!item.id.isNull());
        QVERIFY(!item.isCompleted && !item.isPinned);
        QVERIFY(item.createdAt >= before);
        // Each default-built item gets its own id, not one shared constant.
        QVERIFY(ResearchPlanItem{}.id != item.id);
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_ResearchArtifact)
#include "tst_ResearchArtifact.moc"
