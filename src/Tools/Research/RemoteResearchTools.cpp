/*
 * Runs one research call from the model's arguments to a JSON text. A request builder checks the
 * endpoint and forms the request, the validator turns its host into vetted addresses, and the
 * answer is fetched either through the redirect-checking session or, with a gateway credential,
 * straight from the gateway. Size, final URL and status are then checked before the tool's own
 * parser sees the body. Each call works on its own copy of the tools object, and the session and
 * the direct path share one transport.
 */
#include "RemoteResearchTools.h"

#include "ArxivParser.h"
#include "JsonCodingError.h"
#include "JsonWriter.h"
#include "NetworkConnectionError.h"
#include "NetworkPinnedGatewayTransport.h"
#include "RemoteToolText.h"
#include "SystemHostResolver.h"
#include "ToolArguments.h"
#include "ToolExecutionError.h"
#include "WeatherPayload.h"
#include "WebSearchEnvelope.h"
#include "WikipediaEnvelope.h"

#include <algorithm>

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must name the app's version"
#endif

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

PinnedGatewayRequest researchRequest(const QUrl &url)
{
    PinnedGatewayRequest request;
    request.url = url;
    request.method = QByteArrayLiteral("GET");
    request.headers = {
        {QByteArrayLiteral("Accept"), RemoteResearchTools::acceptHeader()},
        {QByteArrayLiteral("User-Agent"), RemoteResearchTools::userAgent()},
    };
    return request;
}

// The gateway's answer to a credentialed search: straight to a vetted address, never through a
// redirect. The next address is tried only when nothing reached the one before, so the
// credential goes to at most one server.
QCoro::Task<PinnedGatewayResponse> fetchFromGateway(std::shared_ptr<PinnedGatewayTransporting> transport,
                                                    VettedRequest vetted, qint64 byteLimit,
                                                    CancellationToken cancellation)
{
    // The loop below reads the first address before it tests any count, so an empty list has to
    // stop here.
    if (vetted.addresses.isEmpty())
        throw ToolExecutionError::insecureEndpoint();
    // The connection is made to an address, so the host name travels beside it, stripped of its
    // outer dots.
    const QString serverName = URLSafetyValidator::withoutOuterDots(vetted.request.url.host(QUrl::FullyEncoded));
    // The loop has no bound of its own: it ends by returning an answer or by rethrowing. With two
    // addresses, an unreached first one gives i + 1 = 1, so the second is tried; if that fails
    // too, i + 1 = 2 equals the size and its error goes to the caller.
    for (qsizetype i = 0;; ++i) {
        try {
            co_return co_await transport->fetch(vetted.request, vetted.addresses[i], serverName, byteLimit,
                                                cancellation);
        } catch (const NetworkConnectionError &error) {
            if (error.reachedServer() || i + 1 == vetted.addresses.size())
                throw;
        }
        // A call cancelled between two attempts ends here, before another connection carries the
        // credential out.
        cancellation.throwIfCancelled();
    }
}

// Takes its parameters by value so that they live in the coroutine's frame across every
// suspension. A reference could dangle once the caller returns.
QCoro::Task<QString> executeCall(RemoteResearchTools tools, ToolCall call, CancellationToken cancellation)
{
    // The arguments come first: text that is no JSON object fails even for an unknown name.
    const QJsonObject arguments = toolArgumentsObject(call.arguments);
    PinnedGatewayRequest request;
    // Each branch sets the request together with the parser for that service's answer. A new tool
    // needs both, because the pointer is called without a null check at the end.
    QString (*payload)(const QByteArray &) = nullptr;
    bool direct = false;
    if (call.name == u"weather") {
        request = tools.weatherRequest(requiredArgument(u"location"_s, arguments));
        payload = &RemoteResearchTools::weatherPayload;
    } else if (call.name == u"wikipedia_search") {
        request = tools.wikipediaRequest(requiredArgument(u"query"_s, arguments));
        payload = &RemoteResearchTools::wikipediaPayload;
    } else if (call.name == u"arxiv_search") {
        request = tools.arxivRequest(requiredArgument(u"query"_s, arguments));
        payload = &RemoteResearchTools::arxivPayload;
    } else if (call.name == u"web_search") {
        request = tools.webSearchRequest(requiredArgument(u"query"_s, arguments));
        payload = &RemoteResearchTools::webSearchPayload;
        // Asks the same question that decides whether webSearchRequest() adds the Authorization
        // header. The two must agree, or a request with the credential would go through the
        // session, which follows redirects.
        direct = tools.sendsWebSearchCredential();
    } else {
        throw ToolExecutionError::unknown(call.name);
    }
    if (request.url.isEmpty())
        throw ToolExecutionError::insecureEndpoint();

    // The addresses found here go along with the request, so the connection uses what was checked
    // and the name is not looked up a second time in between.
    QStringList addresses = co_await tools.validator().validate(request.url, cancellation);
    // Named, not built inside the co_await: g++ 12 destroys a braced temporary there twice.
    VettedRequest vetted{std::move(request), std::move(addresses)};
    // Head and body share one limit of 524288 + 65536 = 589824 bytes.
    const qint64 byteLimit = RemoteResearchTools::maximumResponseBytes + RemoteResearchTools::maximumHeadBytes;
    PinnedGatewayResponse response;
    if (direct)
        response = co_await fetchFromGateway(tools.pinnedGateway(), std::move(vetted), byteLimit, cancellation);
    else
        response = co_await tools.session().fetch(std::move(vetted), byteLimit, cancellation);
    // An answer with a short head could stay within the shared limit and still have a body above
    // 524288 bytes, so the body is measured on its own.
    if (response.body.size() > RemoteResearchTools::maximumResponseBytes || response.url.isEmpty())
        throw ToolExecutionError::invalidResponse();
    // Where the answer finally came from must still pass, however the name resolves now. A
    // direct answer came from the address vetted a moment ago, with no redirect.
    if (!direct)
        co_await tools.validator().validate(response.url, cancellation);

    if (response.statusCode == 401 || response.statusCode == 403)
        throw ToolExecutionError::authenticationFailed();
    // A 204 fails here on its status range or its empty body: 204 is within 2xx, but it has
    // nothing to parse. A 404 fails whatever its body says.
    if (response.statusCode < 200 || response.statusCode > 299 || response.body.isEmpty())
        throw ToolExecutionError::invalidResponse();
    co_return payload(response.body);
}

} // namespace

RemoteResearchTools::RemoteResearchTools(RemoteToolConfiguration configuration, URLSafetyValidator validator,
                                         SafeURLSession session,
                                         std::shared_ptr<PinnedGatewayTransporting> pinnedGateway)
    : m_configuration(std::move(configuration))
    , m_validator(std::move(validator))
    , m_session(std::move(session))
    , m_pinnedGateway(std::move(pinnedGateway))
{}

std::shared_ptr<RemoteResearchTools> RemoteResearchTools::make(RemoteToolConfiguration configuration,
                                                               std::shared_ptr<const HostResolving> resolver,
                                                               std::shared_ptr<PinnedGatewayTransporting> transport)
{
    // The order matters, as the arguments are moved on later: the trusted hosts are read while the
    // configuration is still whole, and the redirect policy gets a copy of the validator.
    // Redirects are thereby held to the same hosts and resolver as first requests.
    URLSafetyValidator validator(std::move(resolver), configuration.trustedHosts());
    SafeURLSession session(SafeRedirectDelegate(RedirectPolicy{validator}), transport);
    return std::make_shared<RemoteResearchTools>(std::move(configuration), std::move(validator), std::move(session),
                                                 std::move(transport));
}

std::shared_ptr<RemoteResearchTools> RemoteResearchTools::system(RemoteToolConfiguration configuration)
{
    return make(std::move(configuration), std::make_shared<SystemHostResolver>(),
                std::make_shared<NetworkPinnedGatewayTransport>());
}

QByteArray RemoteResearchTools::acceptHeader()
{
    // One header serves all the tools: JSON is preferred, and Atom, which arXiv answers with, is
    // accepted at a lower weight.
    return QByteArrayLiteral("application/json, application/atom+xml;q=0.9");
}

QByteArray RemoteResearchTools::userAgent()
{
    // The parts are joined as adjacent literals, so TESSARY_VERSION has to be defined as a quoted
    // string.
    return QByteArrayLiteral("Tessary/" TESSARY_VERSION " (desktop research tools)");
}

QCoro::Task<QString> RemoteResearchTools::execute(ToolCall call, CancellationToken cancellation)
{
    // Passes a copy of this object, so a running call does not depend on the object that started
    // it staying alive.
    return executeCall(*this, std::move(call), std::move(cancellation));
}

PinnedGatewayRequest RemoteResearchTools::weatherRequest(const QString &location) const
{
    const QUrl &endpoint = m_configuration.weatherEndpoint;
    // Called only for the exception it throws on an unacceptable endpoint; the returned host is
    // not needed. The other request builders do the same.
    m_validator.validatedHost(endpoint);
    // The service reads the place from the path and answers a bare "/" with the weather where
    // the caller is, so the place is one escaped path segment. A segment of dots would be
    // taken as the path's own "." or "..", which is no place at all.
    if (std::all_of(location.cbegin(), location.cend(), [](QChar c) { return c == u'.'; }))
        throw ToolExecutionError::invalidArguments(u"Missing location."_s);
    // An endpoint without a path gets "/" first, so "New York" gives "/New%20York". A "/" inside
    // the place becomes "%2F" and cannot start a further segment. Strict mode takes the escapes as
    // they are, where decoded mode would escape their "%" again.
    QUrl url = endpoint;
    QString path = endpoint.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QString::fromLatin1(QUrl::toPercentEncoding(location)), QUrl::StrictMode);
    return researchRequest(urlAppendingQueryItems(url, {{u"format"_s, u"j1"_s}}));
}

PinnedGatewayRequest RemoteResearchTools::wikipediaRequest(const QString &query) const
{
    const QUrl &endpoint = m_configuration.wikipediaEndpoint;
    m_validator.validatedHost(endpoint);
    // The search runs as a generator, so a single request both finds up to five pages and brings
    // back each one's plain-text introduction and URL.
    return researchRequest(urlAppendingQueryItems(endpoint, {
                                                                {u"action"_s, u"query"_s},
                                                                {u"generator"_s, u"search"_s},
                                                                {u"gsrsearch"_s, query},
                                                                {u"gsrlimit"_s, u"5"_s},
                                                                {u"prop"_s, u"extracts|info"_s},
                                                                {u"exintro"_s, u"1"_s},
                                                                {u"explaintext"_s, u"1"_s},
                                                                {u"inprop"_s, u"url"_s},
                                                                {u"format"_s, u"json"_s},
                                                            }));
}

PinnedGatewayRequest RemoteResearchTools::arxivRequest(const QString &query) const
{
    const QUrl &endpoint = m_configuration.arxivEndpoint;
    m_validator.validatedHost(endpoint);
    // The "all:" prefix is joined to the query before encoding, so "C++" is sent as
    // "all%3AC%2B%2B".
    return researchRequest(urlAppendingQueryItems(endpoint, {
                                                                {u"search_query"_s, u"all:"_s + query},
                                                                {u"start"_s, u"0"_s},
                                                                {u"max_results"_s, u"5"_s},
                                                            }));
}

PinnedGatewayRequest RemoteResearchTools::webSearchRequest(const QString &query) const
{
    if (!m_configuration.webSearchEndpoint)
        throw ToolExecutionError::invalidArguments(u"Configure a web search endpoint."_s);
    const QUrl &endpoint = *m_configuration.webSearchEndpoint;
    m_validator.validatedHost(endpoint);
    json::JsonWriter body;
    body.beginObject();
    body.key("q");
    body.string(query);
    body.endObject();
    // The query travels in the body, so the endpoint's own path and query string stay untouched.
    PinnedGatewayRequest request = researchRequest(endpoint);
    request.method = QByteArrayLiteral("POST");
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    if (sendsWebSearchCredential())
        request.headers.append(
            {QByteArrayLiteral("Authorization"), "Bearer " + m_configuration.webSearchCredential->toUtf8()});
    request.body = body.take();
    return request;
}

bool RemoteResearchTools::sendsWebSearchCredential() const
{
    // An empty credential counts as none: no header is added and the search goes through the
    // session like the other tools.
    return m_configuration.webSearchCredential && !m_configuration.webSearchCredential->isEmpty();
}

QString RemoteResearchTools::weatherPayload(const QByteArray &body)
{
    return encodedPayloadText(WeatherPayload::fromResponse(body).toJson());
}

QString RemoteResearchTools::wikipediaPayload(const QByteArray &body)
{
    WikipediaEnvelope envelope;
    // Only decoding is inside the try: a JSON error becomes the tool's invalidResponse, while an
    // error from building the payload passes through unchanged.
    try {
        envelope = WikipediaEnvelope::decode(body);
    } catch (const json::JsonCodingError &) {
        throw ToolExecutionError::invalidResponse();
    }
    return encodedPayloadText(envelope.searchPayload().toJson());
}

QString RemoteResearchTools::webSearchPayload(const QByteArray &body)
{
    WebSearchEnvelope envelope;
    try {
        envelope = WebSearchEnvelope::decode(body);
    } catch (const json::JsonCodingError &) {
        throw ToolExecutionError::invalidResponse();
    }
    return encodedPayloadText(envelope.searchPayload().toJson());
}

QString RemoteResearchTools::arxivPayload(const QByteArray &body)
{
    QList<PaperItem> papers = ArxivParser(body).parse();
    // A feed without a single acceptable paper fails the call, and so does a well-formed feed with
    // no entries at all.
    if (papers.isEmpty())
        throw ToolExecutionError::invalidResponse();
    PaperPayload payload;
    // The parser returns every accepted entry, whatever number was asked for. Seven papers are cut
    // to five; three stay three, since first() must not be asked for more than the list holds.
    payload.papers = papers.first(qMin<qsizetype>(papers.size(), 5));
    return encodedPayloadText(payload.toJson());
}

} // namespace tessary
