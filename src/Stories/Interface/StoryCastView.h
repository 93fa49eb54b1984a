#pragma once

#include "PrivateImageIdentity.h"
#include "StoryCharacterPresentation.h"

#include <QImage>
#include <QList>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class FittingRowLayout;
class PrivateImageReveals;
class PrivateMaskedImage;

// One character of a story as the Cast pane shows it: identity, portrait, state, relationships,
// guard by topic, appearance and named links. Read-only; the edit button asks the pane.
class StoryCharacterDetail final : public QWidget {
    Q_OBJECT

public:
    StoryCharacterDetail(PrivateImageReveals &reveals, QWidget *parent = nullptr);
    ~StoryCharacterDetail() override;

    void setCharacter(const StoryCharacterPresentation &character);
    const std::optional<StoryCharacterPresentation> &character() const { return m_character; }
    void setEditing(bool canEdit, const QString &unavailableReason);
    void setMasksImages(bool masks);

    // An axis value in whole digits when it is integral ("-0" kept), else its shortest decimal.
    static QString axisValueText(double value);
    // "Appearance" for "look", else the key with each word capitalised.
    static QString profileLabel(const QString &key);
    // A connection as assistive technology reads it: "toward" in place of each arrow.
    static QString spokenConnection(const QString &text);
    // Whether a portrait opens its section: held data, or a file URL; a web URL never does.
    static bool opensPortraitSection(const std::optional<StoryCharacterPortrait> &portrait);
    // The data when it decodes, else the image of the file URL; null when neither loads.
    static QImage decodedPortrait(const StoryCharacterPortrait &portrait);
    // The identity the portrait's mask is revealed by.
    static PrivateImageIdentity portraitIdentity(const StoryCharacterPresentation &character);
    // Portrait decodings begun in this process.
    static int portraitDecodings();

    QPushButton *editButton() const { return m_edit; }
    FittingRowLayout *headerLayout() const { return m_headerLayout; }
    QWidget *portraitSection() const { return m_portraitSection; }
    PrivateMaskedImage *portraitView() const { return m_portrait; }
    QToolButton *guardToggle() const { return m_guardToggle; }

Q_SIGNALS:
    void editRequested();
    // The portrait shown changed (decoded, or found undecodable).
    void portraitSettled();

private:
    void rebuild();
    void showPortrait();

    PrivateImageReveals &m_reveals;
    std::optional<StoryCharacterPresentation> m_character;
    bool m_canEdit = false;
    QString m_unavailableReason;
    bool m_masks = false;
    bool m_guardExpanded = false;

    QScrollArea *m_scroll;
    QWidget *m_content = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_caption = nullptr;
    QPushButton *m_edit = nullptr;
    FittingRowLayout *m_headerLayout = nullptr;
    QWidget *m_portraitSection = nullptr;
    PrivateMaskedImage *m_portrait = nullptr;
    QToolButton *m_guardToggle = nullptr;

    // The portrait last decoded, so an unchanged one is never decoded again.
    std::optional<StoryCharacterPortrait> m_decodedFor;
    QImage m_decoded;
    quint64 m_decodeGeneration = 0;
};

// The Cast pane: the searchable list of a story's characters beside, or in a narrow pane instead
// of, the detail of the chosen one. The host owns the selection: the pane reports each change.
class StoryCastView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double wideWidth = 720;
    static constexpr double largestLayoutScale = 1.8;
    static constexpr int rowBatch = 60;

    explicit StoryCastView(PrivateImageReveals &reveals, QWidget *parent = nullptr);

    void setCharacters(const QList<StoryCharacterPresentation> &characters);
    const QList<StoryCharacterPresentation> &characters() const { return m_characters; }
    void setSelectedCharacterID(const std::optional<QString> &id);
    const std::optional<QString> &selectedCharacterID() const { return m_selectedID; }
    void setEditing(bool canEdit, const QString &unavailableReason);
    void setMasksImages(bool masks);

    // The characters whose name, caption and profile values, joined by spaces, hold the query
    // trimmed, ignoring case and accents; all of them for a blank query.
    static QList<StoryCharacterPresentation> filteredCharacters(const QList<StoryCharacterPresentation> &characters,
                                                                const QString &query);
    static bool isWideLayout(double width, double textScale);
    static QString countLine(qsizetype shown, qsizetype total);

    bool isWide() const { return m_wide; }
    QString query() const;
    QLineEdit *searchField() const { return m_search; }
    QLabel *countLabel() const { return m_count; }
    QWidget *listColumn() const { return m_listColumn; }
    QLabel *emptyListTitle() const { return m_emptyTitle; }
    QWidget *chooseState() const { return m_chooseState; }
    QPushButton *backButton() const { return m_back; }
    StoryCharacterDetail *detail() const { return m_detail; }
    // The built row of a character, if its batch is built.
    QPushButton *rowFor(const QString &id) const;
    QList<QPushButton *> rows() const { return m_rows; }

Q_SIGNALS:
    void selectedCharacterIDChanged(const std::optional<QString> &id);
    void editRequested(const StoryCharacterPresentation &character);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    const StoryCharacterPresentation *selectedCharacter() const;
    void choose(const std::optional<QString> &id);
    void refilter();
    void buildMoreRows();
    void updateRowMarks();
    void updateTabOrder();
    void updateLayout();
    void updateDetail();

    QList<StoryCharacterPresentation> m_characters;
    QStringList m_shownIDs;
    bool m_received = false;
    std::optional<QString> m_selectedID;
    QList<StoryCharacterPresentation> m_filtered;
    bool m_wide = true;

    QLabel *m_count;
    QWidget *m_listColumn;
    QLineEdit *m_search;
    QScrollArea *m_listScroll;
    QVBoxLayout *m_rowsLayout;
    QList<QPushButton *> m_rows;
    QWidget *m_emptyList;
    QLabel *m_emptyTitle;
    QWidget *m_divider;
    QWidget *m_detailColumn;
    QPushButton *m_back;
    QStackedWidget *m_detailStack;
    QWidget *m_chooseState;
    StoryCharacterDetail *m_detail;
};

} // namespace tessary
