#include "OpenAICompatibleEndpoint.h"

#include "isLocalNetworkHost.h"

#include <QHostAddress>
#include <QStringDecoder>

#include <optional>

namespace tessary {

namespace {

using Error = OpenAICompatibleEndpointError;

// The parts of an RFC 3986 URI reference, as written.
struct URIParts {
    QString scheme;
    bool hasAuthority = false;
    bool hasUserInfo = false;
    QString host; // as written: brackets kept for IP literals, percent-encoding kept
    bool isIPLiteral = false;
    QString port;
    QString path;
    bool hasQuery = false;
    QString query;
    bool hasFragment = false;
};

bool isUnreserved(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'
           || c == u'_' || c == u'~';
}

bool isSubDelim(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a well-formed
// percent escape.
bool isWellFormed(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c))
            return false;
    }
    return true;
}

std::optional<URIParts> parseURIReference(QStringView text)
{
    URIParts parts;
    QStringView rest = text;

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), ended by ":" before any of "/?#".
    const qsizetype colon = rest.indexOf(u':');
    const qsizetype firstDelimiter = [&] {
        qsizetype index = rest.size();
        for (const QChar d : {u'/', u'?', u'#'}) {
            const qsizetype at = rest.indexOf(d);
            if (at >= 0)
                index = std::min(index, at);
        }
        return index;
    }();
    if (colon > 0 && colon < firstDelimiter) {
        const QStringView scheme = rest.first(colon);
        const bool valid =
            scheme[0].isLetter() && scheme[0].unicode() < 0x80
            && std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
                   return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.');
               });
        if (!valid)
            return std::nullopt;
        parts.scheme = scheme.toString();
        rest = rest.sliced(colon + 1);
    } else if (colon == 0) {
        return std::nullopt;
    }

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        parts.hasFragment = true;
        if (!isWellFormed(rest.sliced(hash + 1), u":@/?"))
            return std::nullopt;
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        parts.hasQuery = true;
        parts.query = rest.sliced(question + 1).toString();
        if (!isWellFormed(parts.query, u":@/?"))
            return std::nullopt;
        rest = rest.first(question);
    }

    if (rest.startsWith(u"//")) {
        parts.hasAuthority = true;
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        QStringView authority = slash >= 0 ? rest.first(slash) : rest;
        rest = slash >= 0 ? rest.sliced(slash) : QStringView();

        const qsizetype at = authority.indexOf(u'@');
        if (at >= 0) {
            parts.hasUserInfo = true;
            if (!isWellFormed(authority.first(at), u":"))
                return std::nullopt;
            authority = authority.sliced(at + 1);
        }
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            const QStringView literal = authority.sliced(1, close - 1);
            QHostAddress address;
            if (!address.setAddress(literal.toString()) || address.protocol() != QAbstractSocket::IPv6Protocol
                || literal.contains(u'%'))
                return std::nullopt;
            parts.isIPLiteral = true;
            parts.host = authority.first(close + 1).toString();
            authority = authority.sliced(close + 1);
            if (!authority.isEmpty() && !authority.startsWith(u':'))
                return std::nullopt;
        } else {
            const qsizetype portColon = authority.lastIndexOf(u':');
            const QStringView host = portColon >= 0 ? authority.first(portColon) : authority;
            if (!isWellFormed(host, u""))
                return std::nullopt;
            parts.host = host.toString();
            authority = portColon >= 0 ? authority.sliced(portColon) : QStringView();
        }
        if (authority.startsWith(u':')) {
            parts.port = authority.sliced(1).toString();
            if (!std::all_of(parts.port.cbegin(), parts.port.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
                return std::nullopt;
        }
    }

    if (!isWellFormed(rest, u":@/"))
        return std::nullopt;
    parts.path = rest.toString();
    return parts;
}

// Percent-decoded UTF-8, or none when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return std::nullopt;
            bytes.append(char(text.sliced(i + 1, 2).toString().toUInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(text.sliced(i, 1).toUtf8());
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// A path that could climb out of the API root, directly or through one level of encoding.
bool isUnsafePath(QStringView path)
{
    if (path.contains(u'\\') || path.contains(u".."))
        return true;
    const QString lower = path.toString().toLower();
    if (lower.contains(u"%2e%2e") || lower.contains(u"%2e.") || lower.contains(u".%2e"))
        return true;
    const QString decoded = percentDecoded(path).value_or(path.toString());
    for (const QStringView segment : QStringView(decoded).tokenize(u'/')) {
        if (segment == u"..")
            return true;
    }
    return false;
}

} // namespace

OpenAICompatibleEndpoint::OpenAICompatibleEndpoint(const QString &baseURL)
{
    const QString text = baseURL.trimmed();
    if (text.isEmpty())
        throw Error(Error::Case::empty);
    if (text.toUtf8().size() > maximumBaseURLBytes)
        throw Error(Error::Case::tooLong);

    const auto parts = parseURIReference(text);
    if (!parts)
        throw Error(Error::Case::invalidURL);

    const QString scheme = parts->scheme.toLower();
    if (scheme != u"http" && scheme != u"https")
        throw Error(Error::Case::invalidURL);

    if (!parts->hasAuthority)
        throw Error(Error::Case::invalidURL);
    std::optional<QString> host;
    if (parts->isIPLiteral)
        host = parts->host;
    else
        host = percentDecoded(parts->host);
    if (!host || host->isEmpty())
        throw Error(Error::Case::invalidURL);
    const QString lowerHost = host->toLower();

    if (parts->hasUserInfo)
        throw Error(Error::Case::credentialsInURL);
    if (parts->hasFragment)
        throw Error(Error::Case::fragmentNotAllowed);
    if (parts->hasQuery && !parts->query.isEmpty())
        throw Error(Error::Case::queryNotAllowed);

    const QString decodedPath = percentDecoded(parts->path).value_or(QString());
    if (isUnsafePath(parts->path) || isUnsafePath(decodedPath))
        throw Error(Error::Case::invalidPath);

    if (scheme == u"http" && !isLocalNetworkHost(lowerHost))
        throw Error(Error::Case::publicHTTPNotAllowed);

    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(parts->isIPLiteral ? lowerHost.sliced(1, lowerHost.size() - 2) : lowerHost, QUrl::DecodedMode);
    if (!parts->port.isEmpty()) {
        bool ok = false;
        const uint port = parts->port.toUInt(&ok);
        if (!ok || port > 65535)
            throw Error(Error::Case::invalidURL);
        origin.setPort(int(port));
    }
    if (!origin.isValid() || origin.host().isEmpty())
        throw Error(Error::Case::invalidURL);
    // The connection goes to the host as the URL stack normalises it; that host has to be
    // local as well, whatever the typed text looked like.
    if (scheme == u"http" && !isLocalNetworkHost(origin.host()))
        throw Error(Error::Case::publicHTTPNotAllowed);

    const QString pathSource = decodedPath.isEmpty() ? parts->path : decodedPath;
    qsizetype begin = 0;
    qsizetype end = pathSource.size();
    while (begin < end && pathSource.at(begin) == u'/')
        ++begin;
    while (end > begin && pathSource.at(end - 1) == u'/')
        --end;
    m_apiRootPath = begin < end ? u'/' + pathSource.sliced(begin, end - begin) : QStringLiteral("/v1");

    m_origin = origin;
    QString display = origin.toString(QUrl::FullyEncoded);
    if (display.endsWith(u'/'))
        display.chop(1);
    m_displayBaseURL = display + m_apiRootPath;
}

OpenAICompatibleEndpoint OpenAICompatibleEndpoint::fromStored(QUrl origin, QString apiRootPath, QString displayBaseURL)
{
    OpenAICompatibleEndpoint endpoint;
    endpoint.m_origin = std::move(origin);
    endpoint.m_apiRootPath = std::move(apiRootPath);
    endpoint.m_displayBaseURL = std::move(displayBaseURL);
    return endpoint;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<OpenAICompatibleEndpoint>::write(JsonWriter &w, const OpenAICompatibleEndpoint &v)
{
    w.beginObject();
    writeField(w, "origin", v.origin().toString(QUrl::FullyEncoded));
    writeField(w, "apiRootPath", v.apiRootPath());
    writeField(w, "displayBaseURL", v.displayBaseURL());
    w.endObject();
}

OpenAICompatibleEndpoint JsonCoding<OpenAICompatibleEndpoint>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    const QString originText = object.required<QString>(QLatin1StringView("origin"));
    const QUrl origin(originText, QUrl::StrictMode);
    if (originText.isEmpty() || !origin.isValid())
        object.child(QLatin1StringView("origin"))
            .fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string."));
    return OpenAICompatibleEndpoint::fromStored(origin, object.required<QString>(QLatin1StringView("apiRootPath")),
                                                object.required<QString>(QLatin1StringView("displayBaseURL")));
}

} // namespace tessary::json
