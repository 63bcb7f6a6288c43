/*
 * Names the folder for outgoing voice files and deletes a delivered file from it, after checks on
 * its name, kind and real parent folder.
 */
#include "voice_playback/voice_outbox_files.h"

#include "voice_playback/voice_draft_store.h"
#include "text_rules/local_data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kavelin::message {

QString voiceOutboxFolder() {
    return QDir(utils::kavelinLocalDataFolder()).filePath(QStringLiteral("voice_outbox"));
}

bool removeDeliveredVoiceFile(const QString &path, const QString &folder) {
    if (path.trimmed().isEmpty() || folder.trimmed().isEmpty()) return false;
    const QFileInfo file(path);
    // isFile() follows links, so a link to a real file needs its own test to be refused.
    if (!file.isFile() || file.isSymLink() || !VoiceDraftStore::idFromName(file.fileName())) return false;
    // Compared after resolving links and "..": a name that only looks like it is inside stays.
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString own = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist, and two empty results would
    // otherwise compare as equal.
    if (parent.isEmpty() || own.isEmpty() || parent != own) return false;
    return QFile::remove(file.absoluteFilePath());
}

} // namespace kavelin::message
