#pragma once

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace tessary::modelSearchSheet {

// What every model search sheet has above its footer: the title and its explanation beside
// Done, the search row, and one area that shows the search's error, "No Results" or the
// results list.
struct Parts {
    QPushButton *done = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *search = nullptr;
    QProgressBar *progress = nullptr;
    QStackedWidget *area = nullptr;
    QLabel *error = nullptr;
    QWidget *empty = nullptr;
    QLabel *emptyTitle = nullptr;
    QWidget *list = nullptr;
    // Its last item is a stretch, kept when the rows are replaced.
    QVBoxLayout *listLayout = nullptr;
};

// Adds those parts to `layout`; object names start with `prefix` ("<prefix>-done" and so on).
Parts addParts(QDialog &sheet, QVBoxLayout &layout, const QString &prefix, const QString &title,
               const std::function<QLabel *(QWidget *parent)> &explanation, const QString &placeholder);

// Shows the error when there is one, else "No Results" (for `query`) when a search ended with
// nothing, else the results page; true for the results page.
bool showOutcome(const Parts &parts, const QWidget &sheet, const std::optional<QString> &error, bool foundNothing,
                 const QString &query);

// Deletes every row of the results list.
void clearRows(const Parts &parts);

} // namespace tessary::modelSearchSheet
