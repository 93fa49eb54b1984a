#pragma once

#include "LocalRuntimeAvailability.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class StackViewModel;

// The detailed panel of the local runtime, shown in a popover from the sidebar's runtime
// summary: the status line with a refresh button, one row per local service with its state
// and a start, stop or repair button where one applies, the local models (those in memory
// first), and the set-up walkthrough. Owns no state: everything comes from the stack view
// model, and every button calls one of its operations or the owner's set-up action.
class RuntimeDetails final : public QFrame {
    Q_OBJECT

public:
    // One service row as drawn now.
    struct ServiceRow {
        QString title;
        QString symbol;
        bool isRunning = false;
        // None: the row has no button.
        QString buttonTitle;
        QString help;
    };

    RuntimeDetails(StackViewModel &model, std::function<void()> showSetup,
                   LocalRuntimeAvailability availability = LocalRuntimeAvailability::thisPlatform(),
                   QWidget *parent = nullptr);

    // The four rows for the model's present state: Kelvo, Ollama, Images, Speech.
    static QList<ServiceRow> serviceRows(const StackViewModel &model, const LocalRuntimeAvailability &availability);
    // Resident models marked " · loaded", then the installed ones that are not resident.
    struct ModelEntry {
        QString text;
        QString symbol;
    };
    static QList<ModelEntry> modelList(const QStringList &resident, const QStringList &installed);
    // min(320 × scale, 560).
    static int panelWidth(double textScale);
    static constexpr int maximumHeight = 560;

    QToolButton *refreshButton() const { return m_refresh; }
    QPushButton *walkthroughButton() const { return m_walkthrough; }
    // The row button of a service ("Kelvo", …); null when the row has none now.
    QPushButton *serviceButton(const QString &title) const;
    QLabel *serviceState(const QString &title) const;
    QWidget *serviceRowWidget(const QString &title) const;
    QToolButton *modelsDisclosure() const { return m_modelsToggle; }
    QWidget *modelsContent() const { return m_modelsContent; }
    QLabel *messageLabel() const { return m_message; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct RowWidgets {
        QWidget *row = nullptr;
        QLabel *icon = nullptr;
        QLabel *title = nullptr;
        QLabel *state = nullptr;
        QPushButton *button = nullptr;
    };

    void update();
    void updateWidth();
    void fitHeight();
    void press(int row);

    StackViewModel &m_model;
    std::function<void()> m_showSetup;
    LocalRuntimeAvailability m_availability;
    QScrollArea *m_scroll;
    QLabel *m_message;
    QToolButton *m_refresh;
    QList<RowWidgets> m_rows;
    QWidget *m_models;
    QToolButton *m_modelsToggle;
    QWidget *m_modelsContent;
    QVBoxLayout *m_modelsLayout;
    QPushButton *m_walkthrough;
};

} // namespace tessary
