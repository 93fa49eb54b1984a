/*
 * Fits a path into a limited number of lines by measuring it against the current width and font.
 * linesAt() does the breaking, and both the displayed text and heightForWidth() come from it, so
 * the height a layout reserves matches what is drawn.
 */
#include "ElidedPathLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace tessary {

ElidedPathLabel::ElidedPathLabel(const QString &path, int maximumLines, QWidget *parent)
    : QLabel(parent)
    , m_path(path)
    , m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setToolTip(path);
    setAccessibleName(path);
    // Ignoring the width hint lets the layout set the width, so the shortened text does not feed
    // back into the space it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    relayout();
}

QStringList ElidedPathLabel::linesAt(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    if (width <= 0 || metrics.horizontalAdvance(m_path) <= width)
        return {m_path};
    QStringList lines;
    QString rest = m_path;
    // Whole lines from the start, then the last line cut in the middle.
    while (lines.size() < m_maximumLines - 1 && metrics.horizontalAdvance(rest) > width) {
        // Binary search for the longest prefix that fits. Starting at 1 means each pass takes at
        // least one character, so the loop ends even when the width is narrower than a glyph. With
        // two lines, a path 1000 wide in 400 fills the first line and leaves about 600 to be
        // elided.
        qsizetype fits = 1;
        qsizetype low = 1;
        qsizetype high = rest.size();
        while (low <= high) {
            const qsizetype middle = (low + high) / 2;
            if (metrics.horizontalAdvance(rest.left(middle)) <= width) {
                fits = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        // A surrogate pair stays whole.
        if (fits < rest.size() && rest.at(fits).isLowSurrogate() && fits > 1)
            --fits;
        lines.append(rest.left(fits));
        rest = rest.mid(fits);
    }
    lines.append(metrics.elidedText(rest, Qt::ElideMiddle, width));
    return lines;
}

int ElidedPathLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return int(linesAt(width - margins.left() - margins.right()).size()) * fontMetrics().lineSpacing() + margins.top()
           + margins.bottom();
}

QSize ElidedPathLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {std::min(fontMetrics().horizontalAdvance(m_path), 320) + margins.left() + margins.right(),
            fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * 8, fontMetrics().lineSpacing()};
}

// Setting a label's text can trigger a new layout pass, so unchanged text is left alone and a
// resize does not set off needless further passes.
void ElidedPathLabel::relayout()
{
    const QString shown = linesAt(contentsRect().width()).join(u'\n');
    if (text() != shown)
        setText(shown);
}

void ElidedPathLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedPathLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // New metrics move the breaks and may change the line count, so the text is rebuilt and
        // the layout is asked for a new height.
        relayout();
        updateGeometry();
    }
}

void ElidedPathLabel::contextMenuEvent(QContextMenuEvent *event)
{
    // What is copied is the whole path, never the shortened text on screen.
    QMenu menu(this);
    menu.addAction(u"Copy Path"_s, this, [this] { QApplication::clipboard()->setText(m_path); });
    menu.exec(event->globalPos());
}

} // namespace tessary
