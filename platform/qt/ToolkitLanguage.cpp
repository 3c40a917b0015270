#include "platform/qt/ToolkitLanguage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <memory>

namespace plat::qt {

namespace {

// The language UseToolkitLanguage was given last ("" before any).
std::string& CurrentLanguage() {
    static std::string code;
    return code;
}

// A word of the toolkit's file icon provider in the catalogue in use. The catalogues of
// some versions hold these words under the file dialog's name, where the toolkit no longer
// looks for them.
QString ToolkitWord(const char* word, const char* disambiguation) {
    QString text = QCoreApplication::translate("QAbstractFileIconProvider", word, disambiguation);
    if (text == QLatin1String(word)) text = QCoreApplication::translate("QFileDialog", word);
    return text;
}

}  // namespace

bool UseToolkitLanguage(const std::string& languageCode) {
    static std::unique_ptr<QTranslator> current;
    CurrentLanguage() = languageCode;
    if (current) {
        QCoreApplication::removeTranslator(current.get());
        current.reset();
    }
    if (languageCode.empty() || languageCode == "en" || languageCode.rfind("en-", 0) == 0) return true;
    std::string locale = languageCode;
    std::replace(locale.begin(), locale.end(), '-', '_');
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromStdString("qtbase_" + locale),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    current = std::move(translator);
    return true;
}

QLocale ToolkitLocale() {
    const QLocale system = QLocale::system();
    const std::string& code = CurrentLanguage();
    if (code.empty()) return system;
    const QLocale wanted(QString::fromStdString(code).replace(QLatin1Char('-'), QLatin1Char('_')));
    if (wanted.language() == QLocale::C) return system;
    return system.language() == wanted.language() ? system : wanted;
}

FileListInLanguage::FileListInLanguage(QObject* parent) : QIdentityProxyModel(parent) {
    // The dialog hears of every new catalogue.
    if (parent != nullptr) parent->installEventFilter(this);
}

QVariant FileListInLanguage::data(const QModelIndex& index, int role) const {
    QVariant own = QIdentityProxyModel::data(index, role);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || !index.isValid()) return own;
    if (index.column() != kTypeColumn && index.column() != kDateColumn) return own;
    // Nothing known of the item yet: nothing to write.
    if (own.toString().isEmpty()) return own;
    const QModelIndex source = mapToSource(index);
    if (index.column() == kDateColumn) {
        const QDateTime modified = files->lastModified(source);
        return modified.isValid() ? QVariant(ToolkitLocale().toString(modified, QLocale::ShortFormat)) : own;
    }
    // Files keep the kind the toolkit gives them (their type's description).
    if (files->filePath(source) == QLatin1String("/")) return ToolkitWord("Drive", nullptr);
    if (files->isDir(source)) return ToolkitWord("Folder", "All other platforms");
    return own;
}

bool FileListInLanguage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::LanguageChange) {
        // The folder the dialog shows is the model's root: its items are written anew.
        if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
            const QModelIndex root = mapFromSource(files->index(files->rootPath()));
            const int rows = rowCount(root);
            if (rows > 0) emit dataChanged(index(0, kTypeColumn, root), index(rows - 1, kDateColumn, root));
        }
    }
    return QIdentityProxyModel::eventFilter(watched, event);
}

}  // namespace plat::qt
