#include "shell/VexloModes.h"

#include "shell/VexloMain.h"
#include "shell/agents/VexloKeys.h"
#include "shell/agents/ParamsDialog.h"

#include "operations/CommandLineModes.h"
#include "operations/cdwrite/VexloDrv.h"
#include "platform/Power.h"
#include "kit/CoolHintMemo.h"
#include "viewers/Text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>
#include <cstdio>

namespace vexlo::ui {

namespace {

// The order is the order of testing.
const std::array<TModeEntry, 13> kModes = {{
    {"cd", RunCdMode},               // CD/DVD writing window
    {"onerun", ModeOneRun},
    {"params", ModeParams},          // system parameters dialog
    {"lang", agents::ModeLang},      // keyboard-layout text fixer agent
    {"runn", agents::ModeRunN},      // launcher agent
    {"clipbrd", agents::ModeClipBrd},  // clipboard-history agent
    {"exitwin", ModeExitWin},
    {"exitnetwin", ModeExitNetWin},
    {"copy", ModeCopy},
    {"move", ModeMove},
    {"del", ModeDel},
    {"scrivlet", RunScrivletMode},   // text editor
    {"find", NormalStart},           // normal start with the file-search window
}};

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// One 100 ms step of waiting in which the interface keeps working.
void WaitStep() {
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

std::span<const TModeEntry> ModeTable() { return kModes; }

int ModeOneRun(const QStringList&) {
    // Registers the desktop integration (a .desktop entry for this user). Linux needs no restart
    // for it, so the machine is not rebooted.
    platform::RegisterShellIntegration(true, Utf8(QCoreApplication::applicationFilePath()));
    return 0;
}

int64_t ShutdownSteps(int32_t minutes) {
    const int64_t steps = int64_t(minutes) * 600;
    return steps < 1 ? 1 : steps;
}

bool ParseMinutes(const QString& text, int32_t& minutes) {
    QString s = text;
    while (!s.isEmpty() && s[0] == QLatin1Char(' ')) s.remove(0, 1);
    bool ok = false;
    qlonglong v = 0;
    if (s.startsWith(QLatin1Char('$'))) v = s.mid(1).toLongLong(&ok, 16);
    else if (s.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) && s.size() > 2)
        v = s.mid(2).toLongLong(&ok, 16);
    else {
        // Only an optional sign and decimal digits: no blanks, no letters after the number.
        ok = !s.isEmpty();
        for (qsizetype i = 0; i < s.size() && ok; ++i) {
            const QChar c = s[i];
            ok = c.isDigit() && c.unicode() < 128 ? true : (i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+')) && s.size() > 1);
        }
        if (ok) v = s.toLongLong(&ok, 10);
    }
    if (!ok || v < INT32_MIN || v > INT32_MAX) return false;
    minutes = int32_t(v);
    return true;
}

int ModeExitWin(const QStringList&) {
    const QPoint at = DesktopCentre();
    QString answer = QStringLiteral("30");
    if (!InputText(at.x(), at.y(),
                   QStringLiteral("Введите время (в минутах) через которое следует выключить компьютер:"), answer))
        return 0;
    int32_t minutes = 0;
    if (!ParseMinutes(answer, minutes)) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Введено неверное время."), true);
        return 0;
    }
    // The wait is counted in 64 bits: a huge number of minutes must never wrap to "now".
    QCoreApplication::processEvents();
    for (int64_t steps = ShutdownSteps(minutes); steps > 0; --steps) WaitStep();
    // A refused request is repeated every 100 ms while the process stays responsive.
    while (!platform::PowerOff()) WaitStep();
    return 0;
}

int ModeExitNetWin(const QStringList&) {
    const QPoint at = DesktopCentre();
    QString name;
    if (!InputText(at.x(), at.y(), QStringLiteral("Введите имя компьютера который следует выключить:"), name))
        return 0;
    // A refused request is not repeated: the named computer is unreachable or refuses the right,
    // and asking again would not change that.
    platform::RemoteShutdownRequest request;
    request.host = Utf8(name.trimmed());
    if (!platform::RemoteShutdown(request)) {
        std::fprintf(stderr, "vexlo: the shutdown of \"%s\" was refused\n", request.host.c_str());
        return 1;
    }
    return 0;
}

}  // namespace vexlo::ui
