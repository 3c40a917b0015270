// The tray icon's logic with a recording backend: adding (hidden, balloons), the
// animation, tooltips across a language switch, the two menus and the double click.
#include "sync/ui/SystemTray.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/QtApp.h"
#include "support/sandbox.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/QtTrayBackend.h"

namespace {

// Stands in for the platform tray and records every call. The flags `enabled`, `balloons` and
// `addWorks` steer what `Enabled`, `BalloonsSupported` and `Add` answer, so one test can walk
// through hosts without a tray, without balloons, or whose add fails.
struct RecordingBackend : TrayBackend {
    bool enabled = true, balloons = true, addWorks = true;
    // Each `TrayIconData` passed to `Add` or `Modify` is kept in call order. Tests read the last
    // entry to see what the tray showed, and earlier entries to check what it must never have
    // shown.
    std::vector<TrayIconData> adds, modifies;
    int deletes = 0;
    std::vector<TrayMenu> shown;
    // Stays `kNoWindow` until the tray hands over its window through `SetNotifyWindow`. The
    // double-click test posts mouse messages to that window.
    plat::WindowId notify = plat::kNoWindow;
    bool Enabled() override { return enabled; }
    bool BalloonsSupported() override { return balloons; }
    bool Add(const TrayIconData& d) override {
        adds.push_back(d);
        return addWorks;
    }
    bool Modify(const TrayIconData& d) override {
        modifies.push_back(d);
        return true;
    }
    bool Delete() override {
        ++deletes;
        return true;
    }
    void ShowMenu(const TrayMenu& menu, plat::WindowId) override { shown.push_back(menu); }
    // Only ids 129 and 203 have a menu; any other id yields `nullopt`. Menu 129 carries the full
    // command set (32774 to 32781, with 32781 marked checked). Menu 203 carries two items.
    std::optional<TrayMenu> LoadMenu(int id) override {
        if (id == 129)
            return ParseMenuResource(129, "32774 本地云盘\n32775 网页云盘\n-\n32776 同步详情\n32777 暂停同步\n-\n"
                                          "32778 更换帐号\n32779 检查更新\n32781 退出 [checked]\n");
        if (id == 203) return ParseMenuResource(203, "32810 打开网页云盘\n32811 退出\n");
        return std::nullopt;
    }
    void SetNotifyWindow(plat::WindowId w) override { notify = w; }
};

class TrayTest : public ::testing::Test {
protected:
    // Moves the manual clock forward by `ms`, then keeps handling due messages until a pass
    // handles none. A timer that fires inside the advanced time is therefore processed before the
    // test looks. `Step()` with no argument only drains messages that are already posted.
    void Step(std::uint64_t ms = 0) {
        if (ms) clock->Advance(ms);
        while (loop.ProcessDue() > 0) {
        }
    }
    // The clock starts at 0 and only `Step` moves it, so animation frames change only when a test
    // advances time.
    std::shared_ptr<plat::ManualMessageClock> clock = std::make_shared<plat::ManualMessageClock>(0);
    plat::MessageLoop loop{clock};
    testsupport::Sandbox box;
    // Built from `box`, which is declared earlier and so already exists. `language`, declared
    // next, receives this path in turn; the member order matters.
    std::string iniPath = (box.Dir("bin") / "language.ini").string();
    CLanguageIni language{iniPath};
    RecordingBackend backend;
    // Read through the `Env` lambdas at the moment a menu is built, so a test can change these two
    // values between two menu opens.
    bool paused = false;
    int serverState = 0;
    std::vector<std::uintptr_t> commands;
    // Records the `wParam` of each `kWmCommand` message sent to this window, which is the menu
    // command id the tray sends.
    plat::WindowId target = loop.CreateWindow([this](plat::Message& m) -> plat::MsgResult {
        if (m.message == CSystemTray::kWmCommand) commands.push_back(m.wParam);
        return 0;
    });
    // The lambdas capture `this`, so the fixture must outlive every tray built from `Env()`. Each
    // test keeps the tray local to the test body.
    CSystemTray::Environment Env() { return {[this] { return paused; }, [this] { return serverState; }}; }
};

TEST_F(TrayTest, AddsTheIconAndShowsItsBalloonOnce) {
    CSystemTray tray(backend, language, Env());
    // Arguments: tip, icon 268, menu id 203, not hidden, balloon text, title, icon and a timeout
    // of 20. The backend receives 20000, so the timeout is given in seconds and passed on in
    // milliseconds.
    ASSERT_TRUE(tray.Create(u"tip", 268, 203, false, u"balloon", u"title", BalloonIcon::Warning, 20));
    ASSERT_EQ(backend.adds.size(), 1u);
    EXPECT_EQ(backend.adds[0].icon, 268);
    EXPECT_EQ(backend.adds[0].balloonText, u"balloon");
    EXPECT_EQ(backend.adds[0].balloonTimeoutMs, 20000u);
    EXPECT_FALSE(tray.Hidden());
    EXPECT_FALSE(tray.Removed());
    tray.SetIcon(252);
    ASSERT_EQ(backend.modifies.size(), 1u);
    EXPECT_TRUE(backend.modifies[0].balloonText.empty());  // later changes do not show it again
    EXPECT_TRUE(tray.DeleteIcon());
    EXPECT_EQ(backend.deletes, 1);
}

TEST_F(TrayTest, HiddenIconAndSystemsWithoutTrayOrBalloons) {
    {
        CSystemTray tray(backend, language, Env());
        // `true` asks for a hidden icon. The icon is still added, with `hidden` set.
        ASSERT_TRUE(tray.Create(u"tip", 268, 129, true));
        EXPECT_TRUE(backend.adds.back().hidden);
        EXPECT_TRUE(tray.Hidden());
        tray.SetIcon(252);  // hidden: nothing is modified
        EXPECT_TRUE(backend.modifies.empty());
    }
    // Cleared so that the next block's `adds.empty()` check sees only that block's calls.
    backend.adds.clear();
    backend.balloons = false;
    {
        CSystemTray tray(backend, language, Env());
        EXPECT_FALSE(tray.Create(u"tip", 268, 129, true));  // no balloons: a hidden icon is not added
        EXPECT_TRUE(backend.adds.empty());
    }
    // `balloons` is still false here. With no tray at all, both `Create` and a later `SetIcon`
    // fail, whatever the hidden flag.
    backend.enabled = false;
    CSystemTray tray(backend, language, Env());
    EXPECT_FALSE(tray.Create(u"tip", 268, 129, false));
    EXPECT_FALSE(tray.SetIcon(1));
}

TEST_F(TrayTest, FailedAddIsRetriedWhenATrayHostAppears) {
    backend.addWorks = false;
    CSystemTray tray(backend, language, Env());
    // A failed `Add` leaves the tray both hidden and removed. That state is what lets
    // `OnShellRestart` try again.
    EXPECT_FALSE(tray.Create(u"tip", 268, 129, false));
    EXPECT_TRUE(tray.Hidden());
    EXPECT_TRUE(tray.Removed());
    backend.addWorks = true;
    tray.OnShellRestart();
    EXPECT_FALSE(tray.Hidden());
    EXPECT_FALSE(tray.ShowPending());
    // Two `Add` calls in total: the failed one from `Create` and the retry from `OnShellRestart`.
    EXPECT_EQ(backend.adds.size(), 2u);
}

TEST_F(TrayTest, AnimationRunsTheTwoIconsAndStopRestoresTheIcon) {
    CSystemTray tray(backend, language, Env());
    tray.Create(u"tip", 268, 129, false);
    tray.Animate();  // without the icon list: nothing
    EXPECT_FALSE(tray.Animating());
    tray.StopAnimation();  // no animation: the icon stays
    EXPECT_TRUE(backend.modifies.empty());
    // Called with no arguments, it loads the frames this test expects, 253 and 254. Before this
    // call `Animate` had no frames and did nothing.
    tray.SetIconList();
    tray.Animate();
    EXPECT_TRUE(tray.Animating());
    // One period after the start the frame is 254, and one more period brings back 253. The
    // animation alternates between the two frames.
    Step(CSystemTray::kAnimationMs);
    EXPECT_EQ(tray.CurrentIcon(), 254);
    Step(CSystemTray::kAnimationMs);
    EXPECT_EQ(tray.CurrentIcon(), 253);
    // Stopping puts back 268, the icon saved when `Animate` started.
    tray.StopAnimation();
    EXPECT_FALSE(tray.Animating());
    EXPECT_EQ(tray.CurrentIcon(), 268);
    // After the stop the timer no longer changes the icon, even across five more periods.
    Step(5 * CSystemTray::kAnimationMs);
    EXPECT_EQ(tray.CurrentIcon(), 268);
}

// A syncing state is shown again at every refresh of the program's state, each time with
// Animate: the animation goes on from its frame and the saved icon (the "in step" check
// mark) never shows in between; the first frame shows at once, not one period later.
TEST_F(TrayTest, AnimateWhileAnimatingNeverShowsTheSavedIcon) {
    CSystemTray tray(backend, language, Env());
    // 252 is the icon that the animation saves and that must never appear while the animation
    // runs.
    tray.Create(u"tip", 252, 129, false);
    tray.SetIconList();
    // The first frame, 253, is sent at once by `Animate` itself, not on the first timer tick.
    tray.Animate();
    ASSERT_FALSE(backend.modifies.empty());
    EXPECT_EQ(backend.modifies.back().icon, 253);
    // Refreshes at several points of the period, over a few periods.
    for (const std::uint64_t gap : {0u, 100u, 400u, 499u, 1u, 250u, 500u, 700u}) {
        Step(gap);
        tray.Animate();
        EXPECT_TRUE(tray.Animating());
    }
    Step(CSystemTray::kAnimationMs);
    // Every `Modify` since the start is checked, including those that the repeated `Animate` calls
    // may have caused.
    for (const TrayIconData& shown : backend.modifies) EXPECT_NE(shown.icon, 252);
    std::set<int> frames;
    for (const TrayIconData& shown : backend.modifies) frames.insert(shown.icon);
    EXPECT_EQ(frames, (std::set<int>{253, 254}));
    // Stopped, the saved icon comes back; a new start saves the icon shown then.
    tray.StopAnimation();
    EXPECT_EQ(tray.CurrentIcon(), 252);
    // Set while stopped, 270 becomes the icon that the next animation saves. The second `Animate`
    // must not replace that saved icon with the frame then shown (253), otherwise the stop would
    // restore 253.
    tray.SetIcon(270);
    tray.Animate();
    tray.Animate();
    EXPECT_EQ(tray.CurrentIcon(), 253);
    tray.StopAnimation();
    EXPECT_EQ(tray.CurrentIcon(), 270);
}

TEST_F(TrayTest, TooltipIsTranslatedAgainAfterALanguageSwitch) {
    // Writes the translation file before the tray reads any text. The section name is written
    // exactly as the ini reader expects it.
    testsupport::WriteFile(iniPath, "[Englist]\nNuvet云盘 同步成功=Up to date\n");
    CSystemTray tray(backend, language, Env());
    tray.Create(u"x", 268, 129, false);
    tray.SetTooltipText(u"Nuvet云盘 同步成功", false);
    EXPECT_EQ(tray.Tooltip(), u"Nuvet云盘 同步成功");
    language.SetLanguage(CLanguageIni::kEnglish);
    // An empty text with `true` asks for the stored key to be translated again in the current
    // language. The key itself stays the original text, as the next check shows.
    tray.SetTooltipText({}, true);
    EXPECT_EQ(tray.Tooltip(), u"Up to date");
    EXPECT_EQ(tray.TooltipKey(), u"Nuvet云盘 同步成功");
    // A 300-character text is cut to `kMaxTip` characters.
    tray.SetTooltipText(std::u16string(300, u'z'), false);
    EXPECT_EQ(tray.Tooltip().size(), CSystemTray::kMaxTip);
}

TEST_F(TrayTest, ATooltipsSecondLineSaysWhyAndIsTranslatedAgainWithIt) {
    testsupport::WriteFile(iniPath,
                           "[Englist]\nNuvet云盘 无法访问服务器=Server unreachable\n服务器拒绝了请求 (HTTP %d)=Refused (HTTP %d)\n"
                           "Nuvet云盘 同步成功=Up to date\n");
    CSystemTray tray(backend, language, Env());
    tray.Create(u"x", 268, 129, false);
    // Three-argument form: a first-line key, a second-line format with `%d`, and the number 503.
    // The number is kept so that the second line can be formatted again after a language switch.
    tray.SetTooltipText(u"Nuvet云盘 无法访问服务器", u"服务器拒绝了请求 (HTTP %d)", 503);
    EXPECT_EQ(tray.Tooltip(), u"Nuvet云盘 无法访问服务器\n服务器拒绝了请求 (HTTP 503)");
    language.SetLanguage(CLanguageIni::kEnglish);
    // Both lines are re-translated, and 503 is put into the translated format again.
    tray.SetTooltipText({}, true);
    EXPECT_EQ(tray.Tooltip(), u"Server unreachable\nRefused (HTTP 503)");
    // A new key without a second line drops the old one.
    tray.SetTooltipText(u"Nuvet云盘 同步成功", false);
    EXPECT_EQ(tray.Tooltip(), u"Up to date");
    EXPECT_TRUE(tray.TooltipDetailKey().empty());
}

TEST_F(TrayTest, MenusOpenByIconIdWithTranslatedTextsAndThePauseState) {
    testsupport::WriteFile(iniPath, "[Englist]\n同步详情=Sync Details\n恢复同步=Resume Sync\n退出=Exit\n");
    language.SetLanguage(CLanguageIni::kEnglish);
    CSystemTray tray(backend, language, Env());
    tray.Create(u"tip", 268, 203, false);
    tray.SetTargetWnd(target);
    EXPECT_EQ(tray.HandleTrayMessage(0, CSystemTray::kWmRButtonUp), 0);  // id 0 opens nothing
    EXPECT_TRUE(backend.shown.empty());

    // Returns 1 when a menu was shown for the id. The shown menu keeps its resource id and gets
    // translated texts: the last item of menu 203 reads "Exit".
    EXPECT_EQ(tray.HandleTrayMessage(203, CSystemTray::kWmRButtonUp), 1);
    ASSERT_EQ(backend.shown.size(), 1u);
    EXPECT_EQ(backend.shown[0].resourceId, 203);
    EXPECT_EQ(backend.shown[0].items.back().text, u"Exit");

    // Logged in and listed (server state 2), paused: the pause item offers to resume.
    paused = true;
    serverState = 2;
    // With `paused` true, item 32777's resource text is replaced by the resume text, which is then
    // translated through the ini. The checked mark on 32781 comes straight from the resource's
    // `[checked]` mark.
    ASSERT_EQ(tray.HandleTrayMessage(129, CSystemTray::kWmRButtonUp), 1);
    const TrayMenu& full = backend.shown.back();
    ASSERT_NE(full.Find(32777), nullptr);
    EXPECT_EQ(full.Find(32777)->text, u"Resume Sync");
    EXPECT_EQ(full.Find(32776)->text, u"Sync Details");
    EXPECT_NE(full.Find(32779), nullptr);
    EXPECT_TRUE(full.Find(32781)->checked);
    // Not listed: the update check goes, the pause item still shows the state.
    serverState = 1;
    tray.HandleTrayMessage(129, CSystemTray::kWmRButtonUp);
    EXPECT_EQ(backend.shown.back().Find(32779), nullptr);
    EXPECT_EQ(backend.shown.back().Find(32777)->text, u"Resume Sync");
}

TEST_F(TrayTest, DoubleClickPostsTheDefaultCommandThroughTheLoop) {
    CSystemTray tray(backend, language, Env());
    tray.Create(u"tip", 268, 129, false);
    tray.SetTargetWnd(target);
    // The backend posts mouse messages to the tray's window.
    ASSERT_NE(backend.notify, plat::kNoWindow);
    // `wParam` carries the icon's menu id and `lParam` the mouse message, the same pair that
    // `HandleTrayMessage` takes directly.
    plat::PostMessage(backend.notify, CSystemTray::WM_TRAY_NOTIFY, 129, CSystemTray::kWmLButtonDblClk);
    Step();
    plat::PostMessage(backend.notify, CSystemTray::WM_TRAY_NOTIFY, 203, CSystemTray::kWmLButtonDblClk);
    Step();
    // Each command is the first item of the menu that the recording backend returns for that id:
    // 32774 for 129 and 32810 for 203. Both arrive only because `Step` ran the loop after each
    // post.
    EXPECT_EQ(commands, (std::vector<std::uintptr_t>{32774, 32810}));
}

TEST(TrayMenuResource, ParsesItemsSeparatorsAndChecks) {
    // The `#` line is skipped, a CRLF ending is accepted, and the separator counts as an item,
    // which gives three items.
    const auto menu = ParseMenuResource(129, "# c\n32774 本地云盘\r\n-\n32781 退出 [checked]\n");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 3u);
    EXPECT_TRUE(menu->items[1].separator());
    EXPECT_TRUE(menu->items[2].checked);
    EXPECT_EQ(menu->items[2].text, u"退出");
    // A line whose first word is not a number makes the whole parse fail, and so does empty input.
    EXPECT_FALSE(ParseMenuResource(1, "x y\n"));
    EXPECT_FALSE(ParseMenuResource(1, ""));

    // The `[checked]` and `[disabled]` marks may come in either order, and each item's text keeps
    // only its single letter once the marks are removed.
    const auto marks = ParseMenuResource(1, "1 a [disabled]\n2 b [checked] [disabled]\n3 c [disabled] [checked]\n4 d\n");
    ASSERT_TRUE(marks);
    const bool expected[][2] = {{false, true}, {true, true}, {true, true}, {false, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(marks->items[i].checked, expected[i][0]) << i;
        EXPECT_EQ(marks->items[i].disabled, expected[i][1]) << i;
        EXPECT_EQ(marks->items[i].text.size(), 1u) << i;
    }
}

TEST(TrayMenuResource, TheShippedMenusOfferOnlyCommandsTheProgramCarriesOut) {
    // Settings and Help have no action: greyed. Every other command is live.
    TestApp();
    QtTrayBackend backend;
    for (int id : {129, 203}) {
        const auto menu = backend.LoadMenu(id);
        ASSERT_TRUE(menu) << id;
        for (const TrayMenuItem& item : menu->items) {
            if (item.separator()) continue;
            // Only 32780 and 32813 may be disabled, and every other non-separator item of the
            // menus loaded by the real backend must be enabled.
            EXPECT_EQ(item.disabled, item.id == 32780 || item.id == 32813) << item.id;
        }
    }
}

}  // namespace
