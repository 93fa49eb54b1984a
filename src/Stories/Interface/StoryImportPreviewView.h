#pragma once

#include <QCoro/QCoroTask>

#include "StoryImportPreviewPresentation.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary {

// The sheet that shows what a story file holds before a copy of it is stored: the counts,
// whether the copy can be continued or only read and why, the images that will be missing and
// what to review. Import stores the copy through the given operation and closes the sheet only
// when it reports the copy stored; Cancel drops the prepared import. A result that arrives after
// Cancel or after the sheet went away is dropped.
class StoryImportPreviewView final : public QDialog {
    Q_OBJECT

public:
    using Import = std::function<QCoro::Task<bool>()>;

    StoryImportPreviewView(StoryImportPreviewPresentation preview, bool canImport, Import onImport,
                           std::function<void()> onCancel, QWidget *parent = nullptr);
    ~StoryImportPreviewView() override;

    static QString notImportedMessage()
    {
        return QStringLiteral("The copy was not imported. Nothing replaced your existing stories; you can retry.");
    }
    static QString waitHint()
    {
        return QStringLiteral("Wait for current generation or cleanup to finish before importing this copy.");
    }
    // The status box's title, its text and symbol, and the import button's title.
    static QString statusTitle(const StoryImportPreviewPresentation &preview);
    static QString statusText(const StoryImportPreviewPresentation &preview);
    static QString statusSymbol(const StoryImportPreviewPresentation &preview);
    static QString importTitle(const StoryImportPreviewPresentation &preview);
    // "First blocker: Setup · <path>", or "Scene <n>" in place of "Setup".
    static QString blockerLine(const StoryCompatibilityIssue &issue);

    const StoryImportPreviewPresentation &preview() const { return m_preview; }
    void setCanImport(bool canImport);
    bool canImport() const { return m_canImport; }
    bool isImporting() const { return m_importing; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Whether Cancel and the import group stand one above the other.
    bool buttonsStacked() const;

    // The import button's action; does nothing while importing or when importing is not allowed.
    void startImport();
    // Cancel and Escape: cancels a running import, runs the cancel action, closes.
    void reject() override;

    QLabel *heading() const { return m_heading; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *formatLabel() const { return m_format; }
    QList<QLabel *> countLabels() const { return m_counts; }
    QGroupBox *statusBox() const { return m_statusBox; }
    QLabel *statusLabel() const { return m_statusText; }
    QLabel *statusSymbolLabel() const { return m_statusSymbol; }
    QLabel *blockerLabel() const { return m_blocker; }
    QGroupBox *missingAssetsBox() const { return m_missingBox; }
    QGroupBox *warningsBox() const { return m_warningsBox; }
    QWidget *errorRow() const { return m_errorRow; }
    QLabel *errorLabel() const { return m_error; }
    QWidget *waitRow() const { return m_waitRow; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *importButton() const { return m_import; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    struct ImportRun {
        bool cancelled = false;
    };
    QCoro::Task<> runImport(std::shared_ptr<ImportRun> run);
    void finishImport(const std::shared_ptr<ImportRun> &run, std::optional<bool> imported, const QString &error);
    void cancelRunningImport();
    void updateFooter();

    StoryImportPreviewPresentation m_preview;
    bool m_canImport;
    Import m_onImport;
    std::function<void()> m_onCancel;
    bool m_importing = false;
    std::optional<QString> m_errorMessage;
    // The running or last import; kept after it ends, replaced by the next.
    std::shared_ptr<ImportRun> m_importRun;

    QLabel *m_heading;
    QLabel *m_title;
    QLabel *m_format;
    QList<QLabel *> m_counts;
    QGroupBox *m_statusBox;
    QLabel *m_statusSymbol;
    QLabel *m_statusText;
    QLabel *m_blocker = nullptr;
    QGroupBox *m_missingBox = nullptr;
    QGroupBox *m_warningsBox = nullptr;
    QWidget *m_errorRow;
    QLabel *m_error;
    QWidget *m_waitRow;
    QWidget *m_buttonRow;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_import;
};

} // namespace tessary
