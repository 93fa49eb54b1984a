/*
 * Shows a story's cast as a searchable list beside the chosen character's detail, or one of the
 * two at a time when the pane is narrow. New characters or a new search go through refilter(),
 * which remakes the rows in batches. A click goes through choose(), which stores the id, announces
 * it and moves the focus; updateLayout() then passes the character to the detail. The detail
 * rebuilds its whole content when the character's data differs, and decodes the portrait on a
 * background pool, dropping a result once a newer decode has started.
 */
#include "StoryCastView.h"

#include "BackgroundWorkPool.h"
#include "CombinedAccessibleElement.h"
#include "FittingRowLayout.h"
#include "PimbrelTheme.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"
#include "AccessibleValue.h"
#include "AppTextSizeModifier.h"
#include "StoryValueText.h"
#include "SymbolIcon.h"
#include "WorkingControl.h"
#include "SymbolLabel.h"
#include "UnicodeText.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Counts decodes started, over all details in the process. showPortrait() raises it when it queues
// one, so a portrait served from the kept image adds nothing.
std::atomic<int> castPortraitDecodings{0};

// Plain text keeps markup in a story's own words visible as typed instead of rendering it. Labels
// wrap unless the caller turns that off, as the count and the axis values do.
QLabel *castText(const QString &text, TextStyle style, QWidget *parent, std::optional<QFont::Weight> weight = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

// A centred symbol, title and optional description for a column with nothing to list.
QWidget *castEmptyState(const QString &symbol, const QString &title, const QString &description, QWidget *parent,
                        QLabel **titleLabel)
{
    auto *state = new QWidget(parent);
    auto *layout = new QVBoxLayout(state);
    layout->addStretch(1);
    layout->addWidget(new SymbolLabel(symbol, 36, state), 0, Qt::AlignHCenter);
    QLabel *heading = castText(title, TextStyle::title3, state, QFont::DemiBold);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    if (!description.isEmpty()) {
        QLabel *line = castText(description, TextStyle::body, state);
        line->setAlignment(Qt::AlignCenter);
        setSecondaryTextColor(line);
        layout->addWidget(line);
    }
    layout->addStretch(1);
    // Handed out for a title that changes later, as the list's does in refilter(); the detail's
    // state passes null because its title is fixed.
    if (titleLabel)
        *titleLabel = heading;
    return state;
}

// A titled box whose content is a column 10 points apart with 6 points of padding.
QVBoxLayout *castGroupBox(const QString &title, const QString &name, QWidget *parent, QVBoxLayout *into)
{
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAccessibleName(title);
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(10, 8, 10, 10);
    outer->setSpacing(6);
    outer->addWidget(castText(title, TextStyle::headline, box));
    auto *content = new QVBoxLayout;
    content->setContentsMargins(6, 6, 6, 6);
    // This inner column is what callers fill. Widgets added to it become children of the box,
    // whatever parent they were made with, because the layout is installed there.
    content->setSpacing(10);
    outer->addLayout(content);
    into->addWidget(box);
    return content;
}

// A character row: the whole row is the button; the chosen one sits on an accent tint, the
// focused one shows the style's focus frame.
class CastRowButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The base class is not called, so no button frame or text is drawn: what shows is the tint,
    // the focus frame and the child labels on top.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A row that has not been marked yet has no such property, which reads as false.
        // updateRowMarks() sets it and asks for the repaint.
        if (property("selectedRow").toBool()) {
            QColor tint = PimbrelTheme::accent();
            tint.setAlphaF(0.12);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
};

QWidget *castAxisRow(const StoryAxisPresentation &axis, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(u"story-axis-"_s + axis.key);
    QLabel *label = castText(axis.label, TextStyle::body, row);
    auto *value = new QWidget(row);
    auto *valueLayout = new QHBoxLayout(value);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    valueLayout->setSpacing(4);
    // The test is whether a value was recorded, not whether it is zero: a recorded 0 is shown as a
    // number in bold, while a missing one reads "Not recorded" in the secondary colour.
    const QString text = axis.value ? StoryCharacterDetail::axisValueText(*axis.value) : u"Not recorded"_s;
    auto *symbol = new SymbolLabel(axis.value ? u"number.circle"_s : u"questionmark.circle"_s, 16, value);
    symbol->setObjectName(u"story-axis-symbol"_s);
    valueLayout->addWidget(symbol);
    QLabel *valueText = castText(text, TextStyle::body, value, axis.value ? QFont::DemiBold : QFont::Normal);
    valueText->setWordWrap(false);
    valueText->setObjectName(u"story-axis-value"_s);
    if (!axis.value)
        setSecondaryTextColor(valueText);
    valueLayout->addWidget(valueText);
    new FittingRowLayout(label, value, 8, 3, row);
    // The row speaks for its parts: the label is its name and the value its description, so the
    // two are heard together.
    row->setAccessibleName(axis.label);
    row->setAccessibleDescription(text);
    makeCombinedAccessibleElement(*row);
    return row;
}

} // namespace

// ---- StoryCharacterDetail

StoryCharacterDetail::StoryCharacterDetail(PrivateImageReveals &reveals, QWidget *parent)
    : QWidget(parent)
    , m_reveals(reveals)
{
    setObjectName(u"story-character-detail"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    // The content follows the view's width, so long text wraps; with the horizontal bar off there
    // would be no way to reach anything wider.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll);
}

StoryCharacterDetail::~StoryCharacterDetail() = default;

QString StoryCharacterDetail::axisValueText(double value)
{
    // Goes through the JSON form so that an axis reads like other story values; a value with no
    // display text becomes an empty string.
    return storyDisplayText(std::optional<JSONValue>(JSONValue(value))).value_or(QString());
}

QString StoryCharacterDetail::profileLabel(const QString &key)
{
    // One key has a wording of its own: "look" is shown as "Appearance". Other keys are only
    // capitalized.
    return key == u"look"_s ? u"Appearance"_s : capitalizedWords(key);
}

QString StoryCharacterDetail::spokenConnection(const QString &text)
{
    // replace() edits in place, so it works on a copy. "A → B" is spoken as "A toward B", while
    // the label on screen keeps the arrow.
    QString spoken = text;
    return spoken.replace(u"→"_s, u"toward"_s);
}

bool StoryCharacterDetail::opensPortraitSection(const std::optional<StoryCharacterPortrait> &portrait)
{
    // Decides only whether room is made for a portrait; whether an image appears depends on the
    // decode. A portrait with nothing but a web address gets no section, since decodedPortrait()
    // reads embedded bytes and local files.
    return portrait && (portrait->data || (portrait->url && portrait->url->isLocalFile()));
}

// Embedded bytes come first and the local file is the fallback, also when the bytes are there but
// do not decode. A null image means neither worked. It runs on a worker thread, so it must keep to
// its argument and touch no widget.
QImage StoryCharacterDetail::decodedPortrait(const StoryCharacterPortrait &portrait)
{
    if (portrait.data && !portrait.data->isEmpty()) {
        // The buffer needs a byte array it can point at for as long as the reader runs, hence the
        // local copy.
        QByteArray bytes = *portrait.data;
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        // Has to be set before read(), or a photo stored sideways with an orientation tag would
        // stay sideways.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    if (portrait.url && portrait.url->isLocalFile()) {
        QImageReader reader(portrait.url->toLocalFile());
        reader.setAutoTransform(true);
        return reader.read();
    }
    return {};
}

// Describes one picture in three ways: the digest of its bytes, its address and the character's
// id. The address is added even when it is not a local file, and the id even when there is no
// portrait.
PrivateImageIdentity StoryCharacterDetail::portraitIdentity(const StoryCharacterPresentation &character)
{
    PrivateImageIdentity identity;
    if (character.portrait) {
        if (character.portrait->data && !character.portrait->data->isEmpty())
            identity.digests.insert(PrivateImageIdentity::digest(*character.portrait->data));
        if (character.portrait->url)
            identity.urls.insert(character.portrait->url->toString(QUrl::FullyEncoded));
    }
    identity.tokens.insert(character.id);
    return identity;
}

int StoryCharacterDetail::portraitDecodings()
{
    return castPortraitDecodings.load();
}

void StoryCharacterDetail::setCharacter(const StoryCharacterPresentation &character)
{
    // An equal value leaves the widgets alone, which keeps the scroll position, the selected text
    // and the focus. updateDetail() relies on this, as it calls here on every layout pass with a
    // character chosen.
    if (m_character == character)
        return;
    // New data for the same character keeps the topic list as the reader left it; another
    // character starts with it closed.
    if (!m_character || m_character->id != character.id)
        m_guardExpanded = false;
    m_character = character;
    rebuild();
}

void StoryCharacterDetail::setEditing(bool canEdit, const QString &unavailableReason)
{
    // Both values are stored even when there is no button yet, because rebuild() makes a new
    // button and calls here again to put it in the same state.
    m_canEdit = canEdit;
    m_unavailableReason = unavailableReason;
    if (m_edit) {
        // Held while the story is busy (a saved edit being written) when it has the keyboard, or
        // the sheet it opened gives it back here: Qt would hand the focus of a button turning
        // insensitive to the window's next control, the toolbar's first.
        workingControl::setWorking(*m_edit, !canEdit);
        m_edit->setToolTip(canEdit ? u"Changes only this story"_s : unavailableReason);
    }
}

void StoryCharacterDetail::setMasksImages(bool masks)
{
    // Remembered for portraits made later: rebuild() applies it to the new image before that is
    // shown.
    m_masks = masks;
    if (m_portrait)
        m_portrait->setMasked(masks);
}

// Needs m_character to be set. The new content is built completely while the old one is still in
// the scroll area, then the two are swapped, then the focus is restored and the portrait
// requested.
void StoryCharacterDetail::rebuild()
{
    const StoryCharacterPresentation &character = *m_character;
    // The window's focus (also while a sheet has the keyboard) stays on the detail's edit
    // button when the character changes under it, rather than falling to the next control.
    QWidget *remembered = window()->focusWidget();
    // These flags are read while the old widgets still exist. They tell apart an edit button that
    // had the focus and was enabled, one that had it while disabled, and focus elsewhere in the
    // content.
    const bool keepsEditFocus = m_edit && remembered == m_edit;
    const bool editCouldTakeFocus = keepsEditFocus && m_edit->isEnabled();
    const bool keepsFocus = keepsEditFocus || (m_content && m_content->isAncestorOf(remembered));
    // The old content goes with its widgets; the scroll position starts at the top again.
    m_content = new QWidget;
    // These widgets exist only for some characters, so the pointers are cleared here; otherwise
    // they would refer to the old content after it is deleted.
    m_portraitSection = nullptr;
    m_portrait = nullptr;
    m_guardToggle = nullptr;
    auto *outer = new QHBoxLayout(m_content);
    outer->setContentsMargins(0, 0, 4, 0);
    auto *column = new QVBoxLayout;
    column->setSpacing(20);
    auto *holder = new QWidget(m_content);
    // Keeps lines readable in a wide window: the column stops growing at 700 and stays at the
    // leading side.
    holder->setMaximumWidth(700);
    holder->setLayout(column);
    outer->addWidget(holder, 1, Qt::AlignTop);
    outer->addStretch(0);

    // Header: the name and caption beside the edit button, or above it when they do not fit.
    auto *header = new QWidget(holder);
    auto *identity = new QWidget(header);
    auto *identityLayout = new QVBoxLayout(identity);
    identityLayout->setContentsMargins(0, 0, 0, 0);
    identityLayout->setSpacing(5);
    m_name = castText(character.name, TextStyle::title2, identity, QFont::DemiBold);
    m_name->setObjectName(u"story-character-name"_s);
    m_name->setAccessibleName(character.name);
    m_name->setAccessibleDescription(u"Heading"_s);
    identityLayout->addWidget(m_name);
    m_caption = nullptr;
    if (!character.caption.isEmpty()) {
        m_caption = castText(character.caption, TextStyle::body, identity);
        setSecondaryTextColor(m_caption);
        identityLayout->addWidget(m_caption);
    }
    m_edit = new QPushButton(symbolIcon(u"pencil"_s), u"Edit this story"_s, header);
    m_edit->setObjectName(u"story-character-edit"_s);
    m_edit->setAccessibleName(u"Edit "_s + character.accessibilityName() + u" in this story"_s);
    ScaledTextStyleFont::apply(*m_edit, TextStyle::body);
    connect(m_edit, &QPushButton::clicked, this, [this] {
        // A held button takes no key or click, but an accessibility action still presses it.
        if (m_canEdit)
            Q_EMIT editRequested();
    });
    m_headerLayout = new FittingRowLayout(identity, m_edit, 16, 12, header);
    column->addWidget(header);
    // The button is new, so the editing state stored earlier is applied to it again.
    setEditing(m_canEdit, m_unavailableReason);

    if (opensPortraitSection(character.portrait)) {
        m_portraitSection = new QWidget(holder);
        m_portraitSection->setObjectName(u"story-character-portrait"_s);
        auto *portraitLayout = new QHBoxLayout(m_portraitSection);
        portraitLayout->setContentsMargins(0, 0, 0, 0);
        m_portrait = new PrivateMaskedImage(m_reveals, m_portraitSection);
        m_portrait->setMaximumSize(320, 300);
        m_portrait->setMasked(m_masks);
        m_portrait->setImageDescription(u"Portrait of "_s + character.accessibilityName());
        // Hidden until showPortrait() has an image for it; a failed decode leaves it hidden.
        m_portrait->hide();
        portraitLayout->addWidget(m_portrait);
        portraitLayout->addStretch(1);
        column->addWidget(m_portraitSection);
    }

    auto addAxes = [](const QList<StoryAxisPresentation> &axes, QVBoxLayout *into, QWidget *parent) {
        for (const StoryAxisPresentation &axis : axes)
            into->addWidget(castAxisRow(axis, parent));
    };
    if (!character.personal.isEmpty())
        addAxes(character.personal, castGroupBox(u"Personal state"_s, u"story-character-personal"_s, holder, column),
                holder);
    // The protagonist is the player, so there is no relationship to show in either direction. For
    // others both boxes appear even with no axes in them, unlike the personal state above.
    if (!character.isProtagonist) {
        addAxes(character.towardPlayer,
                castGroupBox(character.name + u" toward you"_s, u"story-character-toward-you"_s, holder, column),
                holder);
        addAxes(character.fromPlayer,
                castGroupBox(u"You toward "_s + character.name, u"story-character-from-you"_s, holder, column), holder);
    }
    if (!character.guardScopes.isEmpty()) {
        auto *guard = new QWidget(holder);
        guard->setObjectName(u"story-character-guard"_s);
        auto *guardLayout = new QVBoxLayout(guard);
        guardLayout->setContentsMargins(0, 0, 0, 0);
        m_guardToggle = new QToolButton(guard);
        m_guardToggle->setText(u"Guard by topic"_s);
        m_guardToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_guardToggle->setCheckable(true);
        // Set before the signal is connected further down, so restoring the earlier state does not
        // run the handler.
        m_guardToggle->setChecked(m_guardExpanded);
        m_guardToggle->setArrowType(m_guardExpanded ? Qt::DownArrow : Qt::RightArrow);
        m_guardToggle->setAutoRaise(true);
        m_guardToggle->setFocusPolicy(Qt::StrongFocus);
        ScaledTextStyleFont::apply(*m_guardToggle, TextStyle::headline);
        guardLayout->addWidget(m_guardToggle);
        auto *rows = new QWidget(guard);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(6, 8, 6, 0);
        rowsLayout->setSpacing(10);
        addAxes(character.guardScopes, rowsLayout, rows);
        rows->setVisible(m_guardExpanded);
        guardLayout->addWidget(rows);
        connect(m_guardToggle, &QToolButton::toggled, this, [this, rows](bool expanded) {
            // Kept in the detail rather than in the button, which is replaced by the next rebuild.
            m_guardExpanded = expanded;
            m_guardToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
            rows->setVisible(expanded);
        });
        column->addWidget(guard);
    }

    QVBoxLayout *identityBox =
        castGroupBox(u"Identity and current appearance"_s, u"story-character-identity"_s, holder, column);
    // The order of rows comes from this fixed list, not from the profile's own order. A key that
    // is missing and one that is blank both give an empty string and are skipped.
    for (const QString &key : StoryCharacterPresentation::profileFieldOrder()) {
        const QString value = character.profile.value(key);
        if (value.isEmpty())
            continue;
        auto *row = new QWidget(holder);
        row->setObjectName(u"story-profile-"_s + key);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(3);
        QLabel *label = castText(profileLabel(key), TextStyle::caption, row, QFont::DemiBold);
        setSecondaryTextColor(label);
        rowLayout->addWidget(label);
        QLabel *text = castText(value, TextStyle::body, row);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(text);
        identityBox->addWidget(row);
    }
    // Blank values count as nothing recorded: a profile holding just empty strings gets the note
    // below, as does a profile with no entries.
    const bool anyValue = std::any_of(character.profile.cbegin(), character.profile.cend(),
                                      [](const QString &value) { return !value.isEmpty(); });
    if (!anyValue) {
        QLabel *none = castText(u"No appearance recorded."_s, TextStyle::body, holder);
        none->setObjectName(u"story-profile-empty"_s);
        setSecondaryTextColor(none);
        identityBox->addWidget(none);
    }

    if (!character.connections.isEmpty()) {
        QVBoxLayout *links = castGroupBox(u"Named connections"_s, u"story-character-connections"_s, holder, column);
        QLabel *note = castText(u"Recorded links between people, separate from numeric relationship values."_s,
                                TextStyle::caption, holder);
        setSecondaryTextColor(note);
        links->addWidget(note);
        for (const StoryConnectionPresentation &connection : character.connections) {
            QLabel *link = castText(connection.text, TextStyle::body, holder);
            link->setObjectName(u"story-connection-"_s + connection.id);
            link->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Screen readers get the worded form; the visible text is left as recorded.
            link->setAccessibleName(spokenConnection(connection.text));
            links->addWidget(link);
        }
    }
    column->addStretch(1);

    // takeWidget() gives the old content back to the caller, so it has to be deleted here. On the
    // first build there is none, and deleting null does nothing.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(m_content);
    // The keyboard scrolls the detail through it: it says whose detail it is.
    m_scroll->setAccessibleName(character.accessibilityName());
    // Comes after the swap, because the new button joins the window only once its content is in
    // the scroll area.
    if (keepsFocus && keepsEditFocus && editCouldTakeFocus) {
        // The new button takes the keyboard, then is held as the old one was.
        m_edit->setEnabled(true);
        // A disabled widget cannot take the focus, which is why the button is enabled first, even
        // if editing is unavailable at the moment.
        m_edit->setFocus(Qt::OtherFocusReason);
        setEditing(m_canEdit, m_unavailableReason);
    } else if (keepsFocus) {
        // The focused widget went with the old content, or the edit button could not hold the
        // focus, so the scroll area takes it and the arrow keys still move the detail.
        m_scroll->setFocus(Qt::OtherFocusReason);
    }
    showPortrait();
}

void StoryCharacterDetail::showPortrait()
{
    if (!m_portrait)
        return;
    // The portrait can be read without a test: m_portrait exists only if opensPortraitSection()
    // found one. It is copied because the decode may finish after the character has changed.
    const StoryCharacterPortrait portrait = *m_character->portrait;
    const PrivateImageIdentity identity = portraitIdentity(*m_character);
    // A failed decode is remembered as well: the same portrait then matches with a null image, is
    // not tried again, stays hidden, and is still reported as settled.
    if (m_decodedFor == portrait) {
        if (!m_decoded.isNull()) {
            m_portrait->setImage(m_decoded, identity);
            m_portrait->show();
        }
        Q_EMIT portraitSettled();
        return;
    }
    // Decoded off the interface thread; a later character or portrait outdates the result.
    const quint64 generation = ++m_decodeGeneration;
    ++castPortraitDecodings;
    // A child of the detail, so it goes away with it. The signal is connected before the future is
    // set, so a decode that ends at once is not missed.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, portrait, identity] {
        watcher->deleteLater();
        // If decode 4 is still running when decode 5 starts, 4 no longer equals the counter when
        // it ends, and its image is dropped without a signal.
        if (generation != m_decodeGeneration)
            return;
        // The portrait and its image are stored together, since the check at the start of
        // showPortrait() trusts the pair.
        m_decodedFor = portrait;
        m_decoded = watcher->result();
        // The widget may be gone by now: a character without a portrait clears it but starts no
        // decode. The image is kept all the same for a later return.
        if (m_portrait && !m_decoded.isNull()) {
            m_portrait->setImage(m_decoded, identity);
            m_portrait->show();
        }
        Q_EMIT portraitSettled();
    });
    // The worker gets its own copy of the portrait and nothing of this widget, so the detail may
    // be destroyed while it runs.
    watcher->setFuture(QtConcurrent::run(backgroundWorkPool(), [portrait] { return decodedPortrait(portrait); }));
}

// ---- StoryCastView

StoryCastView::StoryCastView(PrivateImageReveals &reveals, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"story-cast-pane"_s);
    // The reader's header takes what room it needs first; a short window clips the pane, not it.
    setMinimumHeight(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    QLabel *title = castText(u"Cast"_s, TextStyle::title2, this, QFont::DemiBold);
    title->setWordWrap(false);
    title->setAccessibleDescription(u"Heading"_s);
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    m_count = castText(countLine(0, 0), TextStyle::caption, this);
    m_count->setObjectName(u"story-cast-count"_s);
    m_count->setWordWrap(false);
    setSecondaryTextColor(m_count);
    header->addWidget(m_count, 0, Qt::AlignBaseline);
    layout->addLayout(header);

    auto *body = new QHBoxLayout;
    body->setSpacing(20);
    layout->addLayout(body, 1);

    m_listColumn = new QWidget(this);
    m_listColumn->setObjectName(u"story-cast-list"_s);
    auto *listLayout = new QVBoxLayout(m_listColumn);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    m_search = new QLineEdit(m_listColumn);
    m_search->setObjectName(u"story-cast-search"_s);
    m_search->setPlaceholderText(u"Search cast"_s);
    m_search->setAccessibleName(u"Search cast"_s);
    m_search->setClearButtonEnabled(true);
    ScaledTextStyleFont::apply(*m_search, TextStyle::body);
    // Runs on each change of the text, including the clear button, and remakes the rows every
    // time.
    connect(m_search, &QLineEdit::textChanged, this, &StoryCastView::refilter);
    listLayout->addWidget(m_search);
    m_listScroll = new QScrollArea(m_listColumn);
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the focus; the list scrolls to the focused one.
    m_listScroll->setFocusPolicy(Qt::NoFocus);
    auto *rowsHolder = new QWidget;
    m_rowsLayout = new QVBoxLayout(rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    // This stretch stays the last item and holds the rows at the top; buildMoreRows() inserts in
    // front of it.
    m_rowsLayout->addStretch(1);
    m_listScroll->setWidget(rowsHolder);
    // Rows are made in batches: more when the list scrolls near its end, and while the rows made
    // do not yet fill the view.
    auto nearEnd = [this] {
        // With a maximum of 1000 the next batch is made from 800 on. While the rows do not fill
        // the view the maximum is 0, and 0 >= -200 holds, so each change of range asks for more
        // until there is enough to scroll or no character is left.
        const QScrollBar *bar = m_listScroll->verticalScrollBar();
        if (bar->value() >= bar->maximum() - 200)
            buildMoreRows();
    };
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, nearEnd);
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, nearEnd);
    listLayout->addWidget(m_listScroll, 1);
    // Shares the column with the list; refilter() shows one and hides the other.
    m_emptyList =
        castEmptyState(u"person.crop.rectangle.stack"_s, u"No characters recorded"_s, {}, m_listColumn, &m_emptyTitle);
    m_emptyTitle->setObjectName(u"story-cast-empty-title"_s);
    listLayout->addWidget(m_emptyList, 1);
    body->addWidget(m_listColumn);

    m_divider = new QFrame(this);
    static_cast<QFrame *>(m_divider)->setFrameShape(QFrame::VLine);
    body->addWidget(m_divider);

    m_detailColumn = new QWidget(this);
    auto *detailLayout = new QVBoxLayout(m_detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(12);
    m_back = new QPushButton(symbolIcon(u"chevron.left"_s), u"All characters"_s, m_detailColumn);
    m_back->setObjectName(u"story-cast-back"_s);
    m_back->setFlat(true);
    ScaledTextStyleFont::apply(*m_back, TextStyle::body);
    connect(m_back, &QPushButton::clicked, this, [this] { choose(std::nullopt); });
    detailLayout->addWidget(m_back, 0, Qt::AlignLeft);
    m_detailStack = new QStackedWidget(m_detailColumn);
    m_chooseState = castEmptyState(u"person.text.rectangle"_s, u"Choose a character"_s,
                                   u"Inspect recorded identity, state and relationships."_s, m_detailStack, nullptr);
    m_chooseState->setObjectName(u"story-cast-choose"_s);
    m_detailStack->addWidget(m_chooseState);
    m_detail = new StoryCharacterDetail(reveals, m_detailStack);
    m_detailStack->addWidget(m_detail);
    // The character is looked up when the button is pressed, so the signal carries the newest
    // data, and nothing is sent if the character is gone.
    connect(m_detail, &StoryCharacterDetail::editRequested, this, [this] {
        if (const StoryCharacterPresentation *character = selectedCharacter())
            Q_EMIT editRequested(*character);
    });
    detailLayout->addWidget(m_detailStack, 1);
    body->addWidget(m_detailColumn, 1);

    // The text scale is part of the width test, so a change of text size can switch between the
    // wide and the narrow form without a resize.
    if (AppTextSizeModifier *modifier = AppTextSizeModifier::find(*this))
        connect(modifier, &AppTextSizeModifier::textScaleChanged, this, &StoryCastView::updateLayout);
    // Has to come last: it runs through the rows, the count, the layout and the detail, and uses
    // nearly every widget made above.
    refilter();
}

QList<StoryCharacterPresentation> StoryCastView::filteredCharacters(const QList<StoryCharacterPresentation> &characters,
                                                                    const QString &query)
{
    // A query of nothing but spaces counts as none and returns the whole cast in its own order.
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return characters;
    QList<StoryCharacterPresentation> kept;
    for (const StoryCharacterPresentation &character : characters) {
        // The fields are joined with spaces and the query is sought as one phrase. With the name
        // "Mira" and the caption "Pilot", "mira pilot" is found across the two, but "pilot mira"
        // is not.
        QStringList fields{character.name, character.caption};
        for (const QString &value : character.profile)
            fields.append(value);
        if (unicodetext::containsText(fields.join(u' '), trimmed,
                                      unicodetext::TextMatch::caseInsensitive
                                          | unicodetext::TextMatch::diacriticInsensitive))
            kept.append(character);
    }
    return kept;
}

bool StoryCastView::isWideLayout(double width, double textScale)
{
    // Larger text asks for a wider pane, but only up to largestLayoutScale; beyond that the
    // threshold stops rising. A width exactly at the threshold is wide.
    return width >= std::min(textScale, largestLayoutScale) * wideWidth;
}

QString StoryCastView::countLine(qsizetype shown, qsizetype total)
{
    // For 3 and 12 this gives "3 of 12 characters".
    return u"%1 of %2 characters"_s.arg(shown).arg(total);
}

QString StoryCastView::query() const
{
    return m_search->text();
}

void StoryCastView::setCharacters(const QList<StoryCharacterPresentation> &characters)
{
    // m_received tells the first list from a repeated one, so a first list that is empty is still
    // taken in.
    if (m_received && characters == m_characters)
        return;
    QStringList ids;
    ids.reserve(characters.size());
    for (const StoryCharacterPresentation &character : characters)
        ids.append(character.id);
    // A selection made before the first list arrives is left alone. Later, going from a, b to a
    // alone clears a selection of b, while new data under the same ids keeps it.
    const bool idsChanged = m_received && ids != m_shownIDs;
    m_received = true;
    m_characters = characters;
    m_shownIDs = ids;
    // Comes after the new list is stored, because choose() lays out the pane and its listeners may
    // ask for the characters.
    if (idsChanged && m_selectedID && !ids.contains(*m_selectedID))
        choose(std::nullopt);
    refilter();
}

void StoryCastView::setSelectedCharacterID(const std::optional<QString> &id)
{
    // Makes no announcement, which is what sets it apart from choose(). Stopping at an unchanged
    // id also ends the round trip when an owner answers the signal by setting the same id.
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    updateRowMarks();
    updateLayout();
}

void StoryCastView::setEditing(bool canEdit, const QString &unavailableReason)
{
    m_detail->setEditing(canEdit, unavailableReason);
}

void StoryCastView::setMasksImages(bool masks)
{
    m_detail->setMasksImages(masks);
}

// Finds only rows that have been made: a character filtered out, or in a batch not built yet,
// gives null.
QPushButton *StoryCastView::rowFor(const QString &id) const
{
    for (QPushButton *row : m_rows) {
        if (row->property("characterID").toString() == id)
            return row;
    }
    return nullptr;
}

const StoryCharacterPresentation *StoryCastView::selectedCharacter() const
{
    if (!m_selectedID)
        return nullptr;
    // Searches the whole cast rather than the filtered one, so the detail stays when a search
    // hides its row. The pointer refers into m_characters and must not be kept past the next
    // setCharacters().
    for (const StoryCharacterPresentation &character : m_characters) {
        if (character.id == *m_selectedID)
            return &character;
    }
    return nullptr;
}

void StoryCastView::choose(const std::optional<QString> &id)
{
    if (m_selectedID == id)
        return;
    const std::optional<QString> previous = m_selectedID;
    // Read before the selection changes, because hiding a column in the narrow form already moves
    // the focus away.
    QWidget *focused = QApplication::focusWidget();
    const bool focusInList = focused && m_listColumn->isAncestorOf(focused);
    const bool focusInDetail = focused && m_detailColumn->isAncestorOf(focused);
    setSelectedCharacterID(id);
    Q_EMIT selectedCharacterIDChanged(id);
    // Narrow, the list and the detail take turns: the focus goes with the one that is shown
    // instead of falling to whatever the window finds next.
    if (m_wide)
        return;
    // Goes to the edit button if it can take the focus, and to the back button otherwise.
    if (id && focusInList) {
        QPushButton *edit = m_detail->editButton();
        (edit && edit->isEnabled() ? edit : m_back)->setFocus(Qt::OtherFocusReason);
    } else if (!id && focusInDetail) {
        // Returns to the row the reader came from, or to the search field if a search or batching
        // has left that row unbuilt.
        QPushButton *row = previous ? rowFor(*previous) : nullptr;
        (row ? static_cast<QWidget *>(row) : m_search)->setFocus(Qt::OtherFocusReason);
    }
}

void StoryCastView::updateTabOrder()
{
    // Rows and the detail's controls are made as they are needed, which would put them at the
    // end of the window's focus chain: the pane keeps its own order instead.
    QList<QWidget *> order{m_search};
    for (QPushButton *row : std::as_const(m_rows))
        order.append(row);
    order.append(m_back);
    // Run after each rebuild of the detail, as its controls are then new. Widgets that do not
    // accept the Tab key are left out.
    for (QWidget *child : m_detail->findChildren<QWidget *>()) {
        if (child->focusPolicy() & Qt::TabFocus)
            order.append(child);
    }
    // Links neighbours in pairs, giving one chain: search, rows, back button, then the detail's
    // controls.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

void StoryCastView::refilter()
{
    m_filtered = filteredCharacters(m_characters, m_search->text());
    m_count->setText(countLine(m_filtered.size(), m_characters.size()));
    // Deleted at once rather than later, so the old rows are out of the layout before the new ones
    // go in.
    for (QPushButton *row : std::as_const(m_rows))
        delete row;
    // buildMoreRows() takes the number of rows as its starting point, so the list must be empty
    // for it to begin with the first match.
    m_rows.clear();
    buildMoreRows();
    const bool empty = m_filtered.isEmpty();
    // Tells an empty cast from a search that finds nothing; the title is visible only when the
    // list is empty.
    m_emptyTitle->setText(m_search->text().isEmpty() ? u"No characters recorded"_s : u"No matching characters"_s);
    m_emptyList->setVisible(empty);
    m_listScroll->setVisible(!empty);
    updateLayout();
}

void StoryCastView::buildMoreRows()
{
    // Row i shows character i of m_filtered, so the number of rows is also the index of the next
    // one. The end is cut to the matches left, and with none left the loop does nothing.
    const qsizetype end = std::min<qsizetype>(m_filtered.size(), m_rows.size() + rowBatch);
    auto *holder = m_listScroll->widget();
    for (qsizetype i = m_rows.size(); i < end; ++i) {
        const StoryCharacterPresentation &character = m_filtered.at(i);
        auto *row = new CastRowButton(holder);
        // Its texts take the window's colours (a button's children would take the button text's).
        row->setBackgroundRole(QPalette::Window);
        row->setObjectName(u"story-cast-"_s + character.id);
        row->setProperty("characterID", character.id);
        row->setFlat(true);
        row->setCheckable(false);
        row->setAccessibleName(character.accessibilityName());
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        auto *content = new QHBoxLayout(row);
        content->setContentsMargins(10, 10, 10, 10);
        content->setSpacing(10);
        auto *symbol =
            new SymbolLabel(character.isProtagonist ? u"person.crop.circle.fill"_s : u"person.crop.circle"_s, 22, row);
        content->addWidget(symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        QLabel *name = castText(character.name, TextStyle::headline, row);
        // Lets a click on the text reach the row, which is the button.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(name);
        if (!character.caption.isEmpty()) {
            QLabel *caption = castText(character.caption, TextStyle::caption, row);
            caption->setAttribute(Qt::WA_TransparentForMouseEvents);
            setSecondaryTextColor(caption);
            texts->addWidget(caption);
        }
        content->addLayout(texts, 1);
        auto *check = new SymbolLabel(u"checkmark.circle.fill"_s, 18, row);
        check->setObjectName(u"story-cast-check"_s);
        content->addWidget(check, 0, Qt::AlignTop);
        // A push button takes its size from its own text and icon, which are empty here, so the
        // height its content needs is set by hand.
        row->setMinimumHeight(content->minimumSize().height());
        // The handler keeps a copy of the id, since the character refers into a list that the next
        // refilter() replaces.
        const QString id = character.id;
        connect(row, &QPushButton::clicked, this, [this, id] { choose(id); });
        // In front of the closing stretch: with three rows there are four items, and the new row
        // goes in at index 3.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        // Shown now rather than on the next pass of the event loop, so the list's size is known.
        row->setVisible(true);
        m_rows.append(row);
    }
    updateRowMarks();
    updateTabOrder();
}

void StoryCastView::updateRowMarks()
{
    for (QPushButton *row : std::as_const(m_rows)) {
        const bool selected = m_selectedID && row->property("characterID").toString() == *m_selectedID;
        // A new row has no property, which would read as false and match an unselected state.
        // Testing isValid() makes sure it is handled once, so that its check mark is hidden.
        if (row->property("selectedRow").isValid() && row->property("selectedRow").toBool() == selected)
            continue;
        row->setProperty("selectedRow", selected);
        setAccessibleValue(*row, selected ? u"Selected"_s : QString());
        row->findChild<SymbolLabel *>(u"story-cast-check"_s)->setVisible(selected);
        row->update();
    }
}

void StoryCastView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void StoryCastView::updateLayout()
{
    const double available = width();
    // Stored because choose() needs it after the layout to decide whether the focus must move.
    m_wide = isWideLayout(available, AppTextSizeModifier::textScale(*this));
    // Asks for the character, not just an id: an id that is not in the cast counts as no choice,
    // so a narrow pane shows the list instead of an empty detail.
    const bool chosen = selectedCharacter() != nullptr;
    const bool showList = m_wide || !chosen;
    const bool showDetail = m_wide || chosen;
    m_listColumn->setVisible(showList);
    m_divider->setVisible(m_wide);
    m_detailColumn->setVisible(showDetail);
    m_back->setVisible(!m_wide && chosen);
    if (m_wide) {
        // About a third of the pane, at most 300: a width of 800 gives 272, and a width of 1000
        // would give 340 and is held to 300.
        const int listWidth = int(std::min(available * 0.34, 300.0));
        m_listColumn->setFixedWidth(std::max(listWidth, 0));
    } else {
        // setFixedWidth() in the wide form sets both limits, so both have to be lifted for the
        // list to fill a narrow pane.
        m_listColumn->setMinimumWidth(0);
        m_listColumn->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    updateDetail();
}

void StoryCastView::updateDetail()
{
    if (const StoryCharacterPresentation *character = selectedCharacter()) {
        m_detail->setCharacter(*character);
        m_detailStack->setCurrentWidget(m_detail);
        // The call above may have replaced the detail's controls, which would otherwise sit at the
        // end of the window's Tab order.
        updateTabOrder();
    } else {
        // The detail keeps its last character while hidden, so choosing the same one again with
        // unchanged data needs no rebuild.
        m_detailStack->setCurrentWidget(m_chooseState);
    }
}

} // namespace tessary
