/*
 * The login window. The constructor builds the fields, couples the two checkboxes and routes
 * Return to OnLogin. Open runs once, called by exec (which blocks in RunDialog) or by Start (which
 * returns at once). It joins the control's bus, fills the accounts from the saved users and the
 * languages from the control, and places the controls. OnLogin checks the fields and calls
 * control_.Login. It ends the dialog on success, or shows the reason for a failure. The server and
 * language rows open with the advance button or when a saved server differs from the default.
 * LeaveBus undoes the bus registration once.
 */
#include "client/ui/qt/LoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "client/core/HttpClient.h"
#include "client/local/ClientControl.h"
#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/ClientDesktop.h"
#include "client/ui/qt/ClientResources.h"
#include "client/ui/qt/DialogLayout.h"
#include "client/ui/qt/QtTexts.h"
#include "client/ui/UiTexts.h"

// Keeps "auto login implies keep password": checking auto login also checks keep, and unchecking
// keep clears auto. For example, with auto on and keep on, a click that clears keep gives (false,
// true, false) and auto becomes false.
void CoupleLoginChecks(bool changedAutoLogin, bool& autoLogin, bool& keepPassword) {
    if (changedAutoLogin && autoLogin) keepPassword = true;
    if (!changedAutoLogin && !keepPassword) autoLogin = false;
}

bool AdvancedOpenFor(const std::string& entryDomain, const std::string& configuredDomain) {
    // An exact string comparison, so a different letter case or an extra trailing character counts
    // as another server.
    return entryDomain != configuredDomain;
}

int IndexOfCode(const std::vector<std::string>& codes, const std::string& code) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == code) return static_cast<int>(i);
    }
    // Callers test for -1 before using the index.
    return -1;
}

namespace {

// Geometry of the skin, in pixels.
constexpr int kWidth = 360;
constexpr int kLogoHeight = 120;
constexpr int kRowAccount = 136;
constexpr int kRowPassword = 172;
constexpr int kRowChecks = 208;
constexpr int kRowServer = 240;
constexpr int kRowLanguage = 272;
// The login row lies inside the server row's band. That band is hidden while collapsed, and
// PlaceControls shifts the login row down by kAdvancedHeight when it opens.
constexpr int kRowLogin = 244;
constexpr int kLabelX = 24;
constexpr int kFieldX = 108;
constexpr int kFieldWidth = 228;

}  // namespace

CLoginDlg::CLoginDlg(ClientControl& control, const Config& config, const UiTexts& texts, ClientDesktop& desktop,
                     QWidget* parent)
    : QDialog(parent), control_(control), config_(config), texts_(texts), desktop_(desktop) {
    setObjectName(QString::number(kTemplateId));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(client_ui::Icon(client_ui::kIconClient));
    setFont(client_ui::ClientFont());

    // Right-aligned so each label ends next to its field; the id becomes the object name.
    auto label = [this](int id) {
        auto* widget = new QLabel(this);
        widget->setObjectName(QString::number(id));
        widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return widget;
    };
    accountLabel_ = label(kIdAccountLabel);
    passwordLabel_ = label(kIdPasswordLabel);
    serverLabel_ = label(kIdServerLabel);
    languageLabel_ = label(kIdLanguageLabel);
    account_ = new QComboBox(this);
    account_->setObjectName(QString::number(kIdAccount));
    account_->setEditable(true);
    // NoInsert keeps typed names out of the list, so combo index i stays users_[i] for
    // ShowSavedLogin.
    account_->setInsertPolicy(QComboBox::NoInsert);
    password_ = new QLineEdit(this);
    password_->setObjectName(QString::number(kIdPassword));
    password_->setEchoMode(QLineEdit::Password);
    autoLogin_ = new QCheckBox(this);
    autoLogin_->setObjectName(QString::number(kIdAutoLogin));
    keepPassword_ = new QCheckBox(this);
    keepPassword_->setObjectName(QString::number(kIdKeepPassword));
    server_ = new QLineEdit(this);
    server_->setObjectName(QString::number(kIdServer));
    reset_ = new QPushButton(this);
    reset_->setObjectName(QString::number(kIdReset));
    // Not an auto-default, so focus on Reset does not make Return press it.
    reset_->setAutoDefault(false);
    language_ = new QComboBox(this);
    language_->setObjectName(QString::number(kIdLanguage));
    login_ = new CBitButtonNL(this);
    login_->setObjectName(QString::number(kIdLogin));
    advance_ = new CBitButtonNL(this);
    advance_->setObjectName(QString::number(kIdAdvance));
    picture_ = new QLabel(this);
    picture_->setObjectName(QString::number(kIdPicture));

    // activated fires only on a user's choice. The programmatic setCurrentIndex in Open does not
    // come here, and Open fills the first user without switching the language.
    connect(account_, qOverload<int>(&QComboBox::activated), this, [this](int index) { OnAccountChanged(index); });
    // clicked is not emitted by setChecked, so each handler's update of the other box cannot call
    // the first handler back.
    connect(autoLogin_, &QCheckBox::clicked, this, [this] {
        bool autoLogin = autoLogin_->isChecked(), keep = keepPassword_->isChecked();
        CoupleLoginChecks(true, autoLogin, keep);
        keepPassword_->setChecked(keep);
    });
    connect(keepPassword_, &QCheckBox::clicked, this, [this] {
        bool autoLogin = autoLogin_->isChecked(), keep = keepPassword_->isChecked();
        CoupleLoginChecks(false, autoLogin, keep);
        autoLogin_->setChecked(autoLogin);
    });
    connect(reset_, &QPushButton::clicked, this, [this] { OnReset(); });
    connect(login_, &QAbstractButton::clicked, this, [this] { OnLogin(); });
    connect(advance_, &QAbstractButton::clicked, this, [this] { SetAdvancedOpen(!advanced_); });
    connect(language_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // codes_ is filled in step with the combo items in Open, so a valid index maps to the code
        // shown.
        if (index >= 0 && index < static_cast<int>(codes_.size())) control_.SetLanguage(codes_[index]);
    });
    // Return or Enter anywhere logs in, once per key press.
    for (QWidget* field : {static_cast<QWidget*>(account_), static_cast<QWidget*>(password_),
                           static_cast<QWidget*>(server_), static_cast<QWidget*>(language_)}) {
        field->installEventFilter(this);
    }
    // The editable combo's inner line edit takes key presses itself, so it needs its own filter.
    if (account_->lineEdit()) account_->lineEdit()->installEventFilter(this);

    // The logo, its colours multiplied by its alpha for the layered drawing.
    logo_ = client_ui::Bitmap(client_ui::kLoginLogo, QSize(kWidth, kLogoHeight)).toImage().convertToFormat(QImage::Format_ARGB32);
    PremultiplyAlpha(logo_);
    logo_.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

// Leaving the bus here means the bus cannot call a destroyed dialog.
CLoginDlg::~CLoginDlg() { LeaveBus(); }

void CLoginDlg::LeaveBus() {
    // listening_ makes this idempotent: exec, the finished connection from Start and the
    // destructor may all call it.
    if (!listening_) return;
    listening_ = false;
    control_.Bus().RemoveListener(this);
}

int CLoginDlg::exec() {
    // Offered only while logged out; otherwise 0 is returned without showing anything.
    if (control_.GetLoginState() != ClientLoggedOut) return 0;
    Open();
    const int result = client_ui::RunDialog(*this);
    LeaveBus();
    return result;
}

bool CLoginDlg::Start() {
    if (control_.GetLoginState() != ClientLoggedOut) return false;
    Open();
    // Start returns while the dialog is still shown, so leaving the bus waits for finished.
    connect(this, &QDialog::finished, this, [this] { LeaveBus(); });
    return true;
}

void CLoginDlg::Open() {
    // A second Open, such as exec after Start, neither reloads the lists nor joins the bus twice.
    if (opened_) return;
    opened_ = true;
    // The result is recorded, so LeaveBus removes only a registration that actually happened.
    listening_ = control_.Bus().AddListener(this);
    SkinButton(*login_, 219, 217, 221, 220, QString());
    login_->SetBold(true, false);
    login_->SetFontSize(11, false);
    advance_->SetBitmapIds(223, 222, 225, 224, false);
    advance_->SetShowText(false, false);
    advance_->SizeToBitmap();
    advance_->setVisible(config_.EnabledAdvanceLogin);
    picture_->hide();
    server_->setText(QString::fromStdString(config_.DefaultDomainName));

    control_.LoadUserInfoList();
    users_ = control_.GetUsers();
    account_->clear();
    // Items are added in users_ order, which the index-based lookups depend on.
    for (const UserInfo& user : users_) account_->addItem(QString::fromStdString(user.Account));

    codes_.clear();
    language_->clear();
    for (const LanguageEntry& entry : control_.Languages().GetLanguages()) {
        codes_.push_back(entry.LangCode);
        language_->addItem(QString::fromStdString(entry.NativeName.empty() ? entry.EnglishName : entry.NativeName));
    }
    const int configured = IndexOfCode(codes_, config_.DefaultLanguageCode);
    // The configured language if it is listed, otherwise the first; an empty list leaves the combo
    // empty.
    if (!codes_.empty()) language_->setCurrentIndex(configured < 0 ? 0 : configured);

    // Reset before placing, so the window opens collapsed unless the first saved user's server
    // reopens it.
    advanced_ = false;
    PlaceControls();
    if (!users_.empty()) {
        account_->setCurrentIndex(0);
        ShowSavedLogin(0, false);
    }
    // Retranslate sees opened_ set and places the controls again, so the widths follow the
    // translated texts.
    Retranslate();
    if (account_->currentText().isEmpty()) account_->setFocus();
    else password_->setFocus();
}

void CLoginDlg::PlaceControls() {
    const int shift = advanced_ ? kAdvancedHeight : 0;
    // The collapsed height is 244 + 34 + 24 = 302 pixels; kAdvancedHeight is added when open.
    setFixedSize(kWidth, kRowLogin + 34 + 24 + shift);
    // Labels are 108 - 24 - 8 = 76 pixels wide and end 8 pixels before the fields.
    accountLabel_->setGeometry(kLabelX, kRowAccount, kFieldX - kLabelX - 8, 28);
    account_->setGeometry(kFieldX, kRowAccount, kFieldWidth, 28);
    passwordLabel_->setGeometry(kLabelX, kRowPassword, kFieldX - kLabelX - 8, 28);
    password_->setGeometry(kFieldX, kRowPassword, kFieldWidth, 28);
    // The second box follows the first one's text, whatever its length in the language.
    const int autoWidth = std::max(96, autoLogin_->sizeHint().width());
    autoLogin_->setGeometry(kFieldX, kRowChecks, autoWidth, 24);
    keepPassword_->setGeometry(kFieldX + autoWidth + 14, kRowChecks,
                               std::max(keepPassword_->sizeHint().width(), kWidth - (kFieldX + autoWidth + 14) - 8), 24);
    serverLabel_->setGeometry(kLabelX, kRowServer, kFieldX - kLabelX - 8, 26);
    server_->setGeometry(kFieldX, kRowServer, kFieldWidth - 64, 26);
    // The server box ends at 108 + 164 = 272 and Reset starts at 108 + 228 - 58 = 278, leaving a
    // 6-pixel gap.
    reset_->setGeometry(kFieldX + kFieldWidth - 58, kRowServer, 58, 26);
    languageLabel_->setGeometry(kLabelX, kRowLanguage, kFieldX - kLabelX - 8, 26);
    language_->setGeometry(kFieldX, kRowLanguage, kFieldWidth, 26);
    for (QWidget* part : {static_cast<QWidget*>(serverLabel_), static_cast<QWidget*>(server_),
                          static_cast<QWidget*>(reset_), static_cast<QWidget*>(languageLabel_),
                          static_cast<QWidget*>(language_)}) {
        part->setVisible(advanced_);
    }
    // Centred and then moved 8 pixels left to make room for the advance button on its right.
    login_->move((kWidth - login_->width()) / 2 - 8, kRowLogin + shift);
    // Centred vertically against the login button, whatever the two bitmaps' heights.
    advance_->move(login_->x() + login_->width() + 8, kRowLogin + shift + (login_->height() - advance_->height()) / 2);
}

void CLoginDlg::SetAdvancedOpen(bool open) {
    // The same state is a no-op, so no bitmap swap, relayout or repaint happens.
    if (open == advanced_) return;
    advanced_ = open;
    if (open) advance_->SetBitmapIds(227, 226, 229, 228, false);
    else advance_->SetBitmapIds(223, 222, 225, 224, false);
    PlaceControls();
    update();
}

void CLoginDlg::OnAccountChanged(int index) { ShowSavedLogin(index, true); }

void CLoginDlg::ShowSavedLogin(int index, bool switchLanguage) {
    if (index < 0 || index >= static_cast<int>(users_.size())) return;
    const UserInfo& entry = users_[index];
    account_->setEditText(QString::fromStdString(entry.Account));
    password_->setText(QString::fromStdString(entry.Password));
    server_->setText(QString::fromStdString(entry.ServerDomainName));
    autoLogin_->setChecked(entry.AutoLogin != 0);
    keepPassword_->setChecked(entry.KeepPassword != 0);
    const int language = IndexOfCode(codes_, entry.LanguageCode);
    // A saved code missing from the list leaves the language combo as it was.
    if (language >= 0) {
        language_->setCurrentIndex(language);
        if (switchLanguage) control_.SetLanguage(entry.LanguageCode);
    }
    // Compared with control_'s current default domain, so a saved user on another server opens the
    // advanced rows.
    SetAdvancedOpen(AdvancedOpenFor(entry.ServerDomainName, control_.GetConfig().GetDefaultDomainName()));
}

void CLoginDlg::OnReset() { server_->setText(QString::fromStdString(control_.GetConfig().GetDefaultDomainName())); }

void CLoginDlg::OnLogin() {
    UserInfo user;
    // Account and server are trimmed, but the password is kept exactly as typed, spaces included.
    user.Account = account_->currentText().trimmed().toStdString();
    user.Password = password_->text().toStdString();
    user.ServerDomainName = server_->text().trimmed().toStdString();
    if (user.Account.empty() || user.Password.empty() || user.ServerDomainName.empty()) {
        desktop_.MessageBox(texts_.Text("Login"), texts_.Text("Please input Username, password and server domain name."),
                            ClientDesktop::BoxIcon::Exclamation);
        return;
    }
    const int language = language_->currentIndex();
    // LanguageCode stays empty when no valid language is selected, and no language is then forced
    // below.
    if (language >= 0 && language < static_cast<int>(codes_.size())) user.LanguageCode = codes_[language];
    user.KeepPassword = keepPassword_->isChecked() ? 1 : 0;
    user.AutoLogin = autoLogin_->isChecked() ? 1 : 0;
    // Only a return of 1 counts as success.
    if (control_.Login(user) == 1) {
        // While a user is logged in, the user's language is the one in force.
        if (!user.LanguageCode.empty()) control_.SetLanguage(user.LanguageCode);
        // Ends RunDialog's local loop, or the dialog left open by Start.
        done(0);
        return;
    }
    // A server that could not be reached, a failed secure connection or a refused
    // certificate is not a mistake in the fields: say what happened, to which server and
    // why; an address of another scheme or an unusable CA file is told as it is too.
    const std::string reason = control_.LastLoginFailure();
    // An empty failure reason falls back to the generic text about wrong credentials.
    desktop_.MessageBox(texts_.Text("Login"),
                        reason.empty() ? texts_.Text(
                                             "Login failed. Please make sure Username, Password and Domain Name are all correct.")
                                       : reason,
                        ClientDesktop::BoxIcon::Exclamation);
    // An address of another scheme is shown where it can be mended.
    if (!HttpClient::IsWebAddress(user.ServerDomainName)) {
        // Opening the advanced rows makes the server field visible before it takes focus and
        // selection.
        SetAdvancedOpen(true);
        server_->setFocus();
        server_->selectAll();
    }
}

void CLoginDlg::Retranslate() {
    setWindowTitle(QText(texts_, "Login - Dravik"));
    accountLabel_->setText(QText(texts_, "User Name"));
    passwordLabel_->setText(QText(texts_, "Password"));
    autoLogin_->setText(QText(texts_, "Auto Login"));
    keepPassword_->setText(QText(texts_, "Memory Password"));
    serverLabel_->setText(QText(texts_, "Server"));
    languageLabel_->setText(QText(texts_, "Language"));
    reset_->setText(QText(texts_, "Reset"));
    login_->setText(QText(texts_, "Login"));
    advance_->setToolTip(QText(texts_, "Server") + QStringLiteral(" / ") + QText(texts_, "Language"));
    // Before Open, the login button has not been skinned and has no final size, so placing is left
    // to Open.
    if (opened_) PlaceControls();
}

void CLoginDlg::OnLanguageChanged(const std::string&) {
    // Queued, so Retranslate runs later from this object's event loop instead of inside the bus's
    // notification.
    QMetaObject::invokeMethod(this, [this] { Retranslate(); }, Qt::QueuedConnection);
}

void CLoginDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background is filled first, the logo is drawn over the top band, and a line at
    // kLogoHeight separates it from the fields.
    painter.fillRect(rect(), QColor(0xf5, 0xf7, 0xfa));
    painter.drawImage(0, 0, logo_);
    painter.setPen(QColor(0xdd, 0xe3, 0xea));
    painter.drawLine(0, kLogoHeight, width(), kLogoHeight);
}

bool CLoginDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat is ignored, so holding the key logs in once. Returning true keeps the field
        // from handling the key as well.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            OnLogin();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
    // Covers Return while focus is on a widget without the filter, such as a checkbox. Returning
    // without the base call stops QDialog from also acting on Return, while Escape still reaches
    // it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat()) OnLogin();
        return;
    }
    QDialog::keyPressEvent(event);
}
