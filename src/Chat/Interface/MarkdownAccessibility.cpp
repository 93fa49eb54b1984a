/*
 * Supplies Qt's accessibility layer with interfaces for the markdown views through one factory
 * function that install() registers. Text views and table cells get an interface named by their
 * own text, a table becomes a plain grouping, and the table's text form becomes a list whose
 * children are made on demand. Those children have no widget behind them, so the list keeps their
 * registration ids and removes them when it is destroyed. The children read their texts from the
 * form at each query and hold no copy.
 */
#include "MarkdownAccessibility.h"

#include "MarkdownTableCellView.h"
#include "MarkdownTableTextForm.h"
#include "MarkdownTableView.h"
#include "MarkdownTextView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace tessary {

namespace {

// Serves both free text and table cells; the role passed in is what tells a column header from
// static text.
class TextViewAccessible : public QAccessibleWidget {
public:
    TextViewAccessible(MarkdownTextView *view, QAccessible::Role role)
        : QAccessibleWidget(view, role)
    {}

    QString text(QAccessible::Text kind) const override
    {
        // A label set on the widget wins; without one the displayed characters become the name.
        // Other kinds, such as the description, keep the QAccessibleWidget behaviour.
        if (kind == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? static_cast<MarkdownTextView *>(widget())->plainText() : name;
        }
        return QAccessibleWidget::text(kind);
    }
};

class TextFormAccessible;

// One of the texts that stand for the table's text form.
class TextFormLineAccessible : public QAccessibleInterface {
public:
    TextFormLineAccessible(MarkdownTableTextForm *form, QAccessibleInterface *parent, int index)
        : m_form(form)
        , m_parent(parent)
        , m_index(index)
    {}

    // The index is checked against the current texts, so a line made when the form had five texts
    // turns invalid if it later has only three.
    bool isValid() const override { return !m_form.isNull() && m_index < m_form->accessibilityTexts().size(); }
    // With no object to look it up by, the line can be found only through the id its parent
    // registered.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_parent->window(); }
    QAccessibleInterface *parent() const override { return m_parent; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = m_form.isNull() || !m_form->isVisible();
        return state;
    }
    // The line has no geometry of its own and reports the rectangle of the whole list.
    QRect rect() const override { return m_parent->rect(); }
    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || m_form.isNull())
            return {};
        // value() yields an empty string when the index is past the end, so a form that has shrunk
        // does no harm here.
        return m_form->accessibilityTexts().value(m_index);
    }
    void setText(QAccessible::Text, const QString &) override {}

private:
    // Guarded, because assistive technology may query the line after the form is gone. The parent
    // below is a plain pointer: it stays valid because the parent deletes its lines in its
    // destructor.
    QPointer<MarkdownTableTextForm> m_form;
    QAccessibleInterface *m_parent;
    int m_index;
};

class TextFormAccessible : public QAccessibleWidget {
public:
    explicit TextFormAccessible(MarkdownTableTextForm *form)
        : QAccessibleWidget(form, QAccessible::List)
    {}

    ~TextFormAccessible() override
    {
        // Registration handed the lines to Qt's cache, so they are deleted by id, not with delete.
        // An id of 0 marks a line that was never asked for.
        for (QAccessible::Id id : m_children) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return int(form()->accessibilityTexts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Slots grow only up to the index requested: asking for child 3 first makes four slots,
        // the first three still 0.
        if (size_t(index) >= m_children.size())
            m_children.resize(size_t(index) + 1, 0);
        QAccessible::Id &id = m_children[size_t(index)];
        if (!id) {
            // Registered once and then reused, so repeated calls for one index return the same
            // interface and its id stays stable.
            id = QAccessible::registerAccessibleInterface(
                new TextFormLineAccessible(form(), const_cast<TextFormAccessible *>(this), index));
        }
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Searches only lines already created, and a line that was never handed out cannot be
        // asked about.
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i] && QAccessible::accessibleInterface(m_children[i]) == child)
                return int(i);
        }
        return -1;
    }

    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

private:
    MarkdownTableTextForm *form() const { return static_cast<MarkdownTableTextForm *>(widget()); }

    mutable std::vector<QAccessible::Id> m_children;
};

// Returning null tells Qt that this factory does not handle the object, leaving it to other
// factories or the default.
QAccessibleInterface *interfaceFor(const QString &, QObject *object)
{
    // Cells must be tested before text views: a cell is also a MarkdownTextView, so the next test
    // would accept it and header cells would lose their column header role.
    if (auto *cell = qobject_cast<MarkdownTableCellView *>(object))
        return new TextViewAccessible(cell, cell->isHeader() ? QAccessible::ColumnHeader : QAccessible::StaticText);
    if (auto *view = qobject_cast<MarkdownTextView *>(object))
        return new TextViewAccessible(view, QAccessible::StaticText);
    if (auto *form = qobject_cast<MarkdownTableTextForm *>(object))
        return new TextFormAccessible(form);
    if (auto *table = qobject_cast<MarkdownTableView *>(object))
        return new QAccessibleWidget(table, QAccessible::Grouping);
    return nullptr;
}

} // namespace

void MarkdownAccessibility::install()
{
    // A function-local static is initialised once even under concurrent calls, so repeated calls
    // do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tessary
