/*
 * Shows three transfer lists in one dialog: a tab bar picks which of three stacked tables is
 * visible, and a band above them holds a counter and the Refresh and All retry buttons. Each
 * TransferTableModel adapts one list of the shared TransferListModel to Qt by reading its rows,
 * cell texts, headings and tips. The dialog is handed to that model as its view, and the methods
 * under the TransferListView heading turn the model's notices into Qt model signals. Row
 * insertions and removals take the model's own change as a callback, so Qt's begin/end brackets
 * wrap the real data change. Geometry is set by hand in LayOut, which runs on every resize and
 * after every title change.
 */
#include "client/ui/qt/TransferListDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTabBar>

#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/qt/ClientResources.h"
#include "client/ui/qt/DialogLayout.h"
#include "client/ui/qt/ListColumns.h"

namespace {

// Turns the model's std::string texts into QStrings, reading them as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The starting window size; the band height, the counter width and the column widths all scale
// against kWidth.
constexpr int kWidth = 902;
constexpr int kHeight = 560;

}  // namespace

// ---- tables -------------------------------------------------------------------------------------

TransferTableModel::TransferTableModel(TransferListModel& model, int list, QObject* parent)
    : QAbstractTableModel(parent), model_(model), list_(list) {}

// The table is flat, so any valid parent gets no rows, which Qt expects of a table model.
int TransferTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : model_.RowCount(list_);
}

int TransferTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : model_.ColumnCount(list_);
}

QVariant TransferTableModel::data(const QModelIndex& index, int role) const {
    // Guards against a view asking about a row that no longer exists after the list shrank.
    if (!index.isValid() || index.row() >= model_.RowCount(list_)) return {};
    const TransferRow& row = model_.Rows(list_)[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return Q(model_.CellText(list_, index.row(), index.column()));
        case Qt::DecorationRole:
            // Column 0 carries the folder or file picture; in the failed list the reason cell also
            // gets a warning icon.
            if (index.column() == 0) return client_ui::RowImage(row.isFolder);
            if (list_ == TransferListModel::Failed && index.column() == TransferListModel::kReasonColumn)
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue<Qt::Alignment>(Alignment(index.column()));
        case Qt::ForegroundRole:
            // The Retry cell is drawn blue here and underlined below, like a link; a click on it
            // is forwarded through FailedCellClicked in the constructor.
            if (list_ == TransferListModel::Failed && index.column() == TransferListModel::kRetryColumn)
                return QColor(0, 0, 255);
            return {};
        case Qt::FontRole:
            if (list_ == TransferListModel::Failed && index.column() == TransferListModel::kRetryColumn) {
                QFont font;
                font.setUnderline(true);
                return font;
            }
            return {};
        case Qt::ToolTipRole: {
            // The reason and the name may be cut in their cells: the tip shows them whole.
            if (list_ == TransferListModel::Failed && index.column() == TransferListModel::kReasonColumn)
                return Q(model_.CellText(list_, index.row(), index.column()));
            // The tip is looked up by the row's id, not by its position in the list.
            const std::string tip = model_.Tip(row.id);
            if (list_ != TransferListModel::Running && index.column() == 0) {
                // A finished row names where the item went; its recorded tip (when it has
                // one) where it came from.
                const std::string name = model_.CellText(list_, index.row(), 0);
                // For example, the name "a.txt" with the tip "/data/a.txt" gives two lines,
                // "a.txt" and then "/data/a.txt"; an empty tip, or one equal to the name, gives
                // the name alone.
                return Q(tip.empty() || tip == name ? name : name + "\n" + tip);
            }
            // A null QVariant means that no tooltip is shown.
            return tip.empty() ? QVariant() : QVariant(Q(tip));
        }
        default:
            return {};
    }
}

// Numbers are right-aligned by default; the name column, column 2 of the two finished lists and
// the failed list's reason column go left. The Retry test comes last and checks only the index, so
// in every list the column whose index equals kRetryColumn ends up centred.
Qt::Alignment TransferTableModel::Alignment(int column) const {
    Qt::Alignment h = Qt::AlignRight;
    if (column == 0 || (list_ != TransferListModel::Running && column == 2) ||
        (list_ == TransferListModel::Failed && column == TransferListModel::kReasonColumn))
        h = Qt::AlignLeft;
    if (column == TransferListModel::kRetryColumn) h = Qt::AlignHCenter;
    return h | Qt::AlignVCenter;
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return Q(model_.Heading(list_, section));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue<Qt::Alignment>(Alignment(section));
    return {};
}

// An empty reset bracket is used when a whole list was replaced, so every view queries all rows
// and columns again.
void TransferTableModel::Reset() {
    beginResetModel();
    endResetModel();
}

// The last row is first + count - 1, so first 4 with count 2 announces rows 4 and 5; change() must
// add exactly those rows between the two calls.
void TransferTableModel::Insert(int first, int count, const std::function<void()>& change) {
    beginInsertRows({}, first, first + count - 1);
    change();
    endInsertRows();
}

void TransferTableModel::Remove(int first, int count, const std::function<void()>& change) {
    beginRemoveRows({}, first, first + count - 1);
    change();
    endRemoveRows();
}

// Rows outside the table are ignored; a valid row is repainted across all of its columns.
void TransferTableModel::RowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Used after a language change, so the views fetch the new heading texts.
void TransferTableModel::HeadingsChanged() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

// ---- window -------------------------------------------------------------------------------------

CTransferListDlg::CTransferListDlg(ClientServices& services, QWidget* parent)
    : QDialog(parent), model_(services, *this) {
    setObjectName(QString::number(kTemplateId));
    setWindowIcon(client_ui::Icon(client_ui::kIconClient));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setFont(client_ui::ClientFont());
    setSizeGripEnabled(true);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QString::number(kIdTabs));
    tabs_->setExpanding(false);
    tabs_->setDrawBase(true);
    // The tabs start untitled; TitlesChanged gives them their texts.
    for (int i = 0; i < 3; ++i) tabs_->addTab(QString());
    connect(tabs_, &QTabBar::currentChanged, this, [this](int tab) { SelectTab(tab); });

    band_ = new QWidget(this);
    band_->setObjectName(QStringLiteral("band"));
    // Without autoFillBackground the palette's Window colour would not be painted behind the band.
    band_->setAutoFillBackground(true);
    QPalette bandPalette = band_->palette();
    bandPalette.setColor(QPalette::Window, QColor(0xf5, 0xf8, 0xfb));
    band_->setPalette(bandPalette);

    counter_ = new QLabel(band_);
    counter_->setObjectName(QString::number(kIdCounter));
    counter_->setTextFormat(Qt::PlainText);
    refresh_ = new CBitButtonNL(band_);
    refresh_->setObjectName(QString::number(kIdRefresh));
    // Both buttons share one set of bitmaps; their texts arrive in TitlesChanged.
    SkinButton(*refresh_, 200, 199, 202, 201, QString());
    allRetry_ = new CBitButtonNL(band_);
    allRetry_->setObjectName(QString::number(kIdAllRetry));
    SkinButton(*allRetry_, 200, 199, 202, 201, QString());
    for (CBitButtonNL* b : {refresh_, allRetry_}) {
        b->SetButtonFont(font(), false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(refresh_, &QAbstractButton::clicked, this, [this] { model_.Refresh(); });
    connect(allRetry_, &QAbstractButton::clicked, this, [this] { model_.RetryAll(); });

    // The ids are given in list order, so each table's object name tells which list it shows.
    const int ids[3] = {kIdRunning, kIdSucceeded, kIdFailed};
    for (int list = 0; list < 3; ++list) {
        tables_[list] = new TransferTableModel(model_, list, this);
        auto* view = new QTableView(this);
        view->setObjectName(QString::number(ids[list]));
        view->setModel(tables_[list]);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Only the failed list allows more than one selected row, so its Delete menu entry can act
        // on several rows at once.
        view->setSelectionMode(list == TransferListModel::Failed ? QAbstractItemView::ExtendedSelection
                                                                  : QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setWordWrap(false);
        // Eliding in the middle keeps both the start of a long name and its extension in view.
        view->setTextElideMode(Qt::ElideMiddle);
        view->setIconSize(QSize(20, 20));
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(26);
        view->horizontalHeader()->setStretchLastSection(false);
        // Column 0 takes whatever width is left; every other column is sized in FitColumns.
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionsClickable(false);
        lists_[list] = view;
    }
    QTableView* failed = lists_[TransferListModel::Failed];
    connect(failed, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) model_.FailedCellClicked(index.row(), index.column());
    });
    failed->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(failed, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowFailedMenu(pos); });

    resize(kWidth, kHeight);
    setMinimumSize(640, 360);
    // The first tab is chosen and the texts are set before Open, so the model starts with a
    // selected tab and every widget the view methods touch already exists.
    SelectTab(0);
    TitlesChanged();  // titled from the start; the first snapshot follows
    model_.Open();
}

CTransferListDlg::~CTransferListDlg() {
    // The model is closed first, so it stops calling the view before the widgets go.
    model_.Close();
    // The lists and their tables read the model: they go before it.
    for (QTableView* view : lists_) delete view;
    // This deletion is done by hand because QObject children are deleted only in the base
    // destructor, which runs after the model_ member is already destroyed.
    for (TransferTableModel* table : tables_) delete table;
}

void CTransferListDlg::SelectTab(int tab) {
    // setCurrentIndex emits currentChanged, which calls SelectTab again with the same tab; this
    // test stops the recursion there.
    if (tabs_->currentIndex() != tab) tabs_->setCurrentIndex(tab);  // comes back here
    for (int list = 0; list < 3; ++list) lists_[list]->setVisible(list == tab);
    // All retry only makes sense on the failed tab.
    allRetry_->setVisible(tab == TransferListModel::Failed);
    model_.SelectTab(tab);
}

QString CTransferListDlg::CounterText() const { return counter_->text(); }

// The tab bar runs across the top, the band sits below it, and the tables fill the rest. The
// band's height is 54/902 of the width but at least the button height plus 16: at 902 wide with a
// 30-pixel button that gives max(54, 46) = 54.
void CTransferListDlg::LayOut() {
    const int w = width();
    const int h = height();
    const int tabHeight = tabs_->sizeHint().height();
    tabs_->setGeometry(0, 0, w, tabHeight);
    const int bandHeight = std::max(w * 54 / kWidth, refresh_->height() + 16);
    band_->setGeometry(0, tabHeight, w, bandHeight);
    // Refresh sits 20 pixels from the right edge and is centred in the band; All retry sits 20
    // pixels left of it and is placed even while it is hidden.
    refresh_->move(w - 20 - refresh_->width(), (bandHeight - refresh_->height()) / 2);
    allRetry_->move(refresh_->x() - 20 - allRetry_->width(), refresh_->y());
    // At a height of 560 the scaled part is 560 * 20 / 601 = 18, so the font height plus 4 wins
    // whenever it is larger.
    const int counterHeight = std::max(fontMetrics().height() + 4, h * 20 / 601);
    counter_->setGeometry(20, (bandHeight - counterHeight) / 2, std::max(w * 300 / kWidth, allRetry_->x() - 40),
                          counterHeight);
    // All three tables share one rectangle, and SelectTab shows only one of them; the height is
    // clamped at 0 for very short windows.
    for (QTableView* view : lists_) view->setGeometry(0, tabHeight + bandHeight, w, std::max(0, h - tabHeight - bandHeight));
}

void CTransferListDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void CTransferListDlg::keyPressEvent(QKeyEvent* event) {
    // Return and Enter are swallowed, so QDialog never turns them into a press of a default push
    // button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTransferListDlg::ShowFailedMenu(const QPoint& pos) {
    QTableView* failed = lists_[TransferListModel::Failed];
    const QModelIndex index = failed->indexAt(pos);
    // A right click outside any row shows no menu.
    if (!index.isValid()) return;
    QMenu menu(this);
    QAction* remove = menu.addAction(Q(model_.ButtonText("Delete")));
    remove->setObjectName(QString::number(kIdMenuDelete));
    // exec blocks until the menu closes; dismissing it, or choosing anything other than Delete,
    // does nothing.
    if (menu.exec(failed->viewport()->mapToGlobal(pos)) != remove) return;
    std::vector<int> rows;
    // Every selected row is deleted, not only the row that was clicked.
    for (const QModelIndex& selected : failed->selectionModel()->selectedRows()) rows.push_back(selected.row());
    model_.DeleteFailed(rows);
}

// ---- TransferListView ---------------------------------------------------------------------------

void CTransferListDlg::Post(std::function<void()> work) {
    // The work runs later from this dialog's event loop, in the dialog's thread, whatever thread
    // calls Post.
    QMetaObject::invokeMethod(this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void CTransferListDlg::ListChanged(int list) { tables_[list]->Reset(); }

void CTransferListDlg::InsertRows(int list, int first, int count, const std::function<void()>& change) {
    tables_[list]->Insert(first, count, change);
}

void CTransferListDlg::RemoveRows(int list, int first, int count, const std::function<void()>& change) {
    tables_[list]->Remove(first, count, change);
}

void CTransferListDlg::RowChanged(int list, int row) { tables_[list]->RowChanged(row); }

void CTransferListDlg::CountersChanged() { counter_->setText(Q(model_.CounterText())); }

void CTransferListDlg::FitColumns() {
    // The widths of a 902-pixel window, never narrower than the heading and the widest
    // usual content in the language in force.
    const QFontMetrics metrics(lists_[0]->font());
    // ColumnWidthFor gives the width needed for the widest of the given texts in the list's font.
    auto need = [&](std::initializer_list<std::string> texts) { return client_ui::ColumnWidthFor(metrics, texts); };
    auto text = [&](const char* key) { return model_.ButtonText(key); };
    for (int list = 0; list < 3; ++list) {
        const bool running = list == TransferListModel::Running;
        const int* weights = running ? TransferListModel::kRunningWeights : TransferListModel::kFinishedWeights;
        auto heading = [&](int column) { return model_.Heading(list, column); };
        // wanted[0] stays 0 because column 0 stretches; wanted must hold one entry for every
        // column up to the ColumnCount the loop uses.
        std::vector<int> wanted = {0, need({heading(1), "1023.99 MB"})};
        wanted.push_back(running ? need({heading(2), "100.00%", text("Waitting")})
                                 : need({heading(2), "2024-12-31 23:59:59"}));
        wanted.push_back(need({heading(3), text("Upload"), text("Download")}));
        wanted.push_back(need({heading(4), text("Transfer"), text("Edit"), text("Preview")}));
        if (!running) wanted.push_back(need({heading(5), text("Success"), text("Fail"), text("Cancel")}));
        if (list == TransferListModel::Failed) {
            wanted.push_back(need({heading(6), text("Retry")}));
            // The reason may be long: the column holds its heading, its tip the whole text.
            wanted.push_back(need({heading(7)}) + 24);
        }
        // Because kWidth is 902, kWidth * weights[column] / 902 is just the weight; the scaled
        // width wins unless the text needs more.
        for (int column = 1; column < model_.ColumnCount(list); ++column)
            lists_[list]->horizontalHeader()->resizeSection(
                column, std::max(kWidth * weights[column] / 902, wanted[static_cast<std::size_t>(column)]));
    }
}

// Runs when the language changes. Headings are refreshed before FitColumns because the widths
// depend on them, and LayOut comes last because the new tab texts can change the tab bar's height.
void CTransferListDlg::TitlesChanged() {
    setWindowTitle(Q(model_.Caption()));
    for (int tab = 0; tab < 3; ++tab) tabs_->setTabText(tab, Q(model_.TabText(tab)));
    refresh_->setText(Q(model_.ButtonText("Refresh")));
    allRetry_->setText(Q(model_.ButtonText("All retry")));
    for (TransferTableModel* table : tables_) table->HeadingsChanged();
    FitColumns();
    CountersChanged();
    LayOut();
}
