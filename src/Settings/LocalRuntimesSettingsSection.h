#pragma once

#include "LocalModelStorageSection.h"
#include "HuggingFaceImageModelSearchView.h"
#include "LocalRuntimeAvailability.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessary {

class HuggingFaceHubSearching;
class LocalDataCleanupSection;

class StackViewModel;
struct StackHealth;

// The Local tab of the Settings window: how the local runtime stands (the managed bridge, the
// image runtimes) with one button for each thing the user can do to it, then where the local
// runtimes keep their models, then the cleanup of local data. Every button calls one operation
// of the stack view model; the tab itself starts no process and changes no file. A runtime
// with no build for this platform says so in place of its install buttons.
class LocalRuntimesSettingsSection final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        StackViewModel *stack = nullptr;
        LocalRuntimeAvailability availability = LocalRuntimeAvailability::thisPlatform();
        // Whether the FLUX 3 runtime is installed; none: its managed folder is checked.
        std::function<bool()> flux3ImageRuntimeIsInstalled;
        // The Hub search the image model sheet uses; none: the app's anonymous client.
        std::function<std::shared_ptr<HuggingFaceHubSearching>()> makeHubSearch;
        // How folders are revealed and chosen; none: the desktop's.
        std::shared_ptr<LocalModelStorageRevealing> revealer;
        LocalModelStorageSection::FolderPanel folderPanel;
    };

    explicit LocalRuntimesSettingsSection(Dependencies dependencies, QWidget *parent = nullptr);
    ~LocalRuntimesSettingsSection() override;

    // "Stopped", "Running an earlier version" or "Running".
    static QString bridgeStatusText(const StackHealth &health);
    // The runtimes whose process runs now: Ollama, image generation (bridge or image service),
    // speech; never Hugging Face.
    static std::set<LocalRuntimeID> runningLocalRuntimes(const StackHealth &health);

    // A control of the tab by its object name, for tests and screenshots.
    QPushButton *button(const QString &objectName) const;
    QLabel *value(const QString &objectName) const;
    QLabel *statusLine() const { return m_status; }
    QProgressBar *progress() const { return m_progress; }
    LocalModelStorageSection *storageSection() const { return m_storage; }
    LocalDataCleanupSection *cleanupSection() const { return m_cleanup; }
    // The download confirmation open now.
    QMessageBox *confirmation() const { return m_confirmation; }
    HuggingFaceImageModelSearchView *hubSearch() const { return m_hubSearch; }
    void showHubSearch();

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void update();
    QWidget *row(QVBoxLayout *layout, const QString &objectName);
    QLabel *labelledValue(QVBoxLayout *layout, const QString &label, const QString &objectName);
    QPushButton *addButton(QWidget *row, const QString &title, const QString &objectName, std::function<void()> action);
    QLabel *unavailableNote(QWidget *row, const QString &what, const QString &objectName);
    void confirm(const QString &title, const QString &message, const QString &confirmTitle, bool showsTitle,
                 std::function<void()> onConfirm);

    Dependencies m_deps;
    StackViewModel &m_model;
    QWidget *m_content = nullptr;
    QLabel *m_bridgeState = nullptr;
    QWidget *m_outdated = nullptr;
    QLabel *m_outdatedText = nullptr;
    QPushButton *m_outdatedRestart = nullptr;
    QLabel *m_imageState = nullptr;
    QLabel *m_flux3State = nullptr;
    QWidget *m_flux3Controls = nullptr;
    QWidget *m_bridgeControls = nullptr;
    QWidget *m_managedRuntimes = nullptr;
    QWidget *m_managedDownloads = nullptr;
    QWidget *m_imageModels = nullptr;
    QWidget *m_imageModelButtons = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    LocalModelStorageSection *m_storage = nullptr;
    LocalDataCleanupSection *m_cleanup = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<HuggingFaceImageModelSearchView> m_hubSearch;
};

} // namespace tessary
