#pragma once

#include "JsonCoding.h"
#include "OpenAICompatibleEndpointError.h"

#include <QString>
#include <QUrl>

namespace tessary {

// The validated base URL of the user's own OpenAI-compatible server: the one origin requests
// may go to, the API root under which chat and model paths are formed, and the normalised
// form the settings show and store. Validation is pure: no network access, no name lookup.
class OpenAICompatibleEndpoint {
public:
    static constexpr qsizetype maximumBaseURLBytes = 2048;

    // Validates the typed text; throws OpenAICompatibleEndpointError.
    explicit OpenAICompatibleEndpoint(const QString &baseURL);

    // Scheme ("http" or "https"), lower-cased host and the port as typed; nothing else.
    const QUrl &origin() const { return m_origin; }
    // Begins with "/", never ends with "/", never "/" alone; "/v1" when no path was given.
    const QString &apiRootPath() const { return m_apiRootPath; }
    // The origin without a trailing "/", followed by the API root path.
    const QString &displayBaseURL() const { return m_displayBaseURL; }

    friend bool operator==(const OpenAICompatibleEndpoint &a, const OpenAICompatibleEndpoint &b)
    {
        return a.m_origin == b.m_origin && a.m_apiRootPath == b.m_apiRootPath
               && a.m_displayBaseURL == b.m_displayBaseURL;
    }

    // The stored form is taken as it stands, without validating again.
    static OpenAICompatibleEndpoint fromStored(QUrl origin, QString apiRootPath, QString displayBaseURL);

private:
    OpenAICompatibleEndpoint() = default;

    QUrl m_origin;
    QString m_apiRootPath;
    QString m_displayBaseURL;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<OpenAICompatibleEndpoint> {
    static void write(JsonWriter &w, const OpenAICompatibleEndpoint &v);
    static OpenAICompatibleEndpoint read(const JsonNode &n);
};
} // namespace tessary::json
