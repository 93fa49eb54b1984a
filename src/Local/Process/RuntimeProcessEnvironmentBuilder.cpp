/*
 * Builds the variable map for a child process from a copy of the base map, which stays unchanged,
 * so one builder can serve many requests.
 */
#include "RuntimeProcessEnvironmentBuilder.h"

#include <QProcessEnvironment>

namespace tessary {

// Copies the environment once; variables the application sets afterwards do not show up in this
// builder.
RuntimeProcessEnvironmentBuilder RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> base;
    for (const QString &key : system.keys())
        base.insert(key, system.value(key));
    return RuntimeProcessEnvironmentBuilder(std::move(base));
}

const QSet<QString> &RuntimeProcessEnvironmentBuilder::scrubbedStorageVariables()
{
    static const QSet<QString> names{QStringLiteral("OLLAMA_MODELS"),        QStringLiteral("HF_HOME"),
                                     QStringLiteral("HF_HUB_CACHE"),         QStringLiteral("TESSARY_IMAGE_MODELS"),
                                     QStringLiteral("MFLUX_CACHE_DIR"),      QStringLiteral("DIFFUSERS_CACHE"),
                                     QStringLiteral("TESSARY_SPEECH_MODELS")};
    return names;
}

const QSet<QString> &RuntimeProcessEnvironmentBuilder::scrubbedDebugVariables()
{
    static const QSet<QString> names{QStringLiteral("OLLAMA_DEBUG"), QStringLiteral("OLLAMA_DEBUG_LOG_REQUESTS")};
    return names;
}

QMap<QString, QString> RuntimeProcessEnvironmentBuilder::environment(const QMap<QString, QString> &variables) const
{
    // The removals must come before the request's variables: in the other order a model folder
    // named by the request would be dropped too. With OLLAMA_MODELS=/old in the base and /new in
    // the request the result holds /new; with none in the request the name is absent.
    QMap<QString, QString> result = m_base;
    for (const QString &name : scrubbedStorageVariables())
        result.remove(name);
    for (const QString &name : scrubbedDebugVariables())
        result.remove(name);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace tessary
