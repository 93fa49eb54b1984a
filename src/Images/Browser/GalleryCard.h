#pragma once

#include "GeneratedImage.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace tessary {

class GalleryThumbnailCache;
struct ImageExportEnvironment;
class GeneratedImageContent;
class PrivateImageReveals;

// What one card shows.
struct GalleryCardData {
    GeneratedImage image;
    // The item's accessible name ("Image 3 of 10, …", "Generated image 1 of 3").
    QString name;
    // Grid: the prompt line, absent when there is none; list: the prompt button's text.
    std::optional<QString> promptLine;
    QString detail;
    std::optional<QString> seedLine;
    bool selected = false;
    bool current = false;
    bool masked = false;
    // Its Save… or Copy runs: both buttons are disabled.
    bool exporting = false;
};

// One image of a gallery as a card: a Select box, the image (a click opens it), its texts and
// icon buttons (View, Save…, Copy, Make Video… when offered, Reuse Settings, Remove image).
// The browser's grid tile, its list row and the studio's tile are its three forms. Its buttons
// take no focus: the grid around it is one Tab stop and offers the same actions from the keys.
class GalleryCard final : public QWidget {
    Q_OBJECT

public:
    enum class Form { browserTile, browserRow, studioTile };

    GalleryCard(Form form, GalleryThumbnailCache &cache, PrivateImageReveals &reveals, bool offersMakeVideo,
                QWidget *parent = nullptr);

    // A menu item that emits the card's `signal`, while the card lives.
    static void addMenuAction(QMenu &menu, GalleryCard &card, const QString &text, void (GalleryCard::*signal)());

    void bind(const GalleryCardData &data);
    const GalleryCardData &data() const { return m_data; }
    // The list row's thumbnail side.
    void setThumbnailSide(int side);
    // A card's height at a width: its texts and buttons plus the image.
    int heightAt(int width);

    QCheckBox *selectBox() const { return m_select; }
    GeneratedImageContent *content() const { return m_content; }
    QToolButton *button(const QString &objectName) const;
    QLabel *promptLabel() const { return m_prompt; }
    QPushButton *promptButton() const { return m_promptButton; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *seedLabel() const { return m_seed; }
    QColor borderColor() const;
    int borderWidth() const { return m_data.selected ? 2 : 1; }

Q_SIGNALS:
    void viewRequested();
    void saveRequested();
    void copyRequested();
    void makeVideoRequested();
    void reuseRequested();
    void removeRequested();
    void selectionToggled(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *addButton(QHBoxLayout *row, const QString &objectName, const QString &symbol, const QString &title,
                           const QString &help);
    void fitImage();

    Form m_form;
    GalleryCardData m_data;
    int m_side = 56;
    QCheckBox *m_select;
    GeneratedImageContent *m_content;
    QLabel *m_prompt = nullptr;
    QPushButton *m_promptButton = nullptr;
    QLabel *m_detail;
    QLabel *m_seed = nullptr;
    QWidget *m_textColumn = nullptr;
};

// Runs the card's Save… and Copy through the export actions for the image it shows, named as
// the card names it. The runs belong to `owner`, so a card reused for another image ends none.
void connectCardExport(GalleryCard &card, QWidget &owner, const ImageExportEnvironment &environment,
                       const std::function<void(const QUuid &)> &privateImageSaved);

} // namespace tessary
