#include "operations/Operation.h"

#include "operations/PanelHost.h"
#include "locations/Location.h"
#include "platform/CodePages.h"

namespace vexlo::ui {

Operation::Operation(OperationUi& ui) : ui_(ui) {
    if (IPanelHost* host = CurrentPanelHost()) {
        SourceDir = PathBytes(host->ActivePath());
        TargetDir = PathBytes(host->PassivePath());
        InnerDir = host->InnerDirForOperation();
        SystemCopyOption = host->MainWindow() && host->SystemCopyEnabled();
    }
    ui_.Attach(this);
}

Operation::~Operation() { ui_.Attach(nullptr); }

void Operation::Cancel() {
    Cancelled = true;
    Failed = true;
}

void Operation::ShowFromTo(const std::string& from, const std::string& to) {
    ui_.ShowFromTo(DisplayPath(from), DisplayPath(to));
}

QString DisplayPath(const std::string& bytes) {
    if (platform::IsValidUtf8(bytes)) return QString::fromStdString(bytes);
    return QString::fromStdString(platform::CodePageToUtf8(bytes, platform::CodePage::Cp1251));
}

// Panel locations carry names that are not UTF-8 as escaped bytes (locations::PathText); this
// gives the bytes back exactly.
std::string PathBytes(const QString& text) { return locations::PathBytes(text).toStdString(); }

}  // namespace vexlo::ui
