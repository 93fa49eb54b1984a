/*
 * Reduces the weather service's answer to one flat result and writes that as JSON. The body is
 * decoded into a WeatherEnvelope, of which only the first current condition, its first description
 * and the first area's first name are used. Every unusable part ends in the same invalidResponse
 * error, except a missing area name, which just leaves the location out.
 */
#include "WeatherPayload.h"

#include "JsonCodingError.h"
#include "RemoteToolText.h"
#include "ToolExecutionError.h"
#include "WeatherEnvelope.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// A plain decimal number and nothing else: no white space, no unit, no "nan", "inf" or hex
// form, which would give a temperature no JSON can carry.
std::optional<double> finiteDecimal(const QString &text)
{
    // At least one digit is required, so "5.", ".5" and "-1e3" match while "" and "." do not; the
    // first character read below therefore exists.
    static const QRegularExpression pattern(u"^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    const char *begin = ascii.constData();
    // from_chars takes no leading "+".
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, ascii.constData() + ascii.size(), value);
    // In the pattern "$" also matches before a final newline, so "21\n" gets this far; from_chars
    // stops at the newline and the end check refuses it. An exponent out of range, as in "1e999",
    // shows up in the error code.
    if (error != std::errc() || end != ascii.constData() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole numbers only: "45.5" fails the pattern, and digits beyond the 64-bit range fail in
// toLongLong.
std::optional<qint64> decimalInteger(const QString &text)
{
    static const QRegularExpression pattern(u"^[+-]?[0-9]+$"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

WeatherPayload WeatherPayload::fromResponse(const QByteArray &body)
{
    WeatherEnvelope envelope;
    try {
        envelope = WeatherEnvelope::decode(body);
    } catch (const json::JsonCodingError &) {
        throw ToolExecutionError::invalidResponse();
    }
    // Has to come before first(), which must not be called on an empty list.
    if (envelope.currentCondition.isEmpty())
        throw ToolExecutionError::invalidResponse();
    const WeatherEnvelope::Current &current = envelope.currentCondition.first();

    WeatherPayload payload;
    const std::optional<double> temperature = finiteDecimal(current.temperatureC);
    const std::optional<qint64> humidity = decimalInteger(current.humidity);
    if (!temperature || !humidity || current.weatherDescription.isEmpty())
        throw ToolExecutionError::invalidResponse();
    const std::optional<QString> condition = trimmedNonEmpty(current.weatherDescription.first().value);
    if (!condition)
        throw ToolExecutionError::invalidResponse();
    payload.temperatureC = *temperature;
    payload.humidityPercent = *humidity;
    // Trimmed first and cut second, so surrounding white space uses up none of the 512 bytes.
    payload.condition = truncatedUTF8(*condition, maximumTextBytes);

    if (!envelope.nearestArea.isEmpty() && !envelope.nearestArea.first().areaName.isEmpty()) {
        if (const std::optional<QString> area = trimmedNonEmpty(envelope.nearestArea.first().areaName.first().value))
            payload.location = truncatedUTF8(*area, maximumTextBytes);
    }
    return payload;
}

QJsonObject WeatherPayload::toJson() const
{
    QJsonObject object{
        {u"type"_s, u"weather"_s},
        {u"temperatureC"_s, temperatureC},
        {u"condition"_s, condition},
        {u"humidityPercent"_s, humidityPercent},
    };
    if (location)
        object.insert(u"location"_s, *location);
    return object;
}

} // namespace tessary
