/*
 * Lays out two read-only cards, one for search results and one for papers, each built whole in its
 * constructor from an artifact it keeps. Both put a heading row first, then one row widget per
 * entry, filled from top to bottom: rowLayout() installs the box, addTitle() tries to put a link
 * in it, and the other labels follow. A missing optional text gets no label. Each row also carries
 * an accessible name joined from the entry's texts.
 */
#include "SearchResultView.h"

#include "LineCappedLabel.h"
#include "ResearchViewParts.h"

#include <QBoxLayout>
#include <QLabel>

namespace tessary {

using namespace researchview;

namespace {

QWidget *heading(QWidget *parent, const QString &title, const QString &symbol)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(row, symbol, TextStyle::headline));
    QLabel *text = textLabel(row, title, TextStyle::headline);
    text->setObjectName(QStringLiteral("result-heading"));
    // The caption takes the spare width, so the symbol keeps its own width beside it.
    layout->addWidget(text, 1);
    return row;
}

// Qt allows a widget one layout, so this can be called only once per row.
QVBoxLayout *rowLayout(QWidget *row, int spacing)
{
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A link when the address parses; no title at all otherwise.
void addTitle(QWidget *row, QVBoxLayout *layout, const QString &title, const QString &address)
{
    // Strict mode turns down an address that the default mode would repair, such as one with a
    // stray space. An address without a scheme does parse, but as a relative URL, so the second
    // test catches it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return;
    QLabel *link = linkLabel(row, title, url, TextStyle::subheadline, QFont::DemiBold);
    link->setObjectName(QStringLiteral("result-title"));
    layout->addWidget(link);
}

} // namespace

SearchResultView::SearchResultView(SearchArtifact search, QWidget *parent)
    : QWidget(parent)
    , m_search(std::move(search))
{
    setObjectName(QStringLiteral("search-result"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Any provider other than Wikipedia gets the general heading.
    const bool wikipedia = m_search.provider == SearchArtifact::Provider::wikipedia;
    layout->addWidget(heading(this, wikipedia ? tr("Wikipedia") : tr("Web search"), QStringLiteral("magnifyingglass")));
    // Read from the member because the parameter has been moved from.
    for (const SearchArtifact::Result &result : std::as_const(m_search.results)) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("search-result-row"));
        QVBoxLayout *rowBox = rowLayout(row, 3);
        addTitle(row, rowBox, result.title, result.url);
        if (result.snippet && !result.snippet->isEmpty()) {
            LineCappedLabel *snippet = cappedTextLabel(row, *result.snippet, SearchResultView::maximumSnippetLines,
                                                       TextStyle::caption, std::nullopt, Tone::secondary);
            snippet->setObjectName(QStringLiteral("result-snippet"));
            rowBox->addWidget(snippet);
        }
        // The snippet goes in whole, so a screen reader also gets the text that the label cuts
        // off.
        row->setAccessibleName(result.title + (result.snippet ? QStringLiteral(", ") + *result.snippet : QString()));
        layout->addWidget(row);
    }
}

PaperResultView::PaperResultView(PaperArtifact papers, QWidget *parent)
    : QWidget(parent)
    , m_papers(std::move(papers))
{
    setObjectName(QStringLiteral("paper-result"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(heading(this, tr("arXiv papers"), QStringLiteral("doc.text.magnifyingglass")));
    for (const PaperArtifact::Paper &paper : std::as_const(m_papers.papers)) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("paper-result-row"));
        QVBoxLayout *rowBox = rowLayout(row, 4);
        addTitle(row, rowBox, paper.title, paper.url);
        // Gathers the texts in the order they are shown. A title T with authors A and B and a
        // summary S, but no publication text, is read as "T, A, B, S".
        QStringList spoken{paper.title};
        if (!paper.authors.isEmpty()) {
            const QString authors = paper.authors.join(QStringLiteral(", "));
            QLabel *label = textLabel(row, authors, TextStyle::caption, std::nullopt, Tone::secondary);
            label->setObjectName(QStringLiteral("paper-authors"));
            rowBox->addWidget(label);
            spoken.append(authors);
        }
        if (paper.published) {
            QLabel *label = textLabel(row, *paper.published, TextStyle::caption2, std::nullopt, Tone::tertiary);
            label->setObjectName(QStringLiteral("paper-published"));
            rowBox->addWidget(label);
            spoken.append(*paper.published);
        }
        if (paper.summary) {
            LineCappedLabel *label =
                cappedTextLabel(row, *paper.summary, PaperResultView::maximumSummaryLines, TextStyle::caption);
            label->setObjectName(QStringLiteral("paper-summary"));
            rowBox->addWidget(label);
            // The whole summary is spoken, past the lines the label draws.
            spoken.append(*paper.summary);
        }
        row->setAccessibleName(spoken.join(QStringLiteral(", ")));
        layout->addWidget(row);
    }
}

} // namespace tessary
