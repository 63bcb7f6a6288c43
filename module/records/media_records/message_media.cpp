/*
 * Chooses the reference to show a medium by, treating an empty candidate like a missing one.
 */
#include "media_records/message_media.h"

namespace kavelin::message {

QString MessageMedia::displayPath() const {
    if (localPath && !localPath->isEmpty()) return *localPath;
    if (signedUrl && !signedUrl->isEmpty()) return *signedUrl;
    if (url && !url->isEmpty()) return *url;
    return path;
}

} // namespace kavelin::message
