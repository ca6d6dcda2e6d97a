#include "gui_fixture.h"

#include <QTemporaryDir>

#include "app/core/appsettings.h"
#include "app/core/formatoptions.h"
#include "../private_folders.h"

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_app_window";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        root = new QTemporaryDir;
        startWithPrivateFolders(root->path());
        AppSettings::instance();
    }
    void TearDown() override {
        AppSettings::destroyInstance();
        exitImageLibrary();
        delete root;
    }

private:
    QTemporaryDir* root = nullptr;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

void GuiTest::SetUp() {
    modal::reset();
    modal::setStrict(true);
    AppSettings* settings = AppSettings::instance();
    settings->showAgain = 0;
    settings->store()->remove(QStringLiteral("General/formats"));
    defaultFormatOptions() = FormatOptions();
}

void GuiTest::TearDown() {
    const QStringList unanswered = modal::takeUnanswered();
    EXPECT_TRUE(unanswered.isEmpty()) << "unanswered: " << unanswered.join(", ").toStdString();
    EXPECT_EQ(modal::pendingAnswers(), 0) << "an answer no question used";
    modal::reset();
}
