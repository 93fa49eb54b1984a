/*
 * Builds a scrolling settings page with one provider row per ProviderID value and lets a caller
 * find a row by its provider. The widgets are made once, in the constructor, and are not rebuilt
 * here. The rows share the same coordinator and privacy policy address, and the section passes no
 * data between them.
 */
#include "ProviderSettingsSection.h"

#include "ProviderCredentialRow.h"
#include "ProviderDescriptor.h"
#include "RawValueEnum.h"
#include "ScaledTextStyleFont.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace tessary {

// The coordinator is kept by reference and handed on to the rows, so it must outlive this widget.
ProviderSettingsSection::ProviderSettingsSection(ProviderSettingsCoordinator &coordinator, QUrl privacyPolicy,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
{
    setObjectName(u"settings-providers"_s);
    // Fifteen rows, some expanded, are taller than the window: the section scrolls.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"settings-providers-scroll"_s);
    // Its controls are the Tab stops; the area itself is not one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(4);

    auto *header = new QLabel(u"Model providers"_s, content);
    header->setObjectName(u"settings-providers-header"_s);
    header->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*header, TextStyle::headline);
    layout->addWidget(header);
    auto *explanation =
        new QLabel(u"Credentials stay in this computer’s keyring. Each remote provider remains off until you allow "
                   "the app to send request data to it."_s,
                   content);
    explanation->setObjectName(u"settings-providers-explanation"_s);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*explanation, TextStyle::caption);
    layout->addWidget(explanation);
    layout->addSpacing(8);

    for (const ProviderID provider : allCases<ProviderID>()) {
        // The list is empty only on the first pass, so lines fall between rows and never above the
        // first: fifteen providers give fourteen lines.
        if (!m_rows.isEmpty()) {
            auto *line = new QFrame(content);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            layout->addWidget(line);
        }
        auto *row = new ProviderCredentialRow(descriptor(provider), coordinator, false, false, privacyPolicy, content);
        // The list only points at the rows; content owns them as their Qt parent.
        m_rows.append(row);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    // The content gets its layout before it goes into the scroll area, because QScrollArea does
    // not show a widget whose layout is added later.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
}

// Searches the rows by descriptor identifier and returns null when none matches. The row still
// belongs to the section.
ProviderCredentialRow *ProviderSettingsSection::row(ProviderID provider) const
{
    for (ProviderCredentialRow *row : m_rows) {
        if (row->descriptor().id == provider)
            return row;
    }
    return nullptr;
}

} // namespace tessary
