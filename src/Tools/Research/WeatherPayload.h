#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tessary {

// The weather tool's result: the current conditions at the nearest named area.
struct WeatherPayload {
    std::optional<QString> location; // at most 512 bytes
    double temperatureC = 0;         // always finite
    QString condition;               // at most 512 bytes, never blank
    qint64 humidityPercent = 0;

    static constexpr qsizetype maximumTextBytes = 512;

    // Reads the weather service's answer. Fails with ToolExecutionError::invalidResponse when
    // it is not the expected JSON, has no current condition, a temperature or humidity that is
    // not a plain number, or a blank description. No area name is no failure.
    static WeatherPayload fromResponse(const QByteArray &body);

    // {"condition", "humidityPercent", "location" when known, "temperatureC", "type": "weather"}
    QJsonObject toJson() const;

    friend bool operator==(const WeatherPayload &, const WeatherPayload &) = default;
};

} // namespace tessary
