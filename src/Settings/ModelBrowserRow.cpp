#include "ModelBrowserRow.h"

#include "CapsuleText.h"
#include "ModelBrowserRoute.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>

namespace tessary {

namespace {

class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(ModelBrowserRow *row)
        : QAccessibleWidget(row, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        // Screen readers on this platform read no value of a button: it follows the name.
        if (t == QAccessible::Name)
            return ModelBrowserRow::accessibilityLabel(row()->model()) + QStringLiteral(", ")
                   + ModelBrowserRow::accessibilityValue(row()->isSelectedModel());
        if (t == QAccessible::Value)
            return ModelBrowserRow::accessibilityValue(row()->isSelectedModel());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            row()->click();
    }

private:
    ModelBrowserRow *row() const { return static_cast<ModelBrowserRow *>(widget()); }
};

QAccessibleInterface *rowAccessibleFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<ModelBrowserRow *>(object))
        return new RowAccessible(row);
    return nullptr;
}

QLabel *rowText(const QString &text, TextStyle style, std::optional<FontDesign> design, QPalette::ColorRole role,
                QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setForegroundRole(role);
    ScaledTextStyleFont::apply(*label, style, std::nullopt, design);
    return label;
}

} // namespace

ModelBrowserRow::ModelBrowserRow(ModelDescriptor model, bool isSelected, QWidget *parent)
    : QAbstractButton(parent)
    , m_model(std::move(model))
    , m_isSelected(isSelected)
    , m_mark(new QLabel(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("model-browser-row"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The selected model's mark in the accent colour, the others' in the secondary colour, so
    // both read on light and dark windows.
    m_mark->setPixmap(settingsParts::tintedSymbol(
        isSelected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
        palette().color(isSelected ? QPalette::Highlight : QPalette::PlaceholderText), 16, devicePixelRatioF()));
    layout->addWidget(m_mark, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    const QString &raw = m_model.id.rawValue();
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    texts->addWidget(rowText(m_model.displayName, TextStyle::headline, std::nullopt, QPalette::WindowText, this));
    texts->addWidget(rowText(colon < 0 ? raw : raw.mid(colon + 1), TextStyle::caption, FontDesign::monospaced,
                             QPalette::PlaceholderText, this));
    texts->addWidget(rowText(detailsText(m_model), TextStyle::caption2, std::nullopt, QPalette::PlaceholderText, this));
    layout->addLayout(texts, 1);

    const bool local = isLocalModel(m_model);
    layout->addWidget(new CapsuleText(local ? QStringLiteral("Local") : QStringLiteral("Cloud"), 0.08, 6, 3, this), 0,
                      Qt::AlignTop);
}

QString ModelBrowserRow::contextWindowText(qint64 tokens, const QLocale &locale)
{
    if (tokens >= 1'000'000 && tokens % 1'000'000 == 0)
        return QString::number(tokens / 1'000'000) + QLatin1Char('M');
    if (tokens >= 1'000 && tokens % 1'000 == 0)
        return QString::number(tokens / 1'000) + QLatin1Char('K');
    return locale.toString(tokens);
}

QString ModelBrowserRow::detailsText(const ModelDescriptor &model, const QLocale &locale)
{
    QStringList parts;
    if (model.contextWindow && *model.contextWindow > 0)
        parts.append(contextWindowText(*model.contextWindow, locale) + QStringLiteral(" context"));
    static const std::array<std::pair<ModelCapability, const char *>, 5> labels{{
        {ModelCapability::tools, "Tools"},
        {ModelCapability::vision, "Vision"},
        {ModelCapability::reasoningSummaries, "Reasoning"},
        {ModelCapability::grounding, "Grounding"},
        {ModelCapability::structuredOutput, "Structured output"},
    }};
    QStringList supported;
    for (const auto &[capability, label] : labels) {
        if (model.capabilityStatus(capability).support == CapabilitySupport::supported)
            supported.append(QString::fromLatin1(label));
    }
    if (!supported.isEmpty())
        parts.append(supported.join(QStringLiteral(", ")));
    if (supported.isEmpty() && parts.isEmpty()) {
        if (model.capabilityStatus(ModelCapability::images).support == CapabilitySupport::supported)
            return QStringLiteral("Image generation");
        if (model.capabilityStatus(ModelCapability::chat).support == CapabilitySupport::supported)
            return QStringLiteral("Chat");
        return QStringLiteral("Model");
    }
    return parts.join(QStringLiteral(" · "));
}

QString ModelBrowserRow::accessibilityLabel(const ModelDescriptor &model)
{
    const ProviderID provider = model.id.providerID();
    return model.displayName + QStringLiteral(", ") + displayName(provider) + QStringLiteral(", ")
           + (isLocalModel(model) ? QStringLiteral("local") : QStringLiteral("cloud"));
}

QString ModelBrowserRow::accessibilityValue(bool isSelected)
{
    return isSelected ? QStringLiteral("Selected") : QStringLiteral("Available");
}

QSize ModelBrowserRow::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

void ModelBrowserRow::paintEvent(QPaintEvent *)
{
    // The row's children draw its content; the row itself only shows hover and focus.
    if (!underMouse() && !hasFocus() && !isDown())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor highlight = palette().color(QPalette::Highlight);
    highlight.setAlphaF(isDown() ? 0.25f : 0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

} // namespace tessary
