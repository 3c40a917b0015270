/*
 * Checks how the plat functions find the user's folders: home, config, data, documents, download
 * and runtime, from environment variables, the desktop's user-dirs file and fixed fallbacks. Each
 * test builds a Sandbox, and its folders are the answers expected when nothing is overridden.
 * EnvOverride changes one variable for a scope and puts it back on destruction, so each loop pass
 * and block starts from the sandbox's environment. The runtime tests also check the folder's mode
 * through ModeOf, since a created or reused runtime folder is expected to end up 0700.
 */
#include "platform/userdirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

namespace sfs = std::filesystem;
using testsupport::Sandbox;

// Sets or clears an environment variable for one scope.
class EnvOverride {
public:
    // The old value is copied into saved_ rather than kept as a pointer, because a later setenv
    // may overwrite the storage getenv returned. A null value unsets the variable instead of
    // setting it.
    EnvOverride(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) saved_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Overrides in one scope are destroyed in reverse order. Nested overrides of the same name
    // therefore unwind back to the first saved value.
    ~EnvOverride() {
        if (had_) setenv(name_, saved_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. Every caller here passes a
    // string literal.
    const char* name_;
    bool had_ = false;
    std::string saved_;
};

// lstat reports a link's own mode, not its target's. The mask keeps the permission, setuid, setgid
// and sticky bits. On failure it returns 07777, which never equals the expected 0700, so a missing
// folder fails the check.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(UserDirsTest, XdgFoldersFollowTheEnvironment) {
    Sandbox box;
    EXPECT_EQ(plat::HomeDir(), box.Home().string());
    EXPECT_EQ(plat::ConfigHome(), box.ConfigHome().string());
    EXPECT_EQ(plat::DataHome(), box.DataHome().string());
    {
        // With XDG_CONFIG_HOME unset and XDG_DATA_HOME relative, both fall back to the fixed names
        // below the home folder. A relative value counts as unset.
        EnvOverride a("XDG_CONFIG_HOME", nullptr);
        EnvOverride b("XDG_DATA_HOME", "relative/ignored");
        EnvOverride c("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(plat::ConfigHome(), (box.Home() / ".config").string());
        EXPECT_EQ(plat::DataHome(), (box.Home() / ".local/share").string());
        EXPECT_EQ(plat::DocumentsDir(), (box.Home() / "Documents").string());
    }
    // The three overrides above have been undone here. This one lasts to the end of the test, so
    // an absolute variable is taken as it stands.
    EnvOverride docs("XDG_DOCUMENTS_DIR", "/srv/docs");
    EXPECT_EQ(plat::DocumentsDir(), "/srv/docs");
}

// The documents folder as the desktop names it: its user-dirs file first (shell-quoted
// assignments, below $HOME or absolute), then the variable, then ~/Documents. What only a
// shell could read, a relative path and the home folder itself count as not named.
TEST(UserDirsTest, TheDocumentsFolderIsTheDesktopsOne) {
    Sandbox box;
    const std::string home = box.Home().string();
    // The file sits in the sandbox's config home, so the documents lookup reads it there. Each
    // case below rewrites or removes it.
    const sfs::path file = box.ConfigHome() / "user-dirs.dirs";
    const std::string fallback = home + "/Documents";
    const std::string homeDot = home + "/.";
    struct Case {
        const char* what;
        const char* userDirs;  // nullptr: no file
        const char* variable;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"a localised name", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", nullptr, home + "/文档"},
        {"as a desktop writes the file",
         "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         nullptr, home + "/Dokumente"},
        {"a folder deeper below $HOME, trailing separator", "XDG_DOCUMENTS_DIR=\"$HOME/Work/Papers/\"\n", nullptr,
         home + "/Work/Papers"},
        {"${HOME}, unquoted", "XDG_DOCUMENTS_DIR=${HOME}/docs\n", nullptr, home + "/docs"},
        {"an absolute entry with a blank", "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n", nullptr, "/srv/shared docs"},
        {"single quotes keep $HOME, a comment follows", "  XDG_DOCUMENTS_DIR='/srv/$HOME'  # shared\n", nullptr,
         "/srv/$HOME"},
        {"escapes in double quotes", "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n", nullptr,
         home + "/a \"b\" $c"},
        {"the last usable entry", "XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", nullptr,
         home + "/second"},
        {"the file before the variable", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/srv/variable", home + "/文档"},
        {"no file", nullptr, nullptr, fallback},
        {"no file, the variable set", nullptr, "/srv/variable", "/srv/variable"},
        {"no file, a relative variable", nullptr, "docs", fallback},
        {"no entry in the file, the variable set", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/srv/variable",
         "/srv/variable"},
        {"a commented entry", "# XDG_DOCUMENTS_DIR=\"/srv/old\"\n", nullptr, fallback},
        {"an unfinished quote", "XDG_DOCUMENTS_DIR=\"$HOME/docs\n", "/srv/variable", "/srv/variable"},
        {"another variable", "XDG_DOCUMENTS_DIR=\"$USER/docs\"\n", nullptr, fallback},
        {"a command", "XDG_DOCUMENTS_DIR=\"$(echo /tmp)\"\n", nullptr, fallback},
        {"a second word", "XDG_DOCUMENTS_DIR=\"$HOME/docs\" touch x\n", nullptr, fallback},
        {"a relative entry", "XDG_DOCUMENTS_DIR=\"docs\"\n", nullptr, fallback},
        {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", nullptr, fallback},
        {"the home folder as the variable", nullptr, home.c_str(), fallback},
        // The home folder however it is written: the folders are compared, not their names.
        {"the home folder as $HOME/.", "XDG_DOCUMENTS_DIR=\"$HOME/.\"\n", nullptr, fallback},
        {"the home folder as $HOME/./", "XDG_DOCUMENTS_DIR=\"$HOME/./\"\n", nullptr, fallback},
        {"the home folder as ${HOME}//./.", "XDG_DOCUMENTS_DIR=${HOME}//./.\n", nullptr, fallback},
        {"the home folder through a missing folder", "XDG_DOCUMENTS_DIR=\"$HOME/none/..\"\n", nullptr, fallback},
        {"the home folder as $HOME/. in the variable", nullptr, homeDot.c_str(), fallback},
        {"a dot name below the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/.docs\"\n", nullptr, home + "/.docs"},
        {"a malformed line after a good one", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DOCUMENTS_DIR=\"$HOME/x\n",
         nullptr, home + "/文档"},
        {"a longer name of the same start", "XDG_DOCUMENTS_DIRS=\"/srv/other\"\n", nullptr, fallback},
    };
    // The file is removed first so that a case with no userDirs really has no file. The override
    // is destroyed at the end of each pass, restoring the variable before the next case.
    for (const Case& c : cases) {
        sfs::remove(file);
        if (c.userDirs != nullptr) testsupport::WriteFile(file, c.userDirs);
        EnvOverride variable("XDG_DOCUMENTS_DIR", c.variable);
        EXPECT_EQ(plat::DocumentsDir(), c.expected) << c.what;
    }

    // A link to the home folder, and a folder below it and back, are the home folder too.
    const sfs::path link = box.Root() / "home-link";
    // Work is created so that "$HOME/Work/.." passes through an existing folder. Together with the
    // link, this checks that resolving the path, not only its spelling, reveals the home folder.
    sfs::create_directory_symlink(home, link);
    sfs::create_directories(box.Home() / "Work");
    {
        EnvOverride noVariable("XDG_DOCUMENTS_DIR", nullptr);
        // "$HOME/Work/.." is written into the file literally. The parser expands $HOME itself
        // before comparing the folder with home.
        const std::string namings[] = {link.string(), link.string() + "/", "$HOME/Work/..", home + "/Work/../."};
        for (const std::string& named : namings) {
            testsupport::WriteFile(file, "XDG_DOCUMENTS_DIR=\"" + named + "\"\n");
            EXPECT_EQ(plat::DocumentsDir(), fallback) << named;
        }
        // With the file removed, only the variable names the folder. The link must still be
        // recognised as the home folder.
        EnvOverride variable("XDG_DOCUMENTS_DIR", link.c_str());
        sfs::remove(file);
        EXPECT_EQ(plat::DocumentsDir(), fallback) << "the link as the variable";
    }

    // The download folder comes from the same file; a folder in the file's place is none.
    EnvOverride noVariable("XDG_DOWNLOAD_DIR", nullptr);
    sfs::remove(file);
    testsupport::WriteFile(file, "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    EXPECT_EQ(plat::DownloadDir(), home + "/下载");
    sfs::remove(file);
    // A directory now stands where the user-dirs file should be. Reading it yields no entry, so
    // the download folder falls back to home + "/Downloads".
    sfs::create_directories(file);
    EXPECT_EQ(plat::DownloadDir(), home + "/Downloads");
}

// The runtime variable's path is created with missing parents, and an existing 0777 folder is
// narrowed to 0700. A symlink or a regular file yields "". When the variable is unset, a "dravik"
// folder below the sandbox's runtime folder is made.
TEST(UserDirsTest, RuntimeDirIsPrivate) {
    Sandbox box;
    EXPECT_EQ(plat::RuntimeDir(), box.RuntimeDir().string());

    const auto fresh = box.Root() / "new/level/run";
    {
        EnvOverride env("DRAVIK_RUNTIME_DIR", fresh.c_str());
        EXPECT_EQ(plat::RuntimeDir(), fresh.string());
        // ModeOf checks only the last level, "run"; the parents' modes are not tested.
        EXPECT_EQ(ModeOf(fresh.string()), 0700u);
    }

    const auto loose = box.Dir("loose");
    ::chmod(loose.c_str(), 0777);
    {
        EnvOverride env("DRAVIK_RUNTIME_DIR", loose.c_str());
        EXPECT_EQ(plat::RuntimeDir(), loose.string());
        EXPECT_EQ(ModeOf(loose.string()), 0700u);  // tightened
    }

    const auto link = box.Root() / "link";
    sfs::create_directory_symlink(box.RuntimeDir(), link);
    {
        EnvOverride env("DRAVIK_RUNTIME_DIR", link.c_str());
        EXPECT_EQ(plat::RuntimeDir(), "");
    }
    testsupport::WriteFile(box.Root() / "file", "x");
    {
        EnvOverride env("DRAVIK_RUNTIME_DIR", (box.Root() / "file").c_str());
        EXPECT_EQ(plat::RuntimeDir(), "");
    }
    {
        EnvOverride env("DRAVIK_RUNTIME_DIR", nullptr);
        EXPECT_EQ(plat::RuntimeDir(), (box.RuntimeDir() / "dravik").string());
        EXPECT_EQ(ModeOf((box.RuntimeDir() / "dravik").string()), 0700u);
    }
}

TEST(UserDirsTest, RuntimeDirRefusesAFolderOfAnotherUser) {
    // chown to another owner needs root. Without it the test is skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    Sandbox box;
    const auto foreign = box.Dir("foreign");
    // The folder is given to an id other than the running user's, which is root here, so it
    // belongs to someone else.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EnvOverride env("DRAVIK_RUNTIME_DIR", foreign.c_str());
    EXPECT_EQ(plat::RuntimeDir(), "");
}

// ChooseRuntimeDir(shared, own) returns own, created as 0700, whenever shared is a file, a
// symlink, or a folder another user owns. It takes shared itself when it is free.
TEST(UserDirsTest, ASharedRuntimeNameTakenByOthersFallsBackToTheUsersOwnCache) {
    Sandbox box;
    const std::string own = (box.Root() / "cache/dravik-runtime").string();
    const auto other = box.Dir("other");
    testsupport::WriteFile(box.Root() / "a-file", "x");
    sfs::create_directory_symlink(other, box.Root() / "a-link");
    std::vector<std::string> taken = {(box.Root() / "a-file").string(), (box.Root() / "a-link").string()};
    if (::geteuid() == 0) {
        // Only root can give a folder away; another user's open folder is the real case.
        const auto foreign = box.Dir("foreign");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
        taken.push_back(foreign.string());
    }
    for (const std::string& shared : taken) {
        SCOPED_TRACE(shared);
        // own already exists after the first pass, so later passes check that an existing own
        // folder is reused and stays 0700.
        EXPECT_EQ(plat::ChooseRuntimeDir(shared, own), own);
        EXPECT_EQ(ModeOf(own), 0700u);
    }
    // A free or own shared folder is taken; with neither usable, none.
    const std::string free = (box.Root() / "free").string();
    EXPECT_EQ(plat::ChooseRuntimeDir(free, own), free);
    EXPECT_EQ(ModeOf(free), 0700u);
    // shared is a file here and own lies below that file, so neither can be a folder and the
    // result is "".
    EXPECT_EQ(plat::ChooseRuntimeDir(taken[0], (box.Root() / "a-file/sub").string()), "");

}

TEST(UserDirsTest, ExecutableDirHoldsThisTest) {
    const std::string dir = plat::ExecutableDir();
    ASSERT_FALSE(dir.empty());
    // The check depends on the test binary being named platform_userdirs_test, since ExecutableDir
    // should return the folder holding the running program.
    EXPECT_TRUE(sfs::exists(sfs::path(dir) / "platform_userdirs_test"));
}

}  // namespace
