// The keyboard-layout fixer's text conversion: a text typed with the wrong layout switched on is
// mapped key by key between the Russian and the Latin tables (position p of one table is the same
// key as position p of the other).
#pragma once

#include <QString>

namespace vexlo::agents {

enum class Direction { None, RusToLat, LatToRus };

// The first character of the text that stands in either table decides: at each position the
// Russian table is tried before the Latin one. Only positions up to the shorter table's length count.
Direction DetectDirection(const QString& text, const QString& rusTable, const QString& latTable);

// Each character found in the source table (its first position) becomes the target table's
// character at that position; any other character stays. No direction: the text comes back as it is.
QString TranslateLayout(const QString& text, const QString& rusTable, const QString& latTable);

}  // namespace vexlo::agents
