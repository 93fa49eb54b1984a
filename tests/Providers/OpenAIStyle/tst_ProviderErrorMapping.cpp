/*
 * Checks how failures of different origin become one ProviderError and how a stored credential is
 * cleaned before use. An error is thrown into mapProviderError as an exception pointer by mapped;
 * mappedStatus builds an HTTP error on top of that. The tests then look at the resulting case, its
 * provider, and whether the provider's text survived. The credential tests run
 * resolveProviderCredential on small coroutine sources that return a value or throw.
 */
#include "Cancellation.h"
#include "JsonCodingError.h"
#include "OpenAICompatibleEndpointError.h"
#include "ProviderTransportError.h"
#include "mapProviderError.h"
#include "resolveProviderCredential.h"
#include "ProviderStreams.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

// make_exception_ptr stores the error under its static type E, so the argument has to be passed as
// its concrete type. Through a base class reference it would be sliced, and the mapping could not
// recognize it.
template <class E>
ProviderError mapped(E error, ProviderID provider = ProviderID::openAI)
{
    return mapProviderError(std::make_exception_ptr(std::move(error)), provider);
}

ProviderError mappedStatus(int status, std::optional<QString> body, ProviderID provider = ProviderID::openAI,
                           std::optional<NormalizedRetryAfter> retryAfter = std::nullopt)
{
    // A missing body stays missing and does not become an empty message, because the mapping
    // treats the two differently: status 418 without a body gets a text of its own.
    std::optional<RedactedProviderMessage> redacted;
    if (body)
        redacted = RedactedProviderMessage(*body);
    return mapped(ProviderTransportError::http(ProviderHTTPError(provider, status, retryAfter, redacted)), provider);
}

// Stands for an exception type the mapping knows nothing about beyond std::exception.
class ForeignError : public std::exception {
public:
    const char *what() const noexcept override { return "internal detail"; }
};

} // namespace

class tst_ProviderErrorMapping : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapsStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("carriesBody");

        // The status doubles as the row name, so a failure names the code at once. A status should
        // therefore be listed only once.
        const auto row = [](int status, Case expected, bool carriesBody) {
            QTest::addRow("%d", status) << status << int(expected) << carriesBody;
        };
        // The body survives only for invalidRequest and providerMessage. The other cases have a
        // fixed meaning, and their provider text is dropped.
        row(400, Case::invalidRequest, true);
        row(401, Case::authentication, false);
        row(498, Case::authentication, false);
        row(402, Case::quota, false);
        row(403, Case::permission, false);
        row(404, Case::invalidRequest, true);
        row(409, Case::invalidRequest, true);
        row(422, Case::invalidRequest, true);
        row(429, Case::rateLimit, false);
        row(500, Case::unavailable, false);
        row(503, Case::unavailable, false);
        // The top of the server error range; 600 below already falls outside it and is reported as
        // a plain provider message.
        row(599, Case::unavailable, false);
        row(405, Case::providerMessage, true);
        row(418, Case::providerMessage, true);
        row(600, Case::providerMessage, true);
        row(302, Case::providerMessage, true);
    }

    void mapsStatuses()
    {
        QFETCH(int, status);
        QFETCH(int, expected);
        QFETCH(bool, carriesBody);

        const ProviderError withBody = mappedStatus(status, u"the body"_s);
        QCOMPARE(int(withBody.errorCase()), expected);
        QCOMPARE(withBody.provider(), ProviderID::openAI);
        QCOMPARE(withBody.providerText().has_value(), carriesBody);
        // providerText() is empty for the other rows, so it may be read only here.
        if (carriesBody)
            QCOMPARE(withBody.providerText()->description(), u"the body"_s);
    }

    void fillsInWhatTheStatusLacks()
    {
        // No body: providerMessage names the status, invalidRequest has no message.
        const ProviderError teapot = mappedStatus(418, std::nullopt);
        QCOMPARE(teapot.providerText()->description(), u"HTTP 418"_s);
        QVERIFY(!mappedStatus(404, std::nullopt).providerText());

        // 429 carries the Retry-After value it came with, or none.
        QCOMPARE(mappedStatus(429, std::nullopt, ProviderID::openAI, NormalizedRetryAfter{7}).retryAfter(),
                 NormalizedRetryAfter{7});
        // A body alone does not give a waiting time; the value comes from the header or not at
        // all.
        QVERIFY(!mappedStatus(429, u"slow down"_s).retryAfter());
        QCOMPARE(mappedStatus(429, std::nullopt, ProviderID::openAI, NormalizedRetryAfter{7}).message(),
                 u"OpenAI is rate limiting requests. Try again in 7 seconds."_s);
    }

    void readsAKeyProblemOutOfXAIsBadRequests_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<int>("expected");

        // For xAI the text of a 400 is searched for a key problem, whatever its case. The last row
        // holds the same text for OpenAI, where it must stay an invalid request.
        QTest::newRow("xAI, capitals") << ProviderID::xAI << std::optional(u"Error: Incorrect API key provided"_s)
                                       << int(Case::authentication);
        QTest::newRow("xAI, small letters")
            << ProviderID::xAI << std::optional(u"invalid api key"_s) << int(Case::authentication);
        QTest::newRow("xAI, other text") << ProviderID::xAI << std::optional(u"bad model"_s)
                                         << int(Case::invalidRequest);
        QTest::newRow("xAI, no body") << ProviderID::xAI << std::optional<QString>() << int(Case::invalidRequest);
        QTest::newRow("OpenAI, same text")
            << ProviderID::openAI << std::optional(u"Incorrect API key provided"_s) << int(Case::invalidRequest);
    }

    void readsAKeyProblemOutOfXAIsBadRequests()
    {
        QFETCH(ProviderID, provider);
        QFETCH(std::optional<QString>, body);
        QFETCH(int, expected);
        const ProviderError error = mappedStatus(400, body, provider);
        QCOMPARE(int(error.errorCase()), expected);
        // The body's text is kept if there was one. Authentication rows are left out because that
        // case carries no provider text.
        if (error.errorCase() == Case::invalidRequest)
            QCOMPARE(error.providerText().has_value(), body.has_value());
    }

    void mapsEveryOtherKindOfFailure()
    {
        QCOMPARE(mapped(CancelledError()), ProviderError::cancellation(ProviderID::openAI));

        // A ProviderError comes back unchanged, its own provider included.
        const ProviderError foreign = ProviderError::rateLimit(ProviderID::mistral, NormalizedRetryAfter{3});
        // The provider passed in is OpenAI, but the error keeps Mistral and its 3 seconds. Errors
        // can thus be mapped more than once without losing their origin.
        QCOMPARE(mapped(foreign, ProviderID::openAI), foreign);

        const RedactedProviderMessage lost(u"URL loading failed with code 3."_s);
        QCOMPARE(mapped(ProviderTransportError::network(lost)), ProviderError::network(ProviderID::openAI, lost));
        // An insecure redirect or endpoint is a matter of how the request was set up, so it does
        // not count as a network failure.
        QCOMPARE(mapped(ProviderTransportError::insecureRedirect()), ProviderError::invalidRequest(ProviderID::openAI));
        QCOMPARE(mapped(ProviderTransportError::insecureEndpoint()), ProviderError::invalidRequest(ProviderID::openAI));
        // Four ways in which a reply can be unreadable share one case, so callers need not tell
        // them apart.
        for (auto transport : {ProviderTransportError::invalidResponse(), ProviderTransportError::responseTooLarge(),
                               ProviderTransportError::lineTooLarge(), ProviderTransportError::malformedFrame()}) {
            QCOMPARE(mapped(transport), ProviderError::malformedResponse(ProviderID::openAI));
        }

        // Anything else is reported with its redacted description.
        const json::JsonCodingError decoding(json::JsonCodingError::Kind::keyNotFound, u"data"_s,
                                             u"No value associated with key \"data\"."_s);
        const ProviderError decodingMapped = mapped(decoding);
        // The fallback case is network, even for a decoding error, and the description is kept as
        // its text.
        QCOMPARE(decodingMapped.errorCase(), Case::network);
        QCOMPARE(decodingMapped.providerText(), RedactedProviderMessage(decoding.message()));

        const ProviderError endpoint =
            mapped(OpenAICompatibleEndpointError(OpenAICompatibleEndpointError::Case::invalidPath),
                   ProviderID::openAICompatible);
        // Shows how the final sentence is put together: the provider's display name, the network
        // wording, then the endpoint error's own description.
        QCOMPARE(endpoint.message(), u"Custom OpenAI-compatible could not be reached: That API path is not allowed."_s);

        // A foreign exception's text may hold internals; it is not shown.
        QVERIFY(!mapped(ForeignError()).message().contains(u"internal detail"));
    }

    void cleansStoredCredentials_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("expected");

        const std::optional<QString> nothing;
        QTest::newRow("nothing stored") << nothing << nothing;
        // White space alone counts as nothing stored, so the result is nullopt and not an empty
        // key.
        QTest::newRow("blanks and newlines") << std::optional(u" \n\t "_s) << nothing;
        QTest::newRow("surrounding white space") << std::optional(u"  sk-abc\n"_s) << std::optional(u"sk-abc"_s);
        QTest::newRow("Bearer prefix") << std::optional(u"Bearer sk-abc"_s) << std::optional(u"sk-abc"_s);
        QTest::newRow("prefix in other case, more blanks")
            << std::optional(u" bEARER    sk-abc "_s) << std::optional(u"sk-abc"_s);
        // Removal is not repeated: "Bearer Bearer x" loses its first word and keeps "Bearer x".
        QTest::newRow("only one prefix removed") << std::optional(u"Bearer Bearer x"_s) << std::optional(u"Bearer x"_s);
        QTest::newRow("Bearer alone") << std::optional(u"Bearer"_s) << std::optional(u"Bearer"_s);
        // Trimming comes first and leaves "Bearer" with no blank behind it, so it no longer looks
        // like a prefix and is kept as the key.
        QTest::newRow("Bearer and blanks") << std::optional(u"Bearer   "_s) << std::optional(u"Bearer"_s);
        QTest::newRow("Bearer glued to the key")
            << std::optional(u"Bearersk-abc"_s) << std::optional(u"Bearersk-abc"_s);
        // The combining accent joins the blank before it into one visible character, so there is
        // no plain blank after "Bearer" and the prefix stays.
        QTest::newRow("blank with a combining mark")
            << std::optional(u"Bearer \u0301key"_s) << std::optional(u"Bearer \u0301key"_s);
    }

    void cleansStoredCredentials()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, expected);
        // A coroutine lambda reads its captures from the closure object, not from its own frame,
        // so the closure must outlive the task. The named local does so, as the wait ends within
        // this function.
        const auto source = [stored]() -> QCoro::Task<std::optional<QString>> { co_return stored; };
        const auto outcome = test::waitForOutcome(resolveProviderCredential(source));
        QVERIFY(outcome.value);
        QCOMPARE(*outcome.value, expected);
    }

    void passesTheSourcesFailureOn()
    {
        const auto failing = []() -> QCoro::Task<std::optional<QString>> {
            throw ProviderError::unavailable(ProviderID::openAI);
            // Never reached, but the co_return makes the lambda a coroutine. Without it the
            // exception would leave the call itself instead of being stored in the task and
            // rethrown when that is awaited.
            co_return std::nullopt;
        };
        const auto outcome = test::waitForOutcome(resolveProviderCredential(failing));
        // The error must come through as it was thrown, and not as a missing credential.
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::unavailable(ProviderID::openAI));
    }
};

// Waiting for the credential coroutines calls for an application object, though not for a GUI.
QTEST_GUILESS_MAIN(tst_ProviderErrorMapping)
#include "tst_ProviderErrorMapping.moc"
