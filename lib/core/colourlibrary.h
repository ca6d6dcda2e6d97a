#pragma once
// The colour management library (LittleCMS), opened the first time a picture
// needs it and kept for the rest of the process.

// Opens it now if it is not yet; false when it cannot be loaded. It is also
// kept once an outside library has brought it in (libjxl, Ghostscript), so
// that closing that library after its file does not unload it.
bool colourLibraryOpen();
