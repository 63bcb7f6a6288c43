#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "management/kavelin_card_grid.h"
#include "bubbles/bubble_video_player.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QUrl>
#include <memory>

namespace kavelin::message {
class BubbleImageLoader;
}

namespace kavelin::management {

class KavelinQuickReplyPreviewRepository;
class KavelinQuickReplyVideoThumbnail;

// The attachments of a reply or of a draft, one row a card, each with its own preview load: an
// image or a video asks for its address when its card starts, and again only when the preview
// repository, its "type", its "media_id" or its "connection_id" changed; other kinds ask nothing.
class KavelinQuickReplyMediaModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Preview { none, pending, failed, done };
    struct Dependencies {
        message::BubbleVideoPlayerFactory players; // none: the platform's
        Clock *clock = nullptr;
    };
    explicit KavelinQuickReplyMediaModel(QObject *parent = nullptr);
    explicit KavelinQuickReplyMediaModel(Dependencies dependencies, QObject *parent = nullptr);
    ~KavelinQuickReplyMediaModel() override;

    void setEntries(QString workspaceId, QList<Json> entries, std::shared_ptr<KavelinQuickReplyPreviewRepository> previews,
                    bool removable);
    const QList<Json> &entries() const { return _entries; }
    QString workspaceId() const { return _workspaceId; }
    bool removable() const { return _removable; }
    const std::shared_ptr<KavelinQuickReplyPreviewRepository> &previews() const { return _previews; }

    Preview preview(int row) const;
    QUrl address(int row) const;
    QImage image(int row) const;       // the image's picture once it arrived
    bool imageFailed(int row) const;   // its picture could not be shown
    KavelinQuickReplyVideoThumbnail *thumbnail(int row) const;
    // How many preview addresses were asked for so far (one per card load).
    int resolutions() const { return _resolutions; }
    // Asks for the card's address again (its "Recharger l’aperçu").
    void reload(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Card;
    Task<void> load(int row, quint64 generation);
    void changedRow(int row);

    Dependencies _dependencies;
    QString _workspaceId;
    QList<Json> _entries;
    QList<std::shared_ptr<Card>> _cards;
    std::shared_ptr<KavelinQuickReplyPreviewRepository> _previews;
    bool _removable = false;
    int _resolutions = 0;
};

// The controls of a media card.
enum class KavelinQuickReplyMediaAction { none, open, reload, remove };

// Paints a media card: its cover (the image, the video's first frame with a play badge, a
// spinner, "Recharger l’aperçu", or a PDF or AUDIO tile), the remove button, the name and the
// details line.
class KavelinQuickReplyMediaDelegate final : public KavelinCardDelegate {
    Q_OBJECT
public:
    explicit KavelinQuickReplyMediaDelegate(const KavelinQuickReplyMediaModel *model, QObject *parent = nullptr)
        : KavelinCardDelegate(parent), _model(model) {}
    int cardHeight(const QModelIndex &index, int width) const override;
    QList<KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The cover's proportions: 1.6 for an image or a video, 2.6 otherwise.
    static double coverRatio(const Json &entry);

private:
    const KavelinQuickReplyMediaModel *_model;
};

// The gallery: a card a row below 400 wide, else two, 10 apart both ways, behind the privacy
// mask "Pièces jointes masquées". `triggered` of its grid carries the card actions.
class KavelinQuickReplyMediaGallery final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinQuickReplyMediaGallery(KavelinQuickReplyMediaModel *model, QWidget *parent = nullptr);
    KavelinCardGrid *grid() const { return _grid; }
    KavelinQuickReplyMediaModel *model() const { return _model; }
    static int columnsFor(int width) { return width < 400 ? 1 : 2; }

signals:
    void removeRequested(int index);

private:
    Task<void> open(int row);
    KavelinQuickReplyMediaModel *_model;
    KavelinCardGrid *_grid;
};

} // namespace kavelin::management
