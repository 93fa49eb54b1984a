#pragma once

#include "LocalRuntimeID.h"
#include "StackHealth.h"
#include "StorageLocation.h"
#include "EffectiveStorageAssignment.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;

class QPushButton;
class QVBoxLayout;

namespace tessary {

class LocalModelStorageRevealing;
class LocalModelStorageStore;

// The settings section in which the user sees and changes where the four local runtimes keep
// their model files: per runtime the folder in effect, where it comes from, its state on disk,
// its free space and the variables its processes receive, with Choose, Reveal, Reset and
// Rescan. A change never moves, copies or deletes files; for a running runtime it waits for
// the user's confirmation that it applies from the next restart. Under image generation it
// shows the folder mismatch with the running bridge, from which the bridge is restarted.
class LocalModelStorageSection final : public QWidget {
    Q_OBJECT

public:
    // Asks for an existing folder: the start folder and the message; none when cancelled.
    using FolderPanel =
        std::function<void(const QUrl &start, const QString &message, std::function<void(std::optional<QUrl>)> done)>;

    struct Dependencies {
        std::shared_ptr<LocalModelStorageRevealing> revealer;
        // None: a modal folder dialog.
        FolderPanel folderPanel;
        // None: the mismatch banner offers no restart.
        std::function<void()> restartBridge;
    };

    // What the stack says now; the owner sets it again whenever the stack changes.
    struct StackState {
        std::set<LocalRuntimeID> runningRuntimes;
        std::optional<BridgeImageStorageMismatch> imageBridgeMismatch;
        bool isWorking = false;
        bool operator==(const StackState &other) const = default;
    };

    LocalModelStorageSection(LocalModelStorageStore &store, Dependencies dependencies, QWidget *parent = nullptr);
    ~LocalModelStorageSection() override;

    void setStackState(StackState state);

    // Texts of the section, by the values they describe.
    static QString sourceText(StorageLocationSource source);
    static QString stateText(const StorageLocation &location);
    static QString stateSymbol(const StorageLocation &location);
    // A default folder that does not exist yet: no fault, it is made on first use.
    static bool notCreatedYet(const StorageLocation &location);
    // `underDefault`: the folder belongs to a default location, where missing means not made yet.
    static QString shortStateText(const StorageDirectoryMetadata &metadata, bool underDefault = false);
    static QString freeSpaceText(qint64 bytes);
    static QString assignmentAccessibleValue(const EffectiveStorageAssignment &assignment, bool underDefault = false);

    // The actions as the buttons start them.
    void chooseFolder(LocalRuntimeID runtime);
    void reveal(LocalRuntimeID runtime);
    void reset(LocalRuntimeID runtime);
    void rescan(LocalRuntimeID runtime);

    std::optional<QString> statusMessage() const { return m_statusMessage; }
    bool statusIsError() const { return m_statusIsError; }
    QLabel *statusLabel() const { return m_statusText; }
    // The "Apply after restart?" dialog while it is open.
    QMessageBox *confirmation() const { return m_confirmation; }
    QWidget *row(LocalRuntimeID runtime) const;
    QWidget *mismatchBanner() const { return m_banner; }
    QPushButton *restartBridgeButton() const { return m_restartBridge; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class PendingKind { adopt, reset };
    struct PendingStorageAction {
        PendingKind kind;
        LocalRuntimeID runtime;
        QUrl folder;
    };

    void rebuild();
    QWidget *buildRow(LocalRuntimeID runtime, const StorageLocation &location,
                      const QList<EffectiveStorageAssignment> &assignments);
    QWidget *buildBanner(const BridgeImageStorageMismatch &mismatch);
    void request(PendingStorageAction action);
    void apply(const PendingStorageAction &action);
    void report(LocalRuntimeID runtime, const QString &message, bool isError);
    void showStatus();

    LocalModelStorageStore &m_store;
    Dependencies m_dependencies;
    StackState m_state;
    QVBoxLayout *m_rows;
    QWidget *m_status;
    QLabel *m_statusIcon;
    QLabel *m_statusText;
    QPointer<QMessageBox> m_confirmation;
    std::optional<PendingStorageAction> m_pending;
    std::optional<QString> m_statusMessage;
    bool m_statusIsError = false;
    std::optional<LocalRuntimeID> m_focusedRuntime;
    // The runtime whose rescan still checks; its result is reported when the check ends.
    std::optional<LocalRuntimeID> m_rescanning;
    QWidget *m_banner = nullptr;
    QPushButton *m_restartBridge = nullptr;
    bool m_rebuildQueued = false;
};

} // namespace tessary
