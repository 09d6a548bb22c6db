// Splitting one file into numbered pieces and joining files into one.
#pragma once

#include "operations/VexloFunction_Copy.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::ui {

void SplitOrJoin(Operation& op, SelectionSource* panel);
void SplitFile(Operation& op, const std::string& source, const std::string& targetBase);
void JoinPiece(Operation& op, const std::string& source, const std::string& target);

// The order in which items are joined: pieces "name 1" ... "name N" of one common name by their
// numbers; anything else in the order given.
std::vector<std::string> JoinOrder(const std::vector<std::string>& items);

// A size text with units ("1.4 мб", "12 Кб", "300 байт", "1,5 Mb") in bytes, truncated to 32 bits.
uint32_t PieceSizeFromText(const QString& text);

}  // namespace vexlo::ui
