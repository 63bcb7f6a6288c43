#pragma once

#include "chat_media/chat_resolved_media.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kavelin::message {

class Message;

// What every media bubble shares: which picture to draw from, whether to resolve, the seeding
// from the resolver's cache, the render memory and the runtime probe of automated checks.

// A media press that failed: a 4 s notice with a close icon, shown through the page's messenger
// (the root forwards it to its visible composer's messenger when one is registered).
void showBubbleMediaFailureNotice(QWidget *context, const QString &text);

// The resolved link when there is one; while the message uploads, its own local reference
// (file:, blob:, data:, an absolute or drive-letter path); otherwise empty.
QString bubbleMediaPreviewPath(const Message &message, const ChatResolvedMedia &media);
// The local files of the message's own outbox entry (none for other messages).
QStringList bubbleMediaOwnLocalPaths(const Message &message);
// The preview path is not empty and may be fetched (data:, our outbox files, https).
bool bubbleMediaHasDisplayablePreview(const Message &message, const ChatResolvedMedia &media);
bool bubbleMediaShouldResolve(const ChatResolvedMedia &media);
// A medium the message declares but names no file for yet (its row came before its bytes):
// it keeps its placeholder rather than a fallback card.
bool bubbleMediaAwaitsItsBytes(const ChatResolvedMedia &media);
// The descriptor a media bubble starts from (or keeps), given what the resolver already knows.
ChatResolvedMedia bubbleSeedResolvedMedia(const Message &message, const ChatResolvedMedia &media,
                                          const std::optional<ChatResolvedMedia> &current = std::nullopt);

QString bubbleImageMediaIdentity(const Message &message, const ChatResolvedMedia &media);
QString opaqueBubbleMediaIdentity(const QStringList &values);

// The pictures already drawn once while the composition root lives (512 most recently used), so
// that a rebuilt bubble does not flash its placeholder again.
class BubbleMediaRenderMemory final {
public:
    static void rememberReady(const QString &identity);
    static bool wasReady(const QString &identity);
    static void forget(const QString &identity);
    static int size();
    static constexpr int capacity = 512;
};

enum class BubbleMediaRuntimeState { loading, ready, fallback };
QString bubbleMediaRuntimeStateName(BubbleMediaRuntimeState state);

// One media view's identity for automated checks: "kavelin_media_<kind>_probe_v1|probe=<n>|state=<s>".
class BubbleMediaRuntimeProbe final {
public:
    static BubbleMediaRuntimeProbe create();
    int id() const { return _id; }
    QString identifier(const QString &kind, BubbleMediaRuntimeState state) const;

private:
    explicit BubbleMediaRuntimeProbe(int id) : _id(id) {}
    int _id;
};

enum class BubbleImageRenderState { resolving, validating, ready, retrying, failed };
BubbleImageRenderState bubbleImageRenderStateOf(ChatMediaPreviewValidationStatus status);

} // namespace kavelin::message
