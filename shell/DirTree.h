// The directory tree (Alt+F10): the folders of one drive (mount point) in place of the passive
// panel. Selecting a folder shows it in the other panel after a rest of 250 ms; typing letters
// jumps to folders by name. The tree of a drive is kept in a cache file so it is scanned once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTreeWidget>

#include <vector>

class QLineEdit;

namespace vexlo::ui {

class TForm1;

// One folder of a tree in file order: depth (0 for the drive) and name bytes (the drive's path for
// depth 0).
struct TTreeLine {
    int depth = 0;
    QByteArray name;
};

// Scans the folders under `root` (a folder path, trailing "/"), depth first, children sorted by
// name ignoring ASCII case; symlinks are never followed and the scan stays on root's file system
// (a mount point inside is listed, not entered). The first line is the root itself.
std::vector<TTreeLine> ScanFolderTree(const QByteArray& root);
// The cache file's form: depth tab characters, the name, CR LF; lines longer than 4096 bytes are
// left out with their sub-trees.
QByteArray TreeFileText(const std::vector<TTreeLine>& lines);
// Parses that form; a line deeper than one level below the line before it is skipped (with its
// sub-tree), as are empty lines.
std::vector<TTreeLine> ParseTreeFile(const QByteArray& text);
// Where the tree of a drive (mount point, trailing "/") is kept: "Trees/<drive>/Vexlo.Tree" in the
// settings folder, the drive's path percent-encoded.
QString TreeFileOf(const QString& drive);

// The tree control Outline1 with its type-ahead.
class TDirTree : public QTreeWidget {
    Q_OBJECT
public:
    TDirTree(TForm1& form, QWidget* parent);
    QByteArray PathOf(QTreeWidgetItem* item) const;   // full path, trailing "/"
    QTreeWidgetItem* Find(const QByteArray& path) const;
    void Load(const QString& drive);                  // LoadDirTree
    bool Save();                                      // writes the cache file of the loaded drive
    void Rebuild();                                   // deletes the cache file and scans again
    QString Drive() const { return drive_; }
    QString Prefix() const;                           // the type-ahead prefix ("" when none)
    void TypeAhead(QChar c);
    void Selected();                                  // Outline1Click

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Fill(const std::vector<TTreeLine>& lines);
    void AddNewChildren(QTreeWidgetItem* item);
    bool FindPrefix(QTreeWidgetItem* from, const QString& prefix);
    TForm1& form_;
    QString drive_;
    QLineEdit* edit2_;
    QString prefix_;
};

// The tree shown or hidden (DrevoMenuClick); whether it is shown and which panel it covers (0 none).
void DrevoMenuClick(TForm1& form);
int TreeCoveredPanel(TForm1& form);
TDirTree* DirTreeOf(TForm1& form);
// The tree's node of a file-system location (trailing "/" or not); nullptr for the drive itself,
// for a folder the tree does not hold, and while the tree is hidden.
QTreeWidgetItem* TreeNodeOfPath(TForm1& form, const QString& location);
// A panel moved to `location`: the tree's selection follows it (without moving the other panel).
void FollowPanelInTree(TForm1& form, const QString& location);
// Ref/Ref2 from the menu or keys while the tree covers that panel: the tree is built anew.
bool RebuildTreeIfCovering(TForm1& form, int panel);
// The window closes: the tree is hidden and its file written.
void CloseDirTree(TForm1& form);

}  // namespace vexlo::ui
