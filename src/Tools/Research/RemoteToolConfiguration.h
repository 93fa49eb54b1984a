#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessary {

// The endpoints of the research tools that reach the network. The default is the public
// weather service, the English Wikipedia's API and arXiv's export API, with no web-search
// gateway and no credential.
struct RemoteToolConfiguration {
    QUrl weatherEndpoint = QUrl(QStringLiteral("https://wttr.in"));
    QUrl wikipediaEndpoint = QUrl(QStringLiteral("https://en.wikipedia.org/w/api.php"));
    QUrl arxivEndpoint = QUrl(QStringLiteral("https://export.arxiv.org/api/query"));
    std::optional<QUrl> webSearchEndpoint;
    std::optional<QString> webSearchCredential;

    // The lower-cased hosts of the endpoints: the only hosts a turn's tools may contact.
    QSet<QString> trustedHosts() const;

    friend bool operator==(const RemoteToolConfiguration &, const RemoteToolConfiguration &) = default;
};

} // namespace tessary
