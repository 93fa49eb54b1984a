/*
 * Lays out the frame that a model search sheet fills: title and Done button, a query row, and a
 * stack of three pages for an error, an empty result or the list of rows. addParts() builds it
 * once and returns the pointers in a Parts, which the caller keeps and hands to the other two
 * functions. After a search, showOutcome() picks the page and tells by its result whether rows
 * belong on it; clearRows() empties the list before new ones go in.
 */
#include "ModelSearchSheet.h"

#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace tessary::modelSearchSheet {

Parts addParts(QDialog &sheet, QVBoxLayout &layout, const QString &prefix, const QString &title,
               const std::function<QLabel *(QWidget *parent)> &explanation, const QString &placeholder)
{
    Parts parts;
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel *titleLabel = settingsParts::plainLabel(title, TextStyle::title2, &sheet);
    ScaledTextStyleFont::apply(*titleLabel, TextStyle::title2, QFont::DemiBold);
    titles->addWidget(titleLabel);
    titles->addWidget(explanation(&sheet));
    header->addLayout(titles, 1);
    parts.done = settingsParts::button(u"Done"_s, prefix + u"-done"_s, &sheet);
    // Done closes the sheet through accept(), so the caller sees it as the dialog's accepted
    // result.
    QObject::connect(parts.done, &QPushButton::clicked, &sheet, &QDialog::accept);
    header->addWidget(parts.done, 0, Qt::AlignTop);
    layout.addLayout(header);

    auto *searchRow = new QHBoxLayout;
    parts.field = new QLineEdit(&sheet);
    parts.field->setObjectName(prefix + u"-query"_s);
    parts.field->setPlaceholderText(placeholder);
    parts.field->setAccessibleName(placeholder);
    ScaledTextStyleFont::apply(*parts.field, TextStyle::body);
    parts.search = settingsParts::button(u"Search"_s, prefix + u"-button"_s, &sheet);
    parts.progress = settingsParts::busyIndicator(&sheet);
    parts.progress->setAccessibleName(u"Searching"_s);
    searchRow->addWidget(parts.field, 1);
    searchRow->addWidget(parts.search);
    searchRow->addWidget(parts.progress);
    layout.addLayout(searchRow);

    parts.area = new QStackedWidget(&sheet);
    parts.error = new QLabel(parts.area);
    parts.error->setObjectName(prefix + u"-error"_s);
    // Plain text keeps markup characters in an error message visible as typed instead of having
    // them rendered.
    parts.error->setTextFormat(Qt::PlainText);
    parts.error->setWordWrap(true);
    parts.error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ScaledTextStyleFont::apply(*parts.error, TextStyle::body);
    // The order of the addWidget calls on this stack matters: error becomes page 0, empty page 1
    // and the scroll area page 2, the index showOutcome() uses.
    parts.area->addWidget(parts.error);
    parts.empty = new QWidget(parts.area);
    parts.empty->setObjectName(prefix + u"-empty"_s);
    auto *emptyLayout = new QVBoxLayout(parts.empty);
    emptyLayout->addStretch(1);
    parts.emptyTitle = settingsParts::plainLabel(QString(), TextStyle::title3, parts.empty);
    parts.emptyTitle->setAlignment(Qt::AlignCenter);
    parts.emptyTitle->setWordWrap(true);
    emptyLayout->addWidget(parts.emptyTitle);
    QLabel *hint = settingsParts::captionText(u"Check the spelling or try a new search."_s, parts.empty);
    hint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(hint);
    emptyLayout->addStretch(1);
    parts.area->addWidget(parts.empty);
    auto *scroll = new QScrollArea(parts.area);
    // Its controls are the Tab stops; the area itself is not one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    parts.list = new QWidget(scroll);
    parts.list->setObjectName(prefix + u"-results"_s);
    parts.listLayout = new QVBoxLayout(parts.list);
    parts.listLayout->setContentsMargins(8, 4, 8, 4);
    parts.listLayout->setSpacing(0);
    // The stretch takes up the height left over, so a short list stays at the top. Rows have to be
    // inserted before it, not appended after it.
    parts.listLayout->addStretch(1);
    scroll->setWidget(parts.list);
    parts.area->addWidget(scroll);
    layout.addWidget(parts.area, 1);
    return parts;
}

bool showOutcome(const Parts &parts, const QWidget &sheet, const std::optional<QString> &error, bool foundNothing,
                 const QString &query)
{
    // An error wins over an empty result, so a failed search that also found nothing shows its
    // error and not "No Results".
    if (error) {
        parts.error->setText(*error);
        parts.error->setAccessibleName(u"Search error: "_s + *error);
        settingsParts::setTextColor(*parts.error, settingsParts::errorColor(sheet.palette()));
        parts.area->setCurrentWidget(parts.error);
        return false;
    }
    if (foundNothing) {
        parts.emptyTitle->setText(query.isEmpty() ? u"No Results"_s : u"No Results for “"_s + query + u"”"_s);
        parts.area->setCurrentWidget(parts.empty);
        return false;
    }
    // The scroll area has no pointer in Parts, so its page is chosen by position.
    parts.area->setCurrentIndex(2);
    return true;
}

void clearRows(const Parts &parts)
{
    // Stops at one item, the trailing stretch: three rows and the stretch count 4, so three passes
    // leave 1. A layout item does not own its widget, which is why both are deleted.
    while (parts.listLayout->count() > 1) {
        QLayoutItem *item = parts.listLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
}

} // namespace tessary::modelSearchSheet
