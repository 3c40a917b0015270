/*
 * Offers and runs a program update in a fixed-size dialog, with a picture painted across its top.
 * VersionUpdate decides each step: the dialog shows the View it returns, and it passes on the
 * button clicks, close requests and download messages that arrive through a message-loop window.
 * Each handler either ends the dialog with the model's code or shows the state again.
 * RunVersionDialog gives back the end code, plus the installer path only when the installer is
 * ready; RunManualVersionCheck runs the same flow as a non-automatic check and then acts on the
 * result.
 */
#include "client/ui/qt/VersionUpdateDlg.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "client/core/TextHelpers.h"
#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/qt/ClientResources.h"
#include "client/ui/qt/DialogButtons.h"
#include "client/ui/qt/DialogLayout.h"
#include "client/ui/VersionEndAction.h"

namespace {

// Turns std::string texts into QStrings, reading them as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The headline's blue text colour.
const QColor kHeadlineColour(0, 128, 234);
constexpr int kWidth = 420;
// The picture (bitmap 216) across the top, at the dialog's width.
constexpr int kPictureBand = kWidth / 3;

}  // namespace

CVersionUpdateDlg::CVersionUpdateDlg(VersionUpdate::Options options, Translate translate, plat::MessageLoop& loop,
                                     QWidget* parent)
    : QDialog(parent),
      translate_(std::move(translate)),
      model_(std::make_unique<VersionUpdate>(std::move(options))),
      loop_(loop) {
    setObjectName(QStringLiteral("103"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(client_ui::Icon(client_ui::kIconClient));
    setFont(client_ui::ClientFont());
    // The height is the 140-pixel picture band (420 / 3) plus 150, which gives 290.
    setFixedSize(kWidth, kPictureBand + 150);

    // The headline carries the update site's version: every label shows its text as it
    // stands, never as markup.
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("1070"));
    headline_->setTextFormat(Qt::PlainText);
    headline_->setAlignment(Qt::AlignCenter);
    headline_->setWordWrap(true);
    QFont headlineFont = headline_->font();
    headlineFont.setPointSizeF(headlineFont.pointSizeF() * 1.35);
    headline_->setFont(headlineFont);
    QPalette palette = headline_->palette();
    palette.setColor(QPalette::WindowText, kHeadlineColour);
    headline_->setPalette(palette);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("1075"));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignCenter);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("1072"));
    progress_->setRange(0, 100);
    progress_->setValue(0);

    skip_ = new QCheckBox(this);
    skip_->setObjectName(QStringLiteral("1078"));
    notUpdate_ = new CBitButtonNL(this);
    notUpdate_->setObjectName(QStringLiteral("1069"));
    notUpdate_->setAutoDefault(false);
    update_ = new CBitButtonNL(this);
    update_->setObjectName(QStringLiteral("1018"));
    // Update is the default button and Not update never becomes one, so Return presses Update.
    update_->setDefault(true);
    for (CBitButtonNL* button : {notUpdate_, update_}) SkinDialogButton(*button, DialogButtonKind::Primary, QString());

    auto* layout = new QVBoxLayout(this);
    // The large top margin keeps the layout clear of the band that paintEvent fills.
    layout->setContentsMargins(18, kPictureBand + 8, 18, 14);  // the picture above (paintEvent)
    layout->addStretch(1);
    layout->addWidget(headline_);
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    buttons->addWidget(notUpdate_);
    buttons->addWidget(update_);
    layout->addLayout(buttons);

    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(notUpdate_, &QPushButton::clicked, this, [this] { OnNotUpdate(); });

    // The window handle goes to the model in OnUpdate; the progress and result messages sent to it
    // come back through OnLoopMessage.
    window_ = loop_.CreateWindow([this](plat::Message& message) { return OnLoopMessage(message); });
}

CVersionUpdateDlg::~CVersionUpdateDlg() {
    // No message reaches this dialog once it goes; the model then joins the download.
    plat::DestroyWindow(window_);
    model_.reset();
}

int CVersionUpdateDlg::Run() {
    // The model can settle the outcome without asking the user; the dialog is then never shown,
    // and its code is returned as it stands.
    if (const std::optional<int> end = model_->Decide()) return *end;
    ShowState();
    return exec();
}

// An empty result means the dialog has been filled in and is waiting to be shown; a code means it
// is already finished.
std::optional<int> CVersionUpdateDlg::Prepare(const std::string& serverVersion) {
    const std::optional<int> end = model_->Decide(serverVersion);
    if (!end) ShowState();
    return end;
}

// Every text is translated again on each call, and each widget's visibility follows the flags of
// the model's current view.
void CVersionUpdateDlg::ShowState() {
    const VersionUpdate::View view = model_->GetView();
    setWindowTitle(Q(translate_("Version upgrade")));
    headline_->setVisible(view.headline);
    headline_->setText(Q(LabelWithValue(translate_(view.headlineKey), view.headlineVersion)));
    notUpdate_->setVisible(view.notUpdateButton);
    SetDialogButtonText(*notUpdate_, Q(translate_("Not update")));
    skip_->setVisible(view.skipBox);
    skip_->setText(Q(translate_("Skip this version")));
    status_->setVisible(view.status);
    status_->setText(Q(translate_("Downloading new version...")));
    progress_->setVisible(view.progress);
    SetDialogButtonText(*update_, Q(translate_(view.updateButtonKey)));
}

void CVersionUpdateDlg::OnUpdate() {
    // With no end code the dialog stays open and shows the model's new state, such as the progress
    // bar.
    const std::optional<int> end = model_->OnUpdate(window_);
    if (end) {
        done(*end);
    } else {
        ShowState();
    }
}

// The model gets the state of the skip box along with the refusal.
void CVersionUpdateDlg::OnNotUpdate() { EndWith(model_->OnNotUpdate(skip_->isChecked())); }

void CVersionUpdateDlg::reject() {
    // Never QDialog::reject: its code (0) is the success code here.
    EndWith(model_->OnCloseRequest());
}

void CVersionUpdateDlg::EndWith(std::optional<int> code) {
    if (code) done(*code);
}

plat::MsgResult CVersionUpdateDlg::OnLoopMessage(plat::Message& message) {
    if (message.message == WM_UPDATE_PROGRESS) {
        // The bar shows the value the model reports, not a value carried by the message.
        progress_->setValue(model_->OnDownloadProgress());
    } else if (message.message == WM_UPDATE_RESULT) {
        // The message's wParam carries the download result to the model.
        EndWith(model_->OnDownloadResult(static_cast<int>(message.wParam)));
    }
    return 0;
}

void CVersionUpdateDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painted after the base class, so the picture covers the top band at the dialog's full width.
    painter.drawPixmap(QRect(0, 0, width(), kPictureBand), client_ui::Bitmap(216, QSize(width(), kPictureBand)));
}

int RunVersionDialog(QWidget* parent, const VersionUpdate::Options& options,
                     const CVersionUpdateDlg::Translate& translate, plat::MessageLoop& loop, std::string& installerPath) {
    CVersionUpdateDlg dialog(options, translate, loop, parent);
    const int end = dialog.Run();
    // The path is read while the dialog still exists, and only when the end code is
    // EndInstallerReady.
    installerPath = end == VersionUpdate::EndInstallerReady ? dialog.InstallerPath() : std::string();
    return end;
}

void RunManualVersionCheck(QWidget* parent, VersionUpdate::Options options, const CVersionUpdateDlg::Translate& translate,
                           plat::MessageLoop& loop, ClientDesktop& desktop) {
    // The options are a copy, so forcing a non-automatic check leaves the caller's options
    // untouched.
    options.automatic = false;
    std::string installer;
    const int end = RunVersionDialog(parent, options, translate, loop, installer);
    ActOnVersionEnd(end, installer, true, desktop, translate);
}
