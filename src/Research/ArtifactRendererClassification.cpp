/*
 * Decides how a research artifact is shown by holding its payload against strict shapes, and makes
 * the short label and the cut texts that go with the outcome. classify() turns a failed artifact
 * straight into its cut text and hands the others to classifyResult(), which tests size, then the
 * link and image kinds, then the declared JSON type or the tool name, and falls back to the plain
 * payload. The shape readers report a mismatch by throwing, and readShape() turns that into an
 * empty optional. Sizes are counted in UTF-8 bytes, not in QString units.
 */
#include "ArtifactRendererClassification.h"

#include "ProviderText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace tessary {

namespace {

using providertext::utf8Length;

// A shape that does not hold; caught inside this file only.
struct ShapeMismatch {};

// Limits built on this differ from QString::size(): "é" is one UTF-16 unit but two bytes here.
qint64 byteLength(const QString &text)
{
    return utf8Length(text);
}

// Gives nothing for a valid document whose root is an array, such as [1], just as for a parse
// error: the shapes are read by field name.
std::optional<QJsonObject> jsonObject(const QString &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing key reads as an undefined value, which is not a string, so absence and a wrong type
// fail alike. An empty string passes; the callers check lengths afterwards.
QString requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw ShapeMismatch{};
    return value.toString();
}

// Absent and null both read as none; any other type is a mismatch.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw ShapeMismatch{};
    return value.toString();
}

// An empty array passes here; where at least one entry is needed, the caller checks the count
// itself.
QJsonArray requiredArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        throw ShapeMismatch{};
    return value.toArray();
}

QJsonObject element(const QJsonValue &value)
{
    if (!value.isObject())
        throw ShapeMismatch{};
    return value.toObject();
}

// Throws, so it may only run below readShape(), which holds the matching catch.
void require(bool rule)
{
    if (!rule)
        throw ShapeMismatch{};
}

// Both ends count as inside: with 1 and 512, an empty text fails, 512 bytes pass and 513 fail.
bool lengthWithin(const QString &text, qint64 lowest, qint64 highest)
{
    const qint64 bytes = byteLength(text);
    return bytes >= lowest && bytes <= highest;
}

// The length is tested first, and the short circuit keeps an overlong text from being parsed as a
// URL.
void requireSafeURL(const QString &url)
{
    require(lengthWithin(url, 1, 2048) && safeArtifactLink(url).has_value());
}

// Reads the fields first and checks their limits after. Keys it does not ask for are ignored, so
// an extra field does not reject a result.
WeatherArtifact weatherShape(const QJsonObject &object)
{
    WeatherArtifact weather;
    weather.location = optionalText(object, QStringLiteral("location"));
    const QJsonValue temperature = object.value(QStringLiteral("temperatureC"));
    require(temperature.isDouble());
    weather.temperatureC = temperature.toDouble();
    weather.condition = requiredText(object, QStringLiteral("condition"));
    const QJsonValue humidity = object.value(QStringLiteral("humidityPercent"));
    require(humidity.isDouble());
    const double percent = humidity.toDouble();
    // An integer field: 55.5 does not decode, 80.0 does.
    require(std::isfinite(percent) && std::trunc(percent) == percent && std::fabs(percent) < 9.2e18);
    // The check above must come before this cast: converting a double outside qint64's range is
    // undefined, so a value like 1e300 has to be refused before the test for 0 to 100 can run on
    // the integer.
    weather.humidityPercent = qint64(percent);

    // The location may be absent or empty, while the condition needs at least one byte.
    require(!weather.location || byteLength(*weather.location) <= 512);
    require(lengthWithin(weather.condition, 1, 512));
    require(std::isfinite(weather.temperatureC));
    require(weather.humidityPercent >= 0 && weather.humidityPercent <= 100);
    return weather;
}

// One bad entry rejects the whole result; no shortened list is returned. The provider is matched
// with its letter case, so "Web" is a mismatch.
SearchArtifact searchShape(const QJsonObject &object)
{
    SearchArtifact search;
    const QString provider = requiredText(object, QStringLiteral("provider"));
    if (provider == u"wikipedia")
        search.provider = SearchArtifact::Provider::wikipedia;
    else if (provider == u"web")
        search.provider = SearchArtifact::Provider::web;
    else
        throw ShapeMismatch{};
    const QJsonArray results = requiredArray(object, QStringLiteral("results"));
    for (const QJsonValue &value : results) {
        const QJsonObject item = element(value);
        SearchArtifact::Result result;
        result.title = requiredText(item, QStringLiteral("title"));
        result.url = requiredText(item, QStringLiteral("url"));
        result.snippet = optionalText(item, QStringLiteral("snippet"));
        search.results.append(std::move(result));
    }

    // A search that found nothing is a mismatch too: one to five results pass, zero and six do
    // not.
    require(!search.results.isEmpty() && search.results.size() <= 5);
    for (const SearchArtifact::Result &result : std::as_const(search.results)) {
        require(lengthWithin(result.title, 1, 512));
        require(!result.snippet || byteLength(*result.snippet) <= 4096);
        requireSafeURL(result.url);
    }
    return search;
}

// Follows the same pattern as searchShape(): decode every paper, then check the counts and
// lengths, with any single breach rejecting all papers.
PaperArtifact paperShape(const QJsonObject &object)
{
    PaperArtifact papers;
    const QJsonArray list = requiredArray(object, QStringLiteral("papers"));
    for (const QJsonValue &value : list) {
        const QJsonObject item = element(value);
        PaperArtifact::Paper paper;
        paper.title = requiredText(item, QStringLiteral("title"));
        paper.url = requiredText(item, QStringLiteral("url"));
        paper.summary = optionalText(item, QStringLiteral("summary"));
        // The key must be present, but its array may be empty: a paper without authors passes, one
        // without the field does not.
        const QJsonArray authors = requiredArray(item, QStringLiteral("authors"));
        for (const QJsonValue &author : authors) {
            require(author.isString());
            paper.authors.append(author.toString());
        }
        paper.published = optionalText(item, QStringLiteral("published"));
        papers.papers.append(std::move(paper));
    }

    require(!papers.papers.isEmpty() && papers.papers.size() <= 5);
    for (const PaperArtifact::Paper &paper : std::as_const(papers.papers)) {
        require(lengthWithin(paper.title, 1, 512));
        requireSafeURL(paper.url);
        require(!paper.summary || byteLength(*paper.summary) <= 4096);
        require(!paper.published || byteLength(*paper.published) <= 128);
        require(paper.authors.size() <= 20);
        for (const QString &author : paper.authors)
            require(lengthWithin(author, 1, 256));
    }
    return papers;
}

// Runs a shape reader and takes the result type from it. Text that is no JSON object and an object
// of the wrong shape both give an empty optional, so callers cannot tell them apart. Other
// exceptions pass through.
template <typename Reader>
std::optional<std::invoke_result_t<Reader, const QJsonObject &>> readShape(const QString &payload, Reader read)
{
    const std::optional<QJsonObject> object = jsonObject(payload);
    if (!object)
        return std::nullopt;
    try {
        return read(*object);
    } catch (const ShapeMismatch &) {
        return std::nullopt;
    }
}

// With the default rounding mode 20.5 gives 20 and 21.5 gives 22. Rounding before formatting
// leaves the locale no fraction to round in its own way.
QString wholeDegrees(double celsius, const QLocale &locale)
{
    // Half-way values go to the even neighbour, as number formatters round by default.
    return locale.toString(std::nearbyint(celsius), 'f', 0);
}

} // namespace

ArtifactRendererClassification ArtifactRendererClassification::generic(QString text)
{
    ArtifactRendererClassification result;
    result.kind = Case::generic;
    result.text = std::move(text);
    return result;
}

// The messages handed in by this file's callers are fixed phrases, so a rejected payload is not
// repeated in the text.
ArtifactRendererClassification ArtifactRendererClassification::malformed(QString message)
{
    ArtifactRendererClassification result;
    result.kind = Case::malformed;
    result.text = std::move(message);
    return result;
}

// Stores the text as given; classify() has already cut it to failureTextLimit.
ArtifactRendererClassification ArtifactRendererClassification::failure(QString text)
{
    ArtifactRendererClassification result;
    result.kind = Case::failure;
    result.text = std::move(text);
    return result;
}

// Reads only the fields that belong to the case. Weather without a location at 21.6 degrees gives
// "Weather · 22°C", and three Wikipedia results give "Wikipedia · 3".
ArtifactRendererClassification::SummaryLabel ArtifactRendererClassification::summaryLabel(const QLocale &locale) const
{
    const QString separator = QStringLiteral(" \u00B7 ");
    switch (kind) {
    case Case::weather:
        return {weather.location.value_or(QStringLiteral("Weather")) + separator
                    + wholeDegrees(weather.temperatureC, locale) + QStringLiteral("\u00B0C"),
                QStringLiteral("cloud.sun")};
    case Case::search:
        return {(search.provider == SearchArtifact::Provider::wikipedia ? QStringLiteral("Wikipedia")
                                                                        : QStringLiteral("Web results"))
                    + separator + QString::number(search.results.size()),
                QStringLiteral("magnifyingglass")};
    case Case::papers:
        return {QStringLiteral("Papers") + separator + QString::number(papers.papers.size()),
                QStringLiteral("doc.text.magnifyingglass")};
    case Case::image:
        return {QStringLiteral("Image"), QStringLiteral("photo")};
    case Case::link:
        return {url.host().isEmpty() ? QStringLiteral("Link") : url.host(), QStringLiteral("link")};
    case Case::generic:
        return {QStringLiteral("Tool result"), QStringLiteral("checkmark.square")};
    case Case::malformed:
        return {QStringLiteral("Result unavailable"), QStringLiteral("exclamationmark.triangle")};
    case Case::failure:
        return {QStringLiteral("Tool failed"), QStringLiteral("exclamationmark.triangle.fill")};
    }
    // Reached only if kind holds a value outside the enumerators. Leaving out a default lets
    // compilers warn when a new case has no label.
    return {};
}

// Failure is decided before the kind, so a failed link shows its failure text and is not tested as
// an address. For the others the title serves as the tool name.
ArtifactRendererClassification ArtifactRendererRegistry::classify(const ResearchArtifact &artifact) const
{
    if (artifact.status == ArtifactStatus::failed)
        return ArtifactRendererClassification::failure(truncatedFailureText(artifact.payload, failureTextLimit));
    return classifyResult(artifact.kind, artifact.title, artifact.payload);
}

ArtifactRendererClassification ArtifactRendererRegistry::classifyResult(ResearchArtifact::Kind kind,
                                                                        const std::optional<QString> &toolName,
                                                                        const QString &payload) const
{
    using Result = ArtifactRendererClassification;
    // Comes before any parsing, so an oversized payload costs only the count. Exactly 102400 bytes
    // still pass.
    if (byteLength(payload) > displayLimit)
        return Result::malformed(QStringLiteral("Result exceeds the display limit"));

    // For these kinds the whole payload is the address, so they are settled before any JSON is
    // read.
    if (kind == ResearchArtifact::Kind::link || kind == ResearchArtifact::Kind::image) {
        const bool isLink = kind == ResearchArtifact::Kind::link;
        const std::optional<QUrl> address = safeArtifactLink(payload);
        if (!address)
            return Result::malformed(isLink ? QStringLiteral("Unsafe link") : QStringLiteral("Unsafe image link"));
        Result result;
        result.kind = isLink ? Result::Case::link : Result::Case::image;
        result.url = *address;
        return result;
    }

    // Stays empty when the payload is no JSON object or its type is not a string; an empty
    // optional equals none of the names below, which leaves the tool name to decide.
    std::optional<QString> declared;
    if (const std::optional<QJsonObject> object = jsonObject(payload)) {
        const QJsonValue type = object->value(QStringLiteral("type"));
        if (type.isString())
            declared = type.toString();
    }
    // Only the tool name is matched without regard to case: "Web_Search" counts as web_search, but
    // a declared type of "Search" matches nothing.
    const QString tool = toolName.value_or(QString()).toLower();

    // Either sign is enough, and from here on a bad shape is malformed, not generic. The order of
    // the branches matters: a payload from the tool "weather" that declares "search" is still read
    // as weather.
    if (declared == u"weather" || tool == u"weather") {
        const auto weather = readShape(payload, weatherShape);
        if (!weather)
            return Result::malformed(QStringLiteral("Invalid weather result"));
        Result result;
        result.kind = Result::Case::weather;
        result.weather = *weather;
        return result;
    }
    if (declared == u"search" || tool == u"wikipedia_search" || tool == u"web_search") {
        const auto search = readShape(payload, searchShape);
        if (!search)
            return Result::malformed(QStringLiteral("Invalid search result"));
        Result result;
        result.kind = Result::Case::search;
        result.search = *search;
        return result;
    }
    if (declared == u"papers" || tool == u"arxiv_search") {
        const auto papers = readShape(payload, paperShape);
        if (!papers)
            return Result::malformed(QStringLiteral("Invalid paper result"));
        Result result;
        result.kind = Result::Case::papers;
        result.papers = *papers;
        return result;
    }
    // Takes what no branch claimed, including text that is not JSON, and keeps the payload uncut
    // since it is within displayLimit.
    return Result::generic(payload);
}

std::optional<QUrl> safeArtifactLink(const QString &text)
{
    // Strict mode refuses malformed input that the default tolerant mode would try to repair.
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme, such as a bare path, parses as a valid relative URL and has to be
    // refused separately.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (url.scheme().toLower() != u"https")
        return std::nullopt;
    // A scheme alone is not enough: "https:path" parses but names no host.
    if (url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::pair<QString, bool> truncatedRawResult(const QString &text, qint64 limit)
{
    if (byteLength(text) <= limit)
        return {text, false};
    // The marker comes on top of the limit, so the returned text is longer than `limit` bytes;
    // callers must not take the limit as the size of the result.
    return {providertext::truncatedUTF8(text, limit) + QStringLiteral("\n[Raw result truncated]"), true};
}

// With a limit of 4096, a text of 4096 bytes comes back unchanged, and one of 4097 is cut and gets
// the ellipsis, which adds three bytes in UTF-8.
QString truncatedFailureText(const QString &text, qint64 limit)
{
    if (byteLength(text) <= limit)
        return text;
    return providertext::truncatedUTF8(text, limit) + QChar(0x2026);
}

} // namespace tessary
