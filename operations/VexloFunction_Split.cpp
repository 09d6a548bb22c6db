#include "operations/VexloFunction_Split.h"

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vexlo::ui {

uint32_t PieceSizeFromText(const QString& text) {
    // The panels' size parser, kept in 32 bits as the piece size is.
    return static_cast<uint32_t>(static_cast<uint64_t>(ParseSizeText(text)));
}

std::vector<std::string> JoinOrder(const std::vector<std::string>& items) {
    struct Piece {
        std::string base;
        uint64_t number;
        size_t index;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& s = items[i];
        const size_t space = s.rfind(' ');
        if (space == std::string::npos || space + 1 == s.size() || s.size() - space > 19) return items;
        if (!std::all_of(s.begin() + space + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; })) return items;
        pieces.push_back({s.substr(0, space), std::stoull(s.substr(space + 1)), i});
        if (pieces.front().base != pieces.back().base) return items;
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.number < b.number; });
    std::vector<std::string> ordered;
    for (const Piece& p : pieces) ordered.push_back(items[p.index]);
    return ordered;
}

void JoinPiece(Operation& op, const std::string& source, const std::string& target) {
    op.SetStatus(QStringLiteral("Слияние..."));
    struct stat st;
    const int64_t size = ::stat(source.c_str(), &st) == 0 ? st.st_size : 0;
    TCopyFile copier;
    copier.CopyOneFile(op, source, target, size, 0, true, false);
}

void SplitFile(Operation& op, const std::string& source, const std::string& targetBase) {
    op.ShowFromTo(source, targetBase);
    const QString answer = op.Ui().AskTextDefault(QStringLiteral("Введите размер каждого файла(в байтах,кб,мб,гб):"),
                                                  QStringLiteral("1.4 мб"));
    const int64_t pieceSize = PieceSizeFromText(answer);
    struct stat st;
    const int64_t size = ::stat(source.c_str(), &st) == 0 ? st.st_size : 0;
    TCopyFile copier;
    copier.CopyOneFile(op, source, targetBase, size, pieceSize, false, false);
}

void SplitOrJoin(Operation& op, SelectionSource* panel) {
    op.Ui().Begin(QStringLiteral("Разрезать/слить файл(ы):"), OperationClip::CopyOneFile);
    EndOnExit closer(op);
    if (!panel) return;
    QString name = DisplayPath(panel->FocusedName());
    if (!op.Ui().AskText(QStringLiteral("Введите имя общего файла:"), name)) return;
    const std::string common = JoinPath(op.TargetDir, PathBytes(name));
    op.ItemList = panel->CollectSelection();
    std::vector<std::string> sources;
    for (const std::string& item : op.ItemList) sources.push_back(JoinPath(op.SourceDir, item));
    if (!TakePlaces(op, sources, {common})) return;
    op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
    if (op.ItemList.size() > 1) {
        const std::vector<std::string> order = JoinOrder(op.ItemList);
        // Joining into one of the pieces would append the pieces to themselves: refuse before
        // anything is written.
        struct stat target;
        if (::stat(common.c_str(), &target) == 0) {
            for (const std::string& item : order) {
                struct stat st;
                if (::stat(JoinPath(op.SourceDir, item).c_str(), &st) == 0 && IdentityOf(st) == IdentityOf(target)) {
                    op.Failed = true;
                    op.Ui().ShowError(QStringLiteral("Не удалось произвести запись в файл %1 (%2).")
                                          .arg(DisplayPath(common), QString::fromStdString(ErrorText(kErrSameFile))));
                    return;
                }
            }
        }
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string source = JoinPath(op.SourceDir, order[i]);
            op.ShowFromTo(source, common);
            JoinPiece(op, source, common);
            op.Ui().SetItemPosition(static_cast<int>(i + 1));
        }
    } else if (op.ItemList.size() == 1) {
        op.SetStatus(QStringLiteral("Разделение..."));
        const std::string source = JoinPath(op.SourceDir, op.ItemList[0]);
        op.ShowFromTo(source, common);
        SplitFile(op, source, common);
    }
}

}  // namespace vexlo::ui
