/*
 * Turns the weather service's JSON bytes into the envelope structs by way of the JsonCoding
 * specialisations, from the envelope down to its single strings. Nothing is converted or judged
 * here: numbers stay text and empty lists pass, so whoever uses the result has to check both
 * before taking a first element.
 */
#include "WeatherEnvelope.h"

#include "JsonCoding.h"

using namespace Qt::StringLiterals;

namespace tessary {

WeatherEnvelope WeatherEnvelope::decode(QByteArrayView body)
{
    return json::decode<WeatherEnvelope>(body);
}

} // namespace tessary

namespace tessary::json {

WeatherEnvelope::Value JsonCoding<WeatherEnvelope::Value>::read(const JsonNode &n)
{
    return {n.object().required<QString>("value"_L1)};
}

WeatherEnvelope::Current JsonCoding<WeatherEnvelope::Current>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WeatherEnvelope::Current current;
    // Temperature and humidity are read as strings, "21" and not 21; WeatherPayload::fromResponse
    // turns them into numbers.
    current.temperatureC = o.required<QString>("temp_C"_L1);
    current.humidity = o.required<QString>("humidity"_L1);
    current.weatherDescription = o.required<QList<WeatherEnvelope::Value>>("weatherDesc"_L1);
    return current;
}

WeatherEnvelope::Area JsonCoding<WeatherEnvelope::Area>::read(const JsonNode &n)
{
    return {n.object().required<QList<WeatherEnvelope::Value>>("areaName"_L1)};
}

WeatherEnvelope JsonCoding<WeatherEnvelope>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    WeatherEnvelope envelope;
    envelope.currentCondition = o.required<QList<WeatherEnvelope::Current>>("current_condition"_L1);
    envelope.nearestArea = o.required<QList<WeatherEnvelope::Area>>("nearest_area"_L1);
    return envelope;
}

} // namespace tessary::json
