/*
 * Builds a Qt file-browser window: a seven-column table of cloud rows with a check box in each
 * row, a header whose check box acts on all rows, two bitmap bands of buttons, a path label and a
 * warning status line. BrowserTableModel reads every cell from CloudBrowserModel when asked. The
 * window forwards clicks, key presses, drops and selection changes to that model, and the model
 * answers through the CloudBrowserView methods (RowsReset, ButtonsChanged, ShowStatus and the
 * rest) to refresh widgets. Row checks and the view's selection are kept in step in both
 * directions, and syncingSelection_ stops one sync from echoing back. LayOut places every child by
 * hand, on each resize and whenever the status line or the empty-bin button changes visibility.
 */
#include "client/ui/qt/MainDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QUrl>

#include "client/ui/qt/ClientResources.h"
#include "client/ui/qt/DialogInputText.h"
#include "client/ui/qt/DialogLayout.h"
#include "client/ui/qt/FolderFileSelectDialog.h"
#include "client/ui/qt/ListColumns.h"

namespace {

// Converts text from the model and services into QString; fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Resource ids of the two background bitmaps painted across the top. Their heights also set
// topBand_ and secondBand_ in the constructor.
constexpr int kBitmapTopBand = 150;
constexpr int kBitmapSecondBand = 151;
// Horizontal offset in pixels at which DrawText starts a button's caption.
constexpr int kTextIndent = 36;

// The four bitmaps of each button (normal, pressed, hover, disabled).
struct ButtonBitmaps {
    // id is a CMainDlg button id; the other four are bitmap resource ids, passed in this order to
    // SetBitmapIds.
    int id, normal, pressed, hover, disabled;
};
// SetButtonBitmaps searches this table linearly. A button id missing here gets no bitmaps and
// keeps its default size.
constexpr ButtonBitmaps kBitmaps[] = {
    {CMainDlg::kIdNewFolder, 153, 152, 155, 154},     {CMainDlg::kIdUpload, 157, 156, 159, 158},
    {CMainDlg::kIdDownload, 161, 160, 163, 162},      {CMainDlg::kIdDelete, 165, 164, 167, 166},
    {CMainDlg::kIdRestore, 268, 267, 270, 269},       {CMainDlg::kIdRename, 169, 168, 171, 170},
    {CMainDlg::kIdEdit, 173, 172, 175, 174},          {CMainDlg::kIdTransferList, 182, 181, 184, 183},
    {CMainDlg::kIdEmptyBin, 272, 271, 274, 273},      {CMainDlg::kIdUpFolder, 186, 185, 188, 187},
    {CMainDlg::kIdRoot, 194, 193, 196, 195},          {CMainDlg::kIdRefresh, 190, 189, 192, 191},
};
// Used instead of the kIdEdit entry while editShowsPreview_ is set, so the Edit button changes
// pictures without being rebuilt.
constexpr ButtonBitmaps kPreviewBitmaps = {CMainDlg::kIdEdit, 177, 176, 179, 178};

}  // namespace

// ---- table ------------------------------------------------------------------------------------

BrowserTableModel::BrowserTableModel(CloudBrowserModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {}

// A flat table: only the invisible root has children, as a Qt table model requires.
int BrowserTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : model_.RowCount(); }

// Columns run 0 to 6. Column 0 carries the check box, the icon and a tooltip repeating its text;
// column 6 is the one StatusChanged refreshes.
int BrowserTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

QVariant BrowserTableModel::data(const QModelIndex& index, int role) const {
    // Also refuses a row at or past the model's current count, so a view asking before a reset
    // reaches it gets an empty value rather than a bad row.
    if (!index.isValid() || index.row() >= model_.RowCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return Q(model_.CellText(index.row(), index.column()));
        case Qt::CheckStateRole:
            // The check state comes from the model's own checks, not from the view's selection;
            // CMainDlg keeps the two matching.
            if (index.column() == 0) return model_.IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::DecorationRole:
            if (index.column() == 0)
                return client_ui::RowImage(model_.Row(index.row()).IsFolder());
            return {};
        case Qt::TextAlignmentRole:
            // Columns 0 and 6 are left-aligned and columns 1 to 5 right-aligned; headerData below
            // applies the same rule so headings line up with cells.
            return QVariant::fromValue<Qt::Alignment>(
                Qt::AlignVCenter | (index.column() == 0 || index.column() == 6 ? Qt::AlignLeft : Qt::AlignRight));
        case Qt::ToolTipRole:
            if (index.column() == 0) return Q(model_.CellText(index.row(), 0));
            return {};
        default:
            return {};
    }
}

QVariant BrowserTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return Q(model_.Heading(section));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue<Qt::Alignment>(Qt::AlignVCenter |
                                                  (section == 0 || section == 6 ? Qt::AlignLeft : Qt::AlignRight));
    return {};
}

// The model's rows are replaced elsewhere. The empty begin/end pair only tells attached views to
// drop every cached row and index and read again.
void BrowserTableModel::Reset() {
    beginResetModel();
    endResetModel();
}

// Announces rows the model has already added. For example, first 10 and count 5 announce rows 10
// to 14. A zero or negative count returns early, because the last row would fall before the first.
void BrowserTableModel::Appended(int first, int count) {
    if (count <= 0) return;
    beginInsertRows({}, first, first + count - 1);
    endInsertRows();
}

// A notice for a row outside the model's current range emits nothing.
void BrowserTableModel::RowChanged(int row, int firstColumn, int lastColumn) {
    if (row < 0 || row >= model_.RowCount()) return;
    emit dataChanged(index(row, firstColumn), index(row, lastColumn));
}

void BrowserTableModel::HeadingsChanged() { emit headerDataChanged(Qt::Horizontal, 0, 6); }

// ---- header with its check box ------------------------------------------------------------------

CheckHeader::CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Sections must be clickable so presses reach mousePressEvent's check-box test.
    setSectionsClickable(true);
    setHighlightSections(false);
}

// Repaints only on a real change. paintSection draws the box from checked_, not from any model
// data.
void CheckHeader::SetChecked(bool checked) {
    if (checked_ == checked) return;
    checked_ = checked;
    viewport()->update();
}

// A square of the style's indicator size, 4 pixels in from the section's left edge and centred
// vertically. Painting and hit-testing share it, so a click lands where the box is drawn.
QRect CheckHeader::BoxRect(const QRect& section) const {
    const int size = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    return QRect(section.left() + 4, section.center().y() - size / 2, size, size);
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section, then its heading right of the box.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = 0;
    // The heading text is read from the model directly because the label is drawn separately from
    // the section background.
    option.text = model() ? model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.position = QStyleOptionHeader::Beginning;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    QStyleOptionHeader label = option;
    // The label starts 6 pixels right of the box. With the section at x 0 and a 13-pixel
    // indicator, the box spans 4 to 16, so the left edge moves by 16 + 6 − 0 and the label starts
    // at 22.
    label.rect = rect.adjusted(BoxRect(rect).right() + 6 - rect.left(), 0, 0, 0);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    painter->restore();
    // The box is drawn after restore, on top of the section and label.
    QStyleOptionButton box;
    box.rect = BoxRect(rect);
    box.state = QStyle::State_Enabled | (checked_ ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

void CheckHeader::mousePressEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->position().toPoint());
    if (section == 0 && event->button() == Qt::LeftButton) {
        // Rebuilds section 0's rect in viewport coordinates, the same rect paintSection receives,
        // so BoxRect matches what was drawn. The hit area is then widened by 3 pixels on every
        // side.
        const QRect rect(sectionViewportPosition(0), 0, sectionSize(0), height());
        if (BoxRect(rect).adjusted(-3, -3, 3, 3).contains(event->position().toPoint())) {
            // The press returns here even with no callback set, so Qt's header handling never sees
            // it.
            if (onCheckClicked) onCheckClicked();
            return;
        }
    }
    // The list does not sort: other clicks on the header do nothing more than Qt's own.
    QHeaderView::mousePressEvent(event);
}

// ---- list ---------------------------------------------------------------------------------------

bool BrowserListView::OnCheckBox(const QPoint& pos) const {
    // A cell counts as a check-box hit only in column 0.
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != 0) return false;
    const QRect cell = visualRect(index);
    const int size = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    // The leftmost indicator width plus 8 pixels counts as the box. With a 13-pixel indicator, x
    // below cell left + 21 is a hit.
    return pos.x() < cell.left() + size + 8;
}

void BrowserListView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && OnCheckBox(pos)) {
        // Toggles the whole row without clearing the other rows, as a check box would. The
        // window's selectionChanged handler then passes the change to the model.
        selectionModel()->select(indexAt(pos), QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        // The matching release is dropped as well, so QTableView never receives half a click.
        swallowRelease_ = true;
        return;
    }
    swallowRelease_ = false;
    QTableView::mousePressEvent(event);
}

void BrowserListView::mouseReleaseEvent(QMouseEvent* event) {
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void BrowserListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A quick second click on a check box toggles it again rather than opening the row.
    if (event->button() == Qt::LeftButton && OnCheckBox(event->position().toPoint())) {
        // Handled as one more press, so swallowRelease_ is set and the following release is
        // dropped too.
        mousePressEvent(event);
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

// ---- buttons ------------------------------------------------------------------------------------

BrowserButton::BrowserButton(QWidget* parent, int id, bool showText) : CBitButtonNL(parent) {
    setObjectName(QString::number(id));
    SetShowText(showText, false);
    // The 1,1 shift of the pressed bitmap matches the translate(1, 1) DrawText applies to the
    // caption while the button is down.
    SetPressedShift(true, 1, 1, false);
    SetTextColors(QColor(0x22, 0x2b, 0x36), QColor(0x10, 0x4a, 0x8c), false);
    setFocusPolicy(Qt::NoFocus);
}

void BrowserButton::DrawText(QPainter& painter) {
    // Buttons built without text, such as those in the second band before captions arrive, draw no
    // caption.
    if (text().isEmpty()) return;
    QRect area = rect().adjusted(kTextIndent, 0, -4, 0);
    if (isDown()) area.translate(1, 1);
    painter.setFont(font());
    // A disabled button draws its caption in a fixed grey instead of the state colours set in the
    // constructor.
    painter.setPen(isEnabled() ? CurrentTextColor() : QColor(0x9a, 0xa3, 0xad));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- window -------------------------------------------------------------------------------------

CMainDlg::CMainDlg(ClientServices& services, std::function<void()> openTransferList, QWidget* parent,
                   std::function<void()> openLogin)
    : QDialog(parent),
      services_(services),
      openTransferList_(std::move(openTransferList)),
      openLogin_(std::move(openLogin)),
      model_(services, *this) {
    setObjectName(QString::number(kTemplateId));
    setWindowIcon(client_ui::Icon(client_ui::kIconClient));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setFont(client_ui::ClientFont());
    setAcceptDrops(true);
    setSizeGripEnabled(true);

    // Band heights follow the bitmaps but never drop below 38 and 34 pixels, so a tiny or missing
    // bitmap still leaves room for the buttons.
    topBand_ = std::max(client_ui::Bitmap(kBitmapTopBand).height(), 38);
    secondBand_ = std::max(client_ui::Bitmap(kBitmapSecondBand).height(), 34);

    table_ = new BrowserTableModel(model_, this);
    list_ = new BrowserListView(this);
    list_->setObjectName(QString::number(kIdList));
    // The custom header is installed before setModel so it is the header the model attaches to.
    header_ = new CheckHeader(list_);
    list_->setHorizontalHeader(header_);
    list_->setModel(table_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setIconSize(QSize(20, 20));
    // Cells are never edited in place; renaming goes through the model's Rename.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(26);
    // With drops off on the list, drags over it reach the window's dragEnterEvent and dropEvent.
    list_->setAcceptDrops(false);
    header_->setStretchLastSection(false);
    // Only column 0 stretches; FitColumns sets the fixed widths of columns 1 to 6.
    header_->setSectionResizeMode(0, QHeaderView::Stretch);
    header_->setMinimumSectionSize(30);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header only informs the model. The box's new state comes back through RowChecksChanged.
    header_->onCheckClicked = [this] { model_.HeaderCheckClicked(); };
    // The filter lets Enter and paste typed while the list has focus go through HandleKey before
    // QTableView uses them.
    list_->installEventFilter(this);
    // A double click on a check box never reaches here, because mouseDoubleClickEvent turns it
    // into another toggle without calling the base class.
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) model_.ActivateRow(index.row());
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                OnSelectionChanged(selected, deselected);
            });

    path_ = new QLabel(this);
    path_->setObjectName(QString::number(kIdPath));
    // Plain text, so a path containing markup-like characters shows exactly as written.
    path_->setTextFormat(Qt::PlainText);

    // The status line under the list, shown while the last server action failed.
    status_ = new QWidget(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setAutoFillBackground(true);
    QPalette statusPalette = status_->palette();
    statusPalette.setColor(QPalette::Window, QColor(0xfd, 0xf3, 0xe1));
    statusPalette.setColor(QPalette::WindowText, QColor(0x5c, 0x3b, 0x00));
    status_->setPalette(statusPalette);
    auto* statusIcon = new QLabel(status_);
    statusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    statusText_ = new QLabel(status_);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLogin_ = new QPushButton(status_);
    statusLogin_->setObjectName(QStringLiteral("statusLogin"));
    statusLogin_->setAutoDefault(false);
    statusLogin_->setFocusPolicy(Qt::NoFocus);
    connect(statusLogin_, &QPushButton::clicked, this, [this] {
        // Posted so the login window opens only after this click handler has returned.
        if (openLogin_) Post(openLogin_);
    });
    auto* statusLayout = new QHBoxLayout(status_);
    statusLayout->setContentsMargins(10, 4, 10, 4);
    statusLayout->addWidget(statusIcon);
    statusLayout->addWidget(statusText_, 1);
    statusLayout->addWidget(statusLogin_);
    // Stays hidden until ShowStatus receives non-empty text.
    status_->hide();

    // The third argument is a caption key. TitlesChanged later sets the visible captions and
    // tooltips from it.
    MakeButton(kIdNewFolder, true, "New", [this] { model_.NewFolder(); });
    MakeButton(kIdUpload, true, "Upload", [this] { model_.Upload(); });
    MakeButton(kIdDownload, true, "Download", [this] { model_.Download(); });
    MakeButton(kIdEdit, true, "Edit", [this] { model_.Edit(); });
    MakeButton(kIdRename, true, "Rename", [this] { model_.Rename(); });
    MakeButton(kIdDelete, true, "Delete", [this] { model_.Delete(); });
    MakeButton(kIdRestore, true, "Restore", [this] { model_.Restore(); });
    MakeButton(kIdTransferList, true, "Transfer List", [this] { model_.TransferList(); });
    MakeButton(kIdEmptyBin, true, "Empty Recycle Bin", [this] { model_.EmptyRecycleBin(); });
    MakeButton(kIdUpFolder, false, "Up Folder", [this] { model_.GoUp(); });
    MakeButton(kIdRefresh, false, "Refresh", [this] { model_.PostRefresh(); });
    MakeButton(kIdRoot, false, "Root", [this] { model_.GoRoot(); });

    // Fires once per ArmRefreshTimer call.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { model_.OnRefreshTimer(); });

    // The size at opening is also the smallest the window can be made.
    resize(960, 620);
    // initialWidth_ is the base against which FitColumns and LayOut scale from a 902-pixel design.
    initialWidth_ = 960;
    setMinimumSize(960, 620);
    LayOut();
    // Called last, once every widget that the view callbacks touch exists.
    model_.Open();
}

CMainDlg::~CMainDlg() {
    // The model is closed and the timer stopped before the widgets they call back into are
    // deleted.
    model_.Close();
    refreshTimer_.stop();
    // The list and its table read the model: they go before it.
    delete list_;
    delete table_;
}

// Unlike buttons_[id] elsewhere, find does not insert an entry, so an unknown id simply gives
// nullptr.
CBitButtonNL* CMainDlg::Button(int id) const {
    const auto it = buttons_.find(id);
    return it != buttons_.end() ? it->second : nullptr;
}

QString CMainDlg::PathLabelText() const { return path_->text(); }

// Returns an empty string while the status line is hidden, whatever text it last held.
QString CMainDlg::StatusText() const { return status_->isVisibleTo(this) ? statusText_->text() : QString(); }

BrowserButton* CMainDlg::MakeButton(int id, bool showText, const char* key, std::function<void()> action) {
    auto* button = new BrowserButton(this, id, showText);
    SetButtonBitmaps(button, id);
    button->SetButtonFont(font(), false);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_[id] = button;
    // Stores the pointer itself; every caller passes a string literal, which lasts for the whole
    // program.
    captionKeys_[id] = key;
    return button;
}

void CMainDlg::SetButtonBitmaps(BrowserButton* button, int id) {
    for (const ButtonBitmaps& b : kBitmaps) {
        if (b.id != id) continue;
        // Only the Edit button has an alternative bitmap set, chosen from editShowsPreview_.
        const ButtonBitmaps& use = id == kIdEdit && editShowsPreview_ ? kPreviewBitmaps : b;
        button->SetBitmapIds(use.normal, use.pressed, use.hover, use.disabled);
        // LayOut relies on the size set here to centre and space the buttons.
        button->SizeToBitmap();
        return;
    }
}

void CMainDlg::LayOut() {
    const int w = width();
    const int h = height();
    // isVisibleTo is used so the layout is correct even before the window is shown; a hidden
    // status line takes no height.
    const int statusHeight = status_->isVisibleTo(this) ? status_->sizeHint().height() : 0;
    const int listTop = topBand_ + secondBand_;
    list_->setGeometry(0, listTop, w, std::max(0, h - listTop - statusHeight));
    status_->setGeometry(0, h - statusHeight, w, statusHeight);

    // Top row: buttons start at x 11 with 2-pixel gaps and are centred in topBand_. Transfer List
    // is pinned 10 pixels from the right edge.
    int x = 11;
    for (int id : {kIdNewFolder, kIdUpload, kIdDownload, kIdEdit, kIdRename, kIdDelete, kIdRestore}) {
        BrowserButton* b = buttons_[id];
        b->move(x, (topBand_ - b->height()) / 2);
        x += b->width() + 2;
    }
    BrowserButton* transfer = buttons_[kIdTransferList];
    transfer->move(w - 10 - transfer->width(), (topBand_ - transfer->height()) / 2);

    const int band = topBand_;
    int left = 12;
    // The three navigation buttons step a fixed 36 pixels apart, whatever their widths, at x 12,
    // 48 and 84.
    for (int id : {kIdUpFolder, kIdRefresh, kIdRoot}) {
        BrowserButton* b = buttons_[id];
        b->move(left, band + (secondBand_ - b->height()) / 2);
        left += 36;
    }
    BrowserButton* empty = buttons_[kIdEmptyBin];
    empty->move(w - 10 - empty->width(), band + (secondBand_ - empty->height()) / 2);
    // At least the font height plus 4. With initialWidth_ 960, the scaled floor is 960 * 20 / 902
    // = 21 in integer arithmetic.
    const int pathHeight = std::max(fontMetrics().height() + 4, initialWidth_ * 20 / 902);
    // The path starts at 128, right of the navigation buttons, and ends 10 pixels before the
    // empty-bin button when it is shown, otherwise 10 pixels from the window's edge.
    const int pathRight = empty->isVisible() ? empty->x() - 10 : w - 10;
    path_->setGeometry(128, band + (secondBand_ - pathHeight) / 2, std::max(0, pathRight - 128), pathHeight);
}

void CMainDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Both band bitmaps are requested at the window's width and drawn stretched across it,
    // smoothed.
    painter.drawPixmap(QRect(0, 0, width(), topBand_), client_ui::Bitmap(kBitmapTopBand, QSize(width(), topBand_)));
    painter.drawPixmap(QRect(0, topBand_, width(), secondBand_),
                       client_ui::Bitmap(kBitmapSecondBand, QSize(width(), secondBand_)));
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    model_.Close();
    QDialog::closeEvent(event);
}

// ---- keys, drop and paste -----------------------------------------------------------------------

bool CMainDlg::HandleKey(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // Enter never closes the window
        return true;
    }
    // Accepts both the platform's paste sequence and an explicit Ctrl+V.
    if (event->matches(QKeySequence::Paste) ||
        (event->key() == Qt::Key_V && (event->modifiers() & Qt::ControlModifier))) {
        event->accept();
        // One upload per press: the key's auto-repeat does not paste again.
        if (!event->isAutoRepeat()) {
            // Only local file URLs on the clipboard are uploaded; text or remote links paste
            // nothing.
            const std::vector<std::string> paths = LocalPaths(QApplication::clipboard()->mimeData());
            if (!paths.empty()) model_.UploadLocalPaths(paths);
        }
        return true;
    }
    return false;
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event)) QDialog::keyPressEvent(event);
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the list are intercepted; unhandled keys continue to the list as usual.
    if (watched == list_ && event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

std::vector<std::string> CMainDlg::LocalPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    // Non-local URLs and empty paths are skipped. A drop carrying one web link and one file URL
    // gives a single path.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without local files is not accepted, so no drop cursor is shown for it.
    if (!LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = LocalPaths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    model_.UploadLocalPaths(paths);
}

// ---- selection and checks -----------------------------------------------------------------------

void CMainDlg::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Skips the signals caused by SyncSelectionToChecks, which would otherwise send the model its
    // own checks back.
    if (syncingSelection_) return;
    // A row selection includes all seven cells, so keeping only the column-0 cells reports each
    // row once.
    auto rows = [](const QItemSelection& selection) {
        std::vector<int> out;
        for (const QModelIndex& index : selection.indexes())
            if (index.column() == 0) out.push_back(index.row());
        return out;
    };
    model_.SelectionChanged(rows(selected), rows(deselected));
}

void CMainDlg::SyncSelectionToChecks() {
    QItemSelectionModel* selection = list_->selectionModel();
    QItemSelection wanted;
    // Each checked row is selected over columns 0 to 6, matching what row selection produces.
    for (int row : model_.CheckedRows()) wanted.select(table_->index(row, 0), table_->index(row, 6));
    syncingSelection_ = true;
    // ClearAndSelect replaces the whole selection with exactly the checked rows.
    selection->select(wanted, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// ---- CloudBrowserView ---------------------------------------------------------------------------

void CMainDlg::Post(std::function<void()> work) {
    // Queued on this window's thread; dropped when the window is gone.
    QMetaObject::invokeMethod(this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void CMainDlg::RowsReset() {
    table_->Reset();
    // After a reset, the selection is rebuilt from the checks before RowChecksChanged repaints
    // them.
    SyncSelectionToChecks();
    RowChecksChanged();
}

void CMainDlg::RowsAppended(int first, int count) {
    table_->Appended(first, count);
    header_->SetChecked(model_.AllChecked());
}

void CMainDlg::RowChecksChanged() {
    // The selection matches when it has as many rows as there are checks and every selected row is
    // checked. Three checked rows with rows 1, 2 and 5 selected match only if all three are
    // checked.
    const bool selectionMatches = [&] {
        const QModelIndexList selected = list_->selectionModel()->selectedRows();
        if (selected.size() != static_cast<int>(model_.CheckedRows().size())) return false;
        for (const QModelIndex& index : selected)
            if (!model_.IsChecked(index.row())) return false;
        return true;
    }();
    // Syncs only on a mismatch, so an unchanged selection emits no extra selectionChanged signals.
    if (!selectionMatches) SyncSelectionToChecks();
    // Column 0 of every row is repainted, since a header click can change checks anywhere in the
    // list.
    if (model_.RowCount() > 0) emit table_->dataChanged(table_->index(0, 0), table_->index(model_.RowCount() - 1, 0));
    header_->SetChecked(model_.AllChecked());
}

void CMainDlg::StatusChanged(int row) { table_->RowChanged(row, 6, 6); }

void CMainDlg::ButtonsChanged() {
    const BrowserButtons& b = model_.Buttons();
    buttons_[kIdNewFolder]->setEnabled(b.newFolder);
    buttons_[kIdUpload]->setEnabled(b.upload);
    buttons_[kIdDownload]->setEnabled(b.download);
    buttons_[kIdDelete]->setEnabled(b.remove);
    buttons_[kIdRestore]->setEnabled(b.restore);
    buttons_[kIdRename]->setEnabled(b.rename);
    BrowserButton* edit = buttons_[kIdEdit];
    // Bitmaps are reloaded only when the Edit button switches between edit and preview.
    if (editShowsPreview_ != b.editIsPreview) {
        editShowsPreview_ = b.editIsPreview;
        SetButtonBitmaps(edit, kIdEdit);
    }
    edit->setText(Q(b.editCaption));
    edit->setEnabled(b.edit);
    BrowserButton* empty = buttons_[kIdEmptyBin];
    // Relaid out only when visibility flips, because the path label's width depends on the
    // empty-bin button.
    const bool wasVisible = empty->isVisibleTo(this);
    empty->setVisible(b.emptyBinVisible);
    empty->setEnabled(b.emptyBinEnabled);
    if (wasVisible != b.emptyBinVisible) LayOut();
}

void CMainDlg::PathChanged() {
    path_->setText(Q(model_.PathText()));
    path_->setToolTip(path_->text());
}

void CMainDlg::TitlesChanged() {
    setWindowTitle(Q(model_.Caption()));
    table_->HeadingsChanged();
    for (auto& [id, button] : buttons_) {
        const QString caption = Q(model_.ButtonCaption(captionKeys_[id]));
        // The Edit caption comes from editCaption in ButtonsChanged, so only its tooltip is set
        // here.
        if (id != kIdEdit) button->setText(caption);
        button->setToolTip(caption);
    }
    statusLogin_->setText(Q(services_.Text("Log in again")));
    PathChanged();
    FitColumns();
    // Repaints every cell, because displayed texts may depend on the language.
    if (model_.RowCount() > 0) emit table_->dataChanged(table_->index(0, 0), table_->index(model_.RowCount() - 1, 6));
}

void CMainDlg::FitColumns() {
    // The widths of a 902-pixel window scaled to this one, and never narrower than the
    // heading and the widest usual content in the language in force.
    const QFontMetrics metrics(list_->font());
    // need returns the column width required by the widest of the given texts in the list's font.
    auto need = [&](std::initializer_list<std::string> texts) { return client_ui::ColumnWidthFor(metrics, texts); };
    auto text = [&](const char* key) { return services_.Text(key); };
    // Column 0 stays 0 because it stretches and the loop starts at 1. The other entries are sample
    // contents sized against each heading.
    const int wanted[7] = {
        0,
        need({model_.Heading(1), "10.10"}),
        need({model_.Heading(2), text("Edit"), text("Preview"), text("No permission")}),
        need({model_.Heading(3), "1023.99 MB"}),
        need({model_.Heading(4), "Anna Berger"}),
        need({model_.Heading(5), "2024-12-31 23:59:59"}),
        need({text("Downloading") + " 100.00%", text("Previewing")}),
    };
    // For example, a weight of 100 in a 960-pixel window gives 96000 / 902 = 106 pixels, unless
    // the wanted width is larger.
    for (int column = 1; column < 7; ++column)
        header_->resizeSection(column,
                               std::max(initialWidth_ * CloudBrowserModel::kColumnWeights[column] / 902, wanted[column]));
}

void CMainDlg::ArmRefreshTimer(std::chrono::milliseconds interval) {
    // Capped at one hour, which also keeps the count within int range for QTimer::start; a
    // two-hour interval waits 3600000 ms.
    refreshTimer_.start(static_cast<int>(std::min<std::int64_t>(interval.count(), 3600000)));
}

void CMainDlg::DisarmRefreshTimer() { refreshTimer_.stop(); }

void CMainDlg::ShowStatus(const std::string& text, bool offerLogin) {
    statusText_->setText(Q(text));
    statusText_->setToolTip(statusText_->text());
    // The login button appears only when the caller asks for it and a login callback exists.
    statusLogin_->setVisible(offerLogin && openLogin_ != nullptr);
    status_->setVisible(!text.empty());
    // Relays out so the list gives up or regains the status line's height.
    LayOut();
}

void CMainDlg::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::Information, Q(model_.Caption()), Q(text), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(Q(services_.Text("OK")));
    box.setWindowModality(Qt::WindowModal);  // the tray and the other windows answer
    box.exec();
}

bool CMainDlg::Confirm(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel, this);
    box.button(QMessageBox::Ok)->setText(Q(services_.Text("OK")));
    box.button(QMessageBox::Cancel)->setText(Q(services_.Text("Cancel")));
    // Cancel is the default, so pressing Enter does not confirm.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::WindowModal);  // the tray and the other windows answer
    return box.exec() == QMessageBox::Ok;
}

std::optional<std::string> CMainDlg::InputText(const TextInputRequest& request) {
    CDialogInputText dialog(this);
    dialog.caption = Q(request.caption);
    dialog.prompt = Q(request.prompt);
    dialog.okText = Q(request.okText);
    dialog.cancelText = Q(request.cancelText);
    dialog.resetText = Q(request.resetText);
    dialog.initialText = Q(request.initialText);
    // Any result other than OK, including closing the dialog, gives no text.
    if (dialog.exec() != CDialogInputText::kResultOk) return std::nullopt;
    return dialog.GetText().toStdString();
}

std::optional<LocalPick> CMainDlg::PickLocal(const PickerRequest& request) {
    CFolderFileSelectDialog picker(this, Q(request.title), Q(request.filter), !request.folderOnly);
    if (request.folderOnly) {
        picker.setFileMode(QFileDialog::Directory);
        picker.setOption(QFileDialog::ShowDirsOnly, true);
    }
    picker.SetTexts(Q(request.nameLabel), Q(request.okText));
    picker.SetRefusalText(Q(request.refusalText));
    QString start = Q(request.initialFolder);
    // With no start folder, a download picker opens at the remembered download folder and any
    // other picker opens at the home folder.
    if (start.isEmpty()) start = request.folderOnly ? Q(DownloadPickerFolder()) : QDir::homePath();
    picker.setDirectory(start);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    // NothingChosen is carried along so the caller can tell an acceptance with no selection apart
    // from a choice.
    LocalPick pick{picker.SelectedPaths(), picker.NothingChosen()};
    if (request.folderOnly) {
        // A download goes into a folder only.
        if (pick.paths.size() != 1 || !QFileInfo(Q(pick.paths.front())).isDir()) pick.paths.clear();
        else RememberDownloadFolder(pick.paths.front());
    }
    return pick;
}

void CMainDlg::OpenTransferList() {
    // Posted so the transfer list opens after the current handler returns.
    if (openTransferList_) Post(openTransferList_);
}
