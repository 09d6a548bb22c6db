// Archives that hold one name twice, made at test time: `folder` + "dup.txt" with "DUP-FIRST"
// (9 bytes), then `folder` + "other.txt" with "other", then `folder` + "dup.txt" again with
// "DUP-SECOND" (10 bytes). python3's zipfile warns about the name and writes it; tarfile appends;
// `arj a -e` stores the files of three folders by their base names (only without a folder).
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::test {

// Writes dup.zip, dup.tar and (with arj, and no folder) dup.arj into `dir`; answers their paths.
inline std::vector<std::filesystem::path> MakeDuplicateNameArchives(const std::filesystem::path& dir,
                                                                    const std::string& folder = {}) {
    const std::string make =
        "import io, os, sys, tarfile, warnings, zipfile\n"
        "warnings.simplefilter('ignore')\n"
        "d = sys.argv[1]\n"
        "entries = [('dup.txt', b'DUP-FIRST'), ('other.txt', b'other'), ('dup.txt', b'DUP-SECOND')]\n"
        "with zipfile.ZipFile('dup.zip', 'w') as z:\n"
        "    for n, b in entries: z.writestr(d + n, b)\n"
        "with tarfile.open('dup.tar', 'w') as tf:\n"
        "    for n, b in entries:\n"
        "        i = tarfile.TarInfo(d + n); i.size = len(b); tf.addfile(i, io.BytesIO(b))\n"
        "for k, (n, b) in enumerate(entries):\n"
        "    os.makedirs('arj%d' % k, exist_ok=True); open('arj%d/%s' % (k, n), 'wb').write(b)\n";
    EXPECT_EQ(RunProgram({"python3", "-c", make, folder}, dir.string()).exitCode, 0);
    std::vector<std::filesystem::path> made = {dir / "dup.zip", dir / "dup.tar"};
    if (folder.empty() && HaveTool("arj")) {
        const RunResult r = RunProgram({"arj", "a", "-e", "-y", "dup.arj", "arj0/dup.txt", "arj1/other.txt", "arj2/dup.txt"},
                                       dir.string());
        EXPECT_EQ(r.exitCode, 0) << r.out;
        made.push_back(dir / "dup.arj");
    }
    for (int k = 0; k < 3; ++k) std::filesystem::remove_all(dir / ("arj" + std::to_string(k)));
    return made;
}

}  // namespace vexlo::test
