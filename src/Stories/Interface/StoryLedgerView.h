#pragma once

#include "StoryLedgerEntries.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class SymbolLabel;

// The Ledger pane: a story's lasting facts, history, events, threads and bible, searched and
// narrowed to one kind, the closed rows in a collapsible history section. It only reads; a row's
// open button asks the host to show the scene it came from.
class StoryLedgerView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowBatch = 16;

    explicit StoryLedgerView(QWidget *parent = nullptr);

    void setEntries(const QList<StoryLedgerEntryPresentation> &entries);
    const QList<StoryLedgerEntryPresentation> &entries() const { return m_entries; }

    // "resolved", "superseded", "removed" and "recorded", exactly as written.
    static bool isClosedStatus(const QString &status);
    // "All", then the distinct kinds in code-point order.
    static QStringList kindOptions(const QList<StoryLedgerEntryPresentation> &entries);
    // The rows of `kind` ("All": every kind) whose source, kind, text and status, joined by
    // spaces, hold the query trimmed, ignoring case and accents.
    static QList<StoryLedgerEntryPresentation> matchingEntries(const QList<StoryLedgerEntryPresentation> &entries,
                                                               const QString &query, const QString &kind);

    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    bool showsHistory() const { return m_showsHistory; }
    QLineEdit *searchField() const { return m_search; }
    QComboBox *kindPicker() const { return m_kindPicker; }
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyTitle() const { return m_emptyTitle; }
    QWidget *emptyState() const { return m_emptyState; }
    QScrollArea *rowsArea() const { return m_scroll; }
    QToolButton *historyToggle() const { return m_historyToggle; }
    // The built row of an entry, if its batch is built; current rows before history rows.
    QGroupBox *rowFor(const QString &id) const;
    QList<QGroupBox *> rows() const { return m_rows; }

Q_SIGNALS:
    void openSceneRequested(qint64 scene);

private:
    // Both texts in their match form; the view's search and matchingEntries share this.
    static bool matches(const StoryLedgerEntryPresentation &entry, const QString &searchForm, const QString &queryForm,
                        const QString &kind);
    void refilter();
    QGroupBox *rowAt(qsizetype position, QWidget *parent);
    void buildMore();
    void updateTabOrder();
    QGroupBox *makeRow(const StoryLedgerEntryPresentation &entry, QWidget *parent);

    QList<StoryLedgerEntryPresentation> m_entries;
    // The form each entry's searched text is compared in, by position.
    QStringList m_searchForms;
    QString m_kind = QStringLiteral("All");
    QStringList m_kindOptions{QStringLiteral("All")};
    bool m_showsHistory = false;
    // Positions in `m_entries` of the matching rows.
    QList<qsizetype> m_current;
    QList<qsizetype> m_history;
    // Rows made for the entries as they are, by position: a search that shows a row again
    // reuses it rather than laying its texts out anew.
    QHash<qsizetype, QGroupBox *> m_rowCache;
    qsizetype m_builtCurrent = 0;
    // Whether the rows shown were made for other entries than those held.
    bool m_rowsStale = true;
    qsizetype m_builtHistory = 0;

    QLabel *m_count;
    QLineEdit *m_search;
    QComboBox *m_kindPicker;
    QScrollArea *m_scroll;
    QVBoxLayout *m_currentLayout;
    QWidget *m_historySection;
    QToolButton *m_historyToggle;
    QWidget *m_historyRows;
    QVBoxLayout *m_historyLayout;
    QList<QGroupBox *> m_rows;
    QWidget *m_emptyState;
    QLabel *m_emptyTitle;
    QLabel *m_emptyDescription;
    SymbolLabel *m_emptySymbol;
};

} // namespace tessary
