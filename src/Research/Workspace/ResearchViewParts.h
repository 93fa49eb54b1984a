#pragma once

#include "ScaledTextStyleFont.h"

#include <QString>
#include <QUrl>

#include <optional>

class QFrame;
class QLabel;
class QWidget;

namespace tessary {
class LineCappedLabel;
}

namespace tessary {

// Small pieces the research workspace's views are built from.
namespace researchview {

enum class Tone { primary, secondary, tertiary };

// A label in a text style that follows the window's text scale; plain text only, so a title
// from a tool never reads as markup.
QLabel *textLabel(QWidget *parent, const QString &text, TextStyle style,
                  std::optional<QFont::Weight> weight = std::nullopt, Tone tone = Tone::primary,
                  std::optional<FontDesign> design = std::nullopt);

// Plain text in a text style, wrapped and cut off after `maximumLines` lines.
LineCappedLabel *cappedTextLabel(QWidget *parent, const QString &text, int maximumLines, TextStyle style,
                                 std::optional<QFont::Weight> weight = std::nullopt, Tone tone = Tone::primary);

// A label that opens `url` in the browser when activated (click, or Return once focused).
// The shown text is escaped; the address opened is `url` itself, never the label's markup.
QLabel *linkLabel(QWidget *parent, const QString &text, const QUrl &url, TextStyle style,
                  std::optional<QFont::Weight> weight = std::nullopt);

// A symbol drawn at the size of a text style, or nothing when the theme lacks it.
QLabel *symbolLabel(QWidget *parent, const QString &symbol, TextStyle style);

// A thin horizontal rule.
QFrame *divider(QWidget *parent);

void setTone(QWidget &widget, Tone tone);

} // namespace researchview

} // namespace tessary
