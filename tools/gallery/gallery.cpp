// Renders every window of both programs to PNG files for review by eye. The sync program: the
// sync-details window on each of its pages (Chinese and English), the tray menus, the
// icons, the tab control in every style, the boxes (under their title bars), the update
// notice in each result and the folder dialog; the client's windows (client_gallery.cpp,
// client_browser.cpp). Offscreen, with a few rows of sample data.
//
//   gallery [output folder]      (default: ./gallery)
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QToolTip>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Gallery.h"
#include "client_browser.h"
#include "platform/msgloop/MessageLoop.h"
#include "sync/common/FeedLists.h"
#include "sync/common/TreeNode.h"
#include "sync/ui/Dialogs.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/Resources.h"
#include "sync/ui/StateDlg.h"
#include "sync/ui/SystemTray.h"
#include "sync/ui/tabctrl/TabCtrlStyles.h"
#include "sync/ui/tabctrl/TabCtrlWindow.h"
#include "sync/ui/tabctrl/TabDC.h"

namespace gallery {

// Root folder for every image, set once in main before anything is saved; each name passed to Save
// is joined to it.
QString g_out;
// Counts images that could not be written and tray menus that could not be loaded or parsed; main
// turns any nonzero count into exit status 1.
int g_failures = 0;

// Builds "<root>/<name>.png". Names carry subfolders such as "details/running", so the parent
// folder is made first. A failed write is reported on stderr and counted, and the run goes on so
// the other images still appear.
void Save(const QImage& image, const QString& name) {
    const QString path = g_out + "/" + name + ".png";
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        ++g_failures;
    }
}

// Runs twenty rounds. Each round lets Qt handle its pending events, then drains the platform loop
// until ProcessDue reports nothing due. Alternating the two lets work that one loop posts to the
// other land before a grab. The fixed count bounds the wait, so anything scheduled further ahead
// is not waited for.
void Settle(plat::MessageLoop& loop) {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        while (loop.ProcessDue() > 0) {
        }
    }
}

// show comes before Settle so that layout and the first paint happen before the grab. grab
// captures only the widget itself, with no window frame.
void SaveWidget(QWidget& widget, const QString& name, plat::MessageLoop& loop) {
    widget.show();
    Settle(loop);
    Save(widget.grab().toImage(), name);
}

// The offscreen platform draws no title bar, so an imitation is painted. A 28-pixel dark bar holds
// the 16-pixel window icon at y=(28-16)/2=6 and the bold title from x=30. The content goes below
// the bar at (1,28). The image is 2 pixels wider and 1 taller than content plus bar, which leaves
// a one-pixel border in the bar colour. For example, 300x200 content gives a 302x229 image.
QImage Framed(QWidget& widget) {
    const QImage content = widget.grab().toImage();
    constexpr int kBar = 28;
    QImage framed(content.width() + 2, content.height() + kBar + 1, QImage::Format_ARGB32);
    framed.fill(QColor(0x3c, 0x3f, 0x44));
    QPainter painter(&framed);
    painter.drawPixmap(8, (kBar - 16) / 2, widget.windowIcon().pixmap(16, 16));
    QFont font = widget.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(30, 0, content.width() - 36, kBar), Qt::AlignVCenter | Qt::AlignLeft, widget.windowTitle());
    painter.drawImage(1, kBar, content);
    painter.end();
    return framed;
}

// Same sequence as SaveWidget, but the saved image carries the imitation title bar.
void SaveWithTitle(QWidget& widget, const QString& name, plat::MessageLoop& loop) {
    widget.show();
    Settle(loop);
    Save(Framed(widget), name);
}

}  // namespace gallery

namespace {

using namespace gallery;

// Owns the TaskNode objects whose addresses the running page keeps as item ids. They must outlive
// the page's rows, which is why main clears the page before this vector.
std::vector<std::unique_ptr<TaskNode>> g_tasks;

// Empties all three pages' lists first, so a second call puts back the same rows instead of adding
// duplicates. DetailsWindow relies on this after it replaces the failed list.
void SampleData() {
    CStateDoingPage::ClearDoingItems();
    CStateDonePage::Clear();
    CStateDoneFailedPage::Clear();
    // Each row gives a path, a size in bytes, the local and deletion flags passed to AddDoingItem,
    // and a progress percentage.
    const struct {
        const char* path;
        std::int64_t size;
        std::uint32_t local, deletion;
        double percent;
    } running[] = {{"/文档/季度报告.docx", 1843200, 0, 0, 42.5},
                   {"/照片/2024/海边.jpg", 5242880 + 123456, 1, 0, 87.25},
                   {"/旧资料/草稿.txt", 2048, 0, 1, 0},
                   {"/项目/设计稿/首页-最终版-v3.psd", 1610612736, 0, 0, 3.1}};
    // Each row gets a fresh TaskNode whose pointer is the id for both calls. The progress update
    // has to follow the add, so the id is known to the page.
    for (const auto& r : running) {
        g_tasks.push_back(std::make_unique<TaskNode>(SyncTaskInfo()));
        CStateDoingPage::AddDoingItem(g_tasks.back().get(), r.local, r.size, r.deletion, 0, r.path);
        CStateDoingPage::UpdateProgressById(g_tasks.back().get(), r.percent);
    }
    // Finished rows: display name, full path, size, the local and deletion flags, and the time
    // text shown on the page.
    const struct {
        const char* file;
        const char* path;
        std::int64_t size;
        std::uint32_t local, deletion;
        const char* time;
    } done[] = {{"合同.pdf", "/合同/合同.pdf", 356000, 0, 0, "2024-05-12 09:14:03"},
                {"readme.md", "/项目/readme.md", 812, 1, 0, "2024-05-12 09:13:58"},
                {"old.log", "/日志/old.log", 73400320, 1, 1, "2024-05-12 09:12:40"},
                {"预算.xlsx", "/财务/预算.xlsx", 95232, 0, 0, "2024-05-12 09:10:11"},
                {"截图.png", "/截图.png", 1048576, 1, 0, "2024-05-12 09:08:27"},
                {"临时.tmp", "/临时.tmp", 0, 0, 1, "2024-05-12 09:05:00"}};
    // The table is written newest first and is fed to the page in reverse, from the oldest row to
    // the newest.
    for (auto it = std::rbegin(done); it != std::rend(done); ++it)
        CStateDonePage::AddDoneItem(it->local, it->deletion, it->size, it->file, it->path, it->time);
    // The reason is a printf-style format; 507 is the number that fills its %d.
    CStateDoneFailedPage::AddFailedItem(0, 0, 20971520, "视频.mp4", "/视频/视频.mp4", "2024-05-12 09:15:22",
                                        "服务器拒绝了请求 (HTTP %d)", 507);
    // No code is passed here, so the reason has no placeholder to fill.
    CStateDoneFailedPage::AddFailedItem(1, 0, 4096, "锁定.docx", "/文档/锁定.docx", "2024-05-12 09:11:05",
                                        "没有权限");
    // A local item the program cannot synchronise, named at the end of the cycle.
    CStateDoneFailedPage::AddFailedItem(0, 0, 2048, "readme.MD", "/项目/readme.MD", "2024-05-12 09:15:30",
                                        "名称仅大小写与另一项目不同");
    // A local name with a character the server's names cannot hold.
    CStateDoneFailedPage::AddFailedItem(0, 0, 512, "备注\\草稿.txt", "/文档/备注\\草稿.txt", "2024-05-12 09:15:31",
                                        "名称无法同步");
}

// Captures each of the three tabs in a fresh dialog. The dialog gets three callbacks, the first of
// which reports pause. Selecting and updating the tabs before show makes the dialog open on that
// page. The suffix keeps the Chinese and English images apart.
void DetailsWindow(CLanguageIni& language, plat::MessageLoop& loop, const QString& suffix) {
    for (int tab = 0; tab < 3; ++tab) {
        bool paused = false;
        // paused is captured by reference and stays false. It lives as long as this iteration's
        // dialog.
        CStateDlg dialog(language, {[&] { return paused; }, [] { return false; }, [] {}});
        // Tab index 0, 1 and 2 matches the names running, finished and failed below.
        dialog.Tabs().SelectItem(dialog.Tabs().GetItemHandle(tab));
        dialog.Tabs().Update();
        const char* names[] = {"running", "finished", "failed"};
        SaveWidget(dialog, QStringLiteral("details/%1%2").arg(names[tab]).arg(suffix), loop);
        // Only the running page also gets the hovered variant.
        if (tab == 0) {
            // Two seconds later the animation has moved on; a hovered tab.
            HTAB second = dialog.Tabs().GetItemHandle(1);
            // The pointer is placed 10 pixels inside the second tab's top-left corner. repaint
            // paints at once, so the grab that follows needs no Settle.
            dialog.Tabs().OnMouseMove(second->rect.l + 10, second->rect.t + 10);
            dialog.TabWindow().repaint();
            Save(dialog.grab().toImage(), QStringLiteral("details/running-hover%1").arg(suffix));
        }
    }
    {
        // Another folder at the sync folder's place: the one row, for the sync folder itself.
        CStateDoneFailedPage::Clear();
        // A single row with an empty file name, path "/" and size 0 stands for the sync folder
        // itself.
        CStateDoneFailedPage::AddFailedItem(0, 0, 0, "", "/", "2024-05-12 09:16:40", "同步文件夹的位置上是另一个文件夹");
        CStateDlg dialog(language, {[] { return false; }, [] { return false; }, [] {}});
        dialog.Tabs().SelectItem(dialog.Tabs().GetItemHandle(2));
        dialog.Tabs().Update();
        SaveWidget(dialog, QStringLiteral("details/failed-folder-replaced%1").arg(suffix), loop);
        // Puts the sample rows back after this shot; otherwise the later shots and the English
        // pass would show only the single folder row.
        SampleData();
    }
    // Opened in the other language and switched while open: it looks as one opened in this.
    const int shown = language.Language();
    language.SetLanguage(shown == CLanguageIni::kEnglish ? CLanguageIni::kChinese : CLanguageIni::kEnglish);
    CStateDlg switched(language, {[] { return false; }, [] { return false; }, [] {}});
    switched.Tabs().SelectItem(switched.Tabs().GetItemHandle(2));
    language.SetLanguage(shown);
    switched.Retranslate();
    SaveWidget(switched, QStringLiteral("details/failed-switched%1").arg(suffix), loop);
}

// The running page while nothing runs and the program is not in step: the server cannot
// be reached (two reasons) or refuses the login, a question waits, or items of the last
// run failed.
void IdleStates(CLanguageIni& language, plat::MessageLoop& loop, const QString& suffix) {
    // Each entry pairs an image name with a ServerTrouble: a reason format, a code for its %d, and
    // a third field set only for the refused login. {} means no server trouble.
    const struct {
        const char* name;
        RunningPageModel::ServerTrouble trouble;
    } states[] = {{"unreachable", {"无法连接服务器", 0}},
                  {"unreachable-http", {"服务器拒绝了请求 (HTTP %d)", 503}},
                  {"login-refused", {"服务器拒绝了请求 (HTTP %d)", 401, true}},
                  {"question-waiting", {}},
                  {"failed", {}},
                  {"folder-unusable", {}}};
    for (const auto& state : states) {
        // All four callbacks start out false or empty, and three of them are then replaced for
        // this state.
        RunningPageModel::Environment env{[] { return false; }, [] { return false; }, [] {}, [] { return false; }};
        // The trouble is copied into the callback so that the callback owns its value.
        const RunningPageModel::ServerTrouble trouble = state.trouble;
        env.serverTrouble = [trouble] { return trouble; };
        // folder-unusable and question-waiting are told apart by name. The failed entry sets none
        // of the callbacks; the failed rows kept from SampleData are still present when it is
        // shown.
        const bool unusable = std::string_view(state.name) == "folder-unusable";
        env.folderUnusable = [unusable] { return unusable; };
        const bool question = std::string_view(state.name) == "question-waiting";
        env.questionWaiting = [question] { return question; };
        CStateDlg dialog(language, std::move(env));
        // The dialog is shown and settled before RefreshStatus, so the status is worked out on a
        // laid-out window. SaveWidget then shows it again, which changes nothing, and settles once
        // more before the grab.
        dialog.show();
        Settle(loop);
        dialog.RefreshStatus();
        SaveWidget(dialog, QStringLiteral("details/running-%1%2").arg(state.name).arg(suffix), loop);
    }
}

// A tray backend that keeps what the icon would show, so that its tooltip can be drawn.
class PictureTray final : public TrayBackend {
public:
    // Reports itself as enabled and without balloons, and accepts every call.
    bool Enabled() override { return true; }
    bool BalloonsSupported() override { return false; }
    // Add goes through Modify, so both keep the latest icon data in shown.
    bool Add(const TrayIconData& data) override { return Modify(data); }
    bool Modify(const TrayIconData& data) override {
        shown = data;
        return true;
    }
    bool Delete() override { return true; }
    // No menu is shown or loaded; Menus builds the menus separately.
    void ShowMenu(const TrayMenu&, plat::WindowId) override {}
    std::optional<TrayMenu> LoadMenu(int) override { return std::nullopt; }
    void SetNotifyWindow(plat::WindowId) override {}
    // The last data handed to Add or Modify, read by Tooltips to draw the icon and its tip.
    TrayIconData shown;
};

// The tray icon with its tooltip as the desktop shows it, in the states that say why the
// program is not in step.
void Tooltips(CLanguageIni& language, const QString& suffix) {
    // Fields: image name, icon id, tooltip key, detail format, and the number for a %d in the
    // detail. For example, items-left fills its %d with 15891.
    const struct {
        const char* name;
        int icon;
        const char16_t* key;
        const char16_t* detail;
        std::int64_t code;
    } tips[] = {{"unreachable", 268, u"Nuvet云盘 无法访问服务器", u"无法连接服务器", 0},
                {"login-refused", 270, u"Nuvet云盘 服务器拒绝登录",
                 u"下次检查时将重新登录；如果一直如此，请在客户端重新登录", 0},
                {"failed", 270, u"Nuvet云盘 有项目未能同步", u"%d 个项目同步失败", 2},
                {"synced", 252, u"Nuvet云盘 同步成功", u"", 0},
                {"folder-unusable", 270, u"Nuvet云盘 同步文件夹无法使用", u"无法读取同步文件夹", 0},
                {"folder-replaced", 270, u"Nuvet云盘 同步文件夹的位置上是另一个文件夹",
                 u"请在客户端重新选择文件夹（同步 > 更改目录），或放回原来的文件夹", 0},
                {"contents-lost", 252, u"Nuvet云盘 正在同步...", u"服务器上已看不到文件夹的内容，本地文件已保留", 0},
                {"question-waiting", 270, u"Nuvet云盘 服务器上的文件夹已清空", u"有一个问题等待您的回答", 0},
                {"items-left", 253, u"Nuvet云盘 正在同步...", u"还有 %d 个项目等待同步", 15891}};
    for (const auto& tip : tips) {
        PictureTray backend;
        CSystemTray tray(backend, language);
        // Created with empty text, the state's icon and menu id 129, the same id as the first tray
        // menu in Menus.
        tray.Create(u"", tip.icon, 129, false);
        tray.SetTooltipText(tip.key, tip.detail, tip.code);
        QLabel label(QString::fromStdU16String(backend.shown.tip));
        label.setWindowFlags(Qt::ToolTip);
        label.setPalette(QToolTip::palette());
        label.setFont(QToolTip::font());
        label.setMargin(4);
        label.setFrameStyle(QFrame::Box | QFrame::Plain);
        label.adjustSize();
        // The canvas is 40 pixels larger each way. The 22-pixel icon sits at (6,6) and the label
        // at (32,32), which leaves an 8-pixel margin to the right and below the label.
        QImage image(label.width() + 40, label.height() + 40, QImage::Format_ARGB32);
        image.fill(QColor(60, 60, 60));
        QPainter painter(&image);
        painter.drawPixmap(6, 6, orvane_ui::PixmapById(backend.shown.icon, QSize(22, 22)));
        label.render(&painter, QPoint(32, 32));
        painter.end();
        Save(image, QStringLiteral("tray/tooltip-%1%2").arg(tip.name).arg(suffix));
    }
}

// Three forms: menu 129 running, menu 129 paused, and menu 203.
void Menus(CLanguageIni& language, const QString& suffix) {
    const struct {
        int id;
        bool paused;
        const char* name;
    } forms[] = {{129, false, "menu129"}, {129, true, "menu129-paused"}, {203, false, "menu203"}};
    for (const auto& form : forms) {
        // When the resource text is missing or fails to parse, a failure is counted and that form
        // is skipped.
        const auto text = orvane_ui::ResourceText(QStringLiteral(":/orvane/menus/%1.menu").arg(form.id));
        std::optional<TrayMenu> menu = text ? ParseMenuResource(form.id, *text) : std::nullopt;
        if (!menu) {
            ++g_failures;
            continue;
        }
        // Item texts in the resource are catalogue keys and are replaced by their translations.
        // Separators are left as they are.
        for (TrayMenuItem& item : menu->items)
            if (!item.separator()) item.text = language.GetString(std::u16string_view(item.text));
        // The sync-control item's text is set from the resume key when paused and from the pause
        // key otherwise.
        menu->SetText(CSystemTray::kCmdSyncControl, language.GetString(form.paused ? u"恢复同步" : u"暂停同步"));
        // A QMenu is rebuilt from the parsed items only to be drawn; its actions are connected to
        // nothing.
        QMenu qmenu;
        for (const TrayMenuItem& item : menu->items) {
            if (item.separator()) {
                qmenu.addSeparator();
                continue;
            }
            QAction* action = qmenu.addAction(QString::fromStdU16String(item.text));
            action->setEnabled(!item.disabled);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
        // The first item is made the default so it draws as a tray menu's default entry. This
        // needs a parsed menu with at least one item.
        qmenu.setDefaultAction(qmenu.actions().front());
        // The menu is never shown, so adjustSize gives it its size before the grab.
        qmenu.adjustSize();
        Save(qmenu.grab().toImage(), QStringLiteral("tray/%1%2").arg(form.name).arg(suffix));
    }
}

// One 72-pixel column per id, so 14 ids give a 1008-pixel-wide sheet. The 64-pixel icon is at the
// top, the 16- and 22-pixel icons sit side by side at y=72, and the id is written at y=94.
void Icons() {
    const int ids[] = {128, 268, 249, 251, 252, 253, 254, 263, 264, 265, 266, 270, 131, 132};
    QImage sheet(static_cast<int>(std::size(ids)) * 72, 110, QImage::Format_ARGB32);
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    int x = 0;
    for (int id : ids) {
        painter.drawPixmap(x + 4, 4, orvane_ui::PixmapById(id, QSize(64, 64)));
        painter.drawPixmap(x + 4, 72, orvane_ui::PixmapById(id, QSize(16, 16)));
        painter.drawPixmap(x + 24, 72, orvane_ui::PixmapById(id, QSize(22, 22)));
        painter.drawText(QRect(x, 94, 72, 16), Qt::AlignCenter, QString::number(id));
        x += 72;
    }
    painter.end();
    Save(sheet, QStringLiteral("tray/icons"));
    // Two further bitmaps are saved alone at fixed sizes.
    Save(orvane_ui::PixmapById(257, QSize(364, 154)).toImage(), QStringLiteral("boxes/bitmap257"));
    Save(orvane_ui::PixmapById(269, QSize(492, 328)).toImage(), QStringLiteral("boxes/bitmap269"));
}

// The buttons' glyphs: close, menu, menu (partial), left, left (off), right, right (off).
std::unique_ptr<PixmapImageList> Glyphs() {
    // The image list is indexed by position, so the order must match the list above. Index 0 is a
    // cross; 1 and 2 are a down triangle, with 2 adding a bar above it; 3 and 4 point left; 5 and
    // 6 point right. The off variants are drawn the same as the on ones.
    std::vector<QPixmap> glyphs;
    for (int i = 0; i < 7; ++i) {
        QPixmap p(14, 14);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setPen(QPen(Qt::black, 1.6));
        g.setRenderHint(QPainter::Antialiasing);
        if (i == 0) {
            g.drawLine(4, 4, 10, 10);
            g.drawLine(10, 4, 4, 10);
        } else if (i <= 2) {
            g.setBrush(Qt::black);
            g.drawPolygon(QPolygon({QPoint(3, 5), QPoint(11, 5), QPoint(7, 9)}));
            if (i == 2) g.drawLine(3, 3, 11, 3);
        } else if (i <= 4) {
            g.setBrush(Qt::black);
            g.drawPolygon(QPolygon({QPoint(9, 3), QPoint(9, 11), QPoint(5, 7)}));
        } else {
            g.setBrush(Qt::black);
            g.drawPolygon(QPolygon({QPoint(5, 3), QPoint(5, 11), QPoint(9, 7)}));
        }
        glyphs.push_back(p);
    }
    // The list's item size matches the 14x14 pixmaps.
    return std::make_unique<PixmapImageList>(TabSize{14, 14}, std::move(glyphs));
}

// Two passes. The first has three tabs at 420 pixels wide. The second has a fourth, disabled tab,
// the glyph buttons and scroll behaviour, at 360 pixels wide.
void TabStyles() {
    auto glyphs = Glyphs();
    for (bool withButtons : {false, true}) {
        // tabs is declared before parent, so parent, and with it the window it owns, is destroyed
        // while tabs still exists.
        TabCtrlComplex tabs;
        QWidget parent;
        auto* window = new TabCtrlWindow(tabs, &parent);
        window->resize(withButtons ? 360 : 420, 96);
        std::vector<QWidget*> pages;
        const char16_t* texts[] = {u"正在同步", u"同步完成", u"同步失败", u"Disabled"};
        for (int i = 0; i < (withButtons ? 4 : 3); ++i) {
            // Each page is a child of the tab window, filled white.
            auto* page = new QWidget(window);
            page->setAutoFillBackground(true);
            QPalette p = page->palette();
            p.setColor(QPalette::Window, Qt::white);
            page->setPalette(p);
            pages.push_back(page);
            HTAB tab = tabs.AddItem(page, texts[i], -1);
            if (i == 3) tabs.DisableItem(tab, true);
        }
        if (withButtons) {
            tabs.SetSystemImageList(glyphs.get());
            tabs.SetBehavior(TabCtrl::BehaviorScroll);
        }
        tabs.SetMinTextHeight(20);
        // Every installed style is drawn with the tabs on top and then at the bottom. Tab 1 is
        // selected, and tab 2 is hovered 8 pixels inside its left edge at mid height. render
        // paints the never-shown window into a white image without any Settle.
        for (const auto& named : tabs.AllStyles()) {
            for (auto layout : {TabCtrl::LayoutTop, TabCtrl::LayoutBottom}) {
                tabs.SetLayout(layout);
                tabs.InstallStyle(named.style);
                tabs.SelectItem(tabs.GetItemHandle(1));
                tabs.Update();
                HTAB hover = tabs.GetItemHandle(2);
                tabs.OnMouseMove(hover->rect.l + 8, (hover->rect.t + hover->rect.b) / 2);
                QImage image(window->size(), QImage::Format_ARGB32);
                image.fill(Qt::white);
                {
                    QPainter painter(&image);
                    window->render(&painter);
                }
                // The name reads as style, then "-bottom", then "-buttons", for example
                // "tabctrl/<style>-bottom-buttons".
                Save(image, QStringLiteral("tabctrl/%1%2%3")
                                .arg(QString::fromLatin1(named.name))
                                .arg(layout == TabCtrl::LayoutTop ? "" : "-bottom")
                                .arg(withButtons ? "-buttons" : ""));
            }
        }
    }
}

// Fixed prompt key and folder. Browse and Cancel do nothing, since nobody interacts with the
// dialog.
struct SampleFolderModel : CloudPathDialogModel {
    std::u16string folder = u"/home/someone/Documents/Nuvet云盘/account.name@example.com(1)";
    std::u16string PromptKey() const override { return u"该账户第一次登陆云盘，请指定云盘目录，若不指定则按默认路径存储："; }
    std::u16string Folder() const override { return folder; }
    void Browse(QWidget*) override {}
    void Cancel() override {}
};

// Each box lives only for its own capture. The questions pass 2 as the last argument and the
// notices pass 1.
void Boxes(CLanguageIni& language, plat::MessageLoop& loop, const QString& suffix) {
    {
        CBanbenInfo about(language, DRAVIK_VERSION);
        SaveWithTitle(about, "boxes/about" + suffix, loop);
    }
    {
        CDeleteUserInfo confirm(language, u"更换账号",
                                u"您确定要更换帐号吗？\n更换帐号后，当前帐号的文件将不再和\n云盘保持同步。", 2);
        SaveWithTitle(confirm, "boxes/confirm" + suffix, loop);
    }
    {
        CDeleteUserInfo notice(language, u"提示信息", u"连接服务器失败\n请稍后重试", 1);
        SaveWithTitle(notice, "boxes/notice" + suffix, loop);
    }
    {
        // The notices the sync cycle leaves open while it goes on: the sync folder cannot be
        // used, and the server no longer shows the folder's contents.
        CDeleteUserInfo folder(language, u"提示", u"同步目录文件扫描/更新失败！", 1);
        SaveWithTitle(folder, "boxes/notice-folder-unusable" + suffix, loop);
        // Another folder at the sync folder's place: what happened and the way out.
        CDeleteUserInfo replaced(language, u"提示",
                                 u"同步文件夹的位置上现在是另一个文件夹（或链接），它不是已同步的文件夹，因此其中的内容不会同步，"
                                 u"两边都不会删除任何项目。请在客户端重新选择同步文件夹（同步 > 更改目录），或把原来的文件夹放回原处。",
                                 1);
        SaveWithTitle(replaced, "boxes/notice-folder-replaced" + suffix, loop);
        CDeleteUserInfo lost(language, u"提示", u"服务器上已看不到同步文件夹的内容。本地文件已保留，并重新上传到服务器。", 1);
        SaveWithTitle(lost, "boxes/notice-contents-lost" + suffix, loop);
        // A home made anew, and the question about a cloud emptied on purpose (its count as
        // the shell fills it in).
        CDeleteUserInfo anew(language, u"提示", u"服务器上的云盘文件夹已重新建立。本地文件已保留，并上传到新的文件夹。", 1);
        SaveWithTitle(anew, "boxes/notice-home-made-anew" + suffix, loop);
        // The notices of a hold where nobody is asked (its counts as the program fills
        // them in), and of its hour's end.
        const auto filled = [&language](const std::u16string& key, std::vector<std::u16string> values) {
            std::u16string text = language.GetString(key);
            for (const std::u16string& value : values) {
                if (const std::size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, value);
            }
            return text;
        };
        CDeleteUserInfo heldNew(language, u"提示",
                                filled(u"服务器在文件重新上传后不久又新建了云盘文件夹。为避免反复上传，本地的 %s "
                                       u"个项目以及您对它们的修改暂不上传，约 %s 分钟后会上传到新的文件夹。本地文件都已保留。"
                                       u"如果服务器上的文件夹不应改变，请联系服务器管理员。",
                                       {u"176", u"42"}),
                                1);
        SaveWithTitle(heldNew, "boxes/notice-held-for-new-home" + suffix, loop);
        CDeleteUserInfo heldEmptied(language, u"提示",
                                    filled(u"服务器上又看不到刚重新上传的文件了。为避免反复上传，本地的 %s "
                                           u"个项目以及您对它们的修改暂不上传，直到服务器再次列出它们。本地文件都已保留。"
                                           u"如果是您清空了云盘，可以删除本地文件；否则请联系服务器管理员。",
                                           {u"176"}),
                                    1);
        SaveWithTitle(heldEmptied, "boxes/notice-held-for-emptied-home" + suffix, loop);
        CDeleteUserInfo again(language, u"提示",
                              u"服务器又新建了云盘文件夹，距上次重新上传已满一小时。本地文件已保留，并再次上传到新的文件夹；"
                              u"此后一小时内再新建的文件夹不会再收到上传。如果这种情况反复出现，请联系服务器管理员。",
                              1);
        SaveWithTitle(again, "boxes/notice-home-made-anew-again" + suffix, loop);
        // The single %s is filled by hand with 176.
        std::u16string asked = language.GetString(
            u"服务器上已没有同步文件夹中的任何文件（%s 个项目）。是否也将本地副本移到回收站？选择“保留”会把它们重新上传到服务器。");
        if (const std::size_t at = asked.find(u"%s"); at != std::u16string::npos) asked.replace(at, 2, u"176");
        CDeleteUserInfo question(language, u"需要您的回答", asked, 2);
        // The two answer buttons get the translations of these keys.
        SetAnswers(question, language, u"移到回收站", u"保留");
        SaveWithTitle(question, "boxes/question-emptied-cloud" + suffix, loop);
        // The question where the home holds files of the same names, some in other versions.
        // Its text filled in after the lookup, as the shell does: longer than a catalogue
        // text may be.
        CDeleteUserInfo versions(language, u"需要您的回答", std::u16string(), 2);
        versions.FollowLanguage([&language, &filled] {
            return CDeleteUserInfo::Texts{
                language.GetString(u"需要您的回答"),
                filled(u"服务器上已没有同步文件夹中的 %s 个项目；它另有 %s 个同名文件，其中 %s 个与您的版本不同（如“%s”）。"
                       u"是否也将本地副本移到回收站？选择“保留”会保留您的版本并上传，服务器上不同的版本另存为旁边的冲突副本。",
                       {u"2", u"3", u"2", u"/Documents/notes.txt"}),
                language.GetString(u"移到回收站"), language.GetString(u"保留")};
        });
        SaveWithTitle(versions, "boxes/question-other-versions" + suffix, loop);
        // The same question asked in the other language and switched while open.
        const int shown = language.Language();
        language.SetLanguage(shown == CLanguageIni::kEnglish ? CLanguageIni::kChinese : CLanguageIni::kEnglish);
        CDeleteUserInfo switched(language, u"需要您的回答", std::u16string(), 2);
        SetAnswers(switched, language, u"移到回收站", u"保留");
        switched.FollowLanguage([&language] {
            std::u16string text = language.GetString(
                u"服务器上已没有同步文件夹中的任何文件（%s 个项目）。是否也将本地副本移到回收站？选择“保留”会把它们重新上传到服务器。");
            if (const std::size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, u"176");
            return CDeleteUserInfo::Texts{language.GetString(u"需要您的回答"), text, language.GetString(u"移到回收站"),
                                          language.GetString(u"保留")};
        });
        language.SetLanguage(shown);
        switched.Retranslate();
        SaveWithTitle(switched, "boxes/question-emptied-cloud-switched" + suffix, loop);
        // Local versions kept as conflict copies at the end of a run: one, and several.
        std::u16string oneCopy = language.GetString(
            u"文件在本地和服务器上都有改动。您的版本已另存为旁边的“%s”并上传；原文件现为服务器的版本。");
        if (const std::size_t at = oneCopy.find(u"%s"); at != std::u16string::npos)
            oneCopy.replace(at, 2, u"/文档/季度报告.docx.冲突备份.20240512-091503.3FA2.bak");
        CDeleteUserInfo conflict(language, u"提示", oneCopy, 1);
        SaveWithTitle(conflict, "boxes/notice-conflict-copy" + suffix, loop);
        std::u16string copies = language.GetString(
            u"%s 个项目在本地和服务器上都有改动。您的版本已另存为各自旁边的 .bak 副本（如“%s”）并上传；原项目现为服务器的版本。");
        // The two placeholders are filled in order: the count 12, then the sample copy's path.
        for (const char16_t* argument : {u"12", u"/a.txt.冲突备份.20240512-091503.3FA2.bak"}) {
            if (const std::size_t at = copies.find(u"%s"); at != std::u16string::npos) copies.replace(at, 2, argument);
        }
        CDeleteUserInfo conflicts(language, u"提示", copies, 1);
        SaveWithTitle(conflicts, "boxes/notice-conflict-copies" + suffix, loop);
        // A question left open when the program ended: taken as "Keep" at the next start.
        CDeleteUserInfo openAtExit(
            language, u"提示",
            u"上次退出程序时，关于云盘被清空的问题尚未回答，已按“保留”处理：本地文件已保留，并重新上传到服务器。",
            1);
        SaveWithTitle(openAtExit, "boxes/notice-question-open-at-exit" + suffix, loop);
        // A CA file refused for its reason, the file named last (as the shell fills it in).
        std::u16string ca = language.GetString(u"CA 文件大于 4 MiB，没有登录。请检查 CA 文件的设置：%s");
        if (const std::size_t at = ca.find(u"%s"); at != std::u16string::npos)
            ca.replace(at, 2, u"/home/someone/certificates/company-root-authority.pem");
        CDeleteUserInfo caFile(language, u"提示信息", ca, 1);
        SaveWithTitle(caFile, "boxes/notice-ca-file" + suffix, loop);
    }
    {
        // The notice in each of its results; the page's answer is handed over by hand.
        const struct {
            const char* name;
            const char* site;
            const char* served;  // null: still checking
        } results[] = {{"update-checking", "http://updates.example.com", nullptr},
                       {"update-newer", "http://updates.example.com", "1.0.7"},
                       {"update-latest", "http://updates.example.com", DRAVIK_VERSION},
                       {"update-failed", "http://updates.example.com", ""},
                       {"update-nosite", "", nullptr}};
        for (const auto& r : results) {
            // The check's callback ignores its argument and blocks on the shared future. This
            // keeps the notice in the state TakeVersion gave it while it is grabbed.
            auto answer = std::make_shared<std::promise<std::string>>();
            std::shared_future<std::string> later = answer->get_future().share();
            UpdateCheck check{DRAVIK_VERSION, r.site, [later](const std::string&) { return later.get(); }, {}};
            CUpdateDlg update(language, std::move(check));
            if (r.served != nullptr) update.TakeVersion(r.served);
            SaveWidget(update, QStringLiteral("boxes/%1%2").arg(QString::fromLatin1(r.name)).arg(suffix), loop);
            // Releasing the promise with an empty answer lets the check finish. Settle then
            // repeats until the model leaves Checking, so the dialog is not destroyed mid-check.
            answer->set_value(std::string());  // the check's thread ends
            while (update.Model().Current() == UpdateNoticeModel::State::Checking) Settle(loop);
        }
    }
    {
        // Format fills the path into the key's translation.
        CDeleteUserInfo told(language, u"提示信息",
                             language.Format(u"没有文件管理器能打开文件夹：%s", {u"/home/user/Documents/Nuvet云盘/demo"}), 1);
        SaveWithTitle(told, "boxes/open-failed" + suffix, loop);
    }
    {
        // The model is declared first, so it outlives the dialog that refers to it.
        SampleFolderModel model;
        CSetCloudPathDlg folder(language, model);
        SaveWidget(folder, "boxes/folder" + suffix, loop);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform unless the environment already chooses one. It has to be
    // set before QApplication, which reads it on construction.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Output folder from the first argument, otherwise "gallery" under the working folder.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    plat::MessageLoop loop;
    // The catalogue is looked for first under ../bin/language beside the executable, then under
    // language/.
    const std::string lang = (QCoreApplication::applicationDirPath() + "/../bin/language/language.ini").toStdString();
    CLanguageIni language(QFileInfo(QString::fromStdString(lang)).exists()
                              ? lang
                              : (QCoreApplication::applicationDirPath() + "/language/language.ini").toStdString());
    // Rows are loaded once; DetailsWindow restores them itself after its replaced-folder shot.
    SampleData();
    // The Chinese pass has no suffix and the English pass adds "-en".
    for (int english = 0; english < 2; ++english) {
        language.SetLanguage(english ? CLanguageIni::kEnglish : CLanguageIni::kChinese);
        const QString suffix = english ? QStringLiteral("-en") : QString();
        DetailsWindow(language, loop, suffix);
        Menus(language, suffix);
        Boxes(language, loop, suffix);
    }
    // The idle states show once nothing runs.
    CStateDoingPage::ClearDoingItems();
    // Runs after the running rows are cleared, because the idle states need an empty running list.
    for (int english = 0; english < 2; ++english) {
        language.SetLanguage(english ? CLanguageIni::kEnglish : CLanguageIni::kChinese);
        const QString suffix = english ? QStringLiteral("-en") : QString();
        IdleStates(language, loop, suffix);
        Tooltips(language, suffix);
    }
    // Icons and tab styles do not depend on the language, so they are drawn once.
    Icons();
    TabStyles();
    ClientGallery(loop);
    ClientBrowserGallery(loop);
    // The page drops its rows before the TaskNodes they point to are freed.
    CStateDoingPage::ClearDoingItems();
    g_tasks.clear();
    std::cout << "gallery written to " << QDir(g_out).absolutePath().toStdString() << "\n";
    // Exit status 1 reports any image that failed to be written or any menu that could not be
    // loaded or parsed.
    return g_failures == 0 ? 0 : 1;
}
