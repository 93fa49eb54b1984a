#pragma once

#include "ToolDefinition.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tessary {

// The tools one chat turn may offer: the fixed catalogue of research tools, seen through the
// names the turn has enabled. A plain value; it reads no settings.
struct ToolRegistry {
    // The tool names this turn may use.
    QSet<QString> enabledIDs;

    // The six tool declarations, in the order they are offered to a model.
    static const QList<ToolDefinition> &catalog();
    // The names of the catalogue.
    static const QSet<QString> &knownToolIDs();

    // The catalogue entries whose name is enabled, in catalogue order.
    QList<ToolDefinition> enabledDefinitions() const;

    // Nothing when `name` may run in this turn; otherwise the text that tells the model why
    // the call was not run and what it may call instead. Names compare exactly.
    std::optional<QString> unknownToolGuidance(const QString &name) const;

    friend bool operator==(const ToolRegistry &, const ToolRegistry &) = default;
};

// A function tool whose arguments are all required strings: `parameters` maps each
// parameter's name to its description.
ToolDefinition toolParametersSchema(const QString &name, const QString &description,
                                    const QMap<QString, QString> &parameters);

} // namespace tessary
