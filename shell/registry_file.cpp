/*
 * Keeps settings in a text file laid out like a registry export: a header line, bracketed sections
 * under kRegistryRoot, and lines of "name"="text" or "name"=dword: plus eight hex digits.
 * ParseRegistryExport turns such text into a flat map keyed "group/name", and WriteRegistryExport
 * turns the map back into text. RegistryFileStorage loads the file once, on first use. Each write
 * updates both the cached values and a set of unsaved keys. A save takes a lock file, re-reads the
 * file, lays only the unsaved keys over it and replaces the file through QSaveFile; a failed save
 * throws a runtime_error naming the key's registry path.
 */
#include "shell/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "protocol/unique_fd.h"

namespace tivaro {

namespace {

// The writer always emits this header; the parser also accepts "REGEDIT4".
const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");

// Only backslash and quote get a backslash, so a"b becomes a\"b; readQuoted takes any character
// after a backslash literally, which undoes it.
QString escapeText(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Reads a quoted string starting at pos (at the opening quote); returns false
// on a missing closing quote. pos ends after the closing quote.
bool readQuoted(const QString& line, int& pos, QString& out) {
    if (pos >= line.size() || line[pos] != QLatin1Char('"')) return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == QLatin1Char('\\')) {
            // A backslash at the very end of the line counts as a missing closing quote.
            if (pos >= line.size()) return false;
            out += line[pos++];
        } else if (c == QLatin1Char('"')) {
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// All or nothing: any line that is not blank, a comment, the header, a section or a value makes it
// return false, and the caller then throws away what was collected.
bool parseInto(const QByteArray& bytes, QSettings::SettingsMap& map) {
    const QString text = QString::fromUtf8(bytes);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    const QString root = QString::fromLatin1(kRegistryRoot);
    bool headerSeen = false;
    bool inSection = false;
    QString group;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        if (!headerSeen) {
            if (line != kHeader && line != QLatin1String("REGEDIT4")) return false;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) return false;
            const QString key = line.mid(1, line.size() - 2);
            // The root is matched without letter case; root\A\\B gives group "A/B" because empty
            // parts are skipped.
            if (key.compare(root, Qt::CaseInsensitive) == 0) {
                group.clear();
            } else if (key.startsWith(root + QLatin1Char('\\'), Qt::CaseInsensitive)) {
                group = key.mid(root.size() + 1)
                            .split(QLatin1Char('\\'), Qt::SkipEmptyParts)
                            .join(QLatin1Char('/'));
            } else {
                return false;  // a foreign key: the file is not ours
            }
            inSection = true;
            continue;
        }
        // A value line before any section rejects the whole file.
        if (!inSection) return false;
        int pos = 0;
        QString name;
        // A "/" in a name is refused because "/" separates the group levels of a map key.
        if (!readQuoted(line, pos, name) || name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
        if (pos >= line.size() || line[pos] != QLatin1Char('=')) return false;
        ++pos;
        const QString rest = line.mid(pos);
        const QString key = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        // A dword needs exactly eight hex digits and is stored as int, so ffffffff is read back as
        // -1.
        if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QString hex = rest.mid(6);
            bool ok = false;
            const uint v = hex.toUInt(&ok, 16);
            if (!ok || hex.size() != 8) return false;
            map.insert(key, static_cast<int>(v));
        } else {
            QString value;
            // A text value must end at its closing quote, with nothing after it.
            if (!readQuoted(line, pos, value) || pos != line.size()) return false;
            map.insert(key, value);
        }
    }
    // Whitespace alone yields an empty map, but a file of comments only, with no header, is
    // rejected.
    return headerSeen || text.trimmed().isEmpty();
}

}  // namespace

QSettings::SettingsMap ParseRegistryExport(const QByteArray& text) {
    QSettings::SettingsMap map;
    if (!parseInto(text, map)) map.clear();
    return map;
}

QByteArray WriteRegistryExport(const QSettings::SettingsMap& values) {
    QString out = kHeader + QLatin1String("\n");
    QString currentGroup;
    bool first = true;
    // SettingsMap iterates in key order, so a group can get more than one section: "A/m", "A/n/q",
    // "A/o" give [root\A], [root\A\n] and then [root\A] again, and the parser merges them.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The group is everything before the last "/"; a key with no "/" goes in the root section.
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QString() : it.key().left(slash);
        const QString name = it.key().mid(slash + 1);
        if (first || group != currentGroup) {
            QString section = QString::fromLatin1(kRegistryRoot);
            if (!group.isEmpty())
                section += QLatin1Char('\\') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\'));
            out += QLatin1String("\n[") + section + QLatin1String("]\n");
            currentGroup = group;
            first = false;
        }
        out += QLatin1Char('"') + escapeText(name) + QLatin1String("\"=");
        const QVariant& v = it.value();
        // Only Int and UInt are written as dword; any other value is written as its toString text.
        if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::UInt) {
            out += QStringLiteral("dword:%1").arg(static_cast<uint>(v.toInt()), 8, 16, QLatin1Char('0'));
        } else {
            out += QLatin1Char('"') + escapeText(v.toString()) + QLatin1Char('"');
        }
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

// A part that starts with "\" starts again from the root, and empty parts are dropped: base
// "Soft\App" with path "Opt" gives "Soft\App\Opt", while path "\X\Y" gives "X\Y".
QString JoinStoragePath(const QString& base, const QString& path) {
    QStringList names;
    for (const QString& part : {base, path}) {
        if (part.startsWith(QLatin1Char('\\'))) names.clear();
        for (const QString& name : part.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) names << name;
    }
    return names.join(QLatin1Char('\\'));
}

QSettings::SettingsMap ReadRegistryFile(const QString& fileName) {
    // O_NONBLOCK keeps a FIFO at this path from blocking the open before the regular-file check
    // can reject it.
    const UniqueFd fd(::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kMaxRegistryFileBytes)
        return {};
    // The size is checked again while reading: the file may grow meanwhile.
    QByteArray bytes(kMaxRegistryFileBytes + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::read(fd.Get(), bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A read error yields an empty map, the same result as a missing or unparsable file.
        if (n < 0) return {};
        if (n == 0) break;
        done += n;
    }
    if (done > kMaxRegistryFileBytes) return {};
    bytes.truncate(done);
    return ParseRegistryExport(bytes);
}

RegistryFileStorage::RegistryFileStorage(QString fileName, int lockWaitMs)
    : m_fileName(std::move(fileName)), m_lockWaitMs(lockWaitMs) {
    if (m_fileName.isEmpty())
        m_fileName = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/dornik/KOVELA.reg");
}

RegistryFileStorage::~RegistryFileStorage() = default;

QString RegistryFileStorage::FileName() const { return m_fileName; }

// Loaded once and cached; another process's later changes show up only through the merge in save.
const QSettings::SettingsMap& RegistryFileStorage::values() {
    if (!m_loaded) {
        m_values = ReadRegistryFile(m_fileName);
        m_loaded = true;
    }
    return m_values;
}

namespace {
// "\A\B\c" becomes "A/B/c"; an empty path gives an empty key, which the reads answer with the
// default and write ignores.
QString settingsKey(const QString& path) {
    return JoinStoragePath(QString(), path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The message names the key path without the value name: "A/B/c" gives root\A\B, and a key with no
// "/" names the root alone.
std::runtime_error keyError(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    QString keyPath = QString::fromLatin1(kRegistryRoot);
    if (slash > 0)
        keyPath += QLatin1Char('\\') + QString(key.left(slash)).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return std::runtime_error(
        QStringLiteral("Unable to open key \"%1\" for write").arg(keyPath).toStdString());
}
}  // namespace

int RegistryFileStorage::ReadInteger(const QString& path, int defaultValue) {
    const QVariant v = values().value(settingsKey(path));
    if (!v.isValid()) return defaultValue;
    // A stored text of digits also reads as an integer after trimming; text that does not parse
    // gives the default.
    if (v.typeId() == QMetaType::Int) return v.toInt();
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}

QString RegistryFileStorage::ReadString(const QString& path, const QString& defaultValue) {
    const QString key = settingsKey(path);
    if (key.isEmpty()) return defaultValue;
    const QVariant v = values().value(key);
    // Only text values count here; a dword value gives the default.
    return v.typeId() == QMetaType::QString ? v.toString() : defaultValue;
}

bool RegistryFileStorage::ValueStored(const QString& path) {
    const QString key = settingsKey(path);
    return !key.isEmpty() && values().contains(key);
}

void RegistryFileStorage::WriteInteger(const QString& path, int value) { write(path, QVariant(value)); }

void RegistryFileStorage::WriteString(const QString& path, const QString& value) {
    write(path, QVariant(value));
}

void RegistryFileStorage::write(const QString& path, const QVariant& value) {
    const QString key = settingsKey(path);
    if (key.isEmpty()) return;
    // Loads the file first; otherwise a later first load would replace m_values and lose this
    // write.
    values();
    m_values.insert(key, value);
    m_unsaved.insert(key, value);
    // The last key written names the error and marks that something is waiting to be saved.
    m_unsavedKey = key;
    if (m_updateDepth == 0) save();
}

void RegistryFileStorage::EndUpdate() {
    // Only the outermost EndUpdate saves, and only when something was written since the last save.
    if (m_updateDepth > 0 && --m_updateDepth == 0 && !m_unsavedKey.isEmpty()) save();
}

void RegistryFileStorage::save() {
    // The marker is cleared before any throw, so a failed save is not repeated by EndUpdate;
    // m_unsaved keeps its values for the next save that does run.
    const QString key = std::exchange(m_unsavedKey, QString());
    if (!QDir().mkpath(QFileInfo(m_fileName).absolutePath())) throw keyError(key);
    // Another process may hold the lock for as long as it likes; a save waits
    // a few seconds once, and a later save of this run only tries.
    QLockFile lock(m_fileName + QLatin1String(".lock"));
    // Only a lock timeout (LockFailedError) makes later saves try without waiting; any other lock
    // error leaves the full wait in place.
    if (!lock.tryLock(m_lockTimedOut ? 0 : m_lockWaitMs)) {
        if (lock.error() == QLockFile::LockFailedError) m_lockTimedOut = true;
        throw keyError(key);
    }
    if (!m_cleaned) removeStaleTemporaries();
    // Re-reading under the lock keeps other processes' keys. A file that cannot be read or parsed
    // merges as empty, so its contents are replaced.
    QSettings::SettingsMap merged = ReadRegistryFile(m_fileName);
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) merged.insert(it.key(), it.value());
    const QByteArray bytes = WriteRegistryExport(merged);
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw keyError(key);
    m_unsaved.clear();
    // The cache now also holds the changes other processes saved.
    m_values = merged;
}

void RegistryFileStorage::removeStaleTemporaries() {
    // A save writes "KOVELA.reg.XXXXXX" and renames it over the file while it
    // holds "KOVELA.reg.lock"; a save killed on the way leaves its temporary
    // file for good. The caller holds that lock, so no other copy's save is
    // under way and every such file is a leftover.
    m_cleaned = true;
    const QFileInfo file(m_fileName);
    // The file-name pattern lets candidates through, and this regex keeps only the name plus a dot
    // and exactly six letters or digits; symbolic links are left in place.
    const QRegularExpression temporary(QLatin1Char('^') + QRegularExpression::escape(file.fileName()) +
                                       QLatin1String("\\.[A-Za-z0-9]{6}$"));
    QDir dir = file.dir();
    for (const QFileInfo& entry :
         dir.entryInfoList({file.fileName() + QLatin1String(".??????")}, QDir::Files))
        if (!entry.isSymLink() && temporary.match(entry.fileName()).hasMatch()) dir.remove(entry.fileName());
}

}  // namespace tivaro
