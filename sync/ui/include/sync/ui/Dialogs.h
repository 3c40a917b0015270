#pragma once
// The sync program's small windows: the version box (CBanbenInfo), the message and
// confirmation box (CDeleteUserInfo), the update notice (CUpdateDlg) and the cloud-drive
// folder dialog (CSetCloudPathDlg). Every control keeps its id as objectName and its place
// in dialog units; every text goes through the language file. UI thread only.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

#include "sync/ui/UpdateNoticeModel.h"

class CLanguageIni;

// A dialog with a bitmap resource over its client area. The bitmap is drawn at the size
// the dialog was laid out at (SetPictureSize), so that its icon keeps its shape and place
// when the dialog grows for a longer text: the grown part continues the picture's last
// column, and a row of it below the icon.
class BitmapDialog : public QDialog {
public:
    BitmapDialog(int bitmapId, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The size the picture is drawn at (until set: the whole dialog).
    void SetPictureSize(QSize size) { pictureSize_ = size; }

private:
    int bitmapId_;
    QSize pictureSize_;
};

// The version box: the program's version ("1.0.0"; empty when it has none).
class CBanbenInfo final : public BitmapDialog {
public:
    CBanbenInfo(CLanguageIni& language, const std::string& version, QWidget* parent = nullptr);
    QString VersionText() const;

private:
    QLabel* version_;
};

// The message box (mode 1: one button) or confirmation box (any other mode: OK and
// Cancel). exec() gives 1 for OK, 2 for Cancel or the close box.
class CDeleteUserInfo final : public BitmapDialog {
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    CDeleteUserInfo(CLanguageIni& language, const std::u16string& caption, const std::u16string& text, int mode,
                    QWidget* parent = nullptr);
    int exec() override;
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* TextLabel() const { return label_; }

    // What the box shows in the language of the moment: its caption, its text, and a
    // question's two answers (empty: the buttons read OK and Cancel, "确定" and "取消").
    struct Texts {
        std::u16string caption, text, first, second;
    };
    // The box follows a change of language while it is open: `texts` is asked now and at
    // each Retranslate, and the box is laid out anew for the texts it gives.
    void FollowLanguage(std::function<Texts()> texts);
    // The language changed: a box that follows it shows its texts anew; any other keeps
    // the texts it was made with.
    void Retranslate();

private:
    void LayOut();
    CLanguageIni& language_;
    int mode_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QLabel* label_;
    std::function<Texts()> texts_;
};

// Makes the confirmation box (any mode but 1) a question with two answers (keys of the
// language table): the first in OK's place, the second in Cancel's, and the second the
// default (the answer that loses nothing). The result stays kIdOk for the first.
void SetAnswers(CDeleteUserInfo& box, CLanguageIni& language, std::u16string_view first, std::u16string_view second);

// How the notice checks: `fetch` runs on a thread of its own and returns the version the
// site's page names (empty on any failure); the desktop layer hands in the update site's
// reader, and a notice without one shows a failed check. `openPage` opens an address in
// the browser.
struct UpdateCheck {
    std::string ownVersion;
    std::string site;
    std::function<std::string(const std::string& site)> fetch;
    std::function<void(const std::string& address)> openPage;
};

class CUpdateDlg final : public QDialog {
public:
    CUpdateDlg(CLanguageIni& language, UpdateCheck check, QWidget* parent = nullptr);
    const UpdateNoticeModel& Model() const { return model_; }
    // The site's answer (the check's thread hands it over through the UI thread's queue).
    void TakeVersion(const std::string& serverVersion);
    // "立即升级": opens the download page; the notice stays open.
    void accept() override;

private:
    void Show();
    CLanguageIni& language_;
    UpdateNoticeModel model_;
    std::function<void(const std::string&)> openPage_;
};

// What the folder dialog shows and does; the caller adapts its folder choice to it.
class CloudPathDialogModel {
public:
    virtual ~CloudPathDialogModel() = default;
    virtual std::u16string PromptKey() const = 0;
    virtual std::u16string Folder() const = 0;
    // The browse button: runs the folder browser and the checks (their boxes included);
    // the dialog shows the folder afterwards.
    virtual void Browse(QWidget* dialog) = 0;
    // Cancel or the close box: the folder becomes the proposal again.
    virtual void Cancel() = 0;
};

class CSetCloudPathDlg final : public QDialog {
public:
    CSetCloudPathDlg(CLanguageIni& language, CloudPathDialogModel& model, QWidget* parent = nullptr);
    QString ShownFolder() const { return folder_->text(); }
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowFolder();
    CloudPathDialogModel& model_;
    QLineEdit* folder_;
};
