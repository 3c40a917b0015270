// The windows offscreen: the message box's modes and results, the update notice against
// the test server's download page, the version box, the folder dialog's cancel and width,
// and the sync-details window with its three pages (ids, tabs that fit, rows from
// producer threads).
#include "sync/ui/Dialogs.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>
#include <thread>

#include "support/QtApp.h"
#include "support/feedlists.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "testserver/TestServer.h"
#include "sync/common/TreeNode.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/StateDlg.h"
#include "updatesite/VersionPage.h"

namespace {

// Each test builds its widgets only after SetUp has started the test application.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
    // The program's own language file, for the English texts.
    void UseShippedTexts() {
        // The variable must hold the source tree's root; the test fails when it is unset.
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        language.SetPath(std::string(source) + "/resources/orvane/language/language.ini");
    }
    testsupport::Sandbox box;
    // Declared after box, so the sandbox exists before this initializer asks it for the bin
    // folder.
    CLanguageIni language{(box.Dir("bin") / "language.ini").string()};
};

// Mode 2 shows OK and Cancel, mode 1 shows OK only.
TEST_F(DialogsTest, MessageBoxModesAndResults) {
    CDeleteUserInfo two(language, u"更换账号", u"您确定要更换帐号吗？", 2);
    CDeleteUserInfo one(language, u"提示信息", u"连接服务器失败\n请稍后重试", 1);
    EXPECT_EQ(two.windowTitle(), QStringLiteral("更换账号"));
    EXPECT_FALSE(two.CancelButton()->isHidden());
    EXPECT_TRUE(one.CancelButton()->isHidden());
    // Mode 1: OK moves right by its own width, same top and size.
    EXPECT_EQ(one.OkButton()->x(), two.OkButton()->x() + two.OkButton()->width());
    EXPECT_EQ(one.OkButton()->y(), two.OkButton()->y());
    // The buttons are found by numeric ids used as object names; OK is "1".
    EXPECT_EQ(one.OkButton()->objectName(), QStringLiteral("1"));
    // The zero-delay click is queued and runs only once exec has started its event loop.
    QTimer::singleShot(0, &two, [&] { two.OkButton()->click(); });
    EXPECT_EQ(two.exec(), CDeleteUserInfo::kIdOk);
    QTimer::singleShot(0, &two, [&] { two.CancelButton()->click(); });
    EXPECT_EQ(two.exec(), CDeleteUserInfo::kIdCancel);
    QTimer::singleShot(0, &one, [&] { one.reject(); });  // the close box
    EXPECT_EQ(one.exec(), CDeleteUserInfo::kIdCancel);
}

// In both languages the text's full height, found with heightForWidth, must end above OK, and its
// right edge must stay 4 pixels inside the box.
TEST_F(DialogsTest, MessageBoxGivesItsTextRoomInEitherLanguage) {
    UseShippedTexts();
    for (int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        language.SetLanguage(lang);
        CDeleteUserInfo box(language, u"更换账号",
                            u"您确定要更换帐号吗？\n更换帐号后，当前帐号的文件将不再和\n云盘保持同步。", 2);
        box.show();
        // The text label's object name is "-1".
        const QLabel* text = box.findChild<QLabel*>(QStringLiteral("-1"));
        ASSERT_NE(text, nullptr);
        const QRect needed(text->pos(), QSize(text->width(), text->heightForWidth(text->width())));
        EXPECT_LT(needed.bottom(), box.OkButton()->y()) << lang << ": the text runs into the buttons";
        EXPECT_LT(needed.right(), box.width() - 4) << lang;
        // No line of the text is broken where the template's narrow field would break it.
        for (const QString& line : text->text().split(QLatin1Char('\n')))
            EXPECT_LE(text->fontMetrics().horizontalAdvance(line), text->width()) << lang << line.toStdString();
        // Cancel keeps a 4-pixel margin from the bottom of the box.
        EXPECT_LT(box.CancelButton()->geometry().bottom(), box.height() - 4) << lang;
    }
}

// Where the picture's icon shows in a grab of a box: the pixels of its blue, in the left
// third above the stripe along the bottom edge.
QRect IconBox(QWidget& box) {
    const QImage image = box.grab().toImage();
    QRect found;
    // Only the upper three fifths and the left third of the grab are searched.
    for (int y = 0; y < image.height() * 3 / 5; ++y) {
        for (int x = 0; x < image.width() / 3; ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when each channel is within 24 of the icon's blue.
            if (std::abs(c.red() - 0x3b) < 24 && std::abs(c.green() - 0x8d) < 24 && std::abs(c.blue() - 0xdb) < 24) {
                // Uniting the single-pixel rectangles gives the bounding box of all matches; it
                // stays empty when nothing matches.
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found;
}

// A box that grows for a long text (wider, taller) keeps its icon's shape and place, and
// the text keeps a margin from it: the picture is not stretched along.
TEST_F(DialogsTest, MessageBoxTextKeepsItsMarginFromTheIcon) {
    UseShippedTexts();
    const std::u16string path = u"/home/someone/certificates/company-root-authority-of-the-regional-offices.pem";
    for (int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        language.SetLanguage(lang);
        CDeleteUserInfo shortText(language, u"提示信息", u"连接服务器失败\n请稍后重试", 1);
        shortText.show();
        // The short box's icon rectangle is the reference that the grown boxes must match.
        const QRect icon = IconBox(shortText);
        ASSERT_FALSE(icon.isEmpty()) << lang;
        // A short text and a long one holding the path twice on two lines, which make the box
        // grow.
        const std::u16string texts[] = {
            u"同步目录文件扫描/更新失败！",
            language.Format(u"CA 文件大于 4 MiB，没有登录。请检查 CA 文件的设置：%s", {path + u"\n" + path}),
        };
        for (const std::u16string& text : texts) {
            CDeleteUserInfo box(language, u"提示", text, 1);
            box.show();
            const QLabel* label = box.findChild<QLabel*>(QStringLiteral("-1"));
            ASSERT_NE(label, nullptr);
            // The same rectangle in a larger box: same place, same size.
            EXPECT_EQ(IconBox(box), icon) << lang << ": the icon was stretched or moved";
            // At least 16 pixels between the icon's right edge and the label.
            EXPECT_GE(label->x() - icon.right(), 16) << lang << ": the text is flush against the icon";
        }
    }
}

// The model decides what shows from the program's version, the site and the text the site served.
TEST(UpdateNoticeModelTest, TheResultFollowsWhatTheSiteSaid) {
    using State = UpdateNoticeModel::State;
    const struct {
        const char* name;
        const char* own;
        const char* site;
        const char* served;  // null: no check made
        State state;
    } cases[] = {
        {"no site configured", "1.0.0.0", "", nullptr, State::NoSite},
        {"only blanks for a site", "1.0.0.0", "  ", nullptr, State::NoSite},
        {"a newer version", "1.0.0.0", "http://u", "1.0.1", State::Newer},
        {"the same version", "1.0.0.0", "http://u", "1.0.0", State::UpToDate},
        {"the same version with blanks", "1.0.0.0", "http://u", " 1.0.0\n", State::UpToDate},
        {"an older version", "1.2.0.0", "http://u", "1.1.9", State::UpToDate},
        {"2.2.10 is newer than 2.2.9", "2.2.9.0", "http://u", "2.2.10", State::Newer},
        {"one part less is the same", "1.0.0.0", "http://u", "1.0.0", State::UpToDate},
        {"one part more is the same", "1.0.0", "http://u", "1.0.0.0", State::UpToDate},
        {"nothing read", "1.0.0.0", "http://u", "", State::Failed},
        {"only blanks read", "1.0.0.0", "http://u", " \n", State::Failed},
        // A site's text that is no version is a failed check, never shown.
        {"coloured rich text", "1.0.0", "http://u", "<font color=red>9.9</font>", State::Failed},
        {"a local image", "1.0.0", "http://u", "<img src=\"/etc/x.png\">", State::Failed},
        {"a line break inside", "1.0.0", "http://u", "9.9\nmore", State::Failed},
        {"longer than a version", "1.0.0", "http://u", "9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9",
         State::Failed},
    };
    // served == nullptr skips TakeVersion, so no check is made for a missing or blank site.
    for (const auto& c : cases) {
        UpdateNoticeModel model(c.own, c.site);
        if (c.served != nullptr) {
            // Until a version is taken, only the checking line is visible; buttons 1 and 2 are
            // hidden.
            EXPECT_EQ(model.Current(), State::Checking) << c.name;
            EXPECT_TRUE(model.Visible(UpdateNoticeModel::kCheckingLine)) << c.name;
            EXPECT_FALSE(model.Visible(1)) << c.name;
            EXPECT_FALSE(model.Visible(2)) << c.name;
            // Versions are compared part by part as numbers, with a missing part counting as zero,
            // so 2.2.10 is newer than 2.2.9 and 1.0.0 equals 1.0.0.0.
            model.TakeVersion(c.served);
        }
        EXPECT_EQ(model.Current(), c.state) << c.name;
        if (c.state == State::Failed) {
            // A failed check keeps no server version.
            EXPECT_EQ(model.ServerVersion(), "") << c.name;
        }
        EXPECT_FALSE(model.Visible(UpdateNoticeModel::kCheckingLine)) << c.name;
        // Button 2 shows after every answer; button 1, Update Now, only for Newer.
        EXPECT_TRUE(model.Visible(2)) << c.name;
        EXPECT_EQ(model.Visible(1), c.state == State::Newer) << c.name << ": Update Now only for an update";
        // These ids are never shown by the model.
        for (int invented : {1172, 1173}) EXPECT_FALSE(model.Visible(invented)) << c.name << ": no date or size is known";
    }
    UpdateNoticeModel late("1.0.0.0", "http://u/");
    // Only the first answer counts: the empty second one would otherwise be a failure.
    late.TakeVersion("2.0");
    late.TakeVersion("");  // a second answer changes nothing
    EXPECT_EQ(late.Current(), State::Newer);
    EXPECT_EQ(late.PageAddress(), "http://u/download.html");
}

// The notice against the test server's download page: what it serves is what shows.
class UpdateNoticeTest : public DialogsTest {
protected:
    // English shipped texts and a test server whose data sits in the sandbox.
    void SetUp() override {
        DialogsTest::SetUp();
        UseShippedTexts();
        language.SetLanguage(CLanguageIni::kEnglish);
        testserver::ServerOptions options;
        options.dataDir = box.Dir("server");
        server = std::make_unique<testserver::TestServer>(options);
        server->Start();
    }
    // Opens a notice and waits for its check to end; the texts it shows then.
    std::unique_ptr<CUpdateDlg> Check(const std::string& site, std::vector<std::string>* opened = nullptr) {
        // The opener callback records each address instead of opening it.
        UpdateCheck check{"1.0.0.0", site, ReadSite, [opened](const std::string& address) {
                              if (opened) opened->push_back(address);
                          }};
        auto notice = std::make_unique<CUpdateDlg>(language, std::move(check));
        notice->show();
        // Each poll pumps Qt events before it reads the model's state.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return notice->Model().Current() != UpdateNoticeModel::State::Checking;
        }));
        return notice;
    }
    // The desktop layer's reader: the site's download page.
    static std::string ReadSite(const std::string& site) { return GetServerVersion(site); }
    static QString Text(CUpdateDlg& notice, const char* id) { return notice.findChild<QLabel*>(id)->text(); }
    static bool Shown(CUpdateDlg& notice, const char* id) { return notice.findChild<QWidget*>(id)->isVisible(); }
    std::unique_ptr<testserver::TestServer> server;
};

TEST_F(UpdateNoticeTest, ANewerVersionOnTheSiteIsOfferedWithTheProgramsOwn) {
    // The site offers 1.0.7 against the program's 1.0.0.0.
    server->SetClientVersion("1.0.7", "installer");
    std::vector<std::string> opened;
    auto notice = Check(server->BaseUrl(), &opened);
    EXPECT_EQ(notice->Model().Current(), UpdateNoticeModel::State::Newer);
    EXPECT_EQ(Text(*notice, "1171"), QStringLiteral("Nuvet Cloud 1.0.7"));
    EXPECT_TRUE(Text(*notice, "1176").contains(QStringLiteral("Current version: 1.0.0.0"))) << Text(*notice, "1176").toStdString();
    // The details carry no fixed year.
    EXPECT_FALSE(Text(*notice, "1176").contains(QStringLiteral("2012")));
    ASSERT_TRUE(Shown(*notice, "1"));
    // Update Now hands the download page to the opener and leaves the notice open.
    notice->findChild<QPushButton*>(QStringLiteral("1"))->click();  // Update Now: the download page
    EXPECT_EQ(opened, std::vector<std::string>{server->BaseUrl() + "/download.html"});
    EXPECT_TRUE(notice->isVisible());
    // Button 2 closes the notice.
    notice->findChild<QPushButton*>(QStringLiteral("2"))->click();
    EXPECT_FALSE(notice->isVisible());
}

// The program's own version and the site's read alike when they are the same, in both
// languages; every label shows its text as text, never as markup.
TEST_F(UpdateNoticeTest, TheSameVersionReadsTheSameAndNoLabelTakesMarkup) {
    // The site offers the same version the program has, 1.0.0.
    server->SetClientVersion("1.0.0", "installer");
    const struct {
        int language;
        const char* own;
        const char* offered;
    } cases[] = {
        {CLanguageIni::kEnglish, "Current version: 1.0.0", "The update site offers version 1.0.0"},
        {CLanguageIni::kChinese, "当前版本：1.0.0", "更新站点提供的版本：1.0.0"},
    };
    for (const auto& c : cases) {
        language.SetLanguage(c.language);
        // No opener is given, since nothing is clicked here.
        UpdateCheck check{"1.0.0", server->BaseUrl(), ReadSite, {}};
        CUpdateDlg notice(language, std::move(check));
        notice.show();
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return notice.Model().Current() != UpdateNoticeModel::State::Checking;
        }));
        EXPECT_EQ(notice.Model().Current(), UpdateNoticeModel::State::UpToDate);
        const QString details = Text(notice, "1176");
        EXPECT_TRUE(details.contains(QString::fromUtf8(c.own))) << details.toStdString();
        EXPECT_TRUE(details.contains(QString::fromUtf8(c.offered))) << details.toStdString();
        // Every label in the notice takes its text as plain text.
        for (QLabel* label : notice.findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
        // "Update Now" where no browser answers: the box names the address as it is.
        CDeleteUserInfo told(language, u"提示信息",
                             language.Format(u"没有浏览器能打开地址：%s", {u"http://u/<b>download</b>.html"}), 1);
        for (QLabel* label : told.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST_F(UpdateNoticeTest, TheSameVersionSaysUpToDateAndAFailureSaysSo) {
    server->SetClientVersion("1.0.0", "installer");
    // An up-to-date notice hides Update Now and the name line, and labels its button Close.
    auto same = Check(server->BaseUrl());
    EXPECT_EQ(same->Model().Current(), UpdateNoticeModel::State::UpToDate);
    EXPECT_EQ(Text(*same, "1174"), QStringLiteral("This is the latest version"));
    EXPECT_FALSE(Shown(*same, "1"));
    EXPECT_FALSE(Shown(*same, "1171"));
    EXPECT_EQ(same->findChild<QPushButton*>(QStringLiteral("2"))->text(), QStringLiteral("Close"));

    testserver::Fault error;
    error.route = "versionPage";
    error.status = 500;
    // The version page answers 500, so the check fails and the details name the page's address.
    server->InjectFault(error);
    auto failed = Check(server->BaseUrl());
    EXPECT_EQ(failed->Model().Current(), UpdateNoticeModel::State::Failed);
    EXPECT_EQ(Text(*failed, "1174"), QStringLiteral("The update check failed"));
    EXPECT_TRUE(Text(*failed, "1176").contains(QString::fromStdString(server->BaseUrl() + "/download.html")));
    EXPECT_FALSE(Shown(*failed, "1"));

    // An empty site makes no check at all.
    auto none = Check("");
    EXPECT_EQ(none->Model().Current(), UpdateNoticeModel::State::NoSite);
    EXPECT_EQ(Text(*none, "1174"), QStringLiteral("No check was made"));
    EXPECT_TRUE(Text(*none, "1176").contains(QStringLiteral("No update site is configured")));
}

TEST_F(DialogsTest, VersionBoxShowsTheNameAndVersionInTheLanguage) {
    UseShippedTexts();
    language.SetLanguage(CLanguageIni::kEnglish);
    // The title and the name label follow the selected language.
    CBanbenInfo box1(language, "1.0.0.0");
    EXPECT_EQ(box1.windowTitle(), QStringLiteral("About Nuvet Cloud")) << "the title names the program";
    EXPECT_EQ(box1.VersionText(), QStringLiteral("Version 1.0.0.0"));
    EXPECT_EQ(box1.findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Nuvet Cloud"));
    language.SetLanguage(CLanguageIni::kChinese);
    // An empty version leaves the version text empty and hides the widget "2".
    CBanbenInfo box2(language, "");
    EXPECT_EQ(box2.windowTitle(), QStringLiteral("关于 Nuvet云盘"));
    EXPECT_TRUE(box2.VersionText().isEmpty());
    EXPECT_EQ(box2.findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Nuvet云盘"));
    EXPECT_TRUE(box2.findChild<QWidget*>(QStringLiteral("2"))->isHidden());
}

// Browse sets a fixed pick; Cancel counts its calls and restores the proposed folder.
struct FakeFolderModel : CloudPathDialogModel {
    std::u16string folder = u"/home/u/Documents/Nuvet云盘/demo";
    int cancels = 0;
    std::u16string PromptKey() const override { return u"该账户第一次登陆云盘，请指定云盘目录，若不指定则按默认路径存储："; }
    std::u16string Folder() const override { return folder; }
    void Browse(QWidget*) override { folder = u"/picked"; }
    void Cancel() override {
        ++cancels;
        folder = u"/home/u/Documents/Nuvet云盘/demo";
    }
};

// 1302 is the browse button and 1301 is the read-only edit that shows the folder.
TEST_F(DialogsTest, FolderDialogBrowsesAndCancelReturnsToTheProposal) {
    FakeFolderModel model;
    CSetCloudPathDlg dialog(language, model);
    EXPECT_EQ(dialog.ShownFolder(), QString::fromStdU16String(model.folder));
    dialog.findChild<QPushButton*>(QStringLiteral("1302"))->click();
    EXPECT_EQ(dialog.ShownFolder(), QStringLiteral("/picked"));
    EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("1301"))->isReadOnly());
    // Closing calls the model's Cancel once and shows the proposed folder again.
    dialog.reject();  // the close box
    EXPECT_EQ(model.cancels, 1);
    EXPECT_EQ(dialog.ShownFolder(), QString::fromStdU16String(model.folder));

    // The Cancel button does what the close box does.
    dialog.show();
    dialog.findChild<QPushButton*>(QStringLiteral("1302"))->click();
    // Cancel, id "2", also calls the model's Cancel, rejects the dialog and shows the proposal
    // again.
    dialog.findChild<QPushButton*>(QStringLiteral("2"))->click();
    EXPECT_EQ(model.cancels, 2);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.ShownFolder(), QString::fromStdU16String(model.folder));
}

// The usual path fits inside the edit with 8 pixels to spare, in both languages.
TEST_F(DialogsTest, FolderDialogShowsAUsualPathWhole) {
    FakeFolderModel model;
    model.folder = u"/home/someone/Documents/Nuvet云盘/account.name@example.com(2)";
    UseShippedTexts();
    for (int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        language.SetLanguage(lang);
        CSetCloudPathDlg dialog(language, model);
        dialog.show();
        const QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("1301"));
        const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
        EXPECT_LT(textWidth, edit->width() - 8) << lang;
        EXPECT_LE(edit->geometry().right(), dialog.width()) << lang;
        // Each button's text fits its width.
        for (const char* id : {"1", "2"}) {
            const auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(id));
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << id;
        }
        // OK and Cancel must not overlap.
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("1"))->geometry().intersects(
            dialog.findChild<QPushButton*>(QStringLiteral("2"))->geometry()));
    }
}

// Six items finished before the window opens, and 50 more from a thread, give 56 rows on the done
// page.
TEST_F(DialogsTest, SyncDetailsWindowHoldsThreePagesThatFitAndFill) {
    const testsupport::EmptyFeedLists feeds;
    plat::MessageLoop loop;
    // Added before any dialog exists; the page picks them up when it is built.
    for (int i = 0; i < 6; ++i) CStateDonePage::AddDoneItem(0, 0, 1000 + i, "f", "/h" + std::to_string(i), "t");
    bool paused = false;
    {
        // The three callbacks are: read pause, a second state that stays false, and toggle pause.
        CStateDlg dialog(language, {[&] { return paused; }, [] { return false; }, [&] { paused = !paused; }});
        // Every listed id must exist among the window's children.
        for (const char* id : {"3001", "3010", "3011", "3012", "1238", "1239", "1240", "1306", "1271", "1272", "1273",
                               "1312", "1318", "1319", "1320", "1321"}) {
            EXPECT_NE(dialog.findChild<QWidget*>(QString::fromLatin1(id)), nullptr) << id;
        }
        TabCtrlComplex& tabs = dialog.Tabs();
        ASSERT_EQ(tabs.GetItemCount(), 3);
        // All three tabs fit, so none is shown cut off.
        EXPECT_FALSE(tabs.IsPartialView());  // the three tabs fit: no text is cut
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("云盘同步详情"));

        // Producers report while the window is open; the rows arrive through the loop.
        std::vector<std::unique_ptr<TaskNode>> nodes;
        for (int i = 0; i < 50; ++i) nodes.push_back(std::make_unique<TaskNode>(SyncTaskInfo()));
        // The producer thread adds 50 running and 50 finished items while the window is open.
        std::thread producer([&] {
            for (int i = 0; i < 50; ++i) {
                CStateDoingPage::AddDoingItem(nodes[i].get(), 0, i, 0, 0, "/run" + std::to_string(i));
                CStateDonePage::AddDoneItem(0, 0, i, "f", "/d" + std::to_string(i), "t");
            }
        });
        producer.join();
        // The rows are delivered only as the loop runs its due tasks, so the loop is drained until
        // nothing is due.
        while (loop.ProcessDue() > 0) {
        }
        EXPECT_EQ(dialog.DoingPage().Model().RowCount(), 50);
        EXPECT_EQ(dialog.DonePage().Model().RowCount(), 56);
        EXPECT_EQ(dialog.DonePage().List()->model()->rowCount(), 56);
        // The status counts all 56 finished items.
        EXPECT_EQ(dialog.DonePage().Model().StatusText(), u"同步完成: 56");
        // 1239 toggles pause through the callback, and its text changes.
        dialog.findChild<QPushButton*>(QStringLiteral("1239"))->click();
        EXPECT_TRUE(paused);
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("1239"))->text(), QStringLiteral("恢复同步"));
        // The running list is filled through static calls, so it is emptied here, before the
        // window closes.
        CStateDoingPage::ClearDoingItems();
    }
    // Closed: the lists go on without a page.
    CStateDonePage::AddDoneItem(0, 0, 1, "f", "/after", "t");
    while (loop.ProcessDue() > 0) {
    }
}

// The failed page with the row another folder at the sync folder's place leaves, for "/",
// beside an item's: the sync folder's row has no image, size or direction (it is no
// transfer), and every reason shows whole, in either language and after a switch between
// them; the paths keep a share of the list.
TEST_F(DialogsTest, TheFailedPageShowsEveryReasonWholeAndTheSyncFolderWithoutDirection) {
    UseShippedTexts();
    const testsupport::EmptyFeedLists feeds;
    plat::MessageLoop loop;
    // An item that failed with HTTP 507, and the sync folder's row "/" with no name, size or
    // direction.
    CStateDoneFailedPage::AddFailedItem(0, 0, 20480, "report.docx", "/docs/report.docx", "2024-05-12 09:15:22",
                                        "服务器拒绝了请求 (HTTP %d)", 507);
    CStateDoneFailedPage::AddFailedItem(0, 0, 0, "", "/", "2024-05-12 09:16:40", "同步文件夹的位置上是另一个文件夹");
    language.SetLanguage(CLanguageIni::kEnglish);
    {
        CStateDlg dialog(language, {[] { return false; }, [] { return false; }, [] {}});
        // Tab index 2 is the failed page.
        dialog.Tabs().SelectItem(dialog.Tabs().GetItemHandle(2));
        dialog.show();
        // Delivers both queued rows to the page.
        while (loop.ProcessDue() > 0) {
        }
        QCoreApplication::processEvents();
        auto& page = dialog.FailedPage();
        QTableView* list = page.List();
        QAbstractItemModel* rows = list->model();
        ASSERT_EQ(rows->rowCount(), 2);
        // English, then Chinese, then English again, each followed by Retranslate.
        for (const int shown : {CLanguageIni::kEnglish, CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
            language.SetLanguage(shown);
            dialog.Retranslate();
            QCoreApplication::processEvents();
            const std::string name = shown == CLanguageIni::kEnglish ? "English" : "Chinese";
            const QFontMetrics metrics(list->font());
            for (int row = 0; row < rows->rowCount(); ++row) {
                // Column 0 holds the path, so the sync folder's row is the one showing "/".
                const bool folder = rows->data(rows->index(row, 0)).toString() == QStringLiteral("/");
                // The sync folder's row is no transfer: no arrows, no size, no direction.
                EXPECT_EQ(rows->data(rows->index(row, 0), Qt::DecorationRole).isNull(), folder)
                    << name << " row " << row;
                EXPECT_EQ(rows->data(rows->index(row, 1)).toString().isEmpty(), folder) << name << " row " << row;
                EXPECT_EQ(rows->data(rows->index(row, 2)).toString().isEmpty(), folder) << name << " row " << row;
                const QString reason = rows->data(rows->index(row, 5)).toString();
                EXPECT_FALSE(reason.isEmpty()) << name << " row " << row;
                // The reason column is at least the text's width plus 4 pixels.
                EXPECT_GE(list->columnWidth(5), metrics.horizontalAdvance(reason) + 4) << name << ": " << reason.toStdString();
            }
            // The row added last shows first: row 0 holds the sync folder's reason, translated in
            // English.
            EXPECT_EQ(rows->data(rows->index(0, 5)).toString().toStdString(),
                      shown == CLanguageIni::kEnglish ? "Another folder stands at the sync folder's place"
                                                      : "同步文件夹的位置上是另一个文件夹");
            // The path column keeps at least kFirstColumnFloor percent of the list's width, less 1
            // pixel.
            EXPECT_GE(list->columnWidth(0), list->width() * StatePageWidget::kFirstColumnFloor / 100 - 1) << name;
            // The last column reaches the list's right edge: nothing is left blank.
            const int right = list->columnViewportPosition(5) + list->columnWidth(5);
            EXPECT_GE(right, list->viewport()->width()) << name;
        }
    }
    // Drains whatever is left due once the dialog is gone.
    while (loop.ProcessDue() > 0) {
    }
}

}  // namespace
