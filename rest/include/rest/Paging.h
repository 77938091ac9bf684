#pragma once
#include <functional>
#include <optional>
#include <string>

namespace OxelLib {
namespace http {

// What one page of a listing said: a result other than 0 stops the walk
// with that result; otherwise `next` names the following page, or nothing
// when this page was the last. A cursor is whatever the service pages by:
// an offset in decimal, a page token, a next link, a list cursor.
struct page_outcome {
    int result = 0;
    std::optional<std::string> next;
};

// Why a walk ended.
enum class page_walk { done, stopped, repeated };

// Fetches pages, the first with an empty cursor and each next one with the
// cursor its predecessor named, until a page is the last or fails. A
// cursor named twice would ask for the same pages for ever: the walk then
// ends as `repeated`. `result` is the failing page's result, else 0.
page_walk WalkPages(const std::function<page_outcome(const std::string& cursor)>& page, int& result);

}  // namespace http
}  // namespace OxelLib
