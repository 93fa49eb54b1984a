#pragma once

#include "ModelBrowserSection.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tessary {

class ModelBrowserSearchController;

// One found model in the model browser: a mark, its names, facts and note, a failure under
// it, and a badge. The whole row is one button and one accessibility element.
class ModelSearchResultRow final : public QAbstractButton {
    Q_OBJECT

public:
    ModelSearchResultRow(ModelBrowserSearchResultRow row, ModelSearchResultPresentation presentation,
                         bool isSelectedModel, bool isAdopting, const std::optional<QString> &failure,
                         QWidget *parent = nullptr);

    const ModelBrowserSearchResultRow &row() const { return m_row; }
    const ModelSearchResultPresentation &presentation() const { return m_presentation; }
    // The symbol of its mark: "checkmark.circle.fill", "arrow.down.circle" or "plus.circle".
    const QString &markSymbol() const { return m_markSymbol; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ModelBrowserSearchResultRow m_row;
    ModelSearchResultPresentation m_presentation;
    QString m_markSymbol;
};

// The widgets of one search target inside a provider section: the availability line or the
// search action, the status line of its phase, and one row per result. Every action goes to
// the controller; `onAdopted` follows a selected result or a started download.
QList<QWidget *> modelSearchRows(const ModelBrowserSearchRow &row, ModelBrowserSearchController &controller,
                                 const std::optional<ModelID> &selectedModelID, std::function<void()> onAdopted,
                                 QWidget *parent);

} // namespace tessary
