#pragma once

#include "ResearchPlanItem.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class ResearchViewModel;

// One step of the plan: a completion button, the editable text (committed on Return and when
// the field loses focus), a pin button and a delete button that asks first.
class PlanRow : public QWidget {
    Q_OBJECT

public:
    PlanRow(ResearchPlanItem plan, ResearchViewModel &model, QWidget *parent = nullptr);

    const ResearchPlanItem &plan() const { return m_plan; }
    // A changed value of the step; the field follows the stored text only while unfocused.
    void setPlan(const ResearchPlanItem &plan);

    QLineEdit *textField() const { return m_text; }
    QMessageBox *deleteConfirmation() const { return m_confirmation; }
    // Whether pin and delete stand under the field.
    bool isStacked() const { return m_stacked; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void commitEdit();
    void updateControls();
    void confirmDeletion();

    ResearchPlanItem m_plan;
    ResearchViewModel &m_model;
    QGridLayout *m_grid;
    bool m_stacked = false;
    QToolButton *m_complete;
    QLineEdit *m_text;
    QToolButton *m_pin;
    QToolButton *m_delete;
    QPointer<QMessageBox> m_confirmation;
};

// The research plan's card: the heading, one row per step in stored order, and a field that
// adds a step. Every change goes through the research view model.
class PlanClusterView : public QWidget {
    Q_OBJECT

public:
    explicit PlanClusterView(ResearchViewModel &model, QWidget *parent = nullptr);
    ~PlanClusterView() override;

    QLineEdit *draftField() const { return m_draft; }
    QToolButton *addButton() const { return m_add; }
    QList<PlanRow *> rows() const;

private:
    void refresh();
    void addStep();

    ResearchViewModel &m_model;
    QVBoxLayout *m_rowsLayout;
    QHash<QUuid, PlanRow *> m_rows;
    QLineEdit *m_draft;
    QToolButton *m_add;
};

} // namespace tessary
