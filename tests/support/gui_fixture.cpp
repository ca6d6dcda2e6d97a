#include "gui_fixture.h"

#include "app/core/settings/appsettings.h"
#include "app/core/settings/formatoptions.h"
#include "tests/support/private_app.h"

namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateAppEnvironment("test_app_window"));

}  // namespace

void GuiTest::SetUp() {
    modal::reset();
    modal::setStrict(true);
    AppSettings* settings = AppSettings::instance();
    settings->showAgain = 0;
    settings->store()->remove(QStringLiteral("General/formats"));
    // Every case starts on the window's own defaults, whatever order the cases
    // run in: nothing an earlier case chose on the window, in the multiple-output
    // dialog or as hot folders is left over.
    for (const char* group : {"Convert", "ConvertMulti", "HotFolder"}) settings->store()->remove(QLatin1String(group));
    defaultFormatOptions() = FormatOptions();
}

void GuiTest::TearDown() {
    const QStringList unanswered = modal::takeUnanswered();
    EXPECT_TRUE(unanswered.isEmpty()) << "unanswered: " << unanswered.join(", ").toStdString();
    EXPECT_EQ(modal::pendingAnswers(), 0) << "an answer no question used";
    modal::reset();
}
