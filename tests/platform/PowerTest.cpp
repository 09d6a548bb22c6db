#include "platform/Power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// A folder of stand-ins for every program a real action could start; each one appends its
// arguments to "called". With PATH set to this folder alone, a real action can reach nothing else.
void MakeFakeTools(const fs::path& dir) {
    for (const char* tool : {"busctl", "systemctl", "ssh", "shutdown", "loginctl", "sudo", "dbus-send"}) {
        fs::path p = dir / tool;
        WriteFile(p, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> \"" + (dir / "called").string() + "\"\n");
        chmod(p.c_str(), 0755);
    }
}

// Runs `body` in a child process with the given environment, so the test's own environment and any
// real action stay out of reach. The child's exit code is the body's result (0 = true).
int InChild(const std::vector<std::pair<std::string, std::string>>& env, const std::function<bool()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        for (auto& [k, v] : env) {
            if (v == "<unset>") unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Power, SafeModeOnlyRecords) {
    TempDir dir;
    MakeFakeTools(dir.path());
    std::string log = (dir / "safe.log").string();
    int rc = InChild({{"VEXLO_SAFE", "1"}, {"VEXLO_SAFE_LOG", log}, {"PATH", dir.path()},
                      {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}},
                     [] {
                         bool ok = vp::PowerOff();
                         ok &= vp::Reboot();
                         ok &= vp::RemoteShutdown({"server1", "bye\tnow", 90, false});
                         ok &= vp::RegisterShellIntegration(true, "/opt/vexlo/bin/vexlo");
                         ok &= vp::SetLogonStart("lang", true, "/opt/vexlo/bin/vexlo");
                         ok &= vp::EjectTray("/dev/sr0");
                         return ok;
                     });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(log),
              "PowerOff\n"
              "Reboot\n"
              "RemoteShutdown\tserver1\tbye\\tnow\t90\tpoweroff\n"
              "RegisterShellIntegration\ton\t/opt/vexlo/bin/vexlo\n"
              "SetLogonStart\tlang\ton\t/opt/vexlo/bin/vexlo\n"
              "EjectTray\t/dev/sr0\n");
    EXPECT_FALSE(fs::exists(dir / "called"));   // no program was started
    EXPECT_FALSE(fs::exists(dir / "data"));     // no desktop entry written
    EXPECT_FALSE(fs::exists(dir / "cfg"));
}

TEST(Power, SafeLogDefaultsToVexloHome) {
    TempDir dir;
    EXPECT_EQ(InChild({{"VEXLO_SAFE", "1"}, {"VEXLO_SAFE_LOG", "<unset>"}, {"VEXLO_HOME", (dir / "h").string()},
                       {"PATH", dir.path()}},
                      [] { return vp::PowerOff(); }),
              0);
    EXPECT_EQ(ReadFile(dir / "h/safe-actions.log"), "PowerOff\n");
}

// Outside safe mode the actions start the expected programs with argument lists. PATH holds only
// stand-ins, so this test cannot touch the machine either.
TEST(Power, RealActionsUseLogindAndSsh) {
    TempDir dir;
    MakeFakeTools(dir.path());
    int rc = InChild({{"VEXLO_SAFE", "<unset>"}, {"PATH", dir.path()}}, [] {
        return vp::PowerOff() && vp::Reboot() && vp::RemoteShutdown({"host", "it's time", 61, true});
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(dir / "called"),
              "busctl --system --allow-interactive-authorization=yes call org.freedesktop.login1 "
              "/org/freedesktop/login1 org.freedesktop.login1.Manager PowerOff b true\n"
              "busctl --system --allow-interactive-authorization=yes call org.freedesktop.login1 "
              "/org/freedesktop/login1 org.freedesktop.login1.Manager Reboot b true\n"
              "ssh -o BatchMode=yes -o ConnectTimeout=15 -- host sudo -n shutdown -r '+2' 'it'\\''s time'\n");
}

TEST(Power, RemoteHostCannotBecomeAnOption) {
    for (const char* bad : {"", "-oProxyCommand=x", "a b", "h;reboot", "h`x`", "h$(x)"})
        EXPECT_TRUE(vp::RemoteShutdownCommand({bad, "", 0, false}).empty()) << bad;
    auto ok = vp::RemoteShutdownCommand({"user@host.example", "", 0, false});
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(ok.back(), "sudo -n shutdown -P 'now'");
}

TEST(Power, DesktopEntriesOutsideSafeMode) {
    TempDir dir;
    int rc = InChild({{"VEXLO_SAFE", "0"}, {"XDG_DATA_HOME", (dir / "data").string()},
                      {"XDG_CONFIG_HOME", (dir / "cfg").string()}},
                     [] {
                         return vp::RegisterShellIntegration(true, "/opt/my apps/vexlo") && vp::ShellIntegrationRegistered() &&
                                vp::SetLogonStart("clipbrd", true, "/opt/my apps/vexlo") && vp::LogonStartEnabled("clipbrd") &&
                                !vp::SetLogonStart("../x", true, "/v");
                     });
    EXPECT_EQ(rc, 0);
    std::string entry = ReadFile(dir / "data/applications/vexlo.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/vexlo\" %U\n"), std::string::npos) << entry;
    std::string autostart = ReadFile(dir / "cfg/autostart/vexlo-clipbrd.desktop");
    EXPECT_NE(autostart.find("Exec=\"/opt/my apps/vexlo\" clipbrd\n"), std::string::npos) << autostart;
    if (HaveTool("desktop-file-validate")) {
        RunResult r = RunProgram({"desktop-file-validate", (dir / "data/applications/vexlo.desktop").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    rc = InChild({{"VEXLO_SAFE", "0"}, {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}},
                 [] { return vp::RegisterShellIntegration(false, "") && !vp::ShellIntegrationRegistered() &&
                             vp::SetLogonStart("clipbrd", false, "") && !vp::LogonStartEnabled("clipbrd"); });
    EXPECT_EQ(rc, 0);
}

TEST(Power, DesktopExecQuoting) {
    struct Case { std::vector<std::string> argv; const char* want; };
    const Case cases[] = {
        {{"/usr/bin/vexlo"}, "/usr/bin/vexlo"},
        {{"/a b/vexlo", "lang"}, "\"/a b/vexlo\" lang"},
        {{"/x/100%"}, "/x/100%%"},
        {{"/x/$HOME"}, "\"/x/\\\\$HOME\""},
        {{"/x/a\"b"}, "\"/x/a\\\\\"b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::DesktopExecLine(c.argv), c.want) << c.argv[0];
}

// CD/DVD drives are the block devices of SCSI type 5; disks (type 0) and devices without a type
// are not.
TEST(Power, OpticalDrivesAreTheType5BlockDevices) {
    TempDir sys;
    const std::pair<const char*, const char*> devices[] = {{"sr1", "5"}, {"sda", "0"}, {"sr0", "5\n"}, {"loop0", nullptr}};
    for (auto [name, type] : devices) {
        fs::create_directories(sys / name / "device");
        if (type) WriteFile(sys / name / "device/type", type);
    }
    EXPECT_EQ(vp::OpticalDrives(sys.path().string()), (std::vector<std::string>{"/dev/sr0", "/dev/sr1"}));
    EXPECT_TRUE(vp::OpticalDrives((sys / "missing").string()).empty());
}
