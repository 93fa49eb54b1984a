/*
 * Reads a feed from XML in one streaming pass and collects a paper from each entry that has both a
 * title and an accepted link. The loop hands start and end tags to two handlers, which share the
 * text gathered between tags and the fields of the entry being read. Elements are recognised by
 * name alone, whatever their depth inside an entry.
 */
#include "ArxivParser.h"

#include "RemoteToolText.h"
#include "ToolExecutionError.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace tessary {

QList<PaperItem> ArxivParser::parse()
{
    QXmlStreamReader reader(m_data);
    // Names are then compared as written, prefix included: "entry" matches, "atom:entry" does not.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement(reader.qualifiedName(), reader.attributes());
            break;
        case QXmlStreamReader::Characters:
            // Appended, because the reader may deliver the text of one element in several pieces,
            // for instance around a CDATA section.
            m_text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.qualifiedName());
            break;
        default:
            break;
        }
    }
    // An error also ends the loop, and a document cut short counts as one; papers gathered before
    // it are not returned.
    if (reader.hasError())
        throw ToolExecutionError::invalidResponse();
    return m_papers;
}

void ArxivParser::startElement(QStringView name, const QXmlStreamAttributes &attributes)
{
    m_text.clear();
    if (name == u"entry") {
        m_inEntry = true;
        m_title.clear();
        m_summary.clear();
        m_published.clear();
        m_url.clear();
        m_authors.clear();
    } else if (name == u"link" && m_inEntry) {
        // A later qualifying link of the entry replaces an earlier one.
        if (attributes.value(u"rel"_s) == u"alternate" && attributes.hasAttribute(u"href"_s)) {
            const QString href = attributes.value(u"href"_s).toString();
            if (acceptedResultLink(href))
                m_url = href;
        }
    }
}

void ArxivParser::endElement(QStringView name)
{
    // Keeps the feed's own title from being taken for a paper's.
    if (!m_inEntry)
        return;
    const QString text = m_text.trimmed();
    if (name == u"title") {
        m_title = truncatedUTF8(text, maximumTitleBytes);
    } else if (name == u"summary") {
        m_summary = truncatedUTF8(text, maximumSummaryBytes);
    } else if (name == u"published") {
        m_published = truncatedUTF8(text, maximumPublishedBytes);
    } else if (name == u"name") {
        // Empty names do not use up a place, and names past the limit are dropped without an
        // error.
        if (!text.isEmpty() && m_authors.size() < maximumAuthors)
            m_authors.append(truncatedUTF8(text, maximumAuthorBytes));
    } else if (name == u"entry") {
        if (!m_title.isEmpty() && !m_url.isEmpty())
            m_papers.append(
                PaperItem{m_title, m_url, trimmedNonEmpty(m_summary), m_authors, trimmedNonEmpty(m_published)});
        m_inEntry = false;
    }
    m_text.clear();
}

} // namespace tessary
