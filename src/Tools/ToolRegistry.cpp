/*
 * Holds the fixed tool catalogue and answers what a turn may do with it. The catalogue is built
 * once through `toolParametersSchema`, and the set of known names is derived from it, so the two
 * cannot drift apart. The member functions compare these with `enabledIDs`, either to list the
 * tools to offer or to word the reply to a call that may not run.
 */
#include "ToolRegistry.h"

#include <algorithm>

namespace tessary {

namespace {

// Ascending order of Unicode code points (UTF-16 order differs above the surrogates).
bool codePointLess(const QString &a, const QString &b)
{
    // For example, U+FF5E sorts before U+1F600 here, while UTF-16 order puts the latter first
    // because its leading surrogate, 0xD83D, is below 0xFF5E.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QList<ToolDefinition> buildCatalog()
{
    // Shorthand for a tool with exactly one parameter, which the schema then marks as a required
    // string.
    const auto tool = [](const char16_t *name, const char16_t *description, const char16_t *parameter,
                         const char16_t *parameterDescription) {
        return toolParametersSchema(QString::fromUtf16(name), QString::fromUtf16(description),
                                    {{QString::fromUtf16(parameter), QString::fromUtf16(parameterDescription)}});
    };
    return {
        tool(u"calculate", u"Safely evaluate an arithmetic expression.", u"expression",
             u"The arithmetic expression to evaluate."),
        tool(u"get_time", u"Get the current time in an IANA time zone.", u"timezone",
             u"An IANA time-zone identifier, such as Europe/Paris."),
        tool(u"weather", u"Look up current weather for a location.", u"location", u"A city or place name."),
        tool(u"wikipedia_search", u"Search Wikipedia for reference articles.", u"query", u"The topic to search for."),
        tool(u"arxiv_search", u"Search arXiv for research papers.", u"query", u"The research topic to search for."),
        tool(u"web_search", u"Search the web through the configured research gateway.", u"query",
             u"The web search query."),
    };
}

} // namespace

// Writes the parameters as a JSON Schema object. Each map entry becomes a string property and is
// also listed as required; an empty map gives an empty list, and other properties are ruled out.
ToolDefinition toolParametersSchema(const QString &name, const QString &description,
                                    const QMap<QString, QString> &parameters)
{
    JSONValue::Object properties;
    QStringList required;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        properties.insert(it.key(), JSONValue(JSONValue::Object{
                                        {QStringLiteral("type"), JSONValue(QStringLiteral("string"))},
                                        {QStringLiteral("description"), JSONValue(it.value())},
                                    }));
        required.append(it.key());
    }
    // The map iterates in `QString` order, which goes by UTF-16 units, so the names are sorted
    // again to get code point order.
    std::sort(required.begin(), required.end(), codePointLess);
    JSONValue::Array requiredArray;
    for (const QString &parameter : required)
        requiredArray.append(JSONValue(parameter));

    ToolDefinition definition;
    definition.type = QStringLiteral("function");
    definition.function.name = name;
    definition.function.description = description;
    definition.function.parameters = JSONValue(JSONValue::Object{
        {QStringLiteral("type"), JSONValue(QStringLiteral("object"))},
        {QStringLiteral("properties"), JSONValue(properties)},
        {QStringLiteral("required"), JSONValue(requiredArray)},
        {QStringLiteral("additionalProperties"), JSONValue(false)},
    });
    return definition;
}

const QList<ToolDefinition> &ToolRegistry::catalog()
{
    // Built on the first call, which C++ makes thread-safe for a local static. The returned
    // reference stays valid until the program exits.
    static const QList<ToolDefinition> definitions = buildCatalog();
    return definitions;
}

const QSet<QString> &ToolRegistry::knownToolIDs()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const ToolDefinition &definition : catalog())
            set.insert(definition.function.name);
        return set;
    }();
    return names;
}

QList<ToolDefinition> ToolRegistry::enabledDefinitions() const
{
    QList<ToolDefinition> definitions;
    // Walks the catalogue rather than the set: this gives a fixed order and skips enabled names
    // that have no declaration.
    for (const ToolDefinition &definition : catalog()) {
        if (enabledIDs.contains(definition.function.name))
            definitions.append(definition);
    }
    return definitions;
}

std::optional<QString> ToolRegistry::unknownToolGuidance(const QString &name) const
{
    // Looks at the enabled names alone. A name that is enabled but not in the catalogue passes
    // here, and `ToolExecutor` then refuses it as unknown.
    if (enabledIDs.contains(name))
        return std::nullopt;

    QString guidance = knownToolIDs().contains(name) ? QStringLiteral("This tool is disabled.")
                                                     : QStringLiteral("This tool does not exist.");
    guidance += QLatin1Char(' ');
    if (enabledIDs.isEmpty()) {
        guidance += QStringLiteral("No tools are enabled for this request.");
    } else {
        QStringList names(enabledIDs.begin(), enabledIDs.end());
        // A `QSet` has no dependable order; sorting gives the same text for the same set of tools.
        std::sort(names.begin(), names.end(), codePointLess);
        guidance += QStringLiteral("Available tools: ") + names.join(QStringLiteral(", "))
                    + QStringLiteral(". Use these exact names.");
    }

    static const QString webSearch = QStringLiteral("web_search");
    // `google_search` is not in the catalogue but gets the web search hint as well. With `weather`
    // and `web_search` enabled, it is told that the tool does not exist, then "Available tools:
    // weather, web_search", then to call `web_search`. A call to `web_search` itself gets here
    // only when it is disabled, so it takes the second text.
    if (name == webSearch || name == QStringLiteral("google_search")) {
        guidance += enabledIDs.contains(webSearch)
                        ? QStringLiteral(" For web searches, call web_search with a query string.")
                        : QStringLiteral(" Web search is not enabled. Ask the person to enable Web search in "
                                         "Settings > Tools if needed; do not claim to have searched.");
    }
    return guidance;
}

} // namespace tessary
