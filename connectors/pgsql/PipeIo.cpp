#include "PipeIo.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

// SIGPIPE is held back in this thread only, for the duration of one write:
// the host's own signal disposition and other threads stay untouched. A
// SIGPIPE our write raised is consumed before the mask is restored; one that
// was already pending belongs to someone else and is left alone.
class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    }
    ~SigpipeHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    void ConsumeOwnSignal() {
        if (wasPending_) return;
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly_, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeOnly_;
    sigset_t previous_;
    bool wasPending_ = false;
};

}  // namespace

long ReadFull(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<long>(done);
}

long ReadAvailable(int fd, void* buffer, std::size_t size) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    long result = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got == -1 && errno == EINTR) continue;
        if (got == -1 && errno != EAGAIN) result = -1;
        break;
    }
    const int savedErrno = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = savedErrno;
    return result == -1 ? -1 : static_cast<long>(done);
}

long WriteFull(int fd, const void* data, std::size_t size) {
    SigpipeHold hold;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put >= 0) {
            done += static_cast<std::size_t>(put);
        } else if (errno != EINTR) {
            const int savedErrno = errno;
            if (savedErrno == EPIPE) hold.ConsumeOwnSignal();
            errno = savedErrno;
            return -1;
        }
    }
    return static_cast<long>(done);
}

long WriteSome(int fd, const void* data, std::size_t size) {
    SigpipeHold hold;
    for (;;) {
        const ssize_t put = ::write(fd, data, size);
        if (put >= 0) return static_cast<long>(put);
        if (errno == EINTR) continue;
        const int savedErrno = errno;
        if (savedErrno == EPIPE) hold.ConsumeOwnSignal();
        errno = savedErrno;
        return -1;
    }
}
