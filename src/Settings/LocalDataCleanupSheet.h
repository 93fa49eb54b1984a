#pragma once

#include "LocalDataCleanupCategory.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupTarget.h"
#include "StackViewModel.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tessary {

class LocalModelStorageRevealing;

// The sheet of "Clean Up Local Data": measures the app's local data each time it opens, lists
// every category with its size, detail and what removing it does, lets the user choose, shows
// the model folders that are always kept, asks for confirmation and starts the removal in the
// stack view model, whose progress and summary it shows. It holds no cleanup logic; closing it
// does not stop a removal.
class LocalDataCleanupSheet final : public QDialog {
    Q_OBJECT

public:
    // Reveals model folders through `revealer`; none: the desktop's file manager.
    explicit LocalDataCleanupSheet(StackViewModel &model,
                                   std::shared_ptr<LocalModelStorageRevealing> revealer = nullptr,
                                   QWidget *parent = nullptr);
    ~LocalDataCleanupSheet() override;

    static QString dispositionText(LocalDataCleanupCategory category);
    static QString dispositionSymbol(LocalDataCleanupCategory category);
    // The size in the confirmation's title.
    static QString selectedSizeText(qint64 bytes);
    // "Remove everything Tessary stored" when every listed category is chosen, else "Remove the
    // selected local data", with the size they free when above zero, then "?".
    static QString confirmationTitle(const QSet<LocalDataCleanupCategory> &effective,
                                     const QList<LocalDataCleanupCategory> &listed,
                                     const LocalDataCleanupMeasurement &measurement);
    // Whether a chosen category has space it shares with copies outside it.
    static bool showsSharedSpaceFooter(const QSet<LocalDataCleanupCategory> &effective,
                                       const LocalDataCleanupMeasurement &measurement);

    const LocalDataCleanupSelection &selection() const { return m_selection; }
    void setSelection(LocalDataCleanupSelection selection);
    // The listed categories the user chose: what everything but the toggles goes by.
    QSet<LocalDataCleanupCategory> effectiveSelection() const;
    bool didRequestCleanup() const { return m_didRequestCleanup; }
    const std::optional<QString> &revealMessage() const { return m_revealMessage; }
    QMessageBox *confirmation() const { return m_confirmation; }

    // The buttons and the confirmation, as the user presses them.
    void selectEverything();
    void restoreDefaults();
    void requestRemoval();
    void confirmRemoval();
    // "Show in File Manager" of the kept model folder at `index`.
    void revealKeptFolder(qsizetype index);

Q_SIGNALS:
    // The measurement this presentation asked for has come in.
    void measured();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void rebuildRows();
    void rebuildKeptRows();
    void orderFocus();
    void update();
    void workingChanged();
    void announceSummary();
    void styleDestructive();

    StackViewModel &m_model;
    std::shared_ptr<LocalModelStorageRevealing> m_revealer;
    LocalDataCleanupSelection m_selection;
    bool m_didRequestCleanup = false;
    std::optional<QString> m_revealMessage;
    QPointer<QMessageBox> m_confirmation;
    // What the rows were built for.
    QList<LocalDataCleanupCategory> m_listed;
    QList<KeptModelFolder> m_keptFolders;
    QList<QUrl> m_overlapping;

    QWidget *m_form = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_footer = nullptr;
    QVBoxLayout *m_keptRows = nullptr;
    QLabel *m_revealLabel = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_selectEverything = nullptr;
    QPushButton *m_restoreDefaults = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_remove = nullptr;
    bool m_wasWorking = false;
    bool m_measurementStarted = false;
    // The summary waits for the sheet to be active again.
    bool m_pendingSummary = false;
};

} // namespace tessary
