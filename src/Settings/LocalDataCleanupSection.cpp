#include "LocalDataCleanupSection.h"

#include "LocalDataCleanupSheet.h"
#include "SettingsParts.h"
#include "StackViewModel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessary {

LocalDataCleanupSection::LocalDataCleanupSection(StackViewModel &model,
                                                 std::shared_ptr<LocalModelStorageRevealing> revealer, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_revealer(std::move(revealer))
{
    setObjectName(u"local-data-cleanup"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(settingsParts::sectionHeader(u"Clean up local data"_s, this));
    layout->addWidget(settingsParts::captionText(
        u"Remove generated images, logs, and caches, and optionally conversations, stories, prompts, runtimes, "
        u"settings, and saved keys. Your own content moves to the Trash. Model folders are never touched."_s,
        this));
    auto *row = new QHBoxLayout;
    m_button = settingsParts::button(u"Clean Up Local Data…"_s, u"local-data-cleanup-button"_s, this);
    m_button->setAccessibleDescription(u"Opens the cleanup choices. Nothing is removed until you confirm."_s);
    m_button->setToolTip(m_button->accessibleDescription());
    connect(m_button, &QPushButton::clicked, this, &LocalDataCleanupSection::showCleanup);
    row->addWidget(m_button);
    row->addStretch(1);
    layout->addLayout(row);
    connect(&m_model, &StackViewModel::isWorkingChanged, this, &LocalDataCleanupSection::update);
    update();
}

LocalDataCleanupSection::~LocalDataCleanupSection() = default;

void LocalDataCleanupSection::update()
{
    m_button->setEnabled(!m_model.isWorking());
}

void LocalDataCleanupSection::showCleanup()
{
    if (m_sheet) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return;
    }
    // Each presentation starts afresh: the default selection, no status, a new measurement.
    auto *sheet = new LocalDataCleanupSheet(m_model, m_revealer, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_sheet = sheet;
    // The focus comes back to the button when the sheet goes, also where no window manager
    // gives it back.
    connect(sheet, &QObject::destroyed, this, [button = QPointer<QPushButton>(m_button)] {
        if (!button || !button->isVisible())
            return;
        button->window()->activateWindow();
        if (button->isEnabled())
            button->setFocus(Qt::OtherFocusReason);
    });
    sheet->open();
}

} // namespace tessary
