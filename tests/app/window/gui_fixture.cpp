/*
 * Registers the global test environment and gives each gui test a known start, with strict dialog
 * answers and default options; a test fails at its end for questions left unanswered or answers
 * left unused.
 */
#include "gui_fixture.h"

#include "app/core/appsettings.h"
#include "app/core/formatoptions.h"
#include "../private_app.h"

namespace {

// googletest takes ownership of the environment, so nothing deletes it here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateAppEnvironment("test_app_window"));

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
