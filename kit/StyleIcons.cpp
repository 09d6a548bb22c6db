#include "kit/StyleIcons.h"

#include <QHash>

namespace vexlo::ui {

QIcon CachedStandardIcon(QStyle* style, QStyle::StandardPixmap which) {
    static QHash<QString, QIcon> cache;
    const QString key = style->name() + QLatin1Char('/') + QString::number(static_cast<int>(which));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, style->standardIcon(which));
    return *it;
}

QIcon ThemeOrStandardIcon(const QString& themeName, QStyle* style, QStyle::StandardPixmap fallback) {
    // As QIcon::fromTheme(name, fallback) chooses, without making the fallback when it is not taken.
    QIcon icon = QIcon::fromTheme(themeName);
    if (icon.isNull() || icon.availableSizes().isEmpty()) return CachedStandardIcon(style, fallback);
    return icon;
}

}  // namespace vexlo::ui
