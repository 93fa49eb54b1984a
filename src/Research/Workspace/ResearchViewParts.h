#pragma once

#include "ScaledTextStyleFont.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QUrl>

#include <optional>

class QAbstractButton;
class QFrame;
class QTextLayout;
class QWidget;

namespace tessary {
class LineCappedLabel;
}

namespace tessary {

// Small pieces the research workspace's views are built from.
namespace researchview {

enum class Tone { primary, secondary, tertiary };

// A button with a symbol and a label that shows the symbol alone where it is given less width
// than its label needs (a narrow column at a large text size); its name and tooltip keep the
// label.
class ShrinkingButton : public QPushButton {
    Q_OBJECT

public:
    ShrinkingButton(const QIcon &icon, const QString &text, QWidget *parent = nullptr);

    // Whether the label is drawn at the current width.
    bool showsText() const { return width() >= sizeHint().width(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Plain text that wraps at word boundaries and breaks inside a word only when the word alone is
// wider than the line (an address, a date, a long name), so the label never asks for more width
// than a few characters. With a link it is one focusable control that opens it on a click,
// Return or Space.
class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString &text, QWidget *parent = nullptr);

    void setLink(const QUrl &url);
    QUrl link() const { return m_link; }
    // The lines drawn at a width.
    QStringList linesAt(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int layOut(QTextLayout &layout, int width) const;

    QUrl m_link;
};

// A label in a text style that follows the window's text scale; plain text only, so a title
// from a tool never reads as markup.
QLabel *textLabel(QWidget *parent, const QString &text, TextStyle style,
                  std::optional<QFont::Weight> weight = std::nullopt, Tone tone = Tone::primary,
                  std::optional<FontDesign> design = std::nullopt);

// Plain text in a text style, wrapped and cut off after `maximumLines` lines.
LineCappedLabel *cappedTextLabel(QWidget *parent, const QString &text, int maximumLines, TextStyle style,
                                 std::optional<QFont::Weight> weight = std::nullopt, Tone tone = Tone::primary);

// A label that opens `url` in the browser when activated (click, or Return or Space once
// focused). The text is plain, wraps like WrappingLabel and is read as the link's name.
QLabel *linkLabel(QWidget *parent, const QString &text, const QUrl &url, TextStyle style,
                  std::optional<QFont::Weight> weight = std::nullopt);

// A symbol drawn at the size of a text style, or nothing when the theme lacks it.
QLabel *symbolLabel(QWidget *parent, const QString &symbol, TextStyle style);

// Keeps the button's symbol as tall as the body text at the window's text size (at least 16),
// now and whenever the text size changes.
void scaleSymbolWithText(QAbstractButton &button);

// A thin horizontal rule.
QFrame *divider(QWidget *parent);

void setTone(QWidget &widget, Tone tone);

} // namespace researchview

} // namespace tessary
