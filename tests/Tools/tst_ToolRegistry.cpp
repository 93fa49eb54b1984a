/*
 * Checks the static tool catalogue, the definitions a registry offers for a given set of enabled
 * names, the replies it gives to calls that cannot run, and the messages and equality of two error
 * types. Qt Test runs the private slots, and where a slot has a partner ending in `_data`, that
 * partner fills a table first and the slot then runs once per row. The fixture has no members, so
 * no state passes between tests; a registry is built afresh from a row's enabled names. Expected
 * texts are written out in full, so changing a tool description, a guidance sentence or an error
 * message means changing the matching row here.
 */
#include "ToolExecutionError.h"
#include "ToolOrchestrationError.h"
#include "ToolRegistry.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Drops order and duplicates, so a registry built from the result cannot learn the order in which
// a row listed its tools.
QSet<QString> names(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

// Keeps the order and any duplicates, which lets a plain list comparison check sequence as well as
// content.
QStringList definitionNames(const QList<ToolDefinition> &definitions)
{
    QStringList result;
    for (const ToolDefinition &definition : definitions)
        result.append(definition.function.name);
    return result;
}

} // namespace

class tst_ToolRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogDeclaresEachToolWithOneRequiredString_data()
    {
        // QFETCH finds a column by its name and type, so these strings must match the variable
        // names in the test, and each row must stream its values in this column order.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("parameterDescription");
        QTest::newRow("calculate") << u"calculate"_s << u"Safely evaluate an arithmetic expression."_s
                                   << u"expression"_s << u"The arithmetic expression to evaluate."_s;
        QTest::newRow("get_time") << u"get_time"_s << u"Get the current time in an IANA time zone."_s << u"timezone"_s
                                  << u"An IANA time-zone identifier, such as Europe/Paris."_s;
        QTest::newRow("weather") << u"weather"_s << u"Look up current weather for a location."_s << u"location"_s
                                 << u"A city or place name."_s;
        QTest::newRow("wikipedia_search") << u"wikipedia_search"_s << u"Search Wikipedia for reference articles."_s
                                          << u"query"_s << u"The topic to search for."_s;
        QTest::newRow("arxiv_search") << u"arxiv_search"_s << u"Search arXiv for research papers."_s << u"query"_s
                                      << u"The research topic to search for."_s;
        QTest::newRow("web_search") << u"web_search"_s << u"Search the web through the configured research gateway."_s
                                    << u"query"_s << u"The web search query."_s;
    }

    void catalogDeclaresEachToolWithOneRequiredString()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, parameter);
        QFETCH(QString, parameterDescription);

        // Both iterators and the later dereference need the same list, so it is bound once here
        // instead of calling `catalog()` again for each use.
        const QList<ToolDefinition> &catalog = ToolRegistry::catalog();
        const auto it = std::find_if(catalog.begin(), catalog.end(),
                                     [&](const ToolDefinition &d) { return d.function.name == name; });
        // QVERIFY returns from the test when it fails, so a missing tool never reaches the
        // dereference of `it` below.
        QVERIFY(it != catalog.end());

        // Compared as parsed JSON: member order inside an object carries no meaning.
        const QJsonObject expected{
            {u"type"_s, u"function"_s},
            {u"function"_s,
             QJsonObject{
                 {u"name"_s, name},
                 {u"description"_s, description},
                 {u"parameters"_s,
                  QJsonObject{
                      {u"type"_s, u"object"_s},
                      {u"properties"_s,
                       QJsonObject{{parameter,
                                    QJsonObject{{u"type"_s, u"string"_s}, {u"description"_s, parameterDescription}}}}},
                      {u"required"_s, QJsonArray{parameter}},
                      {u"additionalProperties"_s, false},
                  }},
             }},
        };
        // Objects compare whole: an extra key, a missing one or a second parameter fails the row.
        // Text that does not parse gives an empty object, which fails too.
        QCOMPARE(QJsonDocument::fromJson(json::encode(*it)).object(), expected);
    }

    void catalogOrderAndKnownNames()
    {
        const QStringList order{u"calculate"_s,        u"get_time"_s,     u"weather"_s,
                                u"wikipedia_search"_s, u"arxiv_search"_s, u"web_search"_s};
        // The list comparison pins the order; the set comparison after it pins only which names
        // are known.
        QCOMPARE(definitionNames(ToolRegistry::catalog()), order);
        QCOMPARE(ToolRegistry::knownToolIDs(), names(order));
    }

    void schemaListsRequiredParametersSorted()
    {
        // The input is deliberately out of order. In UTF-16, U+1F600 begins with the surrogate
        // 0xD83D, which is below 0xFFFD, so sorting by code unit would put the emoji before
        // U+FFFD. This pair of names tells the two orders apart.
        const ToolDefinition definition = toolParametersSchema(
            u"t"_s, u"d"_s,
            {{u"zeta"_s, u"z"_s}, {u"alpha"_s, u"a"_s}, {u"\U0001F600"_s, u"e"_s}, {u"\uFFFD"_s, u"r"_s}});
        const auto *parameters = definition.function.parameters.objectValue();
        // Ends the test here if the parameters are not a JSON object, before the pointer is used.
        QVERIFY(parameters);
        QStringList required;
        for (const JSONValue &value : *parameters->value(u"required"_s).arrayValue())
            required.append(*value.stringValue());
        // Code point order puts U+FFFD before U+1F600, unlike UTF-16 order.
        QCOMPARE(required, (QStringList{u"alpha"_s, u"zeta"_s, u"\uFFFD"_s, u"\U0001F600"_s}));
    }

    void enabledDefinitionsFollowCatalogOrder_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("two, set order reversed")
            << QStringList{u"web_search"_s, u"calculate"_s} << QStringList{u"calculate"_s, u"web_search"_s};
        // Neither `google_search` nor the capitalised `Calculate` equals a catalogue name, so both
        // are skipped without an error and only `get_time` is left.
        QTest::newRow("names outside the catalogue add nothing")
            << QStringList{u"google_search"_s, u"get_time"_s, u"Calculate"_s} << QStringList{u"get_time"_s};
    }

    void enabledDefinitionsFollowCatalogOrder()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, expected);
        // The row's list becomes a set first, so the order seen in the result has to come from the
        // registry.
        const ToolRegistry registry{names(enabled)};
        QCOMPARE(definitionNames(registry.enabledDefinitions()), expected);
    }

    void guidance_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("called");
        QTest::addColumn<QString>("expected"); // empty: no guidance, the call may run

        // Both hints start with a space because they are appended directly to a finished sentence.
        const QString webHint = u" For web searches, call web_search with a query string."_s;
        const QString noWebHint =
            u" Web search is not enabled. Ask the person to enable Web search in Settings > Tools "
            u"if needed; do not claim to have searched."_s;
        const QString noneEnabled = u"No tools are enabled for this request."_s;

        QTest::newRow("enabled tool runs") << QStringList{u"weather"_s} << u"weather"_s << QString();
        // `google_search` is not in the catalogue, yet it still earns the web hint. The available
        // names come out as calculate, web_search although the row lists them the other way round.
        QTest::newRow("google_search with web_search enabled")
            << QStringList{u"web_search"_s, u"calculate"_s} << u"google_search"_s
            << u"This tool does not exist. Available tools: calculate, web_search. Use these exact names."_s + webHint;
        // With nothing enabled, the opening sentence still separates a catalogue tool (disabled)
        // from an unknown name (does not exist), while the list of names gives way to one fixed
        // sentence.
        QTest::newRow("known tool, nothing enabled")
            << QStringList() << u"weather"_s << u"This tool is disabled. "_s + noneEnabled;
        QTest::newRow("unknown tool, nothing enabled")
            << QStringList() << u"stock_price"_s << u"This tool does not exist. "_s + noneEnabled;
        QTest::newRow("google_search, nothing enabled")
            << QStringList() << u"google_search"_s << u"This tool does not exist. "_s + noneEnabled + noWebHint;
        // A real but disabled `web_search` gets the same closing advice as `google_search`, after
        // the list of tools that can be used.
        QTest::newRow("web_search disabled")
            << QStringList{u"get_time"_s, u"calculate"_s} << u"web_search"_s
            << u"This tool is disabled. Available tools: calculate, get_time. Use these exact names."_s + noWebHint;
        QTest::newRow("letter case differs")
            << QStringList{u"calculate"_s} << u"Calculate"_s
            << u"This tool does not exist. Available tools: calculate. Use these exact names."_s;
        // The trailing space is part of the called name. Names are matched exactly, without
        // trimming, so this counts as an unknown tool and brings no web search advice, even though
        // web search is not enabled.
        QTest::newRow("near miss of web_search gets no hint")
            << QStringList{u"calculate"_s} << u"web_search "_s
            << u"This tool does not exist. Available tools: calculate. Use these exact names."_s;
    }

    void guidance()
    {
        QFETCH(QStringList, enabled);
        QFETCH(QString, called);
        QFETCH(QString, expected);
        const ToolRegistry registry{names(enabled)};
        const std::optional<QString> guidance = registry.unknownToolGuidance(called);
        if (expected.isEmpty())
            QVERIFY(!guidance);
        else
            QCOMPARE(guidance.value_or(u"<none>"_s), expected);
    }

    void errorMessages_data()
    {
        // Messages are produced while the table is being built, so the columns hold plain strings
        // and both error types can share one test.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("disabled") << ToolExecutionError::disabled(u"weather"_s).message()
                                  << u"The weather tool is disabled."_s;
        QTest::newRow("unknown") << ToolExecutionError::unknown(u"google_search"_s).message()
                                 << u"Unknown tool: google_search."_s;
        // The detail already ends in a full stop and the expected text has just one, so the
        // message must not add its own.
        QTest::newRow("invalidArguments keeps the detail's own full stop")
            << ToolExecutionError::invalidArguments(u"Expected a JSON object."_s).message()
            << u"Invalid tool arguments: Expected a JSON object."_s;
        QTest::newRow("insecureEndpoint")
            << ToolExecutionError::insecureEndpoint().message() << u"Remote tools require an HTTPS endpoint."_s;
        QTest::newRow("authenticationFailed")
            << ToolExecutionError::authenticationFailed().message() << u"The gateway rejected the saved credential."_s;
        QTest::newRow("invalidResponse") << ToolExecutionError::invalidResponse().message()
                                         << u"The remote tool returned an invalid response."_s;
        QTest::newRow("timedOut") << ToolExecutionError::timedOut().message() << u"The tool timed out."_s;
        QTest::newRow("tooManyCalls") << ToolOrchestrationError::tooManyCalls().message()
                                      << u"The model requested too many tools in one response."_s;
        QTest::newRow("transcriptTooLarge") << ToolOrchestrationError::transcriptTooLarge().message()
                                            << u"The tool conversation exceeded the request size limit."_s;
        QTest::newRow("deadlineExceeded") << ToolOrchestrationError::deadlineExceeded().message()
                                          << u"The tool request exceeded the total time limit."_s;
    }

    void errorMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(message, expected);
    }

    void errorEquality()
    {
        // Same kind, different detail: equality has to take the detail into account.
        QVERIFY(ToolExecutionError::invalidArguments(u"Missing query."_s)
                != ToolExecutionError::invalidArguments(u"Missing location."_s));
        QVERIFY(ToolExecutionError::timedOut() == ToolExecutionError::timedOut());
        // The reverse case: the same tool name under two different kinds must still compare
        // unequal.
        QVERIFY(ToolExecutionError::disabled(u"x"_s) != ToolExecutionError::unknown(u"x"_s));
        QVERIFY(ToolOrchestrationError::tooManyCalls() != ToolOrchestrationError::deadlineExceeded());
        // Two equal values must collapse into one element, which requires the hash to agree with
        // `==`; differing hashes could leave both in the set.
        QSet<ToolOrchestrationError> set{ToolOrchestrationError::tooManyCalls(),
                                         ToolOrchestrationError::tooManyCalls()};
        QCOMPARE(set.size(), 1);
    }
};

// Starts a QCoreApplication without GUI support, which is enough as no test here uses a window.
// The moc include after it is needed because the Q_OBJECT class is defined in a source file rather
// than a header.
QTEST_GUILESS_MAIN(tst_ToolRegistry)
#include "tst_ToolRegistry.moc"
