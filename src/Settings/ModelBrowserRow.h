#pragma once

#include "ModelDescriptor.h"

#include <QAbstractButton>
#include <QLocale>

class QLabel;

namespace tessary {

// One model in the model browser: a selection mark, the model's name, its identifier and
// what it can do, and a Local or Cloud badge. The whole row is one button and one
// accessibility element.
class ModelBrowserRow final : public QAbstractButton {
    Q_OBJECT

public:
    ModelBrowserRow(ModelDescriptor model, bool isSelected, QWidget *parent = nullptr);

    const ModelDescriptor &model() const { return m_model; }
    bool isSelectedModel() const { return m_isSelected; }

    // "128K context · Tools, Vision", or "Image generation", "Chat", "Model".
    static QString detailsText(const ModelDescriptor &model, const QLocale &locale = QLocale());
    // "2M", "128K", or the count with the locale's grouping ("131,072").
    static QString contextWindowText(qint64 tokens, const QLocale &locale = QLocale());
    // "<name>, <provider>, local" (or "cloud").
    static QString accessibilityLabel(const ModelDescriptor &model);
    static QString accessibilityValue(bool isSelected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ModelDescriptor m_model;
    bool m_isSelected;
    QLabel *m_mark;
};

} // namespace tessary
