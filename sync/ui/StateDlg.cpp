/*
 * Shows the sync state in a window of tabs holding the running, done and failed pages. Each page
 * is a StatePageWidget whose list reads a FeedTableModel. That model adapts a StatePageModel: the
 * page model reports row and status changes through SetView, and the table turns them into Qt
 * model signals and a call to the page's Refresh. Derived pages own their model and build the page
 * in their constructor. They must call Detach in their destructor, before the model goes. Column
 * widths are percentages of the list's width. On the failed page the last column also grows to its
 * widest text, taking room from the first column.
 */
#include "sync/ui/StateDlg.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <numeric>

#include "sync/ui/LanguageIni.h"
#include "sync/ui/Resources.h"

using orvane_ui::DialogUnits;
using orvane_ui::IconById;
using orvane_ui::PixmapById;
using orvane_ui::Place;
using orvane_ui::TemplateFont;
using orvane_ui::Tr;

namespace {

// The list of a page: report view, full-row selection, grid lines, the window's images.
QTableView* MakeList(QWidget* parent, FeedTableModel* model) {
    auto* list = new QTableView(parent);
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setShowGrid(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    // Rows are the font's height plus 6 pixels, so the 16-pixel icons fit.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setIconSize(QSize(16, 16));
    list->setWordWrap(false);
    // Eliding in the middle keeps both the start and the file name of a long path visible.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setMouseTracking(true);
    return list;
}

}  // namespace

// ---------------------------------------------------------------- table model

FeedTableModel::FeedTableModel(StatePageModel& page, QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), page_(page), headings_(std::move(headings)) {
    // From here on the page model reports its changes to this table; Detach clears it again.
    page_.SetView(this);
}

// A flat table: no index has children.
int FeedTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : page_.RowCount(); }
int FeedTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant FeedTableModel::data(const QModelIndex& index, int role) const {
    // An index past the page model's current rows yields no data.
    if (!index.isValid() || index.row() >= page_.RowCount()) return {};
    const PageRow& row = page_.Row(index.row());
    // The tooltip repeats the cell, so an elided path or reason can be read whole. Column 5, the
    // reason, exists only on the failed page.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
            case 0: return QString::fromStdU16String(row.path);
            case 1: return QString::fromStdU16String(row.size);
            case 2: return QString::fromStdU16String(row.direction);
            case 3: return QString::fromStdU16String(row.last);
            case 4: return QString::fromStdU16String(row.status);
            case 5: return QString::fromStdU16String(row.reason);
            default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // Only transfer rows get an icon: one for a deletion, another for any other transfer.
        if (!row.transfer) return {};
        // Loaded once, on first use, and shared by every table.
        static const QIcon transfer = IconById(131);
        static const QIcon deletion = IconById(132);
        return row.deletion ? deletion : transfer;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(index.column() == 0 || index.column() == 5
                                       ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                       : Qt::Alignment(Qt::AlignCenter));
    }
    return {};
}

void FeedTableModel::SetHeadings(QStringList headings) {
    // Headings of another count are ignored, since the column count may change only with a model
    // reset.
    if (headings.size() != headings_.size()) return;  // the columns stay
    headings_ = std::move(headings);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QVariant FeedTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= headings_.size()) return {};
    if (role == Qt::DisplayRole) return headings_[section];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == 0 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                                : Qt::Alignment(Qt::AlignCenter));
    return {};
}

// The page model has already changed, so the begin and end calls come back to back. For example,
// first 3 and count 2 announce rows 3 to 4.
void FeedTableModel::RowsInserted(int first, int count) {
    beginInsertRows({}, first, first + count - 1);
    endInsertRows();
}
void FeedTableModel::RowsRemoved(int first, int count) {
    beginRemoveRows({}, first, first + count - 1);
    endRemoveRows();
}
void FeedTableModel::RowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); }
void FeedTableModel::RowsReset() {
    beginResetModel();
    endResetModel();
}
// Set by Build to the page's Refresh, so status changes reach the status line, button and icon.
void FeedTableModel::StatusChanged() {
    if (onStatus) onStatus();
}
void FeedTableModel::TextsChanged() {
    // All cells are redrawn in the new texts. An empty table emits nothing, since index(-1, …)
    // would be invalid.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---------------------------------------------------------------- pages

StatePageWidget::StatePageWidget(StatePageModel& model, QWidget* parent) : QWidget(parent), page_(model) {
    setFont(TemplateFont(QStringLiteral("MS Shell Dlg"), 8));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
}

StatePageWidget::~StatePageWidget() = default;

// The model is closed and unhooked first, so it no longer calls into the table. The list goes
// before the table it shows.
void StatePageWidget::Detach() {
    // Called by the derived page while its model still exists: nothing reads the model
    // afterwards.
    page_.Close();
    page_.SetView(nullptr);
    // The list's own end resizes nothing here any more.
    if (viewport_ != nullptr) viewport_->removeEventFilter(this);
    viewport_ = nullptr;
    delete list_;
    list_ = nullptr;
    delete table_;
    table_ = nullptr;
}

// Order matters: the table exists before the list that shows it. onStatus and the column handlers
// are set before page_.Open(), so whatever the model reports when opened reaches the list and the
// status line.
void StatePageWidget::Build(const Layout& layout) {
    setObjectName(QString::number(layout.page));
    headingKeys_ = layout.headingKeys;
    columnPercents_ = layout.columnPercents;
    const DialogUnits du(font());
    resize(du.Size(439, 215));
    table_ = new FeedTableModel(page_, Headings(), this);
    status_ = new QLabel(layout.statusTemplate, this);
    Place(status_, du, layout.status, 68, 13, layout.statusWidth, 8);
    button_ = new QPushButton(QString::fromStdU16String(ButtonText()), this);
    Place(button_, du, layout.button, 357, 10, 63, 14);
    button_->setAutoDefault(false);
    list_ = MakeList(this, table_);
    Place(list_, du, layout.list, 0, 31, 439, 184);
    icon_ = new QLabel(this);
    Place(icon_, du, layout.icon, 31, 7, 20, 18);
    icon_->setAlignment(Qt::AlignCenter);
    table_->onStatus = [this] { Refresh(); };
    connect(button_, &QPushButton::clicked, this, [this] { OnButton(); });
    wholeLastColumn_ = layout.wholeLastColumn;
    // Only the failed page sizes its last column itself; it scrolls sideways when the texts are
    // wider than the list.
    if (wholeLastColumn_) {
        // The last column is sized here, never stretched to what is left of the list.
        list_->horizontalHeader()->setStretchLastSection(false);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The rows' room changes with the scroll bars too: the columns follow it.
        viewport_ = list_->viewport();
        viewport_->installEventFilter(this);
        // New or changed rows are measured one by one. Removed rows and a reset are measured anew,
        // since the widest text may be gone.
        connect(table_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            MeasureLastColumn(first, last);
        });
        connect(table_, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) { MeasureLastColumn(from.row(), to.row()); });
        connect(table_, &QAbstractItemModel::rowsRemoved, this, [this] { MeasureLastColumnAnew(); });
        connect(table_, &QAbstractItemModel::modelReset, this, [this] { MeasureLastColumnAnew(); });
    }
    page_.Open();
    MeasureLastColumnAnew();
    Refresh();
}

bool StatePageWidget::eventFilter(QObject* watched, QEvent* event) {
    // The viewport shrinks or grows when a scroll bar appears or goes, so the columns are fitted
    // again.
    if (list_ != nullptr && watched == viewport_ && event->type() == QEvent::Resize) FitColumns();
    return QWidget::eventFilter(watched, event);
}

// Widths are cached per text in textWidths_, so a reason repeated on many rows is measured once.
// Here lastColumnNeeds_ only grows. For example, a 180-pixel text with a 2-pixel focus margin
// needs 180 + 2 × 3 + 1 = 187.
void StatePageWidget::MeasureLastColumn(int first, int last) {
    if (!wholeLastColumn_ || list_ == nullptr || table_ == nullptr) return;
    const int column = table_->columnCount() - 1;
    const QFontMetrics metrics(list_->font());
    // The item's text margins on both sides, and the grid line.
    const int margins = 2 * (list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1) + 1;
    int needs = lastColumnNeeds_;
    for (int row = std::max(0, first); row <= last && row < table_->rowCount(); ++row) {
        const std::u16string text = table_->data(table_->index(row, column), Qt::DisplayRole).toString().toStdU16String();
        auto [at, added] = textWidths_.try_emplace(text, 0);
        if (added) at->second = metrics.horizontalAdvance(QString::fromStdU16String(text)) + margins;
        needs = std::max(needs, at->second);
    }
    // An unchanged widest width needs no new layout.
    if (needs == lastColumnNeeds_) return;
    lastColumnNeeds_ = needs;
    FitColumns();
}

void StatePageWidget::MeasureLastColumnAnew() {
    if (!wholeLastColumn_ || table_ == nullptr) return;
    // A new language or fewer rows: the widths of the texts shown now.
    textWidths_.clear();
    lastColumnNeeds_ = 0;
    MeasureLastColumn(0, table_->rowCount() - 1);
    FitColumns();
}

QStringList StatePageWidget::Headings() const {
    QStringList headings;
    // Translated on each call, so Retranslate picks up the current language.
    for (std::u16string_view key : headingKeys_) headings.append(Tr(page_.Language(), key));
    return headings;
}

// Does nothing before Build has run. The headings, the model's texts, the last column's width and
// the status line follow the language in turn.
void StatePageWidget::Retranslate() {
    if (table_ == nullptr) return;
    table_->SetHeadings(Headings());
    page_.Retranslate();
    MeasureLastColumnAnew();
    Refresh();
}

void StatePageWidget::Refresh() {
    status_->setText(QString::fromStdU16String(page_.StatusText()));
    button_->setText(QString::fromStdU16String(ButtonText()));
    icon_->setPixmap(PixmapById(page_.StatusIcon(), QSize(20, 20)));
}

void StatePageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (list_ == nullptr || button_ == nullptr) return;
    // The button keeps its distance to the right edge; the list fills the rest.
    const DialogUnits du(font());
    // The button keeps 82 dialog units from the right edge, as in the template.
    button_->move(width() - du.X(439 - 357), button_->y());
    list_->setGeometry(0, du.Y(31), width(), std::max(0, height() - du.Y(31)));
    FitColumns();
}

// Example without a whole last column: a list 800 pixels wide with percents {50, 16, 17, 12} and a
// 17-pixel scroll bar gives 383, 128, 136 and 96. The bar's width comes off the first column, so
// the columns fit beside a vertical scroll bar, and no column gets less than 20 pixels.
void StatePageWidget::FitColumns() {
    if (list_ == nullptr || columnPercents_.empty()) return;
    const int w = list_->width();
    const int bar = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    std::vector<int> widths;
    for (std::size_t column = 0; column < columnPercents_.size(); ++column) {
        int width = w * columnPercents_[column] / 100;
        if (column == 0) width -= bar;
        widths.push_back(std::max(20, width));
    }
    if (wholeLastColumn_) {
        // The last column takes what the others leave, and at least its widest text: the
        // first column (paths, elided in the middle) gives room down to its floor first.
        int& last = widths.back();
        const int others = std::accumulate(widths.begin(), widths.end() - 1, 0);
        last = std::max(last, list_->viewport()->width() - others);
        const int floor = std::max(20, w * kFirstColumnFloor / 100);
        // The first column gives up at most what it has above its floor. Whatever is still missing
        // widens the last column past the viewport, and the horizontal scroll bar shows it.
        const int given = std::clamp(lastColumnNeeds_ - last, 0, std::max(0, widths.front() - floor));
        widths.front() -= given;
        last = std::max(last + given, lastColumnNeeds_);
    }
    for (std::size_t column = 0; column < widths.size(); ++column) {
        list_->setColumnWidth(static_cast<int>(column), widths[column]);
    }
}

void StatePageWidget::keyPressEvent(QKeyEvent* event) {
    // Accepted here so they do not go on to the enclosing dialog, where Escape would close it and
    // Enter would press its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)
        return event->accept();
    QWidget::keyPressEvent(event);
}

// model_ is built after the base class, which only binds a reference to it; Build runs in the
// body, once model_ exists.
StateDoingPageWidget::StateDoingPageWidget(CLanguageIni& language, RunningPageModel::Environment environment,
                                           QWidget* parent)
    : StatePageWidget(model_, parent), model_(language, std::move(environment)) {
    // The status line reaches to the pause button: it also says why the program is not in
    // step (a server that cannot be reached, with the reason), which needs the room.
    Build({174, 1238, 1239, 1240, 1306, 284, Tr(language, u"正在进行同步"), {u"文件名", u"大小", u"同步方向", u"进度"},
           {50, 16, 17, 12}});
}

// Detach runs in the derived destructors because model_ is destroyed before the base destructor
// runs.
StateDoingPageWidget::~StateDoingPageWidget() { Detach(); }
StateDonePageWidget::~StateDonePageWidget() { Detach(); }

StateDonePageWidget::StateDonePageWidget(CLanguageIni& language, bool failed, QWidget* parent)
    : StatePageWidget(model_, parent), model_(language, failed) {
    std::vector<std::u16string_view> headings{u"文件名", u"大小", u"同步方向", u"时间", u"状态"};
    if (failed) {
        // The failed page says why each item failed, in a last column that takes the rest.
        headings.push_back(u"原因");
        Build({268, 1318, 1320, 1321, 1319, 117, QStringLiteral("最近有6条同步记录"), headings, {28, 9, 12, 17, 7, 27},
               true});
    } else {
        Build({175, 1271, 1272, 1273, 1312, 117, QStringLiteral("最近有6条同步记录"), headings, {40, 12, 15, 20, 8}});
    }
}

// ---------------------------------------------------------------- the window

CStateDlg::CStateDlg(CLanguageIni& language, RunningPageModel::Environment environment, QWidget* parent)
    : QDialog(parent), language_(language) {
    setObjectName(QStringLiteral("173"));
    setFont(TemplateFont(QStringLiteral("微软雅黑"), 9));
    const DialogUnits du(font());
    resize(du.Size(374, 178));
    setWindowIcon(IconById(128));
    setWindowTitle(Tr(language, u"云盘同步详情"));

    // The window that draws tabs_ and hosts the three pages as its children.
    tabWindow_ = new TabCtrlWindow(tabs_, this);
    tabWindow_->setObjectName(QStringLiteral("3001"));
    doing_ = new StateDoingPageWidget(language, std::move(environment), tabWindow_);
    doing_->setObjectName(QStringLiteral("3010"));
    done_ = new StateDonePageWidget(language, false, tabWindow_);
    done_->setObjectName(QStringLiteral("3011"));
    failed_ = new StateDonePageWidget(language, true, tabWindow_);
    failed_->setObjectName(QStringLiteral("3012"));

    // The tab control takes the place of the (hidden) placeholder 1311: the whole window.
    tabWindow_->setGeometry(rect());
    tabs_.SetDragging(true);
    tabs_.SetMinTextHeight(30);
    for (int image = 0; image < kPages; ++image) {
        // A tab for each page not yet in the control, with the page's index as its image.
        if (TabOf(Page(image)) == nullptr) tabs_.AddItem(Page(image), language.GetString(kTabKeys[image]), image);
    }
    tabWindow_->SetFonts(TemplateFont(QStringLiteral("微软雅黑"), 8), TemplateFont(QStringLiteral("黑体"), 11));
    tabs_.SetEqualTabsWidth(true);
    // Tab notifications come to this dialog until the destructor clears it.
    tabs_.SetNotifyManager(this);
    tabs_.InstallStyle(&tabs_.TabCtrlStyle_VS2010_client_);
    tabs_.SetBehavior(TabCtrl::BehaviorScroll);
    FitTabs();
    tabWindow_->update();
}

// Example: a window 601 pixels wide with 5 pixels of padding on each side gives (601 − 1) / 3 − 10
// = 190 for each tab's text.
void CStateDlg::FitTabs() {
    // Three equal tabs across the window: the text part leaves room for the style's
    // padding, so the tabs fit the strip and no text is cut for want of a few pixels.
    const TabRect padding = tabs_.GetRecalcManager()->GetTabPadding(&tabs_, tabs_.GetDefaultRecalc());
    tabs_.SetMinTextWidth(std::max(0, (width() - 1) / 3 - padding.l - padding.r));
    tabs_.Update();
}

// Notifications stop first, so none reaches a dialog being destroyed. The tab window is deleted
// here, because as a child it would otherwise be deleted by the QDialog base, after the tabs_
// member it draws is gone.
CStateDlg::~CStateDlg() {
    tabs_.SetNotifyManager(nullptr);
    // The tab window (and the pages in it) goes before the control it shows.
    delete tabWindow_;
}

void CStateDlg::UpdatePauseButton() { doing_->Model().UpdatePauseButton(); }

// index must lie in 0 to kPages − 1: it is not checked.
StatePageWidget* CStateDlg::Page(int index) const {
    StatePageWidget* const pages[kPages] = {doing_, done_, failed_};
    return pages[index];
}

// Null when no tab shows the page.
HTAB CStateDlg::TabOf(const QWidget* page) const {
    for (HTAB tab : tabs_.Items()) {
        if (tab->window == page) return tab;
    }
    return nullptr;
}

void CStateDlg::Retranslate() {
    setWindowTitle(Tr(language_, u"云盘同步详情"));
    for (int index = 0; index < kPages; ++index) {
        // A page without a tab still retranslates its own texts.
        if (HTAB tab = TabOf(Page(index))) tab->text = language_.GetString(kTabKeys[index]);
        Page(index)->Retranslate();
    }
    FitTabs();
    tabWindow_->update();
}

void CStateDlg::RefreshStatus() { doing_->Model().RefreshStatus(); }

void CStateDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The tab window keeps covering the whole window, and the tab widths follow its new width.
    tabWindow_->setGeometry(rect());
    FitTabs();
}
