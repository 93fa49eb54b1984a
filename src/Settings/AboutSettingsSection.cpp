/*
 * Builds the About page once, in the constructor, from an Information value that is read there and
 * not kept, so the texts shown stay fixed for the widget's life. Everything sits in one content
 * widget inside a scroll area, with aboutLink() and aboutText() making the links and labels. The
 * look of the links is set separately by restyle(), which runs at the end of construction and
 * again on each palette change.
 */
#include "AboutSettingsSection.h"

#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The palette styling is left to restyle(), which finds the button by its type, so nothing has to
// register it. An empty symbol leaves the button without an icon, as for the license link.
QPushButton *aboutLink(const QString &text, const QString &symbol, const QUrl &url, const QString &objectName,
                       QWidget *parent)
{
    QPushButton *button = settingsParts::linkButton(text, objectName, url, parent);
    if (!symbol.isEmpty())
        button->setIcon(symbolIcon(symbol));
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

QLabel *aboutText(const QString &text, TextStyle style, QWidget *parent)
{
    QLabel *label = settingsParts::plainLabel(text, style, parent);
    // Long text takes more lines instead of forcing the page wider.
    label->setWordWrap(true);
    return label;
}

} // namespace

QString AboutSettingsSection::versionText(const QString &version, const QString &build)
{
    // Nothing is checked here: when the build sets neither value, the defaults give "Unknown
    // (Unknown)".
    return version + u" ("_s + build + u")"_s;
}

QUrl AboutSettingsSection::apacheLicense()
{
    return QUrl(u"https://www.apache.org/licenses/LICENSE-2.0"_s);
}

AboutSettingsSection::AboutSettingsSection(Information information, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"settings-about"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its controls are the Tab stops; the area itself is not one.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, which is what lets the wrapped labels reflow when
    // the window is resized.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    layout->addWidget(aboutText(u"About"_s, TextStyle::headline, content));
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    // A value too wide to fit beside its label moves to the line below it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    QLabel *edition = aboutText(information.edition, TextStyle::body, content);
    edition->setObjectName(u"settings-about-edition"_s);
    QLabel *version = aboutText(versionText(information.version, information.build), TextStyle::body, content);
    version->setObjectName(u"settings-about-version"_s);
    // Selecting by mouse lets the version be copied and gives the label focus on a click, without
    // making it a Tab stop.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(aboutText(u"Edition"_s, TextStyle::body, content), edition);
    // A selectable label lays its text out a pixel lower than a plain one; its row label is
    // laid out the same way so the two line up.
    QLabel *versionLabel = aboutText(u"Version"_s, TextStyle::body, content);
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(versionLabel, version);
    layout->addLayout(form);
    layout->addWidget(aboutLink(u"Privacy Policy"_s, u"hand.raised"_s, information.privacyPolicy,
                                u"settings-about-privacy-policy"_s, content),
                      0, Qt::AlignLeft);
    layout->addWidget(
        aboutLink(u"Support"_s, u"questionmark.circle"_s, information.support, u"settings-about-support"_s, content), 0,
        Qt::AlignLeft);

    layout->addSpacing(16);
    layout->addWidget(aboutText(u"Model notice"_s, TextStyle::headline, content));
    layout->addWidget(aboutText(u"Optional local models"_s, TextStyle::headline, content));
    QLabel *notice = aboutText(u"Tessary does not bundle model weights. Granite is offered as a separate, confirmed "
                               "download; speech uses the voices that come with espeak-ng."_s,
                               TextStyle::body, content);
    notice->setObjectName(u"settings-about-model-notice"_s);
    // A palette role rather than a fixed color, so the notice follows a palette change without
    // help from restyle().
    notice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(notice);
    layout->addWidget(
        aboutLink(u"Apache License 2.0"_s, QString(), apacheLicense(), u"settings-about-apache-license"_s, content), 0,
        Qt::AlignLeft);
    layout->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after the last link is made, since restyle() reaches only the buttons that exist
    // by then.
    restyle();
}

// Styles each push button anywhere below this widget as a link, so an ordinary button added to the
// page would be styled that way too.
void AboutSettingsSection::restyle()
{
    for (QPushButton *button : findChildren<QPushButton *>())
        settingsParts::styleLink(*button, palette());
}

void AboutSettingsSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The event arrives after the change, so palette() already holds the new colors.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

} // namespace tessary
