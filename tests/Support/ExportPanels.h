#pragma once

#include <QCoro/QCoroTask>

#include "GeneratedImageExportActions.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary::test {

// The export actions' panels as a test answers them: what they were asked and how often.
struct ExportPanels {
    std::optional<QString> answer;
    QStringList proposed;
    int shown = 0;
    // Runs while a panel is open.
    std::function<void()> whileShown;

    ImageExportEnvironment environment(const QDateTime &now = QDateTime::currentDateTime())
    {
        ImageExportEnvironment environment;
        environment.presentSavePanel = [this](QWidget &, QString name) -> QCoro::Task<std::optional<QString>> {
            ++shown;
            proposed.append(name);
            if (whileShown)
                whileShown();
            co_return std::optional<QString>(answer);
        };
        environment.chooseExportFolder = [this](QWidget &) -> QCoro::Task<std::optional<QString>> {
            ++shown;
            if (whileShown)
                whileShown();
            co_return std::optional<QString>(answer);
        };
        environment.now = [now] { return now; };
        return environment;
    }
};

} // namespace tessary::test
