#pragma once

// Closes the descriptors of files that a rename has just replaced, on threads of their own. The
// last close of such a file frees its space, which on many disks (ext4 with discard, large
// files) takes longer than writing the page that replaced it, and nothing needs to wait for it:
// every other program already sees the new file.
class LateCloser {
public:
    // Closes `fd` soon; at once, on the calling thread, when many (or many bytes) are waiting
    // already or no thread can be started.
    static void close(int fd);
    // Closes every descriptor handed over and not yet closed, and waits for those being closed;
    // true when any was still open. A write that found the disk full may find room after it.
    static bool settle();
    // While held, the threads take no descriptor (settle() still closes them): lets tests
    // keep a replaced file's space in use.
    static void hold(bool held);
};
