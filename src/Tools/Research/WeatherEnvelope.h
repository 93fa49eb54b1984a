#pragma once

#include "JsonNode.h"

#include <QList>
#include <QString>

namespace tessary {

// What the weather tool reads of the weather service's JSON answer ("format=j1"). Every
// field is required and of its exact type; other keys are ignored.
struct WeatherEnvelope {
    struct Value {
        QString value; // "value"
    };
    struct Current {
        QString temperatureC;            // "temp_C"
        QString humidity;                // "humidity"
        QList<Value> weatherDescription; // "weatherDesc"
    };
    struct Area {
        QList<Value> areaName; // "areaName"
    };

    QList<Current> currentCondition; // "current_condition"
    QList<Area> nearestArea;         // "nearest_area"

    // Fails with json::JsonCodingError.
    static WeatherEnvelope decode(QByteArrayView body);
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<WeatherEnvelope::Value> {
    static WeatherEnvelope::Value read(const JsonNode &n);
};
template <>
struct JsonCoding<WeatherEnvelope::Current> {
    static WeatherEnvelope::Current read(const JsonNode &n);
};
template <>
struct JsonCoding<WeatherEnvelope::Area> {
    static WeatherEnvelope::Area read(const JsonNode &n);
};
template <>
struct JsonCoding<WeatherEnvelope> {
    static WeatherEnvelope read(const JsonNode &n);
};
} // namespace tessary::json
