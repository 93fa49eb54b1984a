#pragma once

#include "SystemResourceSnapshot.h"

#include <QColor>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QToolButton;

namespace tessary {

// The memory line of the local runtime panel: a gauge for the system's memory pressure, the
// memory in use against the total, and Unload, which frees the memory the local models hold.
// Takes a fresh reading every 5 seconds while it is on screen and none while it is hidden.
class ModelMemoryControl final : public QWidget {
    Q_OBJECT

public:
    static constexpr int refreshIntervalMilliseconds = 5000;

    ModelMemoryControl(std::function<void()> unload, SystemResourceSource resources, QWidget *parent = nullptr);

    // Disables Unload.
    void setUnloadDisabled(bool disabled);

    // "12.3 / 32 GB used": used with one fraction digit, the total with none, in gibibytes
    // written in the locale's digits and separators.
    static QString memoryText(quint64 activeBytes, quint64 totalBytes, const QLocale &locale = QLocale());
    // The gauge's symbol for a pressure level.
    static QString gaugeSymbol(SystemResourceSnapshot::Pressure pressure);

    // The reading shown now, and whether readings are being taken.
    const SystemResourceSnapshot &shownSnapshot() const { return m_snapshot; }
    bool isRefreshing() const;
    // Takes a reading now, as the timer does.
    void tick();

    QToolButton *unloadButton() const { return m_unload; }
    QWidget *readout() const { return m_readout; }
    QLabel *memoryLabel() const { return m_text; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showSnapshot();

    std::function<void()> m_unloadAction;
    SystemResourceSource m_resources;
    SystemResourceSnapshot m_snapshot;
    QTimer *m_timer;
    QWidget *m_readout;
    QLabel *m_gauge;
    // What the gauge's picture was drawn for: a reading that changes none of it keeps the picture.
    QString m_gaugeSymbol;
    QColor m_gaugeColor;
    int m_gaugeSide = 0;
    qreal m_gaugeRatio = 0;
    QLabel *m_text;
    QToolButton *m_unload;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace tessary
