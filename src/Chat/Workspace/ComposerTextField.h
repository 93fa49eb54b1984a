#pragma once

#include <QPlainTextEdit>

namespace tessary {

// The composer's multi-line message field. Return asks for a submit and inserts nothing;
// Alt+Return or Shift+Return insert a line break. While an input method is composing, Return
// belongs to the input method. The field is one line high when empty and grows with its
// text up to `maximumVisibleLines`, then scrolls.
class ComposerTextField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int maximumVisibleLines = 8;

    explicit ComposerTextField(QWidget *parent = nullptr);

    // Lines shown without scrolling: the lines the text takes at the current width (wrapped
    // lines counted) kept within 1 and the maximum.
    int visibleLineCount() const;
    // Whether an input method holds uncommitted text.
    bool isComposing() const { return m_composing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The first lines of the text, at most the maximum, and the height they take.
    struct Measure {
        int lines = 0;
        qreal height = 0;
    };
    Measure measure() const;
    int heightForContent(qreal contentHeight) const;
    void scheduleHeightUpdate();
    void updateHeight();

    bool m_composing = false;
    bool m_heightUpdatePending = false;
};

} // namespace tessary
