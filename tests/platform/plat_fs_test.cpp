/*
 * Tests a new file that keeps no visible name until it is committed, and an anonymous file held in
 * memory. The first test opens a temporary folder, builds a TNewFile on that descriptor, and lists
 * the folder before, during and after the object's life; both TNaming values must end in the same
 * result. The second checks that a refused commit reports the path meant for display. The third
 * reads an anonymous file back through its own path.
 */
#include "platform/plat_fs.h"

#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plat::TNaming;
using qvel_test::FileText;
using qvel_test::TTempDir;

// directory_iterator gives entries in no fixed order, so they are sorted to let two listings
// compare with ==. It also returns names that begin with a dot, so a hidden temporary name is
// counted.
std::vector<std::string> Names(const std::string& Dir) {
    std::vector<std::string> N;
    for (const auto& E : fs::directory_iterator(Dir)) {
        N.push_back(E.path().filename().string());
    }
    std::sort(N.begin(), N.end());
    return N;
}

void Put(const std::string& Path, const std::string& Text) {
    qvel_test::PutFile(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

// Every outcome with both ways of keeping the file nameless: no name at all,
// and the hidden name that file systems without O_TMPFILE get.
TEST(NewFile, GetsItsNameOnlyFromCommit) {
    const struct {
        const char* What;
        bool Existing;
        bool Commit;
        bool Replace;
        bool Named;
        std::string After;
    } Cases[] = {
        {"new name", false, true, false, true, "new"},
        {"new name, replace allowed", false, true, true, true, "new"},
        {"dropped", false, false, false, false, ""},
        {"name taken", true, true, false, false, "old"},
        {"name taken, replaced", true, true, true, true, "new"},
        {"dropped beside an old file", true, false, false, false, "old"},
    };
    // The umask belongs to the whole process, so it is fixed for the mode check below and put back
    // after the loops.
    const mode_t Old = umask(022);
    for (const TNaming Naming : {TNaming::nmAnonymous, TNaming::nmHiddenName}) {
        for (const auto& C : Cases) {
            const std::string What =
                std::string(C.What) + (Naming == TNaming::nmAnonymous ? "" : " (hidden)");
            TTempDir T;
            if (C.Existing) {
                Put(T / "f", "old");
                // A hard link elsewhere shows that a replaced file is renamed
                // over, never written through.
                fs::create_hard_link(T / "f", T / "elsewhere");
            }
            const std::vector<std::string> Before = Names(T.Path());
            const plat::TFd Dir(open(T.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            {
                // The enclosing block ends F before the folder is listed again; a file that was
                // not committed must be gone by then, hidden name included.
                plat::TNewFile F(Dir, "f", T / "f", 0640, Naming);
                F.Stream().WriteBuffer("new", 3);
                const std::vector<std::string> During = Names(T.Path());
                if (Naming == TNaming::nmAnonymous) {
                    EXPECT_EQ(During, Before) << What;
                } else {
                    ASSERT_EQ(During.size(), Before.size() + 1) << What;
                }
                if (C.Commit) {
                    EXPECT_EQ(F.Commit(C.Replace, C.Replace), C.Named) << What;
                }
            }
            // Replacing reuses the entry "f", so beside an existing file the listing stays
            // "elsewhere" and "f" whatever the outcome.
            const std::vector<std::string> Expected =
                C.Existing ? Before
                           : (C.Named ? std::vector<std::string>{"f"} : std::vector<std::string>{});
            EXPECT_EQ(Names(T.Path()), Expected) << What;
            if (!C.After.empty()) {
                EXPECT_EQ(FileText(T / "f"), C.After) << What;
            }
            if (C.Existing) {
                EXPECT_EQ(FileText(T / "elsewhere"), "old") << What;
            }
            if (C.Named) {
                struct stat St {};
                ASSERT_EQ(stat((T / "f").c_str(), &St), 0);
                // The mask 07777 drops the file type bits. 0640 shares no bit with 022, so the
                // expected mode is 0640 itself.
                EXPECT_EQ(St.st_mode & 07777, 0640u & ~022u) << What;
            }
        }
    }
    umask(Old);
}

TEST(NewFile, FailuresNameThePathShown) {
    TTempDir T;
    fs::create_directory(T / "taken");
    const plat::TFd Dir(open(T.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const TNaming Naming : {TNaming::nmAnonymous, TNaming::nmHiddenName}) {
        plat::TNewFile F(Dir, "taken", "shown/path", 0600, Naming);
        try {
            // A file cannot be renamed over a folder, which gives EISDIR. The message must carry
            // the constructor's third argument, not the name "taken".
            F.Commit(true, false);
            ADD_FAILURE() << "a folder was replaced";
        } catch (const plat::EFileError& E) {
            EXPECT_STREQ(E.what(), "shown/path: Is a directory");
        }
    }
    EXPECT_EQ(Names(T.Path()), std::vector<std::string>{"taken"});
}

TEST(AnonymousFile, OpensThroughItsPathWhileItLives) {
    const std::unique_ptr<plat::TFileStream> F = plat::NewAnonymousFile("label", 0700);
    F->WriteBuffer("bytes", 5);
    EXPECT_EQ(FileText(F->Path()), "bytes");
    struct stat St {};
    ASSERT_EQ(stat(F->Path().c_str(), &St), 0);
    EXPECT_TRUE(S_ISREG(St.st_mode));
    EXPECT_EQ(St.st_mode & 07777, 0700u);
    // rfind from position 0 can match only at the start, which makes this a prefix test; Linux
    // adds " (deleted)" to the link text of a memfd.
    EXPECT_EQ(fs::read_symlink(F->Path()).string().rfind("/memfd:label", 0), 0u);
}

} // namespace
