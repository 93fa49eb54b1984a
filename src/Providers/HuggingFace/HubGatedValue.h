#pragma once

#include "JsonPullReader.h"

#include <QString>

#include <variant>

namespace tessary {

// The Hub's "gated" value, which comes as a boolean or as the name of a gating mode.
class HubGatedValue {
public:
    explicit HubGatedValue(bool value)
        : m_value(value)
    {}
    explicit HubGatedValue(QString value)
        : m_value(std::move(value))
    {}

    // A boolean or a string; anything else throws json::JsonCodingError.
    static HubGatedValue read(JsonPullReader &r);

    // Whether the repository's access terms must be accepted: a boolean as it is; a text
    // unless it is empty or "false" in any letter case.
    bool isGated() const;

    friend bool operator==(const HubGatedValue &, const HubGatedValue &) = default;

private:
    std::variant<bool, QString> m_value;
};

} // namespace tessary
