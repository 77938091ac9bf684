#pragma once
#include <cstddef>

#include <pplx/pplxtasks.h>

namespace OxelLib {
namespace http {

// Options for a task that is complete when it is made: a continuation the
// SDK attaches to it runs at once on the thread that attaches it. A body
// read or a body write of ours completes in place; on the SDK's default
// scheduler each continuation after one would be a hand-off to another pool
// thread (a futex wake and a switch per piece of the body).
pplx::task_options InlineContinuations();

// `done`, if it has completed, as a task with InlineContinuations; else
// `done` itself (whoever completes it later schedules what follows).
pplx::task<std::size_t> WithInlineContinuations(const pplx::task<std::size_t>& done);

}  // namespace http
}  // namespace OxelLib
