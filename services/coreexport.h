#pragma once

// Marks a class of the core that the window module uses: the program exports it, and the module
// takes it from the program that loaded it rather than carrying a copy of its own, so that each
// process-wide object (the signal thread and its holds, the writing, closing and syncing queues)
// exists once in the process.
#define PAGELARK_CORE_EXPORT __attribute__((visibility("default")))
