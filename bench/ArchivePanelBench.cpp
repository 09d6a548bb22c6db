// The archive commands of the panels without a window, exactly as F5 runs them: the top level of an
// archive unpacked into a folder (UnpackSelection), or the entries of a folder packed into an
// archive (PackSelection, swAdd). Driven by bench/archive_panel.sh.
//   bench_ArchivePanelBench unpack ARCHIVE TARGET_FOLDER
//   bench_ArchivePanelBench pack FOLDER ARCHIVE
#include "archive/core/zivGbls.h"
#include "locations/ArchiveSource.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <string>

using namespace vexlo;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 4 || (std::strcmp(argv[1], "unpack") != 0 && std::strcmp(argv[1], "pack") != 0)) {
        std::fprintf(stderr, "usage: %s unpack ARCHIVE TARGET | pack FOLDER ARCHIVE\n", argv[0]);
        return 2;
    }
    ui::ProgressSlot slot;
    ui::Operation& op = slot.operation();
    std::vector<ui::PanelItem> items;
    if (std::strcmp(argv[1], "unpack") == 0) {
        std::vector<locations::ArchiveEntry> all;
        if (!locations::ListArchive(argv[2], all)) return 1;
        locations::LocationListing level;
        locations::LevelOf(all, "/", level);
        for (const auto* v : {&level.folders, &level.files})
            for (const auto& e : *v) items.push_back({e.nameBytes, e.Name(), e.folder});
        op.SourceDir = "Архив:" + std::string(argv[2]);
        op.TargetDir = argv[3];
        const auto done = ui::UnpackSelection(op, items);
        return done.size() == items.size() ? 0 : 1;
    }
    QDir folder(QString::fromLocal8Bit(argv[2]));
    for (const QFileInfo& f : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        items.push_back({f.fileName().toLocal8Bit(), f.fileName(), f.isDir()});
    op.SourceDir = argv[2];
    return ui::PackSelection(op, argv[3], argv[2], archive::swAdd, items) ? 0 : 1;
}
