#pragma once

#include "PaperPayload.h"

#include <QByteArray>
#include <QXmlStreamAttributes>

namespace tessary {

// Reads arXiv's Atom feed as a stream of XML events, with no namespace processing: element
// names are compared as written ("entry", "title", "arxiv:comment"). An entry becomes a
// paper when it has a title and a "link" with rel="alternate" whose href is an acceptable
// https link; it keeps its first 20 authors. The XML reader resolves no external entity.
// One per answer, used on one thread.
class ArxivParser {
public:
    explicit ArxivParser(QByteArray data)
        : m_data(std::move(data))
    {}

    static constexpr qsizetype maximumTitleBytes = 512;
    static constexpr qsizetype maximumSummaryBytes = 4096;
    static constexpr qsizetype maximumPublishedBytes = 128;
    static constexpr qsizetype maximumAuthorBytes = 256;
    static constexpr qsizetype maximumAuthors = 20;

    // The accepted entries in document order. Fails with ToolExecutionError::invalidResponse
    // when the body is not well-formed XML.
    QList<PaperItem> parse();

private:
    void startElement(QStringView name, const QXmlStreamAttributes &attributes);
    void endElement(QStringView name);

    QByteArray m_data;
    QString m_text;
    bool m_inEntry = false;
    QString m_title;
    QString m_summary;
    QString m_published;
    QString m_url;
    QStringList m_authors;
    QList<PaperItem> m_papers;
};

} // namespace tessary
