/*
 * Builds a window-modal sheet that edits one story character in a draft copy and passes that draft
 * to a host callback, which saves it asynchronously. Each control writes its change into m_draft
 * at once, then a footer refresh works out afresh the message, the notes and whether Save is
 * enabled. Saving goes from save to the detached coroutine runSave and back to finishSave, which
 * closes the sheet or shows why it stays open. Cancelling or hiding the sheet raises
 * m_saveGeneration, so a result that arrives later is ignored. The constructor builds the boxes
 * before the footer and refreshes last, because the refreshes touch widgets from both.
 */
#include "StoryCharacterEditView.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "PimbrelTheme.h"
#include "PlainTextFieldHeight.h"
#include "ScaledTextStyleFont.h"
#include "StoryCharacterEditPolicy.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"
#include "WrappingCheckBox.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Two items on one line when both fit at their preferred widths (the lead may take the room
// left), else one above the other, each at the leading or the trailing edge.
class CharacterEditFitRow final : public QLayout {
public:
    // Passing parent to QLayout installs this layout on that widget, which then owns it, so
    // callers create a row with new and keep no pointer. The two items are added through
    // addWidget, which ends in addItem below.
    CharacterEditFitRow(QWidget *lead, QWidget *trail, int gap, int stackSpacing, bool leadStretches,
                        bool stacksTrailing, QWidget *parent)
        : QLayout(parent)
        , m_gap(gap)
        , m_stackSpacing(stackSpacing)
        , m_leadStretches(leadStretches)
        , m_stacksTrailing(stacksTrailing)
    {
        setContentsMargins(0, 0, 0, 0);
        addWidget(lead);
        addWidget(trail);
    }
    ~CharacterEditFitRow() override
    {
        // QLayout leaves a subclass to delete its own items. The loop ends when takeAt returns
        // null for an empty list. Only the layout items go here; the widgets belong to their
        // parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    bool isTwoLines() const { return m_twoLines; }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    // QList::value gives null past the end, which is how Qt's walks over a layout know where to
    // stop.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override
    {
        int height = 0;
        for (QLayoutItem *item : shown())
            height = std::max(height, item->sizeHint().height());
        // The preferred size is the one-line form: a wider hint would waste room, and a narrower
        // one would ask for stacking from the start.
        return {oneLineWidth(), height};
    }
    QSize minimumSize() const override
    {
        // The narrowest usable width is that of the widest single item, since stacking lets the
        // two share it. The height is then whatever that width needs, usually the stacked height.
        int width = 0;
        for (QLayoutItem *item : shown())
            width = std::max(width, item->minimumSize().width());
        return {width, heightForWidth(width)};
    }
    bool hasHeightForWidth() const override { return true; }
    // Must choose between one line and two exactly as setGeometry does, or the height reserved
    // would not suit the arrangement drawn. With hints of 100 and 80 and a gap of 12, a width of
    // 192 stays on one line, while 191 stacks; two items 30 high with a stack spacing of 12 then
    // need 72.
    int heightForWidth(int width) const override
    {
        const QList<QLayoutItem *> items = shown();
        int height = 0;
        if (width >= oneLineWidth()) {
            for (QLayoutItem *item : items)
                height = std::max(height, itemHeight(item, item->sizeHint().width()));
            return height;
        }
        for (QLayoutItem *item : items)
            height += itemHeight(item, stackedWidth(item, width));
        return height + (items.size() == 2 ? m_stackSpacing : 0);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        const QList<QLayoutItem *> items = shown();
        m_twoLines = rect.width() < oneLineWidth();
        // The direction goes to alignedRect, which swaps left and right in a right-to-left layout,
        // so left below means the leading edge and right the trailing one.
        const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
        if (items.size() == 2 && !m_twoLines) {
            QLayoutItem *lead = items.first();
            QLayoutItem *trail = items.last();
            const int trailWidth = trail->sizeHint().width();
            // A stretching lead takes what the trail and the gap leave: in a row 300 wide with a
            // trail of 80 and a gap of 6, it gets 214.
            const int leadWidth = m_leadStretches ? rect.width() - trailWidth - m_gap : lead->sizeHint().width();
            const int height = rect.height();
            lead->setGeometry(QStyle::alignedRect(direction, Qt::AlignLeft | Qt::AlignVCenter,
                                                  QSize(leadWidth, std::min(height, itemHeight(lead, leadWidth))),
                                                  rect));
            trail->setGeometry(QStyle::alignedRect(direction, Qt::AlignRight | Qt::AlignVCenter,
                                                   QSize(trailWidth, std::min(height, itemHeight(trail, trailWidth))),
                                                   rect));
            return;
        }
        // Reached when the items are stacked, and also when just one of them is visible, whatever
        // the width. Each item gets its own strip of the row, and y moves past it and the spacing.
        int y = rect.top();
        for (QLayoutItem *item : items) {
            const int width = stackedWidth(item, rect.width());
            const int height = itemHeight(item, width);
            item->setGeometry(QStyle::alignedRect(direction,
                                                  (m_stacksTrailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop,
                                                  QSize(width, height), QRect(rect.left(), y, rect.width(), height)));
            y += height + m_stackSpacing;
        }
    }

private:
    // A widget item counts as empty while its widget is hidden, so a hidden control takes neither
    // width nor a gap, and the other one is laid out alone.
    QList<QLayoutItem *> shown() const
    {
        QList<QLayoutItem *> items;
        for (QLayoutItem *item : m_items) {
            if (!item->isEmpty())
                items.append(item);
        }
        return items;
    }
    int oneLineWidth() const
    {
        const QList<QLayoutItem *> items = shown();
        int width = 0;
        for (QLayoutItem *item : items)
            width += item->sizeHint().width();
        return width + (items.size() == 2 ? m_gap : 0);
    }
    int stackedWidth(QLayoutItem *item, int width) const
    {
        // Compares with the first item held, not the first one visible, so a trail left alone does
        // not stretch in the lead's place.
        if (m_leadStretches && item == m_items.value(0))
            return std::max(width, item->minimumSize().width());
        // Takes the preferred width, cut to the row but never below the item's minimum. With a
        // minimum of 60 and a hint of 120, a row of 200 gives 120, one of 90 gives 90 and one of
        // 40 gives 60, which overhangs.
        return std::max(item->minimumSize().width(), std::min(width, item->sizeHint().width()));
    }
    static int itemHeight(QLayoutItem *item, int width)
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }

    QList<QLayoutItem *> m_items;
    int m_gap;
    int m_stackSpacing;
    bool m_leadStretches;
    bool m_stacksTrailing;
    bool m_twoLines = false;
};

QLabel *characterEditText(const QString &text, TextStyle style, QWidget *parent,
                          std::optional<QFont::Weight> weight = std::nullopt, bool secondary = false)
{
    auto *label = new WordWrapLabel(parent);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight);
    if (secondary)
        setSecondaryTextColor(label);
    return label;
}

// A symbol beside a wrapping text; the row is hidden until it has something to say.
QWidget *characterEditNote(const QString &symbol, QLabel *&text, std::optional<TextStyle> style, bool secondary,
                           QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolLabel(symbol, 16, row), 0, Qt::AlignTop);
    // The label goes back through the reference parameter, so the caller's member points at the
    // text while the returned row is what gets shown or hidden.
    text = new WordWrapLabel(row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    if (style)
        ScaledTextStyleFont::apply(*text, *style);
    if (secondary)
        setSecondaryTextColor(text);
    layout->addWidget(text, 1);
    row->hide();
    return row;
}

QPushButton *characterEditButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    // In a dialog, push buttons are auto-default unless told otherwise, and the one with the focus
    // would become the default button. Turning that off leaves Save, set in buildFooter, as the
    // default.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

// One to five lines as the text wraps; a scroll bar only beyond five.
void fitCharacterProfileField(QPlainTextEdit &field)
{
    fitPlainTextFieldHeight(field, 1, 5);
}

QString characterEditKey(StoryCharacterValueEdit::Scope scope, const QString &key)
{
    // The scope comes first, so the same axis key can exist in several boxes without clashing.
    // With an empty key the result is the common prefix of all rows of that scope, which
    // rebuildGuardRows uses to find them.
    return StoryCharacterValueEdit::rawValue(scope) + u'\n' + key;
}

} // namespace

QString StoryCharacterEditView::profileFieldLabel(const QString &field)
{
    // These keys need fixed wording: the general rule below lowers the whole key first, so
    // "bodyType" would come out as "Bodytype".
    static const QHash<QString, QString> labels{
        {u"look"_s, u"Appearance"_s},
        {u"bodyType"_s, u"Body type"_s},
        {u"portraitBg"_s, u"Portrait background"_s},
        {u"portraitAngle"_s, u"Portrait angle"_s},
        {u"specialLabel"_s, u"Ability name"_s},
        {u"specialDesc"_s, u"Ability description"_s},
    };
    if (const auto found = labels.constFind(field); found != labels.cend())
        return *found;
    // Each word capitalised, the rest of it in lower case.
    QString label = field.toLower();
    // A word starts after any character that is neither a letter nor a digit. So "hair_color"
    // becomes "Hair_Color", and "2nd look" becomes "2nd Look", because the digit already counts as
    // the start of its word.
    bool wordStart = true;
    for (QChar &c : label) {
        if (wordStart && c.isLetter())
            c = c.toUpper();
        wordStart = !c.isLetterOrNumber();
    }
    return label;
}

// The phrase is appended to the accessible names of fields and Clear buttons, so that axes with
// the same label in different boxes can be told apart when read aloud.
QString StoryCharacterEditView::scopePhrase(Scope scope, const QString &name)
{
    switch (scope) {
    case Scope::personal:
        return u"personal state"_s;
    case Scope::towardPlayer:
        return name + u" toward you"_s;
    case Scope::fromPlayer:
        return u"you toward "_s + name;
    case Scope::topicGuard:
        return u"Guard topic"_s;
    }
    return {};
}

// The character is moved into m_character and the draft is copied from that member, not from the
// emptied parameter, so m_character has to be initialised before m_draft. m_character keeps the
// values the sheet opened with, while edits go to the draft alone.
StoryCharacterEditView::StoryCharacterEditView(StoryCharacterPresentation character, bool canSave,
                                               bool editsStartingSetup, Save onSave, std::function<void()> onCancel,
                                               QWidget *parent)
    : QDialog(parent)
    , m_character(std::move(character))
    , m_canSave(canSave)
    , m_editsStartingSetup(editsStartingSetup)
    , m_policyAvailable(StoryCharacterEditPolicy::isAvailable())
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
    , m_draft(m_character)
{
    setObjectName(u"story-character-editor"_s);
    setWindowTitle(u"Edit "_s + m_character.name);
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto *topDivider = new QFrame(this);
    topDivider->setFrameShape(QFrame::HLine);
    topDivider->setFrameShadow(QFrame::Plain);
    topDivider->setForegroundRole(QPalette::Mid);
    layout->addWidget(topDivider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"story-character-editor-scroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(m_scroll);
    auto *boxes = new QVBoxLayout(content);
    boxes->setContentsMargins(20, 20, 20, 20);
    boxes->setSpacing(20);
    boxes->addWidget(buildIdentityBox(content));
    boxes->addWidget(buildValueBox(u"Personal state"_s, Scope::personal, m_character.personal, content));
    // The protagonist gets no relationship boxes, so valueField, clearButton and rangeLine return
    // null for those two scopes.
    if (!m_character.isProtagonist) {
        boxes->addWidget(
            buildValueBox(m_character.name + u" toward you"_s, Scope::towardPlayer, m_character.towardPlayer, content));
        boxes->addWidget(
            buildValueBox(u"You toward "_s + m_character.name, Scope::fromPlayer, m_character.fromPlayer, content));
    }
    // When a starting setup is edited, the Guard controls are not created. rebuildGuardRows,
    // guardTopicsShown and addGuardTopic therefore test their pointers before using them.
    if (!m_editsStartingSetup)
        boxes->addWidget(buildGuardBox(content));
    // Takes up spare height, so the boxes stay together at the top when the sheet is taller than
    // its content.
    boxes->addStretch(1);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);

    auto *bottomDivider = new QFrame(this);
    bottomDivider->setFrameShape(QFrame::HLine);
    bottomDivider->setFrameShadow(QFrame::Plain);
    bottomDivider->setForegroundRole(QPalette::Mid);
    layout->addWidget(bottomDivider);
    layout->addWidget(buildFooter());

    // Both calls use widgets made by the builders above, and refreshFooter needs the footer in
    // particular, so neither can move further up.
    refreshPortrait();
    refreshFooter();
    resize(620, 650);
}

StoryCharacterEditView::~StoryCharacterEditView() = default;

QWidget *StoryCharacterEditView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    m_heading = characterEditText(u"Edit "_s + m_character.name, TextStyle::title2, header, QFont::DemiBold);
    m_heading->setObjectName(u"story-character-heading"_s);
    layout->addWidget(m_heading);
    m_subtitle = characterEditText(
        m_editsStartingSetup
            ? u"Starting setup for this draft. Saved copies and other stories stay independent."_s
            : u"From this scene forward. Earlier scenes, starting setup and saved copies stay independent."_s,
        TextStyle::callout, header, std::nullopt, true);
    m_subtitle->setObjectName(u"story-character-subtitle"_s);
    layout->addWidget(m_subtitle);
    if (!m_character.caption.isEmpty()) {
        QLabel *caption = characterEditText(m_character.caption, TextStyle::caption, header, std::nullopt, true);
        caption->setObjectName(u"story-character-caption"_s);
        layout->addWidget(caption);
    }
    return header;
}

// Callers cast box->layout() to QVBoxLayout, so the layout made here has to stay of that type.
// Boxes are looked up by title through groupBox, so titles must differ within the sheet; the
// relationship titles include the character's name.
QGroupBox *StoryCharacterEditView::makeGroupBox(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    ScaledTextStyleFont::apply(*box, TextStyle::body);
    m_groupBoxes.insert(title, box);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    return box;
}

QWidget *StoryCharacterEditView::buildIdentityBox(QWidget *parent)
{
    const QString title = u"Identity and appearance"_s;
    auto *box = makeGroupBox(title, parent);
    auto *layout = static_cast<QVBoxLayout *>(box->layout());
    layout->setSpacing(12);
    layout->addWidget(characterEditText(u"Name: "_s + m_character.name, TextStyle::headline, box));
    layout->addWidget(characterEditText(u"The name stays anchored to this run so recorded references remain valid."_s,
                                        TextStyle::caption, box, std::nullopt, true));

    for (const QString &field : m_draft.editableFields()) {
        const QString label = profileFieldLabel(field);
        auto *row = new QVBoxLayout;
        row->setSpacing(4);
        row->addWidget(characterEditText(label, TextStyle::caption, box, QFont::DemiBold));
        // The text is set before textChanged is connected below. Otherwise filling the field would
        // call setErrorMessage, and through it refreshFooter, before the footer's widgets exist.
        auto *edit = new QPlainTextEdit(m_draft.profile.value(field), box);
        edit->setObjectName(u"story-character-profile-"_s + field);
        edit->setPlaceholderText(label);
        edit->setAccessibleName(label);
        ScaledTextStyleFont::apply(*edit, TextStyle::body);
        // Tab moves on to the next control instead of typing a tab character into the text.
        edit->setTabChangesFocus(true);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets eventFilter see Return before the field turns it into a new line.
        edit->installEventFilter(this);
        // Wrapping can change the height without any change of text, for example when the sheet is
        // resized, so the fit also follows the layout's document size.
        connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, edit,
                [edit] { fitCharacterProfileField(*edit); });
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, field] {
            fitCharacterProfileField(*edit);
            // An emptied field stores the empty text; the key stays.
            m_draft.profile.insert(field, edit->toPlainText());
            setErrorMessage(std::nullopt);
        });
        fitCharacterProfileField(*edit);
        m_profileFields.insert(field, edit);
        row->addWidget(edit);
        layout->addLayout(row);
    }

    m_choosePortrait = characterEditButton(u"Choose portrait…"_s, box);
    m_choosePortrait->setObjectName(u"story-character-choose-portrait"_s);
    m_choosePortrait->setIcon(symbolIcon(u"photo"_s));
    connect(m_choosePortrait, &QPushButton::clicked, this, &StoryCharacterEditView::choosePortrait);
    layout->addWidget(m_choosePortrait, 0, Qt::AlignLeft);

    m_removePortrait = new WrappingCheckBox(u"Remove current portrait"_s, box);
    m_removePortrait->setObjectName(u"story-character-remove-portrait"_s);
    ScaledTextStyleFont::apply(*m_removePortrait, TextStyle::body);
    // Removing the portrait and choosing a new one exclude each other: ticking the box drops the
    // chosen file, and portraitPicked clears the flag in turn.
    connect(m_removePortrait, &QCheckBox::toggled, this, [this](bool removes) {
        m_draft.removesPortrait = removes;
        if (removes)
            m_draft.portraitFileURL.reset();
        refreshPortrait();
        refreshFooter();
    });
    layout->addWidget(m_removePortrait);

    m_selectedRow = new QWidget(box);
    auto *selected = new QVBoxLayout(m_selectedRow);
    selected->setContentsMargins(0, 0, 0, 0);
    selected->setSpacing(8);
    auto *selectedLine = new QHBoxLayout;
    selectedLine->setSpacing(6);
    selectedLine->addWidget(new SymbolLabel(u"photo.badge.checkmark"_s, 14, m_selectedRow), 0, Qt::AlignTop);
    m_selectedPortrait = characterEditText(QString(), TextStyle::caption, m_selectedRow);
    m_selectedPortrait->setObjectName(u"story-character-selected-portrait"_s);
    selectedLine->addWidget(m_selectedPortrait, 1);
    selected->addLayout(selectedLine);
    m_keepPortrait = characterEditButton(u"Keep current portrait"_s, m_selectedRow);
    m_keepPortrait->setObjectName(u"story-character-keep-portrait"_s);
    // Dropping the chosen file is enough to go back to the current portrait: removesPortrait was
    // already cleared when the file was picked.
    connect(m_keepPortrait, &QPushButton::clicked, this, [this] {
        m_draft.portraitFileURL.reset();
        refreshPortrait();
        refreshFooter();
        // The button goes with the file: the focus returns to the picker's button.
        m_choosePortrait->setFocus(Qt::OtherFocusReason);
    });
    selected->addWidget(m_keepPortrait, 0, Qt::AlignLeft);
    layout->addWidget(m_selectedRow);
    return box;
}

// The rows supply the keys, labels and limits; the text in each field comes from the draft,
// through makeValueRow.
QWidget *StoryCharacterEditView::buildValueBox(const QString &title, Scope scope,
                                               const QList<StoryAxisPresentation> &rows, QWidget *parent)
{
    auto *box = makeGroupBox(title, parent);
    auto *layout = static_cast<QVBoxLayout *>(box->layout());
    layout->setSpacing(12);
    for (const StoryAxisPresentation &row : rows)
        layout->addWidget(makeValueRow(scope, row, box));
    return box;
}

QWidget *StoryCharacterEditView::buildGuardBox(QWidget *parent)
{
    const QString title = u"Guard by topic"_s;
    auto *box = makeGroupBox(title, parent);
    auto *layout = static_cast<QVBoxLayout *>(box->layout());
    layout->setSpacing(10);
    layout->addWidget(characterEditText(u"Blank means not recorded. Clearing a topic leaves general Guard unchanged."_s,
                                        TextStyle::caption, box, std::nullopt, true));
    m_guardRows = new QWidget(box);
    m_guardRowsLayout = new QVBoxLayout(m_guardRows);
    m_guardRowsLayout->setContentsMargins(0, 0, 0, 0);
    m_guardRowsLayout->setSpacing(10);
    layout->addWidget(m_guardRows);
    // Runs while m_newTopic is still null, so the Tab chain is left alone here. The container's
    // place above the new-topic line already gives the right order at first.
    rebuildGuardRows();

    auto *line = new QWidget(box);
    m_newTopic = new QLineEdit(line);
    m_newTopic->setObjectName(u"story-character-new-topic"_s);
    m_newTopic->setPlaceholderText(u"New topic"_s);
    m_newTopic->setAccessibleName(u"New Guard topic"_s);
    ScaledTextStyleFont::apply(*m_newTopic, TextStyle::body);
    m_addTopic = characterEditButton(u"Add topic"_s, line);
    m_addTopic->setObjectName(u"story-character-add-topic"_s);
    m_addTopic->setEnabled(false);
    // Typing a topic leaves the footer's message alone.
    connect(m_newTopic, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_addTopic->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_addTopic, &QPushButton::clicked, this, &StoryCharacterEditView::addGuardTopic);
    // The topic field is the lead and stretches, so it fills the line beside the button or takes
    // the full width when the button drops below it.
    new CharacterEditFitRow(m_newTopic, m_addTopic, 6, 6, true, false, line);
    layout->addWidget(line);
    return box;
}

// Serves both the fixed axes and the Guard topics. Controls are filed under scope and key in the
// lookup maps, and a row that does not allow clearing has no entry in m_clearButtons.
QWidget *StoryCharacterEditView::makeValueRow(Scope scope, const StoryAxisPresentation &row, QWidget *parent)
{
    const QString phrase = scopePhrase(scope, m_character.name);
    const QString id = characterEditKey(scope, row.key);
    auto *widget = new QWidget(parent);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(characterEditText(row.label, TextStyle::caption, widget, QFont::DemiBold));

    auto *line = new QHBoxLayout;
    // A key the draft does not hold reads as empty text, so the field shows its placeholder.
    auto *field = new QLineEdit(draftTexts(scope).value(row.key), widget);
    field->setObjectName(u"story-character-value"_s);
    // All value fields share one object name; this property tells them apart, and guardTopicsShown
    // reads the topic back from it.
    field->setProperty("tessaryAxisKey", row.key);
    field->setPlaceholderText(u"Not recorded"_s);
    ScaledTextStyleFont::apply(*field, TextStyle::body);
    field->setAccessibleName(row.label + u", "_s + phrase);
    // The key is captured by copy because row is a reference, and for a Guard topic it refers to a
    // local variable of the loop in rebuildGuardRows that is gone once the row is built.
    connect(field, &QLineEdit::textChanged, this,
            [this, scope, key = row.key](const QString &text) { editValue(scope, key, text); });
    line->addWidget(field, 1);
    m_valueFields.insert(id, field);
    if (row.allowsClear) {
        QPushButton *clear = characterEditButton(u"Clear"_s, widget);
        clear->setObjectName(u"story-character-clear"_s);
        clear->setAccessibleName(u"Clear "_s + row.label + u", "_s + phrase);
        // The draft is not touched here directly: emptying the field emits textChanged, and
        // editValue then stores the empty text. On a field that is already empty the button only
        // moves the focus.
        connect(clear, &QPushButton::clicked, field, [field] {
            field->setText(QString());
            field->setFocus(Qt::OtherFocusReason);
        });
        line->addWidget(clear);
        m_clearButtons.insert(id, clear);
    }
    layout->addLayout(line);

    QString range = storyNumberText(row.minimum) + u" to "_s + storyNumberText(row.maximum);
    if (row.allowsClear)
        range += u"; blank means not recorded"_s;
    QLabel *rangeLabel = characterEditText(range, TextStyle::caption, widget, std::nullopt, true);
    layout->addWidget(rangeLabel);
    m_rangeLines.insert(id, rangeLabel);
    return widget;
}

// Deletes and remakes all topic rows from the draft, so values already typed survive. Because the
// widgets are deleted at once, this must not run from a signal of a control inside one of the
// rows; addGuardTopic comes from a button outside them.
void StoryCharacterEditView::rebuildGuardRows()
{
    if (!m_guardRowsLayout)
        return;
    // Each item leaves the layout before its widget is deleted. Otherwise the layout would notice
    // the lost child and delete the item itself, and the next line would delete it a second time.
    while (QLayoutItem *item = m_guardRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString prefix = characterEditKey(Scope::topicGuard, QString());
    // The widgets behind these entries have just been deleted, so entries left in place would make
    // valueField and its siblings return dangling pointers. The prefix limits this to Guard rows,
    // and erase returns the next iterator, so nothing is skipped.
    const auto forgetGuardRows = [&prefix](auto &controls) {
        for (auto it = controls.begin(); it != controls.end();)
            it = it.key().startsWith(prefix) ? controls.erase(it) : std::next(it);
    };
    forgetGuardRows(m_valueFields);
    forgetGuardRows(m_clearButtons);
    forgetGuardRows(m_rangeLines);
    // QMap keeps the topics in plain text order, capitals first.
    for (auto it = m_draft.guardScopes.cbegin(); it != m_draft.guardScopes.cend(); ++it) {
        // The topic serves as both key and label. Every topic has limits of 0 and 100 and can be
        // cleared.
        const StoryAxisPresentation row{it.key(), it.key(), std::nullopt, 0, 100, true};
        m_guardRowsLayout->addWidget(makeValueRow(Scope::topicGuard, row, m_guardRows));
    }
    // Hiding the empty container also removes the layout spacing around it.
    m_guardRows->setVisible(!m_draft.guardScopes.isEmpty());
    // Rows made after the sheet would otherwise come last in its Tab chain, after Save: the chain
    // follows the sheet's controls as they are laid out.
    if (!m_newTopic)
        return;
    QWidget *previous = nullptr;
    // The search lists a parent before its children and siblings in the order they were added. New
    // rows sit inside m_guardRows, which was made before the new-topic line, so with topics A and
    // B the chain runs A's field, A's Clear, B's field, B's Clear, then the new-topic field.
    for (QWidget *control : findChildren<QWidget *>()) {
        // Skips what Tab cannot reach, and controls that belong to another window, such as an open
        // portrait picker, which is a child of this sheet too.
        if (!(control->focusPolicy() & Qt::TabFocus) || control->window() != this)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// The policy and not-ready notes get their fixed texts here and are later only shown or hidden.
// The validation note is the one whose text refreshFooter changes.
QWidget *StoryCharacterEditView::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    m_validationRow = characterEditNote(u"exclamationmark.triangle"_s, m_validation, std::nullopt, true, footer);
    m_validation->setObjectName(u"story-character-save-error"_s);
    layout->addWidget(m_validationRow);
    m_policyRow = characterEditNote(u"exclamationmark.triangle"_s, m_policyNote, TextStyle::caption, false, footer);
    m_policyNote->setObjectName(u"story-character-policy-unavailable"_s);
    m_policyNote->setText(StoryCharacterEditPolicy::unavailableMessage());
    layout->addWidget(m_policyRow);
    m_notReadyRow = characterEditNote(u"pause.circle"_s, m_notReady, TextStyle::caption, false, footer);
    m_notReady->setObjectName(u"story-character-not-ready"_s);
    m_notReady->setText(u"This edit is no longer ready to save. Return to the story and reopen it after any current "
                        "work finishes."_s);
    layout->addWidget(m_notReadyRow);

    auto *buttons = new QWidget(footer);
    m_cancel = characterEditButton(u"Cancel"_s, buttons);
    m_cancel->setObjectName(u"story-character-cancel"_s);
    connect(m_cancel, &QPushButton::clicked, this, &StoryCharacterEditView::reject);
    auto *saveGroup = new QWidget(buttons);
    auto *saveLayout = new QHBoxLayout(saveGroup);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    saveLayout->setSpacing(10);
    m_progress = new QProgressBar(saveGroup);
    // Equal limits make the bar a busy indicator, since the progress of a save is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(48);
    m_progress->setAccessibleName(u"Saving"_s);
    m_progress->hide();
    saveLayout->addWidget(m_progress);
    m_save = characterEditButton(u"Save Changes"_s, saveGroup);
    m_save->setObjectName(u"story-character-save"_s);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &StoryCharacterEditView::save);
    saveLayout->addWidget(m_save);
    // The progress bar shares the trailing group with Save, so the two move together. While it
    // shows, the group's preferred width grows by up to 58, the bar's 48 plus the spacing of 10,
    // which can be enough to send the row onto two lines.
    new CharacterEditFitRow(m_cancel, saveGroup, 12, 12, false, true, buttons);
    layout->addWidget(buttons);
    return footer;
}

// Returns the draft's own map, so inserting through the reference edits the draft.
QMap<QString, QString> &StoryCharacterEditView::draftTexts(Scope scope)
{
    switch (scope) {
    case Scope::personal:
        return m_draft.personal;
    case Scope::towardPlayer:
        return m_draft.towardPlayer;
    case Scope::fromPlayer:
        return m_draft.fromPlayer;
    case Scope::topicGuard:
        break;
    }
    return m_draft.guardScopes;
}

// Stores the text as typed, even when it is not a usable number. The refresh that follows checks
// it through valueEdits, so a half-typed value shows a message but is not lost.
void StoryCharacterEditView::editValue(Scope scope, const QString &key, const QString &text)
{
    draftTexts(scope).insert(key, text);
    setErrorMessage(std::nullopt);
}

// Passing null drops the stored message only. The footer can still show an error afterwards,
// because refreshFooter then asks the draft itself.
void StoryCharacterEditView::setErrorMessage(const std::optional<QString> &message)
{
    // A refusal of something the player just did is said again even when it reads the same.
    if (message)
        m_spokenMessage.clear();
    m_errorMessage = message;
    refreshFooter();
}

std::optional<QString> StoryCharacterEditView::validationMessage() const
{
    // A stored message, such as a failed save or a refused topic, takes precedence over what the
    // draft's own check would say.
    if (m_errorMessage)
        return m_errorMessage;
    try {
        // Called just for the exception it throws on an invalid draft; the edits it returns are
        // not used.
        m_draft.valueEdits();
    } catch (const StoryCharacterEditError &error) {
        return error.message();
    }
    return std::nullopt;
}

bool StoryCharacterEditView::isCurrent() const
{
    return m_canSave && m_draft.characterID == m_character.id;
}

// A stored error message does not disable Save, so after a failed save the player can try again
// without changing anything.
bool StoryCharacterEditView::isSaveEnabled() const
{
    if (!isCurrent() || !m_policyAvailable || m_saving)
        return false;
    try {
        m_draft.valueEdits();
    } catch (const StoryCharacterEditError &) {
        return false;
    }
    return true;
}

// Can change while the sheet is open. Turning it off disables Save and shows the not-ready note,
// but does not stop a save already running.
void StoryCharacterEditView::setCanSave(bool canSave)
{
    if (m_canSave == canSave)
        return;
    m_canSave = canSave;
    refreshFooter();
}

void StoryCharacterEditView::setPolicyAvailable(bool available)
{
    m_policyAvailable = available;
    refreshFooter();
}

QLineEdit *StoryCharacterEditView::valueField(Scope scope, const QString &key) const
{
    return m_valueFields.value(characterEditKey(scope, key));
}

QPushButton *StoryCharacterEditView::clearButton(Scope scope, const QString &key) const
{
    return m_clearButtons.value(characterEditKey(scope, key));
}

QLabel *StoryCharacterEditView::rangeLine(Scope scope, const QString &key) const
{
    return m_rangeLines.value(characterEditKey(scope, key));
}

// Reads the rows from the layout, not the draft, so it reports what is on the sheet, in the order
// shown. The list is empty when the sheet has no Guard box.
QStringList StoryCharacterEditView::guardTopicsShown() const
{
    QStringList topics;
    if (!m_guardRowsLayout)
        return topics;
    for (int i = 0; i < m_guardRowsLayout->count(); ++i) {
        const QWidget *row = m_guardRowsLayout->itemAt(i)->widget();
        if (const auto *field = row ? row->findChild<QLineEdit *>() : nullptr)
            topics.append(field->property("tessaryAxisKey").toString());
    }
    return topics;
}

QFileDialog *StoryCharacterEditView::portraitPicker() const
{
    return m_picker;
}

QWidget *StoryCharacterEditView::groupBox(const QString &title) const
{
    return m_groupBoxes.value(title);
}

void StoryCharacterEditView::refreshPortrait()
{
    // The flag is tested as well as the reference, so a box that is ticked stays visible and can
    // be unticked.
    const bool showsToggle = m_character.portraitReference.has_value() || m_draft.removesPortrait;
    m_removePortrait->setVisible(showsToggle);
    if (m_removePortrait->isChecked() != m_draft.removesPortrait) {
        // setChecked would emit toggled, whose handler writes to the draft and calls this method
        // again. Blocking it lets the box follow the draft silently, as when portraitPicked has
        // just cleared the flag.
        const QSignalBlocker blocker(m_removePortrait);
        m_removePortrait->setChecked(m_draft.removesPortrait);
    }
    if (m_draft.portraitFileURL) {
        const QString file = QFileInfo(m_draft.portraitFileURL->path()).fileName();
        m_selectedPortrait->setText(u"Selected "_s + file + u"; imported on Save"_s);
    }
    m_selectedRow->setVisible(m_draft.portraitFileURL.has_value());
}

void StoryCharacterEditView::refreshFooter()
{
    const std::optional<QString> message = validationMessage();
    // With no message the old text stays in the label, which its row then hides.
    if (message && m_validation->text() != *message)
        m_validation->setText(*message);
    m_validationRow->setVisible(message.has_value());
    // Said once when it appears or changes, not at every key typed.
    if (const QString shown = message.value_or(QString()); shown != m_spokenMessage) {
        // When the message goes away this becomes empty, so the same message is announced again if
        // it comes back later.
        m_spokenMessage = shown;
        AccessibilityAnnouncement::post(*this, shown);
    }
    m_policyRow->setVisible(!m_policyAvailable);
    m_notReadyRow->setVisible(!isCurrent());
    m_progress->setVisible(m_saving);
    m_save->setEnabled(isSaveEnabled());
}

void StoryCharacterEditView::save()
{
    // Checked here as well as on the button, because eventFilter calls this directly when Return
    // is pressed in a profile field, even while Save is disabled.
    if (!isCurrent() || m_saving)
        return;
    try {
        m_draft.valueEdits();
    } catch (const StoryCharacterEditError &) {
        return;
    }
    m_saving = true;
    m_errorMessage.reset();
    refreshFooter();
    // The draft is passed by value, so typing during the save does not change what is being saved.
    // The raised generation marks this attempt as the one whose result counts.
    startDetached(runSave(m_draft, ++m_saveGeneration));
}

QCoro::Task<> StoryCharacterEditView::runSave(StoryCharacterEditDraft draft, quint64 generation)
{
    // The sheet may go while the save runs: its outcome then goes nowhere.
    QPointer<StoryCharacterEditView> self(this);
    // Copied into the coroutine, because the member may be destroyed with the sheet while the call
    // is still suspended.
    Save onSave = m_onSave;
    // Holds three outcomes: true for saved, false for not saved, and null when a TessaryError
    // supplied its own message in error.
    std::optional<bool> saved;
    QString error;
    try {
        saved = co_await onSave(std::move(draft));
    } catch (const TessaryError &failure) {
        error = failure.message();
    } catch (const std::exception &) {
        // Never read as saved.
        saved = false;
    }
    if (self)
        self->finishSave(generation, saved, error);
}

void StoryCharacterEditView::finishSave(quint64 generation, std::optional<bool> saved, const QString &error)
{
    // For example, a save starts as generation 1 and the player cancels, which makes it 2. The
    // result still carrying 1 then neither closes the sheet nor shows a message.
    if (generation != m_saveGeneration)
        return;
    m_saving = false;
    if (saved && *saved) {
        refreshFooter();
        accept();
        return;
    }
    setErrorMessage(saved ? notSavedMessage() : error);
}

// Reached from the Cancel button, and from QDialog itself on Escape or when the window is closed.
// m_cancelled is set before the callback runs, so onCancel is called once even if it leads back
// here. The callback must not delete the sheet on the spot, because QDialog::reject still runs
// after it.
void StoryCharacterEditView::reject()
{
    if (!m_cancelled) {
        m_cancelled = true;
        ++m_saveGeneration;
        m_saving = false;
        if (m_onCancel)
            m_onCancel();
    }
    QDialog::reject();
}

void StoryCharacterEditView::hideEvent(QHideEvent *event)
{
    // A save still running when the sheet goes is dropped; minimising is not going.
    if (!event->spontaneous()) {
        // Only the result is ignored from here on: nothing stops the host's callback, which may
        // still finish saving. After accept no save is pending, so the extra step has no effect.
        ++m_saveGeneration;
        m_saving = false;
    }
    QDialog::hideEvent(event);
}

void StoryCharacterEditView::choosePortrait()
{
    // One picker at a time. Nothing here resets m_picker, so opening another later relies on the
    // pointer turning null once the closed dialog has been deleted.
    if (m_picker)
        return;
    auto *picker = new QFileDialog(this, u"Choose portrait"_s);
    picker->setObjectName(u"story-character-portrait-picker"_s);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setNameFilter(u"Images (*.png *.jpg *.jpeg *.webp *.PNG *.JPG *.JPEG *.WEBP)"_s);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Back to the sheet once the picker has gone, also where no window manager gives it back.
    connect(picker, &QObject::destroyed, this, [this] {
        if (isVisible())
            activateWindow();
    });
    // The selection is read while the picker still exists, as it deletes itself after closing.
    // Cancelling passes null, which leaves the draft and the footer's message as they were.
    connect(picker, &QFileDialog::finished, this, [this, picker](int result) {
        const QList<QUrl> files = picker->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty())
            portraitPicked(files.first());
        else
            portraitPickFailed(std::nullopt);
    });
    m_picker = picker;
    // Returns at once instead of waiting for a choice; the answer arrives through finished, so the
    // connections have to be made before this call.
    picker->open();
}

void StoryCharacterEditView::portraitPicked(const QUrl &file)
{
    // Read only when saved, by the caller.
    m_draft.portraitFileURL = file;
    m_draft.removesPortrait = false;
    refreshPortrait();
    setErrorMessage(std::nullopt);
}

void StoryCharacterEditView::portraitPickFailed(const std::optional<QString> &error)
{
    if (error)
        setErrorMessage(*error);
}

void StoryCharacterEditView::addGuardTopic()
{
    const QString topic = m_newTopic ? m_newTopic->text().trimmed() : QString();
    // Topics with blank values count towards the limit too, since each one keeps its key in the
    // draft.
    if (m_draft.guardScopes.size() >= StoryCharacterEditDraft::maximumGuardTopics) {
        setErrorMessage(StoryCharacterEditError::tooManyTopics().message());
        return;
    }
    // The map itself tells capitals apart and would hold both "Money" and "money", so the
    // comparison without case is what makes the second one a duplicate.
    const bool taken =
        std::any_of(m_draft.guardScopes.keyBegin(), m_draft.guardScopes.keyEnd(),
                    [&topic](const QString &existing) { return existing.compare(topic, Qt::CaseInsensitive) == 0; });
    if (!isValidGuardTopic(topic) || taken) {
        setErrorMessage(StoryCharacterEditError::invalidTopic().message());
        return;
    }
    // The draft comes first because the rows are rebuilt from it. The empty text means that no
    // value is recorded yet.
    m_draft.guardScopes.insert(topic, QString());
    rebuildGuardRows();
    // Emits textChanged, which disables the Add topic button until something is typed again.
    m_newTopic->clear();
    setErrorMessage(std::nullopt);
    // "Add topic" disables itself: the new topic's value is what the player types next.
    if (QLineEdit *field = valueField(Scope::topicGuard, topic)) {
        field->setFocus(Qt::OtherFocusReason);
        m_scroll->ensureWidgetVisible(field);
    }
}

bool StoryCharacterEditView::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<QPlainTextEdit *>(watched);
    if (edit && event->type() == QEvent::KeyPress) {
        // Return saves, as in every other field; Shift+Return starts a new line.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            save();
            // The key is consumed even when save returns without doing anything, so a plain Return
            // adds no line to the text.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary
