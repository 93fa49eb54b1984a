#pragma once

#include "WeatherArtifact.h"

#include <QLocale>
#include <QWidget>

class QLabel;

namespace tessary {

// The card of a weather result: the place, the temperature in whole degrees Celsius, the
// condition and the humidity, read to screen readers as one sentence that keeps the
// temperature's fraction. Follows the locale the widget is shown in.
class WeatherResultView : public QWidget {
    Q_OBJECT

public:
    explicit WeatherResultView(WeatherArtifact weather, QWidget *parent = nullptr);

    const WeatherArtifact &weather() const { return m_weather; }
    void setTextScale(double textScale);

    // The location, or "Current weather" when there is none (an empty location is kept).
    static QString titleLine(const WeatherArtifact &weather);
    // "22°C · Sunny": the temperature rounded to whole degrees.
    static QString temperatureLine(const WeatherArtifact &weather, const QLocale &locale);
    static QString humidityLine(const WeatherArtifact &weather);
    static QString accessibilityLabel(const WeatherArtifact &weather, const QLocale &locale);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateTexts();
    void applyStyle();

    WeatherArtifact m_weather;
    double m_textScale = 1;
    QLabel *m_symbol;
    QLabel *m_title;
    QLabel *m_temperature;
    QLabel *m_humidity;
};

} // namespace tessary
