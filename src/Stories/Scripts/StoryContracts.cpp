#include "StoryContracts.h"

#include "StoryScriptEngine.h"
#include "StoryScriptLog.h"

#include <QStringDecoder>
#include <QStringList>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr auto hideConsole =
    "Object.defineProperty(globalThis,'console',{value:undefined,writable:false,configurable:false});"_L1;
constexpr auto refuseRandom = "Math.random=function(){throw Error('An explicit random value is required.');};"_L1;
constexpr auto wrapperStart = "(function(text){const input=JSON.parse(text);return JSON.stringify("_L1;
constexpr auto wrapperEnd = ");})"_L1;

} // namespace

QString contractsUnavailableMessage()
{
    return u"The shared story contracts are unavailable or this record is unsupported. Reopen the app or export "
           u"the story for a newer version."_s;
}

StoryMechanicsError contractsUnavailable()
{
    return StoryMechanicsError::invalid(contractsUnavailableMessage());
}

StoryContractsContext::StoryContractsContext(std::unique_ptr<StoryScriptEngine> engine)
    : m_engine(std::move(engine))
{}

StoryContractsContext::StoryContractsContext(StoryContractsContext &&) noexcept = default;
StoryContractsContext &StoryContractsContext::operator=(StoryContractsContext &&) noexcept = default;
StoryContractsContext::~StoryContractsContext() = default;

StoryContractScripts::StoryContractScripts(std::shared_ptr<const StoryContractSourceProvider> provider,
                                           std::chrono::nanoseconds deadline)
    : m_provider(std::move(provider))
    , m_deadline(deadline)
{}

const StoryContractScripts &StoryContractScripts::shared()
{
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn());
    return scripts;
}

const QMap<QString, QString> &StoryContractScripts::contractSources() const
{
    std::call_once(m_loaded, [this] { m_sources = loadContractSources(*m_provider); });
    return m_sources;
}

QString StoryContractScripts::contractSource(const QString &name) const
{
    const QMap<QString, QString> &sources = contractSources();
    const auto it = sources.constFind(name);
    if (it == sources.cend())
        throw contractsUnavailable();
    return *it;
}

namespace {

// A list of texts the character policy publishes; empty when the scripts fail or it is no such list.
QStringList policyFieldList(const QString &expression, const StoryContractScripts &scripts)
{
    QStringList fields;
    try {
        const JSONValue list = evaluateContract(expression, JSONValue(), scripts);
        const JSONValue::Array *elements = list.arrayValue();
        if (!elements)
            return {};
        for (const JSONValue &element : *elements) {
            const QString *field = element.stringValue();
            if (!field)
                return {};
            fields.append(*field);
        }
    } catch (const TessaryError &) {
        return {}; // logged where the script failed; no list is an unavailable policy
    }
    return fields;
}

} // namespace

QStringList StoryContractScripts::characterProfileFields() const
{
    std::call_once(m_profileFieldsRead, [this] {
        m_profileFields = policyFieldList(QStringLiteral("NarvexCharacterPolicy.profileFields"), *this);
    });
    return m_profileFields;
}

QStringList StoryContractScripts::characterVisualFields() const
{
    std::call_once(m_visualFieldsRead, [this] {
        m_visualFields = policyFieldList(QStringLiteral("NarvexCharacterPolicy.visualFields"), *this);
    });
    return m_visualFields;
}

StoryContractsContext StoryContractScripts::makeContractsContext() const
{
    ++m_contextsMade;
    auto engine = std::make_unique<StoryScriptEngine>(m_deadline);
    const QMap<QString, QString> &sources = contractSources();
    if (sources.size() != contractModuleNames().size())
        throw contractsUnavailable();
    {
        const StoryScriptEngine::Watch watch(*engine);
        if (!engine->evaluate(QString(hideConsole), "the console guard"))
            throw contractsUnavailable();
        for (const QString &name : contractModuleNames()) {
            if (!engine->evaluate(sources.value(name), "a contract module"))
                throw contractsUnavailable();
        }
        if (!engine->evaluate(QString(refuseRandom), "the random guard"))
            throw contractsUnavailable();
    }
    return StoryContractsContext(std::move(engine));
}

JSONValue evaluateContract(const QString &expression, const JSONValue &input, StoryContractsContext &context)
{
    StoryScriptEngine &engine = *context.m_engine;
    const StoryScriptEngine::Watch watch(engine);
    // A context shared by a scope meets the same expressions again and again.
    const std::optional<QJSValue> wrapper =
        engine.compiled(expression, wrapperStart + expression + wrapperEnd, "a contract expression");
    if (!wrapper || !wrapper->isCallable())
        throw contractsUnavailable();
    const QByteArray encoded = json::encode(input, json::compactSortedForm);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(encoded);
    if (decoder.hasError())
        throw contractsUnavailable();
    const std::optional<QString> result = engine.callWithText(*wrapper, text, "a contract expression");
    if (!result)
        throw contractsUnavailable();
    return decodeContractResult(*result);
}

namespace {

thread_local StoryContractsScope *innermostScope = nullptr;

} // namespace

StoryContractsScope::StoryContractsScope(const StoryContractScripts &scripts)
    : m_scripts(scripts)
    , m_outer(innermostScope)
{
    StoryContractsScope *outer = innermost(scripts);
    m_holder = outer ? outer->m_holder : this;
    innermostScope = this;
}

StoryContractsScope::~StoryContractsScope()
{
    innermostScope = m_outer;
}

StoryContractsScope *StoryContractsScope::innermost(const StoryContractScripts &scripts)
{
    for (StoryContractsScope *scope = innermostScope; scope; scope = scope->m_outer) {
        if (&scope->m_scripts == &scripts)
            return scope;
    }
    return nullptr;
}

std::shared_ptr<StoryContractsContext> StoryContractsScope::context()
{
    std::shared_ptr<StoryContractsContext> &held = m_holder->m_context;
    if (!held || held->m_engine->timedOut())
        held = std::make_shared<StoryContractsContext>(m_scripts.makeContractsContext());
    return held;
}

void StoryContractsScope::discard(const std::shared_ptr<StoryContractsContext> &failed)
{
    if (m_holder->m_context == failed)
        m_holder->m_context.reset();
}

JSONValue evaluateContract(const QString &expression, const JSONValue &input, const StoryContractScripts &scripts)
{
    if (StoryContractsScope *scope = StoryContractsScope::innermost(scripts)) {
        const std::shared_ptr<StoryContractsContext> context = scope->context();
        try {
            return evaluateContract(expression, input, *context);
        } catch (...) {
            scope->discard(context);
            throw;
        }
    }
    StoryContractsContext context = scripts.makeContractsContext();
    return evaluateContract(expression, input, context);
}

JSONValue decodeContractResult(const QString &text)
{
    if (hasUnpairedSurrogate(text))
        throw contractsUnavailable();
    const QByteArray bytes = text.toUtf8();
    const json::JsonNode root(json::parseJson(bytes, true));
    return json::JsonCoding<JSONValue>::read(root, json::IntegerLiterals::exact);
}

} // namespace tessary
