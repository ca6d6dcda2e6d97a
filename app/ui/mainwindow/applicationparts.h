#pragma once

struct StartupHooks;
// The batch engine, the look and the window, as start-up in the application
// core calls them; registers the action panels the window shows first. The
// program hands them to runApplication; tests that start the program's own
// way take them too.
StartupHooks applicationParts();

struct ConvertWindowParts;
// The main window the top-level dialog hosts, as the program builds it.
ConvertWindowParts convertWindowParts();
