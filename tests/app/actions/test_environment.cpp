// Every case of this program runs inside one GUI application on Qt's offscreen
// platform. The drawing actions need one, and a process holds a single
// application, so it is made before the first case, whichever case that is.
#include <gtest/gtest.h>

#include "paint_support.h"

namespace {

class GuiApplicationFirst : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(paintsupport::ensureGuiApplication()); }
};

const auto* const g_guiApplicationFirst = ::testing::AddGlobalTestEnvironment(new GuiApplicationFirst);

}  // namespace
