// The text input dialog, the file-and-folder picker and the about box, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "client/core/TextHelpers.h"
#include "client/ui/qt/AboutDlg.h"
#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/qt/DialogInputText.h"
#include "client/ui/qt/FolderFileSelectDialog.h"
#include "client/ui/UiTexts.h"
#include "support/QtApp.h"
#include "support/sandbox.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

// Runs `body` once the dialog's modal loop is running.
void WhenRunning(std::function<void()> body) { QTimer::singleShot(0, std::move(body)); }

// Translates only the transfer-summary key and wraps any other key in brackets. Setting broken
// swaps the translation for one that has a single %s where the key has three %d, which is the
// mismatch the last test relies on.
class FrenchTexts final : public UiTexts {
public:
    std::string Text(const std::string& key) const override {
        if (key == "Transfer a total of %d files, including %d successful transmission files, failure %d files.")
            return broken ? "Total %s fichiers" : "%d fichiers : %d réussis, %d échoués.";
        return "[" + key + "]";
    }
    bool broken = false;
};

}  // namespace

// Each case expects the selection to start at 0 and run up to the last dot, or over the whole text
// when there is none. For example, "report.final.docx" has its last dot at index 12, so the length
// is 12; "notes" has no dot, so it gets all 5; ".profile" gets 0; "" gets 0.
TEST(InputTextTest, SelectionStopsBeforeTheLastDot) {
    struct Case {
        const char* text;
        int length;
    } cases[] = {{"report.final.docx", 12}, {"notes", 5}, {".profile", 0}, {"archive.", 7}, {"", 0}};
    for (const Case& c : cases) {
        const auto [start, length] = SelectionBeforeLastDot(QString::fromUtf8(c.text));
        EXPECT_EQ(start, 0) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

// The checks run inside the dialog's own modal loop, because the edit's selection and the button
// states are only meaningful once exec() is running. checked proves the lambda actually ran before
// exec() returned.
TEST(InputTextTest, OpensWithTheNameSelectedAndOkTakesTheText) {
    TestApp();
    CDialogInputText dialog;
    dialog.caption = "Input Window - Rename";
    dialog.prompt = "Input the new Name:";
    dialog.okText = "OK";
    dialog.cancelText = "Cancel";
    // The last dot comes after "xlsx"'s prefix, so the expected selection is everything before
    // ".xlsx".
    dialog.initialText = "plan.2024.xlsx";
    bool checked = false;
    WhenRunning([&] {
        QLineEdit* edit = dialog.Edit();
        EXPECT_EQ(edit->objectName(), "1033");
        EXPECT_EQ(edit->selectedText(), "plan.2024");
        EXPECT_TRUE(dialog.findChild<QWidget*>("1018")->isHidden());
        EXPECT_EQ(dialog.findChild<CBitButtonNL*>("1")->text(), "OK");
        edit->setText("budget.xlsx");
        // Reset must restore both the text and the before-the-last-dot selection, not just the
        // text.
        dialog.OnReset();  // Reset brings back the initial text and its selection
        EXPECT_EQ(edit->text(), "plan.2024.xlsx");
        EXPECT_EQ(edit->selectedText(), "plan.2024");
        // Puts 300 characters into the edit, so the result read after OK shows how overlong input
        // is capped.
        edit->setText(QString(300, QLatin1Char('a')));
        checked = true;
        dialog.OnOk();
    });
    // OnOk is called from inside the loop, so exec() returns with the OK code rather than
    // blocking.
    EXPECT_EQ(dialog.exec(), CDialogInputText::kResultOk);
    EXPECT_TRUE(checked);
    // The 300 typed characters must come back as exactly kMaxText characters.
    EXPECT_EQ(dialog.GetText().size(), CDialogInputText::kMaxText);
}

TEST(InputTextTest, CancelAndClickingElsewhereEndItCancelled) {
    TestApp();
    {
        CDialogInputText dialog;
        dialog.initialText = "x";
        // The button named "2" is the cancel button; clicking it must end exec() with
        // kResultCancel.
        WhenRunning([&] { dialog.findChild<CBitButtonNL*>("2")->click(); });
        EXPECT_EQ(dialog.exec(), CDialogInputText::kResultCancel);
    }
    {
        CDialogInputText dialog;
        dialog.initialText = "x";
        // A second top-level window that is activated to pull activation away from the dialog.
        QWidget other;
        WhenRunning([&] {
            dialog.activateWindow();
            // The wait makes sure the dialog really became active first. Otherwise activating
            // other could happen before the dialog ever had activation, and no deactivation would
            // occur for the dialog to react to.
            ASSERT_TRUE(testsupport::WaitUntil([&] {
                QApplication::processEvents();
                return dialog.isActiveWindow();
            }));
            other.show();
            other.activateWindow();
        });
        // Losing activation to another window ends the dialog as cancelled. It then returns empty
        // text, not the initial "x".
        EXPECT_EQ(dialog.exec(), CDialogInputText::kResultCancel);
        EXPECT_TRUE(dialog.GetText().isEmpty());
    }
}

TEST(FolderFilePickTest, ChosenItemsBecomeFullPaths) {
    testsupport::Sandbox box;
    const fs::path dir = box.Dir("pick");
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "music");
    testsupport::WriteFile(dir / "a.txt", "a");
    testsupport::WriteFile(dir / "b c.txt", "b");
    const std::string d = dir.string();

    // Selected names come back joined to the folder, in the order they were selected, whether they
    // are folders or files.
    FolderFilePick two = ResolveFolderFilePick(d, {"photos", "music", "a.txt"}, "");
    EXPECT_EQ(two.kind, FolderFilePick::Kind::Paths);
    EXPECT_EQ(two.paths, (std::vector<std::string>{d + "/photos", d + "/music", d + "/a.txt"}));

    EXPECT_FALSE(two.nothingChosen);
    // Nothing chosen: the current folder, said to be no choice.
    const FolderFilePick none = ResolveFolderFilePick(d, {}, "");
    EXPECT_EQ(none.paths, std::vector<std::string>{d});
    EXPECT_TRUE(none.nothingChosen);
    EXPECT_FALSE(ResolveFolderFilePick(d, {}, "a.txt").nothingChosen);

    // Typed names: quoted ones split, repeats of the selection once, missing ones dropped.
    EXPECT_EQ(ResolveFolderFilePick(d, {"a.txt"}, "\"a.txt\" \"b c.txt\" \"gone.txt\"").paths,
              (std::vector<std::string>{d + "/a.txt", d + "/b c.txt"}));
    // An unquoted typed name is trimmed of surrounding spaces before it is looked up.
    EXPECT_EQ(ResolveFolderFilePick(d, {}, "  b c.txt ").paths, std::vector<std::string>{d + "/b c.txt"});
    // A relative name that leaves the current folder yields no paths at all.
    EXPECT_TRUE(ResolveFolderFilePick(d, {}, "../escape").paths.empty());

    // A full path alone; a typed folder name opens the folder.
    EXPECT_EQ(ResolveFolderFilePick("/", {"x"}, d + "/a.txt").paths, std::vector<std::string>{d + "/a.txt"});
    // A typed name of an existing folder, with no Enter flag given, is a request to open that
    // folder rather than a pick. The result carries the folder and kind EnterFolder.
    const FolderFilePick enter = ResolveFolderFilePick(d, {}, "photos");
    EXPECT_EQ(enter.kind, FolderFilePick::Kind::EnterFolder);
    EXPECT_EQ(enter.folder, d + "/photos");
}

TEST(FolderFilePickTest, TheNameBoxFollowsTheSelection) {
    // Traced cases: an empty selection gives an empty box; two items with the flag set give an
    // empty box; one item with the flag set keeps the fourth argument; two items without the flag
    // keep the quoted list.
    EXPECT_EQ(NameBoxAfterSelection({}, false, "\"a\"", ""), "");
    EXPECT_EQ(NameBoxAfterSelection({"photos", "music"}, true, "\"photos\" \"music\"", ""), "");
    EXPECT_EQ(NameBoxAfterSelection({"photos"}, true, "photos", "photos"), "photos");
    EXPECT_EQ(NameBoxAfterSelection({"photos", "a.txt"}, false, "\"photos\" \"a.txt\"", ""), "\"photos\" \"a.txt\"");
}

TEST(FolderFilePickTest, TheDialogReturnsTheCurrentFolderWhenNothingIsChosen) {
    TestApp();
    testsupport::Sandbox box;
    const fs::path dir = box.Dir("pick");
    testsupport::WriteFile(dir / "a.txt", "a");
    CFolderFileSelectDialog dialog(nullptr, "Select files and folders to upload - Dravik", "All files and folders (*)");
    dialog.SetTexts("Item Name:", "Upload");
    dialog.setDirectory(QString::fromStdString(dir.string()));
    // Accepting with nothing selected must hand back the folder being shown and report
    // NothingChosen.
    WhenRunning([&] { dialog.accept(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedPaths(), std::vector<std::string>{dir.string()});
    EXPECT_TRUE(dialog.NothingChosen());

    // The same dialog is reused. A reject must clear both the paths and the NothingChosen flag
    // left by the previous accept.
    WhenRunning([&] { dialog.reject(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(dialog.SelectedPaths().empty());
    EXPECT_FALSE(dialog.NothingChosen());
}

// The chosen download folder depends on files in the sandbox and on a remembered value that the
// code keeps between calls. Each case therefore resets both before asking.
TEST(FolderFilePickTest, ADownloadTargetIsPickedInTheDownloadFolderOrWhereTheLastOneWent) {
    testsupport::Sandbox box;
    const fs::path home = box.Home();
    const fs::path dirs = box.ConfigHome() / "user-dirs.dirs";
    const fs::path chosen = box.Dir("chosen");
    const fs::path link = box.Root() / "home-link";
    // The symlink lets one case name the home folder by a different path, so only resolving the
    // path, not comparing text, can tell it is home.
    fs::create_directory_symlink(home, link);
    struct Case {
        const char* name;
        std::string userDirs;  // the desktop's folder list ("" none)
        std::string remembered;
        fs::path expected;
    } cases[] = {
        {"no desktop setting", "", "", home / "Downloads"},
        {"the desktop's download folder", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "", home / "Incoming"},
        {"a desktop that names the home folder", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "", home / "Downloads"},
        // The home folder however it is written: the folder itself is compared, not the text.
        {"the home folder as $HOME/.", "XDG_DOWNLOAD_DIR=\"$HOME/.\"\n", "", home / "Downloads"},
        {"the home folder as $HOME/./", "XDG_DOWNLOAD_DIR=\"$HOME/./\"\n", "", home / "Downloads"},
        {"the home folder as $HOME//.//", "XDG_DOWNLOAD_DIR=\"$HOME//.//\"\n", "", home / "Downloads"},
        {"the home folder through a folder and ..", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming/..\"\n", "",
         home / "Downloads"},
        {"the home folder through a missing folder and ..", "XDG_DOWNLOAD_DIR=\"$HOME/none/..\"\n", "",
         home / "Downloads"},
        {"a link to the home folder", "XDG_DOWNLOAD_DIR=\"" + link.string() + "\"\n", "", home / "Downloads"},
        {"a folder named like the home folder's dot files", "XDG_DOWNLOAD_DIR=\"$HOME/.in\"\n", "", home / ".in"},
        {"the last target", "", chosen.string(), chosen},
        {"the last target, gone", "", (home / "gone").string(), home / "Downloads"},
    };
    for (const Case& c : cases) {
        // The previous case's user-dirs file is removed so that a case with no desktop setting
        // really has none.
        fs::remove(dirs);
        if (!c.userDirs.empty()) testsupport::WriteFile(dirs, c.userDirs);
        // Passing "" clears the remembered folder, so only the last two cases see one.
        RememberDownloadFolder(c.remembered);
        EXPECT_EQ(DownloadPickerFolder(), c.expected.string()) << c.name;
        // The test never creates Incoming or .in. This check therefore requires the returned
        // folder to exist after the call.
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
    }
    // Clears the remembered folder so that later tests do not inherit this test's last value.
    RememberDownloadFolder("");
}

// Here the fourth argument says whether Enter was pressed in the name box. The same selection and
// text give EnterFolder on Enter but Paths from the OK button.
TEST(FolderFilePickTest, EnterInTheNameBoxOpensFoldersAndTextNamingNothingIsSaid) {
    testsupport::Sandbox box;
    const fs::path dir = box.Dir("pick");
    fs::create_directories(dir / "photos");
    testsupport::WriteFile(dir / "a.txt", "a");
    const std::string d = dir.string();
    using Kind = FolderFilePick::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> selected;
        std::string typed;
        bool enter;
        Kind kind;
        std::string folderOrTyped;
    } cases[] = {
        // Typing selects the matching item: Enter still opens the folder.
        {"typed folder, selected by typing", {"photos"}, "photos", true, Kind::EnterFolder, d + "/photos"},
        {"typed full path of a folder", {}, d + "/photos/", true, Kind::EnterFolder, d + "/photos"},
        {"typed file", {}, "a.txt", true, Kind::Paths, ""},
        // The OK button on the same selection returns it.
        {"OK on the selected folder", {"photos"}, "photos", false, Kind::Paths, ""},
        {"name that names nothing", {}, "gone", false, Kind::NothingNamed, "gone"},
        {"path that names nothing", {}, "/no/such/place", true, Kind::NothingNamed, "/no/such/place"},
        {"way out of the folder", {}, "../escape", false, Kind::NothingNamed, "../escape"},
    };
    // Only the field that matters for each kind is compared. Every non-Paths result must carry no
    // paths.
    for (const Case& c : cases) {
        const FolderFilePick pick = ResolveFolderFilePick(d, c.selected, c.typed, c.enter);
        EXPECT_EQ(pick.kind, c.kind) << c.name;
        if (c.kind == Kind::EnterFolder) {
            EXPECT_EQ(pick.folder, c.folderOrTyped) << c.name;
        }
        if (c.kind == Kind::NothingNamed) {
            EXPECT_EQ(pick.typed, c.folderOrTyped) << c.name;
        }
        if (c.kind != Kind::Paths) {
            EXPECT_TRUE(pick.paths.empty()) << c.name;
        }
    }
}

namespace {

// The picker shown (no loop of its own) with the keyboard in its name box.
class ShownPicker {
public:
    // Shows the dialog without a loop of its own, so the test can feed keys and inspect it between
    // events. The constructor waits until the name box really has focus, since key handling may
    // depend on it.
    ShownPicker(const fs::path& folder, bool multiple)
        : dialog(nullptr, "Select files and folders to upload - Dravik", "All files and folders (*)", multiple) {
        dialog.SetTexts("Item Name:", "Upload");
        dialog.setDirectory(QString::fromStdString(folder.string()));
        dialog.show();
        dialog.activateWindow();
        Box()->setFocus();
        EXPECT_TRUE(Pump([&] { return Box()->hasFocus(); }));
    }
    QLineEdit* Box() { return dialog.findChild<QLineEdit*>("fileNameEdit"); }
    // Processes pending events repeatedly until done() holds or WaitUntil gives up; the result
    // says which happened.
    static bool Pump(const std::function<bool()>& done) {
        return testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    // Press and release go straight to the name box. processEvents then lets any queued navigation
    // or message box happen before the caller checks.
    void Key(int key, const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(Box(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(Box(), &release);
        QCoreApplication::processEvents();
    }
    void Type(const std::string& text) {
        // ASCII characters are sent with their upper-case code as the key, which is how Qt numbers
        // letter keys. Other characters get key 0 and travel only as text.
        for (QChar c : QString::fromStdString(text)) Key(c.unicode() < 128 ? c.toUpper().unicode() : 0, QString(c));
    }
    // The message box is found by its object name, so it is null until the dialog has created one.
    QMessageBox* Message() { return dialog.findChild<QMessageBox*>("nothingNamed"); }

    CFolderFileSelectDialog dialog;
};

}  // namespace

TEST(FolderFilePickTest, TheShownPickerOpensATypedFolderOnEnterAndUploadsNothing) {
    TestApp();
    testsupport::Sandbox box;
    const fs::path dir = box.Dir("pick");
    fs::create_directories(dir / "tmp" / "inner");
    testsupport::WriteFile(dir / "tmp" / "big.bin", "b");
    ShownPicker picker(dir, true);
    picker.Type("tmp");
    // Enter on the typed folder name must move into tmp and clear the box. The dialog must stay
    // open with no result and no paths.
    picker.Key(Qt::Key_Return);
    EXPECT_TRUE(picker.dialog.isVisible()) << "Enter on a folder name opens it";
    EXPECT_EQ(picker.dialog.result(), 0);
    EXPECT_TRUE(picker.dialog.SelectedPaths().empty());
    EXPECT_EQ(picker.dialog.CurrentFolder(), (dir / "tmp").string());
    EXPECT_EQ(picker.Box()->text(), "");

    // A typed full path stays as typed while the list follows it.
    const std::string full = (dir / "tmp" / "inner").string();
    // A typed full path is kept verbatim in the box even while the list follows it, and Enter then
    // opens that folder.
    picker.Type(full);
    EXPECT_EQ(picker.Box()->text().toStdString(), full);
    picker.Key(Qt::Key_Return);
    EXPECT_TRUE(picker.dialog.isVisible());
    EXPECT_EQ(picker.dialog.CurrentFolder(), full);

    // A path that names nothing: a message, and the picker stays open with the text.
    picker.Box()->setFocus();
    picker.Type("/no/such/place");
    picker.Key(Qt::Key_Return);
    // The message appears asynchronously, so the test pumps events until it is visible. It must
    // quote the typed path, and the dialog must keep the text and return nothing.
    ASSERT_TRUE(ShownPicker::Pump([&] { return picker.Message() != nullptr && picker.Message()->isVisible(); }));
    EXPECT_NE(picker.Message()->text().indexOf("/no/such/place"), -1);
    EXPECT_TRUE(picker.dialog.isVisible());
    EXPECT_EQ(picker.Box()->text(), "/no/such/place");
    EXPECT_TRUE(picker.dialog.SelectedPaths().empty());
}

TEST(FolderFilePickTest, TheDownloadPickerForgetsTheLastFoldersName) {
    TestApp();
    testsupport::Sandbox box;
    const fs::path dir = box.Dir("pick");
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    ShownPicker picker(dir, false);
    // Folder-only mode, as used when picking a download target.
    picker.dialog.setFileMode(QFileDialog::Directory);
    picker.Box()->setText("first");  // what choosing "first" in the list left there
    // Focus is moved to a visible list view other than the sidebar, so the box no longer has focus
    // when the folder changes.
    for (auto* view : picker.dialog.findChildren<QAbstractItemView*>()) {
        if (view->isVisible() && view->objectName() != "sidebar") view->setFocus();
    }
    ASSERT_TRUE(ShownPicker::Pump([&] { return !picker.Box()->hasFocus(); }));
    // Changing folder while "first" sits in the box must not leave that name behind.
    picker.dialog.setDirectory(QString::fromStdString((dir / "second").string()));
    EXPECT_EQ(picker.dialog.CurrentFolder(), (dir / "second").string());
    // The toolkit writes the entered folder's name into the box as it goes there.
    EXPECT_TRUE(ShownPicker::Pump([&] { return picker.Box()->text().isEmpty(); }))
        << "no stale name from the previous folder: " << picker.Box()->text().toStdString();
    // OK in the folder now open returns that folder.
    picker.dialog.accept();
    EXPECT_EQ(picker.dialog.SelectedPaths(), std::vector<std::string>{(dir / "second").string()});
}

TEST(AboutTest, ShowsThreeLinesInTheirColours) {
    TestApp();
    KeyTexts keys;
    // AboutLines builds the three text lines and their colours from the key texts and the version
    // string; the dialog below is checked separately.
    const std::vector<AboutLine> lines = AboutLines(keys, "1.2.3.4");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Enterprises content management cloud platform");
    EXPECT_EQ(lines[0].rgb, 0x00B5F3u);
    EXPECT_EQ(lines[1].text, QString::fromStdString("Version 1.2.3.4 (" + BuildMachine() + ")"));
    // The version line names the build's own machine: a 64-bit build never says x86.
    if (sizeof(void*) == 8) {
        EXPECT_NE(BuildMachine(), "x86");
    }
    EXPECT_EQ(lines[1].rgb, 0x333333u);
    EXPECT_EQ(lines[2].rgb, 0x333333u);

    CAboutDlg about(keys, "1.2.3.4");
    EXPECT_EQ(about.windowTitle(), "About Dravik");
    EXPECT_EQ(about.objectName(), "100");
    EXPECT_EQ(about.OkButton()->text(), "OK");
    // The pixel two in from the bottom-right corner of the picture must be white.
    EXPECT_EQ(about.Picture().pixel(about.Picture().width() - 2, about.Picture().height() - 2), qRgb(255, 255, 255));
    // Clicking OK from inside the loop must end the dialog as accepted.
    WhenRunning([&] { about.OkButton()->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST(UiTextsTest, ATranslationWithOtherPlaceholdersFallsBackToTheKey) {
    FrenchTexts texts;
    const std::string key = "Transfer a total of %d files, including %d successful transmission files, failure %d files.";
    // Three values fill the three %d of the matching translation, in order.
    EXPECT_EQ(FormatTranslated(texts, key, {"3", "2", "1"}), "3 fichiers : 2 réussis, 1 échoués.");
    texts.broken = true;
    // Once the translation's placeholders differ from the key's, the key itself is formatted
    // instead.
    EXPECT_EQ(FormatTranslated(texts, key, {"3", "2", "1"}),
              "Transfer a total of 3 files, including 2 successful transmission files, failure 1 files.");
    // Only conversion letters are listed, in order. The escaped "%%" contributes nothing.
    EXPECT_EQ(PlaceholdersOf("100%% of %s in %d"), "sd");
}
