#pragma once

#include "JsonCoding.h"

namespace tessary {

// How a model may use the offered tools. `auto` is spelled `auto_` (a C++ keyword).
class ToolChoice {
public:
    enum class Kind { function, auto_, none, required };

    struct FunctionChoice {
        QString name;
        friend bool operator==(const FunctionChoice &, const FunctionChoice &) = default;
    };

    static ToolChoice function(QString name) { return ToolChoice(Kind::function, std::move(name)); }
    static ToolChoice automatic() { return ToolChoice(Kind::auto_, {}); }
    static ToolChoice none() { return ToolChoice(Kind::none, {}); }
    static ToolChoice required() { return ToolChoice(Kind::required, {}); }

    Kind kind() const { return m_kind; }
    // The tool the model must call; empty unless kind() is function.
    const QString &functionName() const { return m_function.name; }

    friend bool operator==(const ToolChoice &a, const ToolChoice &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::function || a.m_function == b.m_function);
    }

private:
    ToolChoice(Kind kind, QString name)
        : m_kind(kind)
        , m_function{std::move(name)}
    {}

    Kind m_kind;
    FunctionChoice m_function;
};

} // namespace tessary

namespace tessary::json {
// "auto", "none", "required" as bare strings; a function as {"type":"function","function":{"name":…}}.
template <>
struct JsonCoding<ToolChoice> {
    static void write(JsonWriter &w, const ToolChoice &v);
    static ToolChoice read(const JsonNode &n);
};
} // namespace tessary::json
