#pragma once

#include "LocalRuntimeAvailability.h"
#include "StackHealth.h"
#include "SystemResourceSnapshot.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QFrame;
class QLabel;
class QPalette;

namespace tessary {

class LineCappedLabel;
class ModelMemoryControl;
class RuntimeDetails;
class StackViewModel;

// The local runtime panel at the foot of the sidebar: a summary of how the local runtime
// stands (one word and a coloured dot) that opens the runtime details in a popover, the model
// memory line, and the stack's status message while an operation runs or after one failed.
// Reads everything from the stack view model; the views it holds start the operations.
class ServiceControls final : public QWidget {
    Q_OBJECT

public:
    ServiceControls(StackViewModel &model, std::function<void()> showSetup,
                    SystemResourceSource resources = &SystemResourceSnapshot::current,
                    LocalRuntimeAvailability availability = LocalRuntimeAvailability::thisPlatform(),
                    QWidget *parent = nullptr);
    ~ServiceControls() override;

    // "Working", "Ready", "Partial" or "Offline"; "Ready · no image server" when all but an
    // image server runs and this platform has none to run, which is no fault.
    static QString statusSummary(const StackHealth &health, bool isWorking,
                                 const LocalRuntimeAvailability &availability = LocalRuntimeAvailability::everywhere());
    // What is said when an operation of the stack fails.
    static QString failureAnnouncement(const QString &message);
    // Green for either "Ready", orange for "Working" and "Partial", the secondary colour otherwise.
    static QColor statusColor(const QString &summary, const QPalette &palette);

    QAbstractButton *summaryButton() const { return m_summary; }
    QLabel *summaryWord() const { return m_word; }
    // The colour the dot is drawn in now.
    QColor dotColor() const;
    ModelMemoryControl *memoryControl() const { return m_memory; }
    LineCappedLabel *statusLine() const { return m_status; }
    // The popover, while it is shown.
    bool showsRuntimeDetails() const;
    RuntimeDetails *runtimeDetails() const;
    void setShowsRuntimeDetails(bool shown);
    // Whether the summary is on two lines now.
    bool summaryIsTwoLines() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void update();
    void placePopover();

    StackViewModel &m_model;
    std::function<void()> m_showSetup;
    LocalRuntimeAvailability m_availability;
    QAbstractButton *m_summary;
    QLabel *m_leadSymbol = nullptr;
    QLabel *m_trailSymbol = nullptr;
    QLabel *m_dot = nullptr;
    QLabel *m_word = nullptr;
    ModelMemoryControl *m_memory = nullptr;
    LineCappedLabel *m_status = nullptr;
    QPointer<QFrame> m_popover;
};

} // namespace tessary
