#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QPushButton;

namespace tessary {

class LocalDataCleanupSheet;
class LocalModelStorageRevealing;
class StackViewModel;

// The part of the Local tab that says what "Clean Up Local Data" removes and never touches,
// with the button that presents the cleanup sheet; disabled while the local stack works.
class LocalDataCleanupSection final : public QWidget {
    Q_OBJECT

public:
    // Model folders are revealed through `revealer`; none: the desktop's file manager.
    explicit LocalDataCleanupSection(StackViewModel &model,
                                     std::shared_ptr<LocalModelStorageRevealing> revealer = nullptr,
                                     QWidget *parent = nullptr);
    ~LocalDataCleanupSection() override;

    QPushButton *button() const { return m_button; }
    bool showsCleanup() const { return m_sheet; }
    LocalDataCleanupSheet *sheet() const { return m_sheet; }
    // A new presentation of the sheet, as the button opens it.
    void showCleanup();

private:
    void update();

    StackViewModel &m_model;
    std::shared_ptr<LocalModelStorageRevealing> m_revealer;
    QPushButton *m_button = nullptr;
    QPointer<LocalDataCleanupSheet> m_sheet;
};

} // namespace tessary
