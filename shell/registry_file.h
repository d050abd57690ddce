#pragma once
// The per-user store of the window placement: a registry-export text file
// ("[HKEY_CURRENT_USER\Software\dornik\KOVELA\Form1]", "Name"=dword:0000000a,
// "Name"="text") under the user's configuration directory (where QSettings
// keeps a file of "dornik"/"KOVELA"), saved atomically under the same lock
// file QSettings takes, with a bounded wait for it. UI thread only.

#include <QSettings>
#include <QString>
#include <QVariant>

namespace tivaro {

inline constexpr const char* kRegistryRoot = R"(HKEY_CURRENT_USER\Software\dornik\KOVELA)";
// A real file holds a few values per desktop size; a larger one is damaged
// and is not read at all.
inline constexpr qint64 kMaxRegistryFileBytes = qint64{1024} * 1024;
// How long a save waits for another process that holds the file's lock.
inline constexpr int kRegistryLockWaitMs = 3000;

// Parses an export whose keys lie under kRegistryRoot into QSettings keys
// ("Form1/NormPos"); dword values become int, texts QString. A damaged or
// foreign text gives an empty map (never an error).
QSettings::SettingsMap ParseRegistryExport(const QByteArray& text);
// The inverse: one section per key, values in map order.
QByteArray WriteRegistryExport(const QSettings::SettingsMap& values);

// Joins store paths: names separated by "\", empty names and repeated
// separators dropped; a part that starts with "\" discards what came before.
QString JoinStoragePath(const QString& base, const QString& path);

// What the placement store needs of a key/value store (paths relative to the
// root, "\" separated, the last name being the value name).
class PlacementValueStore {
public:
    virtual ~PlacementValueStore() = default;
    virtual int ReadInteger(const QString& path, int defaultValue) = 0;
    virtual void WriteInteger(const QString& path, int value) = 0;
    virtual QString ReadString(const QString& path, const QString& defaultValue) = 0;
    virtual void WriteString(const QString& path, const QString& value) = 0;
    virtual bool ValueStored(const QString& path) = 0;
    // Bracket a group of writes: a store that saves may save the group once,
    // at the outermost EndUpdate, and report a failed save there.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// JvAppRegistryStorage1: the registry-export file as a value store. The file
// is read at the first use (a missing, damaged, foreign or oversized file as no
// values). A write is saved to disk at once, or, inside BeginUpdate/EndUpdate,
// the group once at the end: under the file's lock, merged into what the file
// holds then. A failed save, also one that found the lock held by another
// process for lockWaitMs (a later save then does not wait again), throws
// "Unable to open key "HKEY_CURRENT_USER\…\Form1" for write". The first save
// removes temporary files that an interrupted save of an earlier run left
// beside the file.
class RegistryFileStorage final : public PlacementValueStore {
public:
    // fileName empty: <XDG config dir>/dornik/KOVELA.reg.
    explicit RegistryFileStorage(QString fileName = QString(), int lockWaitMs = kRegistryLockWaitMs);
    ~RegistryFileStorage() override;

    int ReadInteger(const QString& path, int defaultValue) override;
    void WriteInteger(const QString& path, int value) override;
    QString ReadString(const QString& path, const QString& defaultValue) override;
    void WriteString(const QString& path, const QString& value) override;
    bool ValueStored(const QString& path) override;
    void BeginUpdate() override { ++m_updateDepth; }
    void EndUpdate() override;

    QString FileName() const;

private:
    const QSettings::SettingsMap& values();
    void write(const QString& path, const QVariant& value);
    void save();
    void removeStaleTemporaries();

    QString m_fileName;
    int m_lockWaitMs;
    bool m_loaded = false;
    bool m_lockTimedOut = false;
    QSettings::SettingsMap m_values;   // as read, with this run's writes
    QSettings::SettingsMap m_unsaved;  // this run's writes not yet saved
    int m_updateDepth = 0;
    QString m_unsavedKey;  // the last key written and not yet saved
    bool m_cleaned = false;
};

// Reads a registry-export file as ParseRegistryExport does, but never reads
// more than kMaxRegistryFileBytes, never blocks on a pipe or device, and gives
// an empty map for anything that is not a regular file within that size.
QSettings::SettingsMap ReadRegistryFile(const QString& fileName);

}  // namespace tivaro
