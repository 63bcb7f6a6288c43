/*
 * Supplies the quick reply tests with access contexts, encoded images, files on disk and a video
 * player whose loading the test ends itself. `scripted` returns a factory whose players report to
 * one `Players` log: the factory adds the source, and `initialize` adds a completion and waits on
 * it. A test lets a video load by completing that entry. The factory and the players hold
 * references to the log, so it must outlive them.
 */
#pragma once

#include "management/management_fixture.h"
#include "support/test_registry.h"

#include "management/kavelin_management_kit.h"
#include "management/kavelin_quick_replies_page.h"
#include "management/kavelin_quick_reply_catalog.h"
#include "management/kavelin_quick_reply_image.h"
#include "management/kavelin_quick_reply_media_gallery.h"
#include "management/kavelin_quick_reply_media_repository.h"
#include "management/kavelin_quick_reply_panel.h"
#include "management/kavelin_quick_reply_preview_repository.h"
#include "management/kavelin_quick_reply_video_thumbnail.h"
#include "management/kavelin_workspace_quick_replies_repository.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "popups/kavelin_popups.h"
#include "runtime/async/shared_completion.h"
#include "theme/offscreen_render.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace managementtest;
using namespace kavelin::management;
using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_automation;

namespace quickrepliestest {

// The access context of the gate: Douala's agent may manage channels only when `manageDouala`.
inline kavelin::access::KavelinAccessContext context(std::optional<QString> selected, bool manageDouala = false) {
    // Builds one workspace entry. Wrapping `role` in a QByteArray makes the owner test compare the
    // text and not two pointers.
    const auto workspace = [](const char *id, const char *name, const char *role, bool manage) {
        return Json{{"workspace_id", id},
                    {"workspace_name", name},
                    {"workspace_role", role},
                    {"is_owner", QByteArray(role) == "owner"},
                    {"mode", "operational_workspace_scoped"},
                    {"capabilities", Json{{"can_enter_kavelin", true}, {"can_view_inbox", true}, {"can_reply", true},
                                          {"can_manage_channels", manage}}}};
    };
    // Without a selected workspace the id is null, not an empty text. `manageDouala` changes
    // Douala's role and capability together; Yaoundé is owned and manageable in either case.
    Json answer{{"ok", true},
                {"allowed", true},
                {"reason_code", "allowed"},
                {"workspace_mode", "operational_workspace_scoped"},
                {"selected_workspace_id", selected ? Json(*selected) : Json()},
                {"workspaces", Json::array({workspace(kDouala, "Boutique Douala", manageDouala ? "admin" : "agent", manageDouala),
                                            workspace(kYaounde, "Service client Yaoundé", "owner", true)})}};
    return kavelin::access::KavelinAccessContext::fromRpc(answer);
}

// The seeded Douala reply whose media are ready in the workspace media bucket.
inline KavelinQuickReply rentree() {
    // A default reply comes back when the shortcut isn't listed.
    KavelinWorkspaceActionsService service;
    for (const KavelinQuickReply &reply : await(service.quickRepliesList(QString::fromLatin1(kDouala), QString())))
        if (reply.shortcut == QLatin1String("rentree")) return reply;
    return {};
}

inline QString codeOf(std::exception_ptr error) { return error ? quickReplyImportErrorCode(error) : QStringLiteral("ok"); }

// An image of `size` encoded as `format`; `alpha` < 255 makes one pixel translucent.
inline QByteArray encoded(QSize size, const char *format, int alpha = 255, bool withAlpha = false) {
    // `alpha` counts only with `withAlpha`, since the RGB32 format has no alpha. With `withAlpha`
    // and 255 the image has an alpha channel but is fully opaque.
    QImage image(size, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(QColor(30, 140, 200));
    if (withAlpha) image.setPixelColor(0, 0, QColor(30, 140, 200, alpha));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A one-bit PNG of `size` (small on disk, whatever its pixel count).
inline QByteArray mono(QSize size) {
    // One bit a pixel also keeps the memory low: 8000 x 8000 is 64 million pixels in 8 MB, and a
    // single colour compresses to very little. Large pixel counts can thus be tried cheaply.
    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// The file is closed, and so flushed, when `file` goes out of scope, before the caller uses the
// path. It lasts as long as `dir`.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A video player whose initialisation the test settles.
struct Players {
    // One entry for each `initialize`, in the order of the calls.
    QList<SharedCompletion<void>> loads;
    QList<QUrl> sources;
    // Players made minus players destroyed, so a test can see whether they are released.
    int alive = 0;
};

class ScriptedVideo final : public kavelin::message::BubbleVideoPlayer {
public:
    explicit ScriptedVideo(Players &log) : _log(log) { ++_log.alive; }
    ~ScriptedVideo() override { --_log.alive; }
    Task<void> initialize() override {
        // Copies share one completion: completing the entry in the log resumes the wait on this
        // local one. Waiting on the local also holds when the list grows and moves its entries.
        SharedCompletion<void> done;
        _log.loads.append(done);
        co_await done;
    }
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    void setVolume(double) override {}
    void setLooping(bool) override {}
    qint64 positionMs() const override { return 0; }
    qint64 durationMs() const override { return 2000; }
    bool isPlaying() const override { return false; }
    double aspectRatio() const override { return 16.0 / 9.0; }
    QImage currentFrame() const override {
        // 160 x 90 matches the 16:9 ratio reported above.
        QImage frame(160, 90, QImage::Format_RGB32);
        frame.fill(QColor(200, 80, 40));
        return frame;
    }

private:
    Players &_log;
};

inline kavelin::message::BubbleVideoPlayerFactory scripted(Players &log) {
    return [&log](const QUrl &source) -> std::unique_ptr<kavelin::message::BubbleVideoPlayer> {
        // Logged when the player is made, while `loads` grows when it is initialised, so the two
        // lists can differ in length.
        log.sources.append(source);
        return std::make_unique<ScriptedVideo>(log);
    };
}

} // namespace quickrepliestest
