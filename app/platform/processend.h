#pragma once
// The end of a process whose work is done.

// Ends the process at once with status, as _Exit does, without making the
// one waiting for it wait until the system has taken its memory back as well:
// a short batch spends a tenth of its time being torn down, its libraries
// unmapped page by page. A small helper process sharing the memory is left
// holding it and lets go once this process has ended, so that the teardown
// runs beside the caller instead of before it learns the status. The helper
// holds no file, folder or signal of this process; where it cannot be made,
// the process ends the ordinary way. For a process that has flushed and
// closed everything it writes.
[[noreturn]] void endProcessNow(int status);
