#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The decoded result of the weather tool, as the research workspace recognises it.
struct WeatherArtifact {
    std::optional<QString> location;
    double temperatureC = 0;
    QString condition;
    qint64 humidityPercent = 0;

    friend bool operator==(const WeatherArtifact &, const WeatherArtifact &) = default;
};

} // namespace tessary
