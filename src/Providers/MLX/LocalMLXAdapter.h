#pragma once

#include "ModelDescriptor.h"
#include "ProviderAdapter.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

// The catalogue side of Managed MLX: one pilot model, asked of no server or process. The
// provider is always listed; while the runtime it needs (the text environment's interpreter
// and the supervisor script) is not installed, which on Linux, where MLX has no build, is the
// usual case, its discovery fails with the reason and it offers no model.
class LocalMLXAdapter : public ProviderAdapter {
public:
    // Why the runtime cannot run a reply now; none when it can.
    using RuntimeProbe = std::function<std::optional<QString>()>;

    // Probes the application's own folders.
    LocalMLXAdapter();
    explicit LocalMLXAdapter(RuntimeProbe runtime);

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;
    QList<ModelDescriptor> fallbackModels() const override;

    std::optional<QString> unavailableReason() const { return m_runtime(); }

    // "localMLX:mlx-community/Qwen3-0.6B-4bit", chat only, local, 2 GiB.
    static const ModelDescriptor &pilotDescriptor();
    static QString pilotModel();

    // The probe over an application folder and resource folders.
    static RuntimeProbe installedRuntimeProbe(QUrl applicationFolder, QStringList resourceFolders);

private:
    RuntimeProbe m_runtime;
};

} // namespace tessary
