// The toolkit's own texts follow the program's language: Chinese from the system's Qt
// catalogue, back to English on "en", and a language without a catalogue leaves English;
// the forms of dates follow it too.
#include "platform/qt/ToolkitLanguage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "ToolkitLanguage_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

QString LookIn() { return QCoreApplication::translate("QFileDialog", "Look in:"); }

TEST(ToolkitLanguage, FollowsTheProgramsLanguage) {
    App();
    ASSERT_TRUE(plat::qt::UseToolkitLanguage("zh-CN")) << "the system's Qt translations are missing";
    EXPECT_NE(LookIn(), QStringLiteral("Look in:"));
    EXPECT_TRUE(plat::qt::UseToolkitLanguage("en"));
    EXPECT_EQ(LookIn(), QStringLiteral("Look in:"));
    EXPECT_FALSE(plat::qt::UseToolkitLanguage("xx-YY"));
    EXPECT_EQ(LookIn(), QStringLiteral("Look in:"));
}

// Dates and numbers take the form of the program's language: the system's own where the
// system speaks that language (its region's form), else the language's; the system's
// before any language and for one the toolkit does not know.
TEST(ToolkitLanguage, DatesFollowTheProgramsLanguage) {
    App();
    const QLocale system = QLocale::system();
    const struct {
        const char* code;
        QLocale expected;
    } cases[] = {
        {"zh-CN", system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China)},
        {"en", system.language() == QLocale::English ? system : QLocale(QLocale::English, QLocale::UnitedStates)},
        {"", system},
        {"xx-YY", system},
    };
    for (const auto& c : cases) {
        plat::qt::UseToolkitLanguage(c.code);
        EXPECT_EQ(plat::qt::ToolkitLocale(), c.expected) << c.code;
    }
    plat::qt::UseToolkitLanguage("en");
}

}  // namespace
