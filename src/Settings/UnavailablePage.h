#pragma once

#include <QWidget>

namespace tessary {

// What a destination or tab shows while the part of the app behind it is not in this build
// yet: one line that says so, and nothing that pretends to work.
class UnavailablePage final : public QWidget {
    Q_OBJECT

public:
    explicit UnavailablePage(const QString &line, QWidget *parent = nullptr);

    QString line() const;
};

} // namespace tessary
