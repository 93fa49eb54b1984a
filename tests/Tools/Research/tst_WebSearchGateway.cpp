#include "AwaitTask.h"
#include "RemoteResearchTools.h"
#include "StandInNetwork.h"
#include "ToolExecutionError.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

// The content has a blank at both ends, and searchResult expects it back as a snippet without
// them, so a successful search also proves the trimming.
const QByteArray gatewayAnswer = j("{'results':[{'title':'Green tea','url':'https://tea.example/green','content':' "
                                   "Leaves, unoxidised. '}]}");
const QString searchResult = QString::fromUtf8(j("{'provider':'web','results':[{'snippet':'Leaves, "
                                                 "unoxidised.','title':'Green tea','url':'https://tea.example/"
                                                 "green'}],'type':'search'}"));
const QString invalidResponseText = ToolExecutionError::invalidResponse().message();

// Passes every fetch on, noting the address and the server name it was pinned to.
class RecordingTransport final : public PinnedGatewayTransporting {
public:
    explicit RecordingTransport(std::shared_ptr<PinnedGatewayTransporting> inner)
        : m_inner(std::move(inner))
    {}

    QCoro::Task<PinnedGatewayResponse> fetch(PinnedGatewayRequest request, QString address, QString serverName,
                                             qint64 byteLimit, CancellationToken cancellation) override
    {
        // This must come before the forwarding call, which moves both strings away. A fetch that
        // later fails is still recorded.
        pinned.append({address, serverName});
        return m_inner->fetch(std::move(request), std::move(address), std::move(serverName), byteLimit,
                              std::move(cancellation));
    }

    QList<QPair<QString, QString>> pinned;

private:
    std::shared_ptr<PinnedGatewayTransporting> m_inner;
};

// The gateway as a TLS stand-in under its own name, reached through the fake resolver and the
// loopback dialer.
struct Gateway {
    // Declaration order matters here: transport is initialised from dialer.transport(), so dialer
    // has to be declared above it.
    LoopbackServer server{LoopbackServer::Tls::research};
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>(dialer.transport());
    RemoteToolConfiguration configuration;

    explicit Gateway(std::optional<QString> credential)
    {
        configuration.webSearchEndpoint = QUrl(u"https://gateway.test/v1/search?client=desk"_s);
        configuration.webSearchCredential = std::move(credential);
        resolver->answer(u"gateway.test"_s, {gatewayAddress});
        dialer.route(gatewayAddress, server.port());
    }

    QString search(const QString &arguments = u"{\"query\":\"green tea\"}"_s)
    {
        // The tools are built anew for every search from the current members, which is why a test
        // may replace the resolver after construction and still have it used.
        auto tools = RemoteResearchTools::make(configuration, resolver, transport);
        return test::await(tools->execute(ToolCall{u"call_9"_s, u"web_search"_s, arguments, std::nullopt}, {}));
    }

    // Turns the tool error into its message. Exceptions of other types pass through to the test.
    QString failure()
    {
        try {
            search();
        } catch (const ToolExecutionError &error) {
            return error.message();
        }
        // Reached when the search succeeds; the text matches no expected message, so the caller's
        // comparison fails instead of passing unnoticed.
        return u"no tool error"_s;
    }
};

} // namespace

class tst_WebSearchGateway : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutACredentialTheSearchGoesTheUsualWay()
    {
        Gateway gateway(std::nullopt);
        // The usual way follows a redirect within the gateway's origin.
        gateway.server.on("POST", u"/v1/search"_s, LoopbackReply::redirect(307, "/v2/search"));
        // A 307 makes the client repeat the method and body, so the second path is also registered
        // for POST.
        gateway.server.on("POST", u"/v2/search"_s, LoopbackReply::json(200, gatewayAnswer));
        QCOMPARE(gateway.search(), searchResult);

        QCOMPARE(gateway.server.requestCount(), 2);
        const ReceivedRequest first = gateway.server.requests().first();
        QCOMPARE(first.requestLine(), QByteArray("POST /v1/search?client=desk HTTP/1.1"));
        QVERIFY(!first.hasHeader("Authorization"));
        QCOMPARE(first.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(first.body, QByteArray(j("{'q':'green tea'}")));
        QVERIFY(!gateway.server.lastRequest().hasHeader("Authorization"));
        // The address appears twice because the original request and the redirected one were
        // dialled separately.
        QCOMPARE(gateway.dialer.dialled(), (QStringList{gatewayAddress, gatewayAddress}));
    }

    void anEmptyCredentialIsNone()
    {
        // Braces are needed: with parentheses the line would declare a function. The optional
        // holds a value here, an empty string, unlike the std::nullopt case above.
        Gateway gateway{QString()};
        gateway.server.enqueue(LoopbackReply::json(200, gatewayAnswer));
        QCOMPARE(gateway.search(), searchResult);
        QVERIFY(!gateway.server.lastRequest().hasHeader("Authorization"));
    }

    void withACredentialTheSearchGoesStraightToTheVettedAddress()
    {
        Gateway gateway(u"gw-secret"_s);
        // Sorted as text, the stand-in's address comes first.
        gateway.resolver = std::make_shared<MappedHostResolver>();
        gateway.resolver->answer(u"gateway.test"_s, {u"192.88.99.200"_s, gatewayAddress});
        const QByteArray answer = gatewayAnswer;
        // The body arrives as bytes 0 to 16, 17 to 56 and the rest. The first cut falls inside the
        // key "title", so the answer parses only once the chunks are joined again.
        gateway.server.enqueue(LoopbackReply(200)
                                   .header("Content-Type", "application/json")
                                   .chunked()
                                   .part(answer.left(17))
                                   .part(answer.mid(17, 40))
                                   .part(answer.mid(57)));
        QCOMPARE(gateway.search(u"{\"query\":\"green \\\"tea\\\"/leaf\"}"_s), searchResult);

        const ReceivedRequest request = gateway.server.lastRequest();
        // The comparison is byte for byte: quotes stay escaped and the slash is expected as \/.
        // That makes 27 bytes, and Content-Length must count those escapes too.
        const QByteArray body = QByteArray("{\"q\":\"green \\\"tea\\\"\\/leaf\"}");
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        QCOMPARE(request.requestLine(), QByteArray("POST /v1/search?client=desk HTTP/1.1"));
        QCOMPARE(request.header("Host"), QByteArray("gateway.test"));
        QCOMPARE(request.header("Connection"), QByteArray("close"));
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer gw-secret"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
        QCOMPARE(request.body, body);
        // Pinned to the first vetted address, the certificate checked for the gateway's name.
        QCOMPARE(gateway.transport->pinned, (QList<QPair<QString, QString>>{{gatewayAddress, u"gateway.test"_s}}));
        // A single entry shows that the second address was not tried as well.
        QCOMPARE(gateway.dialer.dialled(), QStringList{gatewayAddress});
        QVERIFY(gateway.dialer.refused().isEmpty());
    }

    void aCredentialedSearchFollowsNoRedirect()
    {
        Gateway gateway(u"gw-secret"_s);
        gateway.server.on("POST", u"/v1/search"_s, LoopbackReply::redirect(307, "/v2/search"));
        QCOMPARE(gateway.failure(), invalidResponseText);
        // One request means the redirect target was never asked, so the credential did not travel
        // to a second path. The 307 itself is reported as an invalid response.
        QCOMPARE(gateway.server.requestCount(), 1);
    }

    void answersOfTheGateway_data()
    {
        QTest::addColumn<bool>("credential");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Holds either the search result or the error text, depending on the row.
        QTest::addColumn<QString>("message");
        const QString refused = u"The gateway rejected the saved credential."_s;
        // Trailing blanks are legal after a JSON value, so the padded body still parses and its
        // size alone, exactly maximumResponseBytes, is under test. The last row adds one more
        // blank and must fail.
        const QByteArray padded =
            gatewayAnswer + QByteArray(RemoteResearchTools::maximumResponseBytes - gatewayAnswer.size(), ' ');
        QTest::newRow("401") << true << 401 << QByteArray(j("{'error':'bad key'}")) << refused;
        QTest::newRow("403") << true << 403 << QByteArray() << refused;
        QTest::newRow("401 without a credential") << false << 401 << QByteArray() << refused;
        // The body is a valid answer, so the failure can come from the status alone.
        QTest::newRow("500") << true << 500 << gatewayAnswer << invalidResponseText;
        QTest::newRow("no results") << true << 200 << QByteArray(j("{'results':[]}")) << invalidResponseText;
        QTest::newRow("the body limit exactly") << true << 200 << padded << searchResult;
        QTest::newRow("one byte more") << true << 200 << padded + ' ' << invalidResponseText;
    }
    void answersOfTheGateway()
    {
        QFETCH(bool, credential);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Gateway gateway(credential ? std::optional(u"gw-secret"_s) : std::nullopt);
        gateway.server.enqueue(body.isEmpty() ? LoopbackReply(status) : LoopbackReply::json(status, body));
        // Both ways out compare with the same column. A search that returns where an error was
        // expected fails too, because the result text differs from the message.
        try {
            QCOMPARE(gateway.search(), message);
        } catch (const ToolExecutionError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void aGatewayResolvingPrivatelyIsNeverDialled()
    {
        Gateway gateway(u"gw-secret"_s);
        gateway.resolver = std::make_shared<MappedHostResolver>();
        // One private address spoils the whole answer, even beside an address that other tests
        // reach. Choosing the public one and going on would break this rule.
        gateway.resolver->answer(u"gateway.test"_s, {gatewayAddress, u"10.1.2.3"_s});
        QCOMPARE(gateway.failure(), ToolExecutionError::insecureEndpoint().message());
        // Nothing recorded means the refusal came before the transport was called, not from a
        // failed connection.
        QVERIFY(gateway.transport->pinned.isEmpty());
        QCOMPARE(gateway.server.connectionCount(), 0);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file rather
// than a header.
QTEST_GUILESS_MAIN(tst_WebSearchGateway)
#include "tst_WebSearchGateway.moc"
