#pragma once

#include "ArtifactRendererClassification.h"

#include <QWidget>

namespace tessary {

// A search result's card: the provider, then each result's title as a link and its snippet.
// Read-only; it offers nothing but the links.
class SearchResultView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumSnippetLines = 4;

    explicit SearchResultView(SearchArtifact search, QWidget *parent = nullptr);

    const SearchArtifact &search() const { return m_search; }

private:
    SearchArtifact m_search;
};

// A paper search result's card: each paper's title as a link, its authors, its publication
// text as written and its summary.
class PaperResultView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumSummaryLines = 5;

    explicit PaperResultView(PaperArtifact papers, QWidget *parent = nullptr);

    const PaperArtifact &papers() const { return m_papers; }

private:
    PaperArtifact m_papers;
};

} // namespace tessary
