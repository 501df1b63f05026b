// signal_poll: the InterruptPoll of a module call. On the interpreter's main thread, where
// Python runs signal handlers, its hook runs the pending ones under the interpreter lock; when
// one raises (KeyboardInterrupt from Ctrl-C, or a handler of the caller's), the call stops by
// throwing PythonError with that exception set. On other threads it never polls.
#pragma once

#include "interrupt_poll.hpp"

namespace vexa {

// Records the interpreter's main thread; call once with the interpreter lock held. A forked
// child's main thread is the one that forked, as the interpreter itself has it.
void note_main_thread();

InterruptPoll signal_poll();

} // namespace vexa
