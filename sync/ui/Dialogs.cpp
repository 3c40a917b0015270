#include "sync/ui/Dialogs.h"

#include <QFontMetrics>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <memory>

#include "sync/ui/LanguageIni.h"
#include "sync/ui/Resources.h"

using orvane_ui::DialogUnits;
using orvane_ui::IconById;
using orvane_ui::PixmapById;
using orvane_ui::Place;
using orvane_ui::TemplateFont;
using orvane_ui::Tr;

BitmapDialog::BitmapDialog(int bitmapId, QWidget* parent) : QDialog(parent), bitmapId_(bitmapId) {
    setWindowIcon(IconById(128));
}

void BitmapDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize base = pictureSize_.isValid() ? pictureSize_.boundedTo(size()) : size();
    const QPixmap bitmap = PixmapById(bitmapId_, base);
    if (bitmap.isNull()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    const int wider = width() - base.width();
    const int lower = height() - base.height();
    // The row repeated downwards: below the icon, above the stripe along the bottom edge.
    const int cut = base.height() * 3 / 5;
    const auto band = [&](int sourceY, int sourceHeight, int y, int h) {
        if (h <= 0 || sourceHeight <= 0) return;
        painter.drawPixmap(QRect(0, y, base.width(), h), bitmap, QRect(0, sourceY, base.width(), sourceHeight));
        if (wider > 0) {
            painter.drawPixmap(QRect(base.width(), y, wider, h), bitmap, QRect(base.width() - 1, sourceY, 1, sourceHeight));
        }
    };
    band(0, cut, 0, cut);
    band(cut, 1, cut, lower);
    band(cut, base.height() - cut, cut + std::max(0, lower), base.height() - cut);
}

// ---------------------------------------------------------------- version box

CBanbenInfo::CBanbenInfo(CLanguageIni& language, const std::string& version, QWidget* parent)
    : BitmapDialog(269, parent) {
    setObjectName(QStringLiteral("267"));
    setFont(TemplateFont(QStringLiteral("微软雅黑"), 8));
    // The title names the program, as an about box does.
    setWindowTitle(Tr(language, u"关于 Nuvet云盘"));
    const DialogUnits du(font());
    setFixedSize(du.Size(246, 164));
    SetPictureSize(size());
    auto* ok = new QPushButton(Tr(language, u"确定"), this);
    Place(ok, du, 1, 168, 146, 43, 17);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(Tr(language, u"取消"), this);
    Place(cancel, du, 2, 8, 81, 50, 14);
    cancel->hide();
    // The product's name in the interface's language on the picture's banner.
    auto* name = new QLabel(Tr(language, u"Nuvet云盘"), this);
    Place(name, du, -1, 59, 12, 180, 24);
    name->setObjectName(QStringLiteral("name"));
    QFont nameFont = TemplateFont(QStringLiteral("微软雅黑"), 17);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // "Version 1.2.3.4"; nothing without a version. The whole width: a translation is longer
    // than the template's field.
    version_ = new QLabel(version.empty() ? QString() : QString::fromStdU16String(language.Format(
                                                             u"版本：%s", {QString::fromStdString(version).toStdU16String()})),
                          this);
    Place(version_, du, 1313, 20, 74, 206, 12);
    version_->setAlignment(Qt::AlignCenter);
    version_->setFont(TemplateFont(QStringLiteral("微软雅黑"), 8.5));
}

QString CBanbenInfo::VersionText() const { return version_->text(); }

// ---------------------------------------------------------------- message box

CDeleteUserInfo::CDeleteUserInfo(CLanguageIni& language, const std::u16string& caption, const std::u16string& text,
                                 int mode, QWidget* parent)
    : BitmapDialog(257, parent), language_(language), mode_(mode) {
    setObjectName(QStringLiteral("255"));
    setFont(TemplateFont(QStringLiteral("微软雅黑"), 9));
    ok_ = new QPushButton(Tr(language, u"确定"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(Tr(language, u"取消"), this);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);  // notices carry addresses and names from outside
    label_->setWordWrap(true);
    label_->setAttribute(Qt::WA_TranslucentBackground);
    if (mode == 1) cancel_->hide();
    setWindowTitle(QString::fromStdU16String(language.GetString(caption)));
    label_->setText(QString::fromStdU16String(language.GetString(text)));
    LayOut();
    connect(ok_, &QPushButton::clicked, this, [this] { done(kIdOk); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kIdCancel); });
}

void CDeleteUserInfo::LayOut() {
    // The template's places first, then room for the text: its longest line unbroken as far
    // as a reasonable width, a margin on the right, and space between the text and the
    // buttons. The box grows to the right and downwards; the buttons keep their place
    // against its lower right corner.
    const DialogUnits du(font());
    setFixedSize(du.Size(182, 77));
    SetPictureSize(size());
    Place(ok_, du, kIdOk, 68, 60, 50, 16);
    Place(cancel_, du, kIdCancel, 123, 60, 50, 16);
    Place(label_, du, -1, 60, 22, 117, 29);
    const QFontMetrics metrics(label_->font());
    int longest = 0;
    for (const QString& line : label_->text().split(QLatin1Char('\n')))
        longest = std::max(longest, metrics.horizontalAdvance(line) + metrics.averageCharWidth());
    const int textWidth = std::clamp(longest, label_->width(), du.X(200));
    const int textHeight = std::max(label_->height(), label_->heightForWidth(textWidth));
    label_->resize(textWidth, textHeight);
    const int wider = std::max(0, label_->x() + textWidth + du.X(9) - width());
    const int lower = std::max(0, label_->y() + textHeight + du.Y(12) - ok_->y());
    // A margin below the buttons too (the template sets them on the bottom edge).
    const int margin = du.Y(7) - (height() - ok_->geometry().bottom() - 1);
    if (wider > 0 || lower > 0 || margin > 0) {
        setFixedSize(width() + wider, height() + lower + std::max(0, margin));
        for (QPushButton* button : {ok_, cancel_}) button->move(button->x() + wider, button->y() + lower);
    }
    if (mode_ == 1) ok_->move(ok_->x() + ok_->width(), ok_->y());
    update();
}

void CDeleteUserInfo::FollowLanguage(std::function<Texts()> texts) {
    texts_ = std::move(texts);
    Retranslate();
}

void CDeleteUserInfo::Retranslate() {
    if (!texts_) return;
    const Texts texts = texts_();
    setWindowTitle(QString::fromStdU16String(texts.caption));
    label_->setText(QString::fromStdU16String(texts.text));
    // A notice's OK and a confirmation's two buttons change language with its text.
    ok_->setText(texts.first.empty() ? Tr(language_, u"确定") : QString::fromStdU16String(texts.first));
    cancel_->setText(texts.second.empty() ? Tr(language_, u"取消") : QString::fromStdU16String(texts.second));
    LayOut();
}

void SetAnswers(CDeleteUserInfo& box, CLanguageIni& language, std::u16string_view first, std::u16string_view second) {
    box.OkButton()->setText(QString::fromStdU16String(language.GetString(first)));
    box.CancelButton()->setText(QString::fromStdU16String(language.GetString(second)));
    box.OkButton()->setDefault(false);
    box.CancelButton()->setDefault(true);
}

int CDeleteUserInfo::exec() {
    const int result = QDialog::exec();
    return result == kIdOk ? kIdOk : kIdCancel;
}

// ---------------------------------------------------------------- update notice

CUpdateDlg::CUpdateDlg(CLanguageIni& language, UpdateCheck check, QWidget* parent)
    : QDialog(parent), language_(language), model_(check.ownVersion, check.site), openPage_(std::move(check.openPage)) {
    setObjectName(QStringLiteral("172"));
    setFont(TemplateFont(QStringLiteral("MS Shell Dlg"), 8));
    setWindowIcon(IconById(128));
    setWindowTitle(Tr(language, u"Nuvet云盘"));
    const DialogUnits du(font());
    setFixedSize(du.Size(316, 180));
    // The labels show the update site's answer: as text, never as markup.
    auto label = [&](int id, int x, int y, int w, int h) {
        auto* l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        Place(l, du, id, x, y, w, h);
        return l;
    };
    // The headline and the version line take the whole width: a translation is longer
    // than the Chinese text the template measured.
    label(1174, 15, 10, 286, 10);
    label(1171, 31, 26, 270, 10);
    label(1173, 136, 26, 78, 8);
    label(1172, 226, 26, 49, 8);
    auto* notes = label(1176, 21, 42, 272, 101);
    notes->setFrameShape(QFrame::StyledPanel);
    notes->setAutoFillBackground(true);
    notes->setBackgroundRole(QPalette::Base);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes->setWordWrap(true);
    notes->setMargin(6);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label(1175, 21, 86, 272, 10)->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(Tr(language, u"立即升级"), this);
    Place(ok, du, 1, 80, 153, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CUpdateDlg::accept);
    auto* later = new QPushButton(this);
    Place(later, du, 2, 186, 153, 50, 14);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    Show();
    if (model_.Current() != UpdateNoticeModel::State::Checking) return;
    if (!check.fetch) {
        TakeVersion(std::string());
        return;
    }
    // The page is read on a thread of its own; the answer comes back through this
    // window's queue, and is dropped when the window has gone meanwhile.
    auto answer = std::make_shared<std::string>();
    QThread* worker =
        QThread::create([answer, fetch = std::move(check.fetch), site = model_.Site()] { *answer = fetch(site); });
    connect(worker, &QThread::finished, this, [this, answer] { TakeVersion(*answer); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void CUpdateDlg::TakeVersion(const std::string& serverVersion) {
    model_.TakeVersion(serverVersion);
    Show();
}

void CUpdateDlg::accept() {
    if (model_.Current() == UpdateNoticeModel::State::Newer && openPage_) openPage_(model_.PageAddress());
}

void CUpdateDlg::Show() {
    findChild<QLabel*>(QStringLiteral("1175"))->setText(Tr(language_, u"正在检查是否有新版本..."));
    findChild<QLabel*>(QStringLiteral("1174"))->setText(QString::fromStdU16String(model_.Headline(language_)));
    findChild<QLabel*>(QStringLiteral("1171"))->setText(QString::fromStdU16String(model_.VersionLine(language_)));
    findChild<QLabel*>(QStringLiteral("1176"))->setText(QString::fromStdU16String(model_.Details(language_)));
    findChild<QPushButton*>(QStringLiteral("2"))
        ->setText(Tr(language_, model_.Current() == UpdateNoticeModel::State::Newer ? u"暂不升级" : u"关闭"));
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setVisible(model_.Visible(child->objectName().toInt()));
    }
}

// ---------------------------------------------------------------- folder dialog

CSetCloudPathDlg::CSetCloudPathDlg(CLanguageIni& language, CloudPathDialogModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("200"));
    setFont(TemplateFont(QStringLiteral("MS Shell Dlg"), 8));
    setWindowIcon(IconById(128));
    setWindowTitle(Tr(language, u"指定路径"));
    const DialogUnits du(font());
    setFixedSize(du.Size(316, 183));
    // OK and beside it Cancel, which does what the close box does (the proposal stays).
    auto* ok = new QPushButton(Tr(language, u"确定"), this);
    Place(ok, du, 1, 191, 161, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(Tr(language, u"取消"), this);
    Place(cancel, du, 2, 247, 161, 50, 14);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* prompt = new QLabel(QStringLiteral("    ") + QString::fromStdU16String(language.GetString(model_.PromptKey())),
                              this);
    Place(prompt, du, -1, 12, 33, 295, 19);
    prompt->setWordWrap(true);
    // The folder over the dialog's whole width, so that a usual path shows whole; a longer
    // one shows its end (the folder's own name) and whole as the tooltip.
    folder_ = new QLineEdit(this);
    Place(folder_, du, 1301, 12, 62, 292, 14);
    folder_->setReadOnly(true);
    ShowFolder();
    auto* browse = new QPushButton(Tr(language, u"选择存储位置..."), this);
    Place(browse, du, 1302, 160, 94, 93, 14);
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this] {
        model_.Browse(this);
        ShowFolder();
    });
}

void CSetCloudPathDlg::ShowFolder() {
    const QString folder = QString::fromStdU16String(model_.Folder());
    folder_->setText(folder);
    folder_->setToolTip(folder);
    folder_->setCursorPosition(static_cast<int>(folder.size()));
}

void CSetCloudPathDlg::reject() {
    model_.Cancel();
    ShowFolder();
    QDialog::reject();
}

void CSetCloudPathDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(248, 248, 255));
}
