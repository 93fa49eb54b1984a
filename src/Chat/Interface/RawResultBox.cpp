/*
 * Displays a text in a read-only editor on a rounded background and reports a height that follows
 * the wrapped text up to a limit. Setting the text builds a shown version with extra line feeds in
 * long lines, remembers where they went, and loads it into both the editor and an off-screen
 * measuring document. Copying goes the other way: the selection's positions are mapped back
 * through those cuts to the stored text. Editor and measuring document must keep the same font,
 * margin and wrap mode, or the reported height no longer fits what is displayed.
 */
#include "RawResultBox.h"

#include "MarkdownRenderer.h"
#include "PimbrelTheme.h"

#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// Characters a shown line holds at most before it is cut, as a long markdown line is.
constexpr qsizetype shownLineCharacters = 2000;

// Copies what the selection covers of the text itself: the cuts made for showing it are not
// part of it.
class RawTextEdit final : public QTextEdit {
public:
    RawTextEdit(const RawResultBox &box, QWidget *parent)
        : QTextEdit(parent)
        , m_box(box)
    {}

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        auto *data = new QMimeData;
        data->setText(m_box.sourceText(cursor.selectionStart(), cursor.selectionEnd()));
        return data;
    }

private:
    const RawResultBox &m_box;
};

} // namespace

// The editor only stores the reference to the box here; the text and the cuts it later asks for
// are constructed after it.
RawResultBox::RawResultBox(QWidget *parent)
    : QWidget(parent)
    , m_edit(new RawTextEdit(*this, this))
{
    m_edit->setObjectName(QStringLiteral("tool-row-raw-text"));
    m_edit->setReadOnly(true);
    m_edit->setAcceptRichText(false);
    // Comes after setReadOnly, which sets interaction flags of its own and would overwrite these.
    m_edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edit->document()->setDocumentMargin(0);
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setAutoFillBackground(false);
    // A transparent base lets the rounded background from paintEvent show behind the text.
    QPalette transparent = m_edit->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(transparent);

    m_measure.setDocumentMargin(0);
    QTextOption option = m_measure.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_measure.setDefaultTextOption(option);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RawResultBox::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Laying out a line without breaks costs far more than its length (seconds for 100 KB of
    // encoded data), so a long line is shown as lines of a few thousand characters, cut where a
    // long markdown line is.
    m_cuts.clear();
    QString shown;
    shown.reserve(text.size());
    qsizetype lineStart = 0;
    // The bound includes text.size() so that an empty last line is visited too: "a\n" yields "a"
    // and then an empty line, after which lineStart is 3 and the loop ends.
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        for (qsizetype cut = MarkdownRenderer::lineCut(line, shownLineCharacters); cut > 0;
             cut = MarkdownRenderer::lineCut(line, shownLineCharacters)) {
            shown.append(line.first(cut));
            // Taken before the line feed is appended, so it is that line feed's own index; the
            // list grows in ascending order, which the binary search in sourceText needs.
            m_cuts.append(shown.size());
            shown.append(u'\n');
            line = line.sliced(cut);
        }
        shown.append(line);
        if (lineEnd < text.size())
            shown.append(u'\n');
        lineStart = lineEnd + 1;
    }
    m_edit->setPlainText(shown);
    m_measure.setPlainText(shown);
    invalidateMeasure();
}

QString RawResultBox::sourceText(int from, int to) const
{
    // A shown position counts the cuts before it once each.
    const auto source = [this](int position) {
        // With a single cut at 2000, positions 2000 and 2001, on either side of the added line
        // feed, both map to source offset 2000.
        return position - (std::lower_bound(m_cuts.cbegin(), m_cuts.cend(), qsizetype(position)) - m_cuts.cbegin());
    };
    const qsizetype start = std::clamp<qsizetype>(source(std::min(from, to)), 0, m_text.size());
    const qsizetype end = std::clamp<qsizetype>(source(std::max(from, to)), start, m_text.size());
    return m_text.sliced(start, end - start);
}

QString RawResultBox::text() const
{
    return m_text;
}

void RawResultBox::setTextFont(const QFont &font)
{
    m_edit->setFont(font);
    m_edit->document()->setDefaultFont(font);
    m_measure.setDefaultFont(font);
    invalidateMeasure();
}

void RawResultBox::setMaximumBoxHeight(int height)
{
    if (height == m_maximumHeight)
        return;
    m_maximumHeight = height;
    invalidateMeasure();
}

void RawResultBox::invalidateMeasure()
{
    // Text widths are at least 1, so -1 matches none and the next heightForWidth lays out again.
    m_measuredWidth = -1;
    updateGeometry();
}

int RawResultBox::heightForWidth(int width) const
{
    const int textWidth = std::max(1, width - 2 * padding);
    if (textWidth != m_measuredWidth) {
        m_measure.setTextWidth(textWidth);
        m_measuredHeight = int(std::ceil(m_measure.size().height()));
        m_measuredWidth = textWidth;
    }
    // With the limit at 260, a text 100 high gives 116 and one 500 high gives 260. The limit
    // itself never counts as less than 17, so a zero or negative one still leaves a row of pixels.
    return std::min(m_measuredHeight + 2 * padding, std::max(m_maximumHeight, 2 * padding + 1));
}

QSize RawResultBox::sizeHint() const
{
    // Until the box has a usable width, 400 stands in for it.
    const int width = this->width() > 2 * padding ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize RawResultBox::minimumSizeHint() const
{
    return {2 * padding + 20, 2 * padding + 1};
}

void RawResultBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The same padding is subtracted from the width in heightForWidth; the two must change
    // together.
    m_edit->setGeometry(rect().adjusted(padding, padding, -padding, -padding));
}

void RawResultBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PimbrelTheme::codeBackground(palette()));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

} // namespace tessary
