// Splitting one file into numbered pieces and joining files into one.
#pragma once

#include "operations/ListedItems.h"
#include "operations/VexloFunction_Copy.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::ui {

void SplitOrJoin(Operation& op, SelectionSource* panel);
// Cuts `source` into the pieces targetBase + " 1", " 2", ... of a size the person gives.
void SplitFile(Operation& op, const std::string& source, const std::string& targetBase,
               const ListedItem* listed = nullptr);
// Joins the files, in this order, into `target`.
// `listed` (one per source, taken when the command began): each piece is read only while it is
// still the file taken, inside the folder held since.
void JoinFiles(Operation& op, const std::vector<std::string>& sources, const std::string& target,
               const std::vector<ListedItem>* listed = nullptr);
// The lengths of the pieces a file of `size` bytes is cut into for a piece size.
std::vector<int64_t> PieceLengths(int64_t size, int64_t pieceSize);

// The order in which items are joined: pieces "name 1" ... "name N" of one common name by their
// numbers; anything else in the order given.
std::vector<std::string> JoinOrder(const std::vector<std::string>& items);

// A size text with units ("1.4 мб", "12 Кб", "300 байт", "1,5 Mb") in bytes, truncated to 32 bits.
uint32_t PieceSizeFromText(const QString& text);

}  // namespace vexlo::ui
