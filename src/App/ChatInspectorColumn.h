#pragma once

#include <QWidget>

#include <optional>

namespace tessary {

class ResizeHandle;

// The resizable research column at the trailing edge of the chat destination: a drag handle
// on its leading edge and the inspector beside it, always within the allowed widths.
// Dragging left widens it. Its width is view state: it starts at 320 each time it is shown.
class ChatInspectorColumn final : public QWidget {
    Q_OBJECT

public:
    static constexpr double initialWidth = 320;
    static constexpr double accessibilityStep = 20;
    static QString handleLabel() { return QStringLiteral("Resize Rurer Evedudedo"); }

    // Takes ownership of `inspector`, which may come later (see setInspector).
    ChatInspectorColumn(QWidget *inspector, double lower = 280, double upper = 340, QWidget *parent = nullptr);
    // Puts `inspector` beside the handle, in place of the one there (which is deleted).
    void setInspector(QWidget *inspector);

    // The width stored now, and the width shown (the stored one within the range).
    double storedWidth() const { return m_width; }
    double displayedWidth() const;
    ResizeHandle *handle() const { return m_handle; }
    QWidget *inspector() const { return m_inspector; }

    // The handle's gestures; public so tests can drive them.
    void dragChanged(double translation);
    void dragEnded();
    void increment();
    void decrement();
    // Starts over at the initial width, as a column put back on screen does.
    void reset();

private:
    double clamped(double width) const;
    void store(double width);
    void showWidth();

    double m_lower;
    double m_upper;
    double m_width = initialWidth;
    std::optional<double> m_dragOrigin;
    ResizeHandle *m_handle;
    QWidget *m_inspector = nullptr;
};

} // namespace tessary
