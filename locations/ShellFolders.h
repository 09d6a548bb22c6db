// TSF: lists one folder of the program's system-folders namespace, the Linux stand-in for the
// shell's namespace. The root ("rfdesktop") holds the desktop, the home folder, the XDG user
// folders, recent files, the Trash, the drives and the network. Items of real folders carry their
// path, so entering one leaves the namespace for the file system; the Trash, the recent files and
// the drive list are virtual folders of their own.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace vexlo::locations {

struct TShellFolder {
    QString Name;          // the caption a panel row shows
    QString PathName;      // a file-system path (no trailing "/"), "//" for the network, or the
                           // namespace path of a virtual folder ("Корзина")
    bool IsFolder = false;
    bool IsFileSystem = false;  // PathName is a real path
    QString IconName;      // icon-theme name
    QStringList Details;   // one text per column of the folder (Columns)
};

class TSF {
public:
    TSF();

    std::vector<TShellFolder> Folders;  // the current folder's children
    QStringList ImageIndexes;           // icon names, parallel to Folders
    QStringList Columns;
    int ColumnCount = 0;
    QString OldRoot;
    QString Root;

    // A root name (rfDesktop, rfRecycleBin, rfRecent, rfMyComputer, rfPersonal, ..., any case) or an
    // absolute folder path. Throws std::runtime_error (empty message) when the name is neither; the
    // lister then keeps its previous state.
    void SetRoot(const QString& name);
    void GoUp();
    // Enters child `index` when it is a folder; otherwise nothing.
    void OpenFolderItem(int index);
    // 1 size, 2 date, 3 type, 4 comment, 0 other (also for an index without a name).
    int ColumnKind(int index) const;

    // The current folder: a namespace path ("" for the root, "Корзина", ...) or a real folder path.
    QString CurrentPath() const { return current_; }
    bool CurrentIsFileSystem() const { return currentIsFs_; }

    // The Trash folders of this user (home Trash first, then those of other mounts), each with its
    // "files/" and "info/" sub-folders.
    static QStringList TrashFolders();

private:
    void SetCurrent(const QString& path, bool fileSystem);
    void Populate();
    void EnumColumns();
    void ListRoot();
    void ListTrash();
    void ListRecent();
    void ListDrives();
    void ListFolder(const QString& path);

    QString current_;
    bool currentIsFs_ = false;
};

// How the namespace's own captions (its folders' names: "Корзина", "Домашняя папка"...) are shown:
// the shell hands the interface language's text here. Only the shown names change; the namespace
// paths of a location ("Системные папки\Корзина") stay as they are. Unset: shown as they are.
void SetNamespaceCaptions(std::function<QString(const QString&)> caption);
QString NamespaceCaption(const QString& name);

// Names of the namespace's virtual folders (their namespace paths).
QString TrashFolderName();    // "Корзина"
QString RecentFolderName();   // "Недавние файлы"
QString DrivesFolderName();   // "Диски"

// The XDG user folder for a key such as "DESKTOP" or "DOCUMENTS" from user-dirs.dirs; empty when
// not configured (the desktop falls back to ~/Desktop).
QString XdgUserDir(const QString& key);

// "1,5 Мб" -> 1572864, "12 Кб" -> 12288, "300 байт" -> 300, "" -> 0 (the size texts of the
// namespace's detail columns). 64 bits.
int64_t ParseSizeText(const QString& text);

}  // namespace vexlo::locations
