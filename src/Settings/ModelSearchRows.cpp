/*
 * Builds the widgets that show one search target in the model list: a search button or the reason
 * why there is none, a status line for the current phase, and a clickable row per result.
 * modelSearchRows() creates them from a snapshot of the row and the controller's state, and
 * nothing here updates them afterwards, so a change of state needs a new set. Clicks go back to
 * the controller, which runs the search, cancels it, or adopts or selects a model. When an
 * adoption ends in an outcome that closes the browser, the caller's callback runs. Result rows
 * describe themselves to screen readers through their own accessible interface.
 */
#include "ModelSearchRows.h"

#include "CapsuleText.h"
#include "DetachedTask.h"
#include "ElidedPathLabel.h"
#include "ModelBrowserSearchController.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Presents a whole result row as a single button. The texts come from the row's presentation
// rather than from its child labels, so a change to what the labels show does not reach screen
// readers by itself.
class ResultAccessible final : public QAccessibleWidget {
public:
    explicit ResultAccessible(ModelSearchResultRow *row)
        : QAccessibleWidget(row, QAccessible::Button)
    {}
    QString text(QAccessible::Text t) const override
    {
        const ModelSearchResultPresentation &presentation = row()->presentation();
        // Screen readers here read no value of a button: it follows the name.
        if (t == QAccessible::Name)
            return presentation.accessibilityLabel + u", "_s + presentation.accessibilityValue;
        if (t == QAccessible::Value)
            return presentation.accessibilityValue;
        if (t == QAccessible::Description)
            return presentation.accessibilityHint;
        return QAccessibleWidget::text(t);
    }
    // Reporting no children keeps the labels inside the row from being read as separate elements
    // after the button has been announced.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // A row is disabled when its result is blocked or while an adoption runs, and an assistive
        // press has to respect that just as a mouse click does.
        if (name == pressAction() && row()->isEnabled())
            row()->click();
    }

private:
    ModelSearchResultRow *row() const { return static_cast<ModelSearchResultRow *>(widget()); }
};

// Qt offers the factory objects of other classes too; returning null for them lets Qt go on to its
// other factories, so ordinary widgets keep their usual interface.
QAccessibleInterface *resultAccessibleFactory(const QString &, QObject *object)
{
    if (auto *row = qobject_cast<ModelSearchResultRow *>(object))
        return new ResultAccessible(row);
    return nullptr;
}

QLabel *searchRowText(const QString &content, TextStyle style, QPalette::ColorRole role, QWidget *parent,
                      std::optional<QFont::Weight> weight = std::nullopt,
                      std::optional<FontDesign> design = std::nullopt)
{
    auto *label = new QLabel(content, parent);
    // Names, notes and queries come from catalogues or from the user. As plain text, a name such
    // as "<b>x</b>" appears literally instead of being laid out as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(role);
    ScaledTextStyleFont::apply(*label, style, weight, design);
    return label;
}

QLabel *searchRowSymbol(const QString &name, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The symbol is rendered once for the parent's pixel ratio at this moment, so the parent
    // should already be on its screen's scale when the row is built.
    label->setPixmap(settingsParts::tintedSymbol(name, color, 14, parent->devicePixelRatioF()));
    label->setAccessibleName(QString());
    return label;
}

// A symbol and a text read as one line.
QWidget *searchRowSymbolLine(const QString &symbolName, const QColor &color, const QString &content,
                             const char *objectName, QWidget *parent, QColor textColor = {})
{
    auto *line = new QWidget(parent);
    line->setObjectName(QString::fromLatin1(objectName));
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(6);
    layout->addWidget(searchRowSymbol(symbolName, color, line), 0, Qt::AlignTop);
    QLabel *label = searchRowText(content, TextStyle::caption, QPalette::PlaceholderText, line);
    label->setObjectName(QString::fromLatin1(objectName) + u"-text"_s);
    // The label starts out drawing with the placeholder role, so setting a WindowText colour alone
    // would not show. The role is switched along with it. The default argument is an invalid
    // QColor, which leaves the placeholder colour in place.
    if (textColor.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, textColor);
        label->setPalette(palette);
        label->setForegroundRole(QPalette::WindowText);
    }
    layout->addWidget(label, 1);
    return line;
}

QPushButton *searchRowButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    // In a dialog, an auto-default button can be pressed by Return typed elsewhere; switching that
    // off leaves these buttons to a deliberate press.
    button->setAutoDefault(false);
    ScaledTextStyleFont::apply(*button, TextStyle::caption);
    return button;
}

QString searchRowQuoted(const QString &query)
{
    return u"“"_s + query + u"”"_s;
}

const QColor searchWarningRed(0xd7, 0x2c, 0x2c);
const QColor searchWarningOrange(0xd9, 0x77, 0x06);

} // namespace

// The arguments are moved into the members first, so the body reads m_row and m_presentation; the
// parameters of those names no longer hold usable content. Mark, note, failure and progress are
// fixed here for the row's lifetime.
ModelSearchResultRow::ModelSearchResultRow(ModelBrowserSearchResultRow row, ModelSearchResultPresentation presentation,
                                           bool isSelectedModel, bool isAdopting, const std::optional<QString> &failure,
                                           QWidget *parent)
    : QAbstractButton(parent)
    , m_row(std::move(row))
    , m_presentation(std::move(presentation))
{
    // The static initializer runs with the first row and not again, so the accessible factory is
    // in place before a row can be asked for its interface, however often the list is rebuilt.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(resultAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(u"model-search-result"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    const ModelSearchResult &result = m_row.result;
    // The order matters: the selected model gets the checkmark even if it is a Hub result, which
    // would otherwise show the download arrow. A result that is listed but not selected still gets
    // the arrow or the plus of its target.
    if (m_row.listedModelID && isSelectedModel)
        m_markSymbol = u"checkmark.circle.fill"_s;
    else if (result.target() == ModelSearchTargetID::huggingFaceLocal)
        m_markSymbol = u"arrow.down.circle"_s;
    else
        m_markSymbol = u"plus.circle"_s;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);
    // The icon themes have no circled plus; the plain one stands for it.
    const QString drawn = m_markSymbol == u"plus.circle"_s ? u"plus"_s : m_markSymbol;
    QLabel *mark = searchRowSymbol(drawn, palette().color(QPalette::Highlight), this);
    // Mouse events pass through the symbol to the button underneath. The same is done for the
    // texts below, so a click on a word counts as a click on the row.
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    QList<QLabel *> labels;
    labels.append(searchRowText(result.displayName(), TextStyle::headline, QPalette::WindowText, this));
    // One line, cut in the middle, so a long identifier never widens the list.
    auto *identifier = new ElidedPathLabel(result.identifier(), 1, this);
    identifier->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*identifier, TextStyle::caption, std::nullopt, FontDesign::monospaced);
    labels.append(identifier);
    const QStringList facts = result.details();
    if (!facts.isEmpty())
        labels.append(searchRowText(facts.join(u" · "_s), TextStyle::caption2, QPalette::PlaceholderText, this));
    if (m_presentation.note) {
        QLabel *note = searchRowText(*m_presentation.note, TextStyle::caption2, QPalette::PlaceholderText, this);
        note->setObjectName(u"model-search-result-note"_s);
        // A blocked result's note is the reason it cannot be chosen, so it stands out in orange;
        // as above, the role has to change together with the palette colour.
        if (m_presentation.isBlocked) {
            QPalette orange = note->palette();
            orange.setColor(QPalette::WindowText, searchWarningOrange);
            note->setPalette(orange);
            note->setForegroundRole(QPalette::WindowText);
        }
        labels.append(note);
    }
    for (QLabel *label : std::as_const(labels)) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    if (failure) {
        QWidget *line = searchRowSymbolLine(u"exclamationmark.triangle.fill"_s, searchWarningRed, *failure,
                                            "model-search-result-failure", this, searchWarningRed);
        // The attribute covers the line's children too, so its symbol and text need no setting of
        // their own.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(line);
    }
    layout->addLayout(texts, 1);
    if (isAdopting) {
        auto *progress = new QProgressBar(this);
        progress->setObjectName(u"model-search-result-progress"_s);
        // A range of 0 to 0 makes the bar a busy indicator, since no measure of progress is
        // available here.
        progress->setRange(0, 0);
        progress->setMaximumWidth(40);
        progress->setTextVisible(false);
        layout->addWidget(progress, 0, Qt::AlignTop);
    }
    layout->addWidget(new CapsuleText(m_presentation.badge, 0.08, 6, 3, this), 0, Qt::AlignTop);
}

QSize ModelSearchResultRow::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

// Paints the highlight only; the child labels draw themselves on top. A disabled row gets none,
// even under the mouse, so it does not look clickable. A pressed row is tinted at 0.25 opacity, a
// hovered or focused one at 0.12.
void ModelSearchResultRow::paintEvent(QPaintEvent *)
{
    if (!isEnabled() || (!underMouse() && !hasFocus() && !isDown()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor highlight = palette().color(QPalette::Highlight);
    highlight.setAlphaF(isDown() ? 0.25f : 0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    // The inset of one pixel on each side keeps the rounded, antialiased edge inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

// Returns the widgets in display order: action or reason, then status, then results. They are
// children of the parent, which owns them, but the caller still has to place them in a layout.
// Handlers copy what they need, because the row reference is not kept beyond this call.
QList<QWidget *> modelSearchRows(const ModelBrowserSearchRow &row, ModelBrowserSearchController &controller,
                                 const std::optional<ModelID> &selectedModelID, std::function<void()> onAdopted,
                                 QWidget *parent)
{
    QList<QWidget *> widgets;
    const ModelSearchTarget &target = row.target;
    const ModelSearchPhase &phase = row.phase;
    QPointer<ModelBrowserSearchController> guarded(&controller);

    // The reason takes precedence: an unavailable target offers no search button even if a query
    // is present. With neither a reason nor a query, this part adds nothing.
    if (target.unavailableReason) {
        widgets.append(searchRowSymbolLine(u"info.circle"_s, parent->palette().color(QPalette::PlaceholderText),
                                           *target.unavailableReason, "model-search-unavailable", parent));
    } else if (row.actionQuery) {
        const QString title = u"Search "_s + target.serviceName + u" for "_s + searchRowQuoted(*row.actionQuery);
        // The button has no text of its own; its title and destination are labels in a layout on
        // top of it. That is why the accessible name and description are set by hand.
        auto *action = new QPushButton(parent);
        action->setObjectName(u"model-search-action"_s);
        action->setFlat(true);
        action->setAutoDefault(false);
        action->setAccessibleName(title);
        action->setAccessibleDescription(target.destination);
        auto *layout = new QHBoxLayout(action);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setSpacing(10);
        QLabel *glass = searchRowSymbol(u"magnifyingglass"_s, parent->palette().color(QPalette::Highlight), action);
        glass->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(glass, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        for (QLabel *label :
             {searchRowText(title, TextStyle::body, QPalette::WindowText, action, QFont::Medium),
              searchRowText(target.destination, TextStyle::caption, QPalette::PlaceholderText, action)}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        layout->addLayout(texts, 1);
        // QPushButton works out its size hint from its own text and icon and ignores the layout,
        // so without this minimum the empty button would be too low for its two lines.
        action->setMinimumHeight(layout->sizeHint().height());
        // Only this target's running search disables its button; other targets can still be
        // searched meanwhile.
        action->setEnabled(phase.kind != ModelSearchPhase::Kind::searching);
        // The query is copied when the button is built, so a click searches for exactly what the
        // title shows. The controller as context object ends the connection when it is destroyed.
        QObject::connect(action, &QPushButton::clicked, &controller,
                         [guarded, id = target.id, query = *row.actionQuery] {
                             if (guarded)
                                 guarded->search(id, query);
                         });
        widgets.append(action);
    }

    // The same sentence serves as status text and announcement. The cases below dereference it
    // unchecked, so announcement() must return a text for every kind except idle.
    const std::optional<QString> status = ModelBrowserSearchController::announcement(phase, target);
    // Adds a button that repeats the phase's own query, which need not be the one offered by the
    // search button above. The line must come from searchRowSymbolLine(), because the cast relies
    // on its horizontal layout. An unavailable target gets no button, since its search cannot run.
    const auto searchAgain = [&](QWidget *line) {
        if (target.unavailableReason)
            return;
        QPushButton *again = searchRowButton(u"Search Again"_s, line);
        again->setObjectName(u"model-search-again"_s);
        again->setAccessibleDescription(u"Searches "_s + target.serviceName + u" for "_s + searchRowQuoted(phase.query)
                                        + u" again"_s);
        QObject::connect(again, &QPushButton::clicked, &controller, [guarded, id = target.id, query = phase.query] {
            if (guarded)
                guarded->search(id, query);
        });
        static_cast<QHBoxLayout *>(line->layout())->addWidget(again, 0, Qt::AlignTop);
    };
    switch (phase.kind) {
    case ModelSearchPhase::Kind::searching: {
        auto *line = new QWidget(parent);
        line->setObjectName(u"model-search-status"_s);
        line->setAccessibleName(*status);
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(8);
        auto *progress = new QProgressBar(line);
        progress->setRange(0, 0);
        progress->setMaximumWidth(40);
        progress->setTextVisible(false);
        layout->addWidget(progress);
        QLabel *label = searchRowText(*status, TextStyle::caption, QPalette::PlaceholderText, line);
        label->setObjectName(u"model-search-status-text"_s);
        layout->addWidget(label, 1);
        QPushButton *cancel = searchRowButton(u"Cancel"_s, line);
        cancel->setObjectName(u"model-search-cancel"_s);
        cancel->setAccessibleName(u"Cancel "_s + target.serviceName + u" search"_s);
        QObject::connect(cancel, &QPushButton::clicked, &controller, [guarded, id = target.id] {
            if (guarded)
                guarded->cancel(id);
        });
        layout->addWidget(cancel);
        widgets.append(line);
        break;
    }
    // Found results need no retry button, so this is a bare label; the result rows themselves are
    // added after the switch.
    case ModelSearchPhase::Kind::results: {
        QLabel *label = searchRowText(*status, TextStyle::caption, QPalette::PlaceholderText, parent);
        label->setObjectName(u"model-search-status-text"_s);
        label->setContentsMargins(6, 2, 6, 2);
        widgets.append(label);
        break;
    }
    case ModelSearchPhase::Kind::failed: {
        QWidget *line = searchRowSymbolLine(u"exclamationmark.triangle.fill"_s, searchWarningRed, *status,
                                            "model-search-status", parent, searchWarningRed);
        searchAgain(line);
        widgets.append(line);
        break;
    }
    case ModelSearchPhase::Kind::empty:
    case ModelSearchPhase::Kind::cancelled: {
        QWidget *line = searchRowSymbolLine(u"info.circle"_s, parent->palette().color(QPalette::PlaceholderText),
                                            *status, "model-search-status", parent);
        searchAgain(line);
        widgets.append(line);
        break;
    }
    case ModelSearchPhase::Kind::idle:
        break;
    }

    // Rows are added whatever the phase is, so the caller decides through row.results whether
    // results stay visible. Failures are looked up by the result's id, which keeps a message with
    // its own result.
    for (const ModelBrowserSearchResultRow &resultRow : row.results) {
        const QString id = resultRow.result.id();
        const std::optional<QString> failure = controller.adoptionFailures().contains(id)
                                                   ? std::optional<QString>(controller.adoptionFailures().value(id))
                                                   : std::nullopt;
        const ModelSearchResultPresentation presentation = resultRow.presentation(target.serviceName, failure);
        auto *button = new ModelSearchResultRow(resultRow, presentation,
                                                resultRow.listedModelID && resultRow.listedModelID == selectedModelID,
                                                controller.adoptingResultID() == id, failure, parent);
        // One running adoption disables all result rows, not just its own: while result A is being
        // adopted, B cannot be clicked, so a second adoption cannot start from here.
        button->setEnabled(!presentation.isBlocked && !controller.adoptingResultID());
        QObject::connect(button, &QAbstractButton::clicked, &controller, [guarded, resultRow, onAdopted] {
            if (!guarded)
                return;
            // The coroutine works on copies and touches no widget of the row, so the row may be
            // replaced while the adoption is awaited.
            startDetached([guarded, resultRow, onAdopted]() -> QCoro::Task<> {
                std::optional<ModelSearchAdoptionOutcome> outcome;
                // A result already in the user's models is only selected; adopting is for those
                // not listed yet.
                if (resultRow.listedModelID)
                    outcome = co_await guarded->selectListed(resultRow.result, *resultRow.listedModelID);
                else
                    outcome = co_await guarded->adopt(resultRow.result);
                // An empty or failed outcome leaves the browser open. The callback is checked as
                // well, because calling an empty std::function throws.
                if (outcome && outcome->closesBrowser() && onAdopted)
                    onAdopted();
            });
        });
        widgets.append(button);
    }
    return widgets;
}

} // namespace tessary
