// The toolkit's own texts (the standard file dialog's labels and columns, the standard
// buttons of message boxes) in the program's language: Qt's catalogue of that language
// from the system's Qt translations, none for English. Qt's thread only.
#pragma once

#include <QIdentityProxyModel>
#include <QLocale>

#include <string>

namespace plat::qt {

// Uses the toolkit catalogue of `languageCode` ("zh-CN", "en", ...); false when the system
// has none for it (the toolkit then shows English).
bool UseToolkitLanguage(const std::string& languageCode);

// The form of dates and numbers of the language UseToolkitLanguage was given last: the
// system's own where it is of that language (its region's forms), else the language's;
// the system's before any.
QLocale ToolkitLocale();

// The file dialog's list in the program's language. The toolkit writes the kind of folders
// and drives and the dates of its file system model in the system's language, whatever
// catalogue is in use; over that model (QFileDialog::setProxyModel, before the dialog
// shows), this writes those kinds with the catalogue in use and the dates in the form of
// ToolkitLocale. Made with the dialog as its parent, it shows a change of language while
// the dialog is open at once.
class FileListInLanguage final : public QIdentityProxyModel {
public:
    explicit FileListInLanguage(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The columns of the toolkit's file system model this rewrites.
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

}  // namespace plat::qt
