#include "rest/transport/InlineContinuations.h"

namespace OxelLib {
namespace http {
namespace {

// Runs a task where it is scheduled. Only tasks that are complete when they
// are made carry it, so a continuation runs inside the SDK's call that
// attaches it: the SDK's next step there is an asynchronous socket call,
// never a wait, and never a chain that comes back here before it returns.
struct inline_scheduler final : pplx::scheduler_interface {
    void schedule(pplx::TaskProc_t procedure, void* parameter) override { procedure(parameter); }
};

}  // namespace

pplx::task_options InlineContinuations() {
    // One for the process: tasks keep a plain pointer to it, and it has no
    // state to share.
    static inline_scheduler scheduler;
    return pplx::task_options(pplx::scheduler_ptr(&scheduler));
}

pplx::task<std::size_t> WithInlineContinuations(const pplx::task<std::size_t>& done) {
    if (!done.is_done()) return done;
    try {
        return pplx::task_from_result<std::size_t>(done.get(), InlineContinuations());
    } catch (...) {
        return pplx::task_from_exception<std::size_t>(std::current_exception(), InlineContinuations());
    }
}

}  // namespace http
}  // namespace OxelLib
