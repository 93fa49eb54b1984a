/*
 * Builds the bridge's settings from environment variables and from the addresses given in them. An
 * unset or empty variable leaves the default in place or leads to the next source, while a value
 * that cannot be used throws, so the caller gets a complete configuration or none. Both server
 * addresses pass through the same parser, and the ports that differ between them are filled in
 * afterwards.
 */
#include "BridgeConfiguration.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace tessary {

QString BridgeConfiguration::defaultOutputRoot()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(data + QStringLiteral("/Tessary/Outputs"));
}

QUrl BridgeConfiguration::upstreamEndpoint(const QString &path) const
{
    QUrl url = upstream;
    // The base path is kept: with "/llm" as the base, "/v1/models" becomes "/llm/v1/models". That
    // needs a base without a trailing slash, as `upstreamFromText` leaves it.
    url.setPath(upstream.path() + path);
    return url;
}

std::optional<QUrl> BridgeConfiguration::upstreamFromText(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Without a scheme, "localhost:8080" would be read as scheme "localhost", so one is put in
    // front before parsing.
    if (!trimmed.contains(QStringLiteral("://")))
        trimmed.prepend(QStringLiteral("http://"));
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    // A bind-all address is where a server listens, not where it is reached.
    if (url.host() == u"0.0.0.0")
        url.setHost(QStringLiteral("127.0.0.1"));
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path);
    return url;
}

BridgeConfiguration BridgeConfiguration::fromEnvironment(const QProcessEnvironment &environment)
{
    BridgeConfiguration configuration;
    if (const QString port = environment.value(QStringLiteral("TESSARY_BRIDGE_PORT")); !port.isEmpty()) {
        bool ok = false;
        // Parsed wider than a port so that 70000 is seen and refused instead of wrapping to 4464.
        const uint value = port.toUInt(&ok);
        if (!ok || value > 65535)
            throw std::invalid_argument("TESSARY_BRIDGE_PORT is not a port number");
        configuration.port = quint16(value);
    }
    QString upstream = environment.value(QStringLiteral("TESSARY_BRIDGE_UPSTREAM"));
    if (upstream.isEmpty())
        upstream = environment.value(QStringLiteral("OLLAMA_HOST"));
    if (!upstream.isEmpty()) {
        const auto url = upstreamFromText(upstream);
        if (!url)
            throw std::invalid_argument("the model server address is not a plain http address");
        configuration.upstream = *url;
        // Only a bare host gets the usual port: "myhost" becomes port 11434, while a full URL
        // without a port keeps HTTP's own default.
        if (url->port() < 0 && !upstream.contains(QStringLiteral("://")))
            configuration.upstream.setPort(11434);
    }
    if (const QString image = environment.value(QStringLiteral("TESSARY_BRIDGE_IMAGE_UPSTREAM")); !image.isEmpty()) {
        const auto url = upstreamFromText(image);
        if (!url)
            throw std::invalid_argument("the image server address is not a plain http address");
        configuration.imageUpstream = *url;
        if (url->port() < 0 && !image.contains(QStringLiteral("://")))
            configuration.imageUpstream.setPort(7860);
    }
    const QString kind = environment.value(QStringLiteral("TESSARY_BRIDGE_UPSTREAM_KIND")).toLower();
    if (kind == u"openai")
        configuration.upstreamKind = UpstreamKind::openAI;
    else if (!kind.isEmpty() && kind != u"ollama")
        throw std::invalid_argument("TESSARY_BRIDGE_UPSTREAM_KIND is neither \"ollama\" nor \"openai\"");
    configuration.outputRoot = environment.value(QStringLiteral("TESSARY_OUTPUT_ROOT"));
    if (configuration.outputRoot.isEmpty())
        configuration.outputRoot = defaultOutputRoot();
    // A relative folder would depend on the directory the process was started in.
    if (!QDir::isAbsolutePath(configuration.outputRoot))
        throw std::invalid_argument("TESSARY_OUTPUT_ROOT is not an absolute path");
    configuration.imageModelRoot = environment.value(QStringLiteral("TESSARY_IMAGE_MODELS"));
    configuration.imageHubCache = environment.value(QStringLiteral("HF_HUB_CACHE"));
    // An explicit hub cache wins; otherwise it is the "hub" folder below HF_HOME.
    if (configuration.imageHubCache.isEmpty() && environment.contains(QStringLiteral("HF_HOME")))
        configuration.imageHubCache = environment.value(QStringLiteral("HF_HOME")) + QStringLiteral("/hub");
    return configuration;
}

} // namespace tessary
