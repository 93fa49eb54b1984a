/*
 * Lays out a symbol beside three text lines and fills them from a weather value taken once at
 * construction. Styling and wording are kept apart: applyStyle derives fonts, colours and the
 * symbol from the text scale and palette, while updateTexts builds the strings for the current
 * locale. The constructor runs both, and later changes rerun just the half they affect. The static
 * line builders hold no state.
 */
#include "WeatherResultView.h"

#include "CombinedAccessibleElement.h"
#include "ToolViewStyle.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include <cmath>

namespace tessary {

WeatherResultView::WeatherResultView(WeatherArtifact weather, QWidget *parent)
    : QWidget(parent)
    , m_weather(std::move(weather))
    , m_symbol(ToolViewStyle::plainLabel(this, QStringLiteral("weather-symbol")))
    , m_title(ToolViewStyle::plainLabel(this, QStringLiteral("weather-location")))
    , m_temperature(ToolViewStyle::plainLabel(this, QStringLiteral("weather-temperature")))
    , m_humidity(ToolViewStyle::plainLabel(this, QStringLiteral("weather-humidity")))
{
    setObjectName(QStringLiteral("weather-result"));
    makeCombinedAccessibleElement(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    lines->addWidget(m_title);
    lines->addWidget(m_temperature);
    lines->addWidget(m_humidity);
    row->addLayout(lines);
    row->addStretch(1);

    applyStyle();
    updateTexts();
}

void WeatherResultView::setTextScale(double textScale)
{
    // NaN never equals itself, so the second test is what stops a repeated NaN from restyling the
    // card on each call.
    if (textScale == m_textScale || (std::isnan(textScale) && std::isnan(m_textScale)))
        return;
    m_textScale = textScale;
    applyStyle();
}

QString WeatherResultView::titleLine(const WeatherArtifact &weather)
{
    return weather.location.value_or(QStringLiteral("Current weather"));
}

QString WeatherResultView::temperatureLine(const WeatherArtifact &weather, const QLocale &locale)
{
    // With 21.6 and "Sunny" in an English locale this gives "22°C · Sunny".
    return locale.toString(weather.temperatureC, 'f', 0) + QStringLiteral("\u00B0C \u00B7 ") + weather.condition;
}

QString WeatherResultView::humidityLine(const WeatherArtifact &weather)
{
    return QStringLiteral("Humidity ") + QString::number(weather.humidityPercent) + u'%';
}

QString WeatherResultView::accessibilityLabel(const WeatherArtifact &weather, const QLocale &locale)
{
    // For 21.6 the shortest form keeps "21.6", and a German locale writes "21,6". The humidity
    // goes through QString::number, which ignores the locale.
    return titleLine(weather) + QStringLiteral(", ")
           + locale.toString(weather.temperatureC, 'f', QLocale::FloatingPointShortest)
           + QStringLiteral(" degrees Celsius, ") + weather.condition + QStringLiteral(", humidity ")
           + QString::number(weather.humidityPercent) + QStringLiteral(" percent");
}

void WeatherResultView::updateTexts()
{
    const QLocale locale = this->locale();
    m_title->setText(titleLine(m_weather));
    m_temperature->setText(temperatureLine(m_weather, locale));
    m_humidity->setText(humidityLine(m_weather));
    setAccessibleName(accessibilityLabel(m_weather, locale));
}

void WeatherResultView::applyStyle()
{
    using Text = ToolViewStyle::Text;
    // Fonts are derived from the card's own font, not from what the labels already carry, so
    // repeated calls don't compound the scale.
    const QFont base = font();
    m_title->setFont(ToolViewStyle::font(base, Text::headline, m_textScale));
    m_humidity->setFont(ToolViewStyle::font(base, Text::caption, m_textScale));
    QPalette secondary = m_humidity->palette();
    secondary.setColor(QPalette::WindowText, ToolViewStyle::secondary(palette()));
    m_humidity->setPalette(secondary);
    // The temperature line keeps the surrounding font.
    const int side = ToolViewStyle::pixelSize(Text::title2, m_textScale);
    // The Active group is named explicitly, so the tint is the same when the window is inactive.
    // The device pixel ratio is read anew on each call.
    const QPixmap symbol =
        ToolViewStyle::tintedSymbol(QStringLiteral("cloud.sun.fill"),
                                    palette().color(QPalette::Active, QPalette::Highlight), side, devicePixelRatioF());
    m_symbol->setPixmap(symbol);
    // A hidden label takes no room in the row, so without a symbol the text starts at the left
    // edge.
    m_symbol->setVisible(!symbol.isNull());
}

void WeatherResultView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        updateTexts();
    else if (event->type() == QEvent::PaletteChange)
        applyStyle();
}

} // namespace tessary
