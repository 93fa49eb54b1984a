// One image as a card of a gallery.
#include "GalleryCard.h"

#include "AccessibleText.h"

#include "GalleryBrowserModel.h"
#include "GeneratedImageContent.h"
#include "GeneratedImageExportActions.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

// Keeps a text's room at a number of lines of its font, also when the text size changes; a
// second widget (the button around the text) may follow the same height.
class LineRoom final : public QObject {
public:
    // The label is this object's parent and deletes it, so callers create it with `new` and keep
    // no pointer. The room is set once here, then again by the event filter at each font change.
    LineRoom(QLabel &label, int lines, QWidget *follower)
        : QObject(&label)
        , m_lines(lines)
        , m_follower(follower)
    {
        label.installEventFilter(this);
        fit(label);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The widget already has its new font when this event arrives, so fit reads the new
        // metrics. Returning false leaves the event to the label as well.
        if (event->type() == QEvent::FontChange)
            fit(*static_cast<QWidget *>(watched));
        return false;
    }

private:
    void fit(QWidget &label)
    {
        // With 3 lines and a line spacing of 18, the label and its follower both become 54 high.
        const int height = label.fontMetrics().lineSpacing() * m_lines;
        label.setFixedHeight(height);
        if (m_follower)
            m_follower->setFixedHeight(height);
    }

    int m_lines;
    // Turns null when the follower is destroyed, which fit checks before using it.
    QPointer<QWidget> m_follower;
};

// The height is fixed by LineRoom, so a longer text cannot make its card taller than its
// neighbours. Colour and font are starting values that the constructor replaces for some labels.
QLabel *cardText(QWidget *parent, TextStyle style, int lines, QWidget *follower = nullptr)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    ScaledTextStyleFont::apply(*label, style);
    // Every card of a grid is as tall as the others: room for `lines` lines whatever they hold.
    new LineRoom(*label, lines, follower);
    return label;
}

// Accepts null, so bind can pass a looked-up button without a check of its own.
void nameIfChanged(QWidget *widget, const QString &name)
{
    if (widget)
        accessibleText::setName(*widget, name);
}

// The grid keeps the keyboard focus and moves a current card; to a screen reader the current
// card of a focused grid is the focused item of a list, so a move reads its name. Its selection
// is a checked state: Qt 6.4's bridge sends no change of the selected state, and screen readers
// here ignore name changes of list items, but read a checked change of what has the focus.
class CardAccessible final : public QAccessibleWidget {
public:
    explicit CardAccessible(GalleryCard *card)
        : QAccessibleWidget(card, QAccessible::ListItem)
    {}

    // Reads the card's data on each call and keeps no copy, so the answer is what bind stored
    // last. That is why bind stores the data before it sends an accessibility event.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const GalleryCardData &data = static_cast<const GalleryCard *>(widget())->data();
        state.focusable = true;
        state.focused = data.current;
        state.selectable = true;
        state.selected = data.selected;
        state.checkable = true;
        state.checked = data.selected;
        return state;
    }
};

// Qt asks this factory about objects of other classes too; null leaves those to the other
// factories.
QAccessibleInterface *cardAccessibleFactory(const QString &, QObject *object)
{
    if (auto *card = qobject_cast<GalleryCard *>(object))
        return new CardAccessible(card);
    return nullptr;
}

} // namespace

// The item emits the same signal as the card's own control, so receivers need not tell the two
// apart. The QPointer covers a card destroyed while its menu is still open, and the menu as
// context ends the connection with the menu.
void GalleryCard::addMenuAction(QMenu &menu, GalleryCard &card, const QString &text, void (GalleryCard::*signal)())
{
    menu.addAction(text, &menu, [target = QPointer<GalleryCard>(&card), signal] {
        if (target)
            Q_EMIT(target->*signal)();
    });
}

GalleryCard::GalleryCard(Form form, GalleryThumbnailCache &cache, PrivateImageReveals &reveals, bool offersMakeVideo,
                         QWidget *parent)
    : QWidget(parent)
    , m_form(form)
    , m_select(new QCheckBox(QStringLiteral("Select"), this))
    , m_content(new GeneratedImageContent(cache, reveals, this))
{
    // The static initializer runs for the first card only, so one installation serves all cards of
    // the process.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(cardAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(form == Form::browserRow ? QStringLiteral("gallery-list-row") : QStringLiteral("gallery-tile"));
    // Entering or leaving with the pointer causes no repaint of the card.
    setAttribute(Qt::WA_Hover, false);
    m_select->setFocusPolicy(Qt::NoFocus);
    // Only asks for the change: m_data keeps the old selection until the owner binds new data. A
    // toggle that matches the bound state is not reported.
    connect(m_select, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_data.selected)
            Q_EMIT selectionToggled(on);
    });
    m_content->setOnOpen([this] { Q_EMIT viewRequested(); });

    // This row has no parent yet; it joins the card's layout further down, at a place that depends
    // on the form. Its buttons are children of the card from the start, so button() finds them
    // before that.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    addButton(actions, QStringLiteral("view"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
              QStringLiteral("View"), QStringLiteral("View image full size"));
    addButton(actions, QStringLiteral("save"), QStringLiteral("square.and.arrow.down"), QStringLiteral("Save\u2026"),
              QStringLiteral("Save a PNG copy without the prompt or other metadata"));
    addButton(actions, QStringLiteral("copy"), QStringLiteral("doc.on.doc"), QStringLiteral("Copy"),
              QStringLiteral("Copy the image without the prompt or other metadata"));
    // Without this button, button("make-video") returns null, which is why the later uses of it
    // are checked while those of the other buttons are not.
    if (offersMakeVideo)
        addButton(actions, QStringLiteral("make-video"), QStringLiteral("video.badge.plus"),
                  QStringLiteral("Make Video\u2026"), QStringLiteral("Use this image as the starting image in Video"));
    // Everything added after the stretch sits at the far end, which keeps Reuse Settings and
    // Remove apart from the others.
    actions->addStretch(1);
    addButton(actions, QStringLiteral("reuse"), QStringLiteral("square.and.pencil"), QStringLiteral("Reuse Settings"),
              form == Form::studioTile ? QStringLiteral("Load this image\u2019s prompt and settings into the sidebar")
                                       : QStringLiteral("Load this image\u2019s prompt and settings into Images"));
    addButton(actions, QStringLiteral("remove"), QStringLiteral("trash"), QStringLiteral("Remove image"),
              QStringLiteral("Remove this generated image"));
    connect(button(QStringLiteral("view")), &QToolButton::clicked, this, &GalleryCard::viewRequested);
    connect(button(QStringLiteral("save")), &QToolButton::clicked, this, &GalleryCard::saveRequested);
    connect(button(QStringLiteral("copy")), &QToolButton::clicked, this, &GalleryCard::copyRequested);
    if (QToolButton *video = button(QStringLiteral("make-video")))
        connect(video, &QToolButton::clicked, this, &GalleryCard::makeVideoRequested);
    connect(button(QStringLiteral("reuse")), &QToolButton::clicked, this, &GalleryCard::reuseRequested);
    connect(button(QStringLiteral("remove")), &QToolButton::clicked, this, &GalleryCard::removeRequested);

    m_detail = cardText(this, form == Form::browserRow ? TextStyle::caption : TextStyle::caption2,
                        form == Form::browserRow ? 1 : 2);
    if (form == Form::browserRow) {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(12);
        row->setAlignment(Qt::AlignTop);
        // The row shows the bare box; bind still gives it an accessible name that includes the
        // image's name.
        m_select->setText(QString());
        row->addWidget(m_select, 0, Qt::AlignTop);
        row->addWidget(m_content, 0, Qt::AlignTop);
        m_textColumn = new QWidget(this);
        auto *column = new QVBoxLayout(m_textColumn);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        m_promptButton = new QPushButton(m_textColumn);
        m_promptButton->setFlat(true);
        m_promptButton->setFocusPolicy(Qt::NoFocus);
        m_promptButton->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
        ScaledTextStyleFont::apply(*m_promptButton, TextStyle::callout);
        connect(m_promptButton, &QPushButton::clicked, this, &GalleryCard::viewRequested);
        // The label lies inside the flat button and sets its height too: a button sizes itself by
        // its own text, and this one has none.
        m_prompt = cardText(m_textColumn, TextStyle::callout, 3, m_promptButton);
        m_prompt->setForegroundRole(QPalette::WindowText);
        // Lets a click on the text reach the button below it, which opens the image.
        m_prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *promptStack = new QVBoxLayout(m_promptButton);
        promptStack->setContentsMargins(0, 0, 0, 0);
        promptStack->addWidget(m_prompt);
        column->addWidget(m_promptButton);
        column->addWidget(m_detail);
        column->addLayout(actions);
        column->addStretch(1);
        row->addWidget(m_textColumn, 1);
        setThumbnailSide(56);
        return;
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(m_select);
    column->addWidget(m_content);
    if (form == Form::browserTile) {
        m_prompt = cardText(this, TextStyle::caption, 2);
        column->addWidget(m_prompt);
        column->addWidget(m_detail);
    } else {
        // The studio tile never puts this label in a layout, so if shown it would lie over the
        // card's top left corner. It still exists, so bind can set its text in every form.
        m_detail->hide();
        m_seed = cardText(this, TextStyle::caption2, 1);
        // Replaces the font that cardText applied. LineRoom is already watching the label, so its
        // one line of room follows the monospaced font.
        ScaledTextStyleFont::apply(*m_seed, TextStyle::caption2, std::nullopt, FontDesign::monospaced);
        m_seed->setContentsMargins(4, 0, 4, 0);
        column->addWidget(m_seed);
    }
    // A card in a row of taller ones keeps its lines at the top and its actions at the bottom.
    column->addStretch(1);
    column->addLayout(actions);
}

// The object name is the key for button(), so it must be unique within the card. Only the icon is
// drawn; the title stays as the button's text and the help as its tooltip.
QToolButton *GalleryCard::addButton(QHBoxLayout *row, const QString &objectName, const QString &symbol,
                                    const QString &title, const QString &help)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(symbol));
    button->setText(title);
    button->setToolTip(help);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // The symbol grows with the app's text size.
    button->setProperty("tessaryIconFollowsText", true);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    row->addWidget(button);
    return button;
}

// The search is recursive, which the list row needs: there the layout moves the buttons into the
// text column, so they are no longer direct children of the card. Null when the card has no such
// button.
QToolButton *GalleryCard::button(const QString &objectName) const
{
    return findChild<QToolButton *>(objectName);
}

// Can be called again at any time, for the same image or another one. The comparisons with the old
// data come first, because storing the new data would make every one of them come out equal.
void GalleryCard::bind(const GalleryCardData &data)
{
    const bool unchanged = sameImage(data.image, m_data.image);
    const bool becameCurrent = data.current && !m_data.current;
    const bool selectionChanged = data.selected != m_data.selected;
    m_data = data;
    const QString &name = data.name;
    {
        // Showing the bound state is not a click, so whoever listens to the box's toggled signal
        // must not hear of it.
        const QSignalBlocker block(m_select);
        m_select->setChecked(data.selected);
    }
    nameIfChanged(m_select, QStringLiteral("Select ") + name);
    // An image already shown is not set again when only its selection, place or export state
    // changes. The null id covers a content that has not been given an image yet.
    if (!unchanged || m_content->image().id.isNull())
        m_content->setImage(data.image);
    m_content->setMasked(data.masked);
    m_content->setAccessibilityLabel(name + QStringLiteral(", view full size"));
    nameIfChanged(button(QStringLiteral("view")), QStringLiteral("View ") + name + QStringLiteral(" full size"));
    nameIfChanged(button(QStringLiteral("save")), QStringLiteral("Save ") + name);
    nameIfChanged(button(QStringLiteral("copy")), QStringLiteral("Copy ") + name);
    button(QStringLiteral("save"))->setEnabled(!data.exporting);
    button(QStringLiteral("copy"))->setEnabled(!data.exporting);
    if (QToolButton *video = button(QStringLiteral("make-video")))
        nameIfChanged(video, QStringLiteral("Make video from ") + name);
    nameIfChanged(button(QStringLiteral("reuse")), QStringLiteral("Reuse the prompt and settings of ") + name);
    nameIfChanged(button(QStringLiteral("remove")), QStringLiteral("Remove ") + name);
    // A row without a prompt says so, because its button needs a text and a name. A tile hides the
    // line instead, and the layout's stretch takes up the room it leaves.
    if (m_form == Form::browserRow) {
        m_prompt->setText(data.promptLine.value_or(QStringLiteral("No prompt recorded")));
        nameIfChanged(m_promptButton, m_prompt->text());
    } else if (m_prompt) {
        m_prompt->setText(data.promptLine.value_or(QString()));
        m_prompt->setVisible(data.promptLine.has_value());
    }
    m_detail->setText(data.detail);
    if (m_seed) {
        m_seed->setText(data.seedLine.value_or(QString()));
        nameIfChanged(m_seed, m_seed->text());
        m_seed->setVisible(data.seedLine.has_value());
    }
    nameIfChanged(this, name);
    // Events are built only while something uses accessibility. They go out after the new data and
    // name are in place, since a screen reader may ask for both at once.
    if (QAccessible::isActive()) {
        // One bind sends at most one event. A click that both selects a card and makes it current
        // sends only the focus event, and the reader finds the checked state there.
        if (becameCurrent) {
            QAccessibleEvent event(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        } else if (selectionChanged) {
            // This state is a mask of what changed, not the new value: `checked` is set for a
            // deselection too. The value itself comes from CardAccessible::state().
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
    update();
}

// In the tile forms the side is only remembered; their image takes its size from the card's width.
void GalleryCard::setThumbnailSide(int side)
{
    m_side = side;
    if (m_form == Form::browserRow)
        m_content->setFixedSize(side, side);
}

// Also sets the image's height in the tile forms, so it is not a pure query. The sums repeat the
// margins and spacings given in the constructor, and a change there must be made here too.
int GalleryCard::heightAt(int width)
{
    // A card that is never shown (the measuring prototype) never has its nested layouts redone
    // when its fonts change; without this they keep the sizes of the old text size.
    for (QLayout *nested : findChildren<QLayout *>())
        nested->invalidate();

    if (m_form == Form::browserRow) {
        const int text = m_textColumn->minimumSizeHint().height();
        // 16 is the top and bottom margin of 8 each. With a thumbnail of 56, a text column of 90
        // and a box of 20, the row is 16 + 90 = 106 high.
        return 16 + std::max({m_side, text, m_select->sizeHint().height()});
    }
    // The image is a square as wide as the card without its side margins: 184 in a card 200 wide.
    // The lower bound keeps a very narrow card from giving zero or a negative height.
    const int image = std::max(width - 16, 1);
    m_content->setFixedHeight(image);
    // Hidden lines still keep their room, so every tile of a grid has one height.
    // The action row is 32 high, or as high as its buttons at a larger text size.
    const int actionRow = std::max(32, layout()->itemAt(layout()->count() - 1)->minimumSize().height());
    // The margins, the box, a gap on either side of the image, and the actions. With a box of 20
    // and actions of 32 that is 84; a prompt and a detail line of 30 each add 76, so a browser
    // tile 200 wide is 84 + 76 + 184 = 344 high.
    int chrome = 16 + m_select->sizeHint().height() + 8 + 8 + actionRow;
    // Only the browser tile gets here, as a studio tile has no prompt label. The height of these
    // labels is fixed, so it is right even when they are hidden or were never shown.
    if (m_prompt)
        chrome += m_prompt->height() + 8 + m_detail->height() + 8;
    if (m_seed)
        chrome += m_seed->height() + 8;
    return chrome + image;
}

// Uses the same formula as heightAt, but with the width the card really got, so the image stays
// square when the two differ.
void GalleryCard::fitImage()
{
    if (m_form != Form::browserRow)
        m_content->setFixedHeight(std::max(width() - 16, 1));
}

void GalleryCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitImage();
}

// The muted text colour at a fifth of its strength follows the palette, so the border suits light
// and dark themes.
QColor GalleryCard::borderColor() const
{
    if (m_data.selected)
        return palette().color(QPalette::Highlight);
    QColor faint = palette().color(QPalette::PlaceholderText);
    faint.setAlphaF(0.2f);
    return faint;
}

void GalleryCard::paintEvent(QPaintEvent *)
{
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.72f);
    const int width = borderWidth();
    const QColor border = borderColor();
    const QColor ring = palette().color(QPalette::Highlight);
    const qreal ratio = devicePixelRatioF();
    // Every card of a grid has the same size and look: the antialiased frame is drawn once and
    // copied, as dozens of cards repaint together whenever the grid scrolls or changes.
    const QString key = QStringLiteral("gallery-card:%1x%2@%3:%4:%5:%6:%7")
                            .arg(size().width())
                            .arg(size().height())
                            .arg(ratio)
                            .arg(fill.rgba())
                            .arg(border.rgba())
                            .arg(width)
                            .arg(m_data.current ? ring.rgba() : 0);
    QPixmap frame;
    if (!QPixmapCache::find(key, &frame)) {
        // The pixmap is in device pixels, so 200 x 300 at a ratio of 1.5 gives 300 x 450. Setting
        // the ratio lets the code below go on drawing in the card's own coordinates.
        frame = QPixmap(size() * ratio);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen straddles its path, so the inset is half the width plus 1. A border of 2 lies from
        // 1 to 3 inside the edge, one of 1 from 1 to 2.
        const QRectF outline =
            QRectF(rect()).adjusted(width / 2.0 + 1, width / 2.0 + 1, -width / 2.0 - 1, -width / 2.0 - 1);
        QPainterPath shape;
        shape.addRoundedRect(outline, 12, 12);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(border, width));
        painter.drawPath(shape);
        if (m_data.current) {
            // The grid's keyboard place.
            painter.setPen(QPen(ring, 2, Qt::DashLine));
            // At an inset of 1 the ring of width 2 reaches right to the card's edge without being
            // clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
        }
        // Painting has to end before the pixmap is shared with the cache and drawn.
        painter.end();
        QPixmapCache::insert(key, frame);
    }
    QPainter(this).drawPixmap(0, 0, frame);
}

void connectCardExport(GalleryCard &card, QWidget &owner, const ImageExportEnvironment &environment,
                       const std::function<void(const QUuid &)> &privateImageSaved)
{
    // Holding the card by reference works because the lambda runs only from the card's own
    // signals. The owner, which may go first, is held weakly.
    const auto start = [&card, owner = QPointer<QWidget>(&owner), environment, privateImageSaved](bool copy) {
        const GalleryCardData &data = card.data();
        if (!owner || data.image.id.isNull())
            return;
        // Copied, because `data` refers to the card's live data, which a later bind replaces while
        // the export still runs.
        const QUuid id = data.image.id;
        auto *run = GeneratedImageExportActions::exportWithoutButtons(*owner, data.image, data.name, copy, environment,
                                                                      [privateImageSaved, id] {
                                                                          if (privateImageSaved)
                                                                              privateImageSaved(id);
                                                                      });
        // A run that has already ended, or never began, must not disable the buttons, as no end
        // signal would follow to enable them.
        if (!run->isWorking())
            return;
        const QPointer<GalleryCard> shown(&card);
        // The card may show another image by the time the run ends. The id check keeps this run
        // from changing the buttons of that image.
        const auto setExporting = [shown, id](bool exporting) {
            if (!shown || shown->data().image.id != id)
                return;
            // A copy, since bind compares its argument with the stored data and then overwrites
            // that data. Only the export flag differs, so the image is not set again.
            GalleryCardData data = shown->data();
            data.exporting = exporting;
            shown->bind(data);
        };
        setExporting(true);
        // With the card as context the connection ends when the card is destroyed, while the run
        // can go on.
        QObject::connect(run, &GeneratedImageExportActions::exportEnded, &card,
                         [setExporting] { setExporting(false); });
    };
    QObject::connect(&card, &GalleryCard::saveRequested, &owner, [start] { start(false); });
    QObject::connect(&card, &GalleryCard::copyRequested, &owner, [start] { start(true); });
}

} // namespace tessary
