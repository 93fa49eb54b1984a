#pragma once

#include "TessaryError.h"

namespace tessary {

// The failures of the local bridge's image API.
class KelvoImageError : public TessaryError {
public:
    enum class Case {
        modelNotDownloaded,
        busy,
        unknownJob,
        runtimeMissing,
        responseTooLarge,
        outputUnavailable,
        unsupportedOutput
    };

    explicit KelvoImageError(Case errorCase, QString modelName = {})
        : m_case(errorCase)
        , m_modelName(std::move(modelName))
    {}
    static KelvoImageError modelNotDownloaded(QString modelName)
    {
        return KelvoImageError(Case::modelNotDownloaded, std::move(modelName));
    }
    // No image server answers the bridge; `bridgeMessage` is the bridge's own sentence (where
    // it looked), shown as it stands.
    static KelvoImageError runtimeMissing(QString bridgeMessage)
    {
        KelvoImageError error(Case::runtimeMissing);
        error.m_detail = std::move(bridgeMessage);
        return error;
    }

    Case errorCase() const { return m_case; }
    // For modelNotDownloaded only.
    const QString &modelName() const { return m_modelName; }
    QString message() const override;

    friend bool operator==(const KelvoImageError &a, const KelvoImageError &b)
    {
        return a.m_case == b.m_case && (a.m_case != Case::modelNotDownloaded || a.m_modelName == b.m_modelName);
    }

private:
    Case m_case;
    QString m_modelName;
    QString m_detail;
};

} // namespace tessary
