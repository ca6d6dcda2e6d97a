#pragma once
// The colour management library (LittleCMS), opened the first time a picture
// needs it and kept for the rest of the process.

// Opens it now if it is not yet; false when it cannot be loaded. An outside
// codec library that calls it too opens it first: that codec library is
// closed after each file, and would otherwise take the colour library (with
// the state its calls left there) down with it, to load it anew for the next.
bool colourLibraryOpen();
