#pragma once
#include <cstddef>

// Blocking and non-blocking transfers on pipe ends. Results: the byte count,
// or -1 with errno set on a hard error. EINTR is retried.

// Reads until `size` bytes have arrived or the writer has closed its end.
long ReadFull(int fd, void* buffer, std::size_t size);

// Reads what the pipe holds right now, without waiting for more.
long ReadAvailable(int fd, void* buffer, std::size_t size);

// Writes every byte. A reader that has gone away gives -1 with EPIPE instead
// of a SIGPIPE that would end the host process.
long WriteFull(int fd, const void* data, std::size_t size);

// Writes what a non-blocking pipe end takes now: the count, or -1 with errno
// (EAGAIN: nothing fits now; EPIPE: the reader is gone, without a SIGPIPE).
long WriteSome(int fd, const void* data, std::size_t size);
